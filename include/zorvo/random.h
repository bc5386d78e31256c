/* Random numbers: the generator's set-up, the boot loader's seed and the draws. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void random_init_early(const char *command_line);
void random_init(void);
/* Mixes in the seed a boot loader passed in the boot data. */
void add_bootloader_randomness(const void *buf, size_t len);
u64 get_random_u64(void);
__END_C

/* A number in [0, n): the high half of a 32-bit draw times n, with no division. */
static inline u32 get_random_below(u32 n)
{
	return (u32)(((u64)(u32)get_random_u64() * n) >> 32);
}

/* Not built yet: mixing device data and timing into the pool; nothing is added. */
static inline void add_device_randomness(const void *, size_t) {}
