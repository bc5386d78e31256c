/* Constants of the LZMA model and its range coder, as LZMA2 chunks use them. */
#pragma once
#include <zorvo/types.h>

/* Range coder: 32-bit range kept at least 2^24, 11-bit probabilities adapted by 1/32. */
#define RC_SHIFT_BITS 8
#define RC_TOP_VALUE (1u << 24)
#define RC_BIT_MODEL_TOTAL_BITS 11
#define RC_BIT_MODEL_TOTAL (1u << RC_BIT_MODEL_TOTAL_BITS)
#define RC_MOVE_BITS 5
/* Bytes that start every LZMA chunk's range coder. */
#define RC_INIT_BYTES 5

/*
 * The most input one LZMA symbol can consume. Symbols are decoded straight from the caller's
 * buffer only while this much is left, so a symbol never straddles two calls.
 */
#define LZMA_IN_REQUIRED 21

/* The largest valid LZMA properties byte: (pb * 5 + lp) * 9 + lc with pb 4, lp 4, lc 8. */
#define LZMA_PROPS_MAX ((4 * 5 + 4) * 9 + 8)

/*
 * The twelve states of the model. The name lists the last kinds of symbols decoded, oldest
 * first; the first seven follow a literal.
 */
enum lzma_state {
	STATE_LIT_LIT,
	STATE_MATCH_LIT_LIT,
	STATE_REP_LIT_LIT,
	STATE_SHORTREP_LIT_LIT,
	STATE_MATCH_LIT,
	STATE_REP_LIT,
	STATE_SHORTREP_LIT,
	STATE_LIT_MATCH,
	STATE_LIT_LONGREP,
	STATE_LIT_SHORTREP,
	STATE_NONLIT_MATCH,
	STATE_NONLIT_REP,
};
#define STATES 12
#define LIT_STATES 7

static inline void lzma_state_literal(enum lzma_state *state)
{
	if (*state <= STATE_SHORTREP_LIT_LIT)
		*state = STATE_LIT_LIT;
	else if (*state <= STATE_LIT_SHORTREP)
		*state = (enum lzma_state)(*state - 3);
	else
		*state = (enum lzma_state)(*state - 6);
}

static inline void lzma_state_match(enum lzma_state *state)
{
	*state = *state < LIT_STATES ? STATE_LIT_MATCH : STATE_NONLIT_MATCH;
}

static inline void lzma_state_long_rep(enum lzma_state *state)
{
	*state = *state < LIT_STATES ? STATE_LIT_LONGREP : STATE_NONLIT_REP;
}

static inline void lzma_state_short_rep(enum lzma_state *state)
{
	*state = *state < LIT_STATES ? STATE_LIT_SHORTREP : STATE_NONLIT_REP;
}

static inline bool lzma_state_is_literal(enum lzma_state state)
{
	return state < LIT_STATES;
}

/* Position bits select among at most 16 probability sets. */
#define POS_STATES_MAX (1 << 4)

/* Literals: 0x300 probabilities per coder, at most 16 coders (lc + lp <= 4). */
#define LITERAL_CODER_SIZE 0x300
#define LITERAL_CODERS_MAX (1 << 4)

/* Match lengths: 2 + 8 low + 8 mid + 256 high symbols. */
#define MATCH_LEN_MIN 2
#define LEN_LOW_BITS 3
#define LEN_LOW_SYMBOLS (1 << LEN_LOW_BITS)
#define LEN_MID_BITS 3
#define LEN_MID_SYMBOLS (1 << LEN_MID_BITS)
#define LEN_HIGH_BITS 8
#define LEN_HIGH_SYMBOLS (1 << LEN_HIGH_BITS)

/* Distances: a 6-bit slot chosen by the (capped) length, then extra bits. */
#define DIST_STATES 4
#define DIST_SLOT_BITS 6
#define DIST_SLOTS (1 << DIST_SLOT_BITS)
#define DIST_MODEL_START 4
#define DIST_MODEL_END 14
#define FULL_DISTANCES_BITS (DIST_MODEL_END / 2)
#define FULL_DISTANCES (1 << FULL_DISTANCES_BITS)
#define ALIGN_BITS 4
#define ALIGN_SIZE (1 << ALIGN_BITS)

static inline u32 lzma_get_dist_state(u32 len)
{
	return len < DIST_STATES + MATCH_LEN_MIN ? len - MATCH_LEN_MIN : DIST_STATES - 1;
}
