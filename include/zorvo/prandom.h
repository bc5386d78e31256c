/*
 * A seedable pseudo-random generator whose state the caller holds: the combined four-component
 * Tausworthe generator (taus113). Cheap and reproducible; never for secrets. The state is not
 * locked: one per CPU, or under the caller's own lock.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/types.h>

struct rnd_state {
	u32 s1, s2, s3, s4;
};

__BEGIN_C
u32 prandom_u32_state(struct rnd_state *state);
void prandom_bytes_state(struct rnd_state *state, void *buf, size_t bytes);
/* Seeds every possible CPU's state from the kernel's random pool, then warms each up. */
void prandom_seed_full_state(struct rnd_state __percpu *pcpu_state);
__END_C

/* The smallest value each component may hold: below it, a component degenerates. */
static inline u32 __seed(u32 x, u32 m)
{
	return (x < m) ? x + m : x;
}

/* A state from one 64-bit seed, every component lifted to its minimum. */
static inline void prandom_seed_state(struct rnd_state *state, u64 seed)
{
	u32 i = ((seed >> 32) ^ (seed << 10) ^ seed) & 0xffffffffUL;

	state->s1 = __seed(i, 2U);
	state->s2 = __seed(i, 8U);
	state->s3 = __seed(i, 16U);
	state->s4 = __seed(i, 128U);
}

/* A number in [0, ep_ro) from one draw, by multiplication rather than division. */
static inline u32 prandom_u32_state_below(struct rnd_state *state, u32 ep_ro)
{
	return (u32)(((u64)prandom_u32_state(state) * ep_ro) >> 32);
}
