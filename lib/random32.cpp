// The combined Tausworthe generator: four shift-register components, each a maximal-period
// recurrence of its own, whose outputs XOR into one stream.
#include <zorvo/cpumask.h>
#include <zorvo/percpu.h>
#include <zorvo/prandom.h>
#include <zorvo/random.h>

// One component's step: the bits below the mask are discarded (they would break the recurrence).
static inline u32 taus_step(u32 s, unsigned a, unsigned b, u32 c, unsigned d)
{
	return ((s & c) << d) ^ (((s << a) ^ s) >> b);
}

extern "C" u32 prandom_u32_state(struct rnd_state *state)
{
	state->s1 = taus_step(state->s1, 6, 13, 0xfffffffeU, 18);
	state->s2 = taus_step(state->s2, 2, 27, 0xfffffff8U, 2);
	state->s3 = taus_step(state->s3, 13, 21, 0xfffffff0U, 7);
	state->s4 = taus_step(state->s4, 3, 12, 0xffffff80U, 13);
	return state->s1 ^ state->s2 ^ state->s3 ^ state->s4;
}

extern "C" void prandom_bytes_state(struct rnd_state *state, void *buf, size_t bytes)
{
	u8 *ptr = (u8 *)buf;

	while (bytes >= sizeof(u32)) {
		const u32 v = prandom_u32_state(state);

		// Little-endian whatever the alignment of ptr.
		ptr[0] = (u8)v;
		ptr[1] = (u8)(v >> 8);
		ptr[2] = (u8)(v >> 16);
		ptr[3] = (u8)(v >> 24);
		ptr += sizeof(u32);
		bytes -= sizeof(u32);
	}
	if (bytes > 0) {
		u32 rem = prandom_u32_state(state);

		do {
			*ptr++ = (u8)rem;
			rem >>= 8;
		} while (--bytes > 0);
	}
}

// A fresh seed passes through the transient states first, so early outputs are not correlated
// with the seed's bits.
static void prandom_warmup(struct rnd_state *state)
{
	for (int i = 0; i < 10; i++)
		(void)prandom_u32_state(state);
}

extern "C" void prandom_seed_full_state(struct rnd_state __percpu *pcpu_state)
{
	unsigned int i;

	for_each_possible_cpu(i) {
		struct rnd_state *state = per_cpu_ptr(pcpu_state, i);
		const u64 a = get_random_u64();
		const u64 b = get_random_u64();

		state->s1 = __seed((u32)a, 2U);
		state->s2 = __seed((u32)(a >> 32), 8U);
		state->s3 = __seed((u32)b, 16U);
		state->s4 = __seed((u32)(b >> 32), 128U);
		prandom_warmup(state);
	}
}
