// The random-number generator.
#include <zorvo/init.h>
#include <zorvo/random.h>

// Not built yet: the random-number generator.
extern "C" void __init random_init_early(const char *)
{
}

// Not built yet: the random-number generator.
extern "C" void __init random_init(void)
{
}

#include <asm/special_insns.h>

// Not built yet: the entropy pool; until then mix the time-stamp counter (not a secret).
extern "C" u64 get_random_u64(void)
{
	u64 x = rdtsc() * 0x9e3779b97f4a7c15ULL;
	return x ^ (x >> 29);
}

// Not built yet: the entropy pool; the boot loader's seed is not credited anywhere.
extern "C" void add_bootloader_randomness(const void *, size_t)
{
}
