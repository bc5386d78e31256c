/*
 * LZMA2 decoding: the chunk layer (dictionary and state resets, uncompressed chunks) over the
 * LZMA model and its range decoder.
 *
 * Input is read straight from the caller's buffer while at least LZMA_IN_REQUIRED bytes of it
 * remain; closer to the end of the buffer, the bytes are gathered in a small temporary buffer so
 * that no symbol is ever split between two calls. Output goes to the dictionary, which is either
 * the caller's output buffer (single-call mode, nothing is copied) or a circular buffer whose new
 * bytes are copied out after each step.
 */
#include "xz_private.h"
#include "xz_lzma2.h"

namespace {

/* Range decoder. in/in_pos/in_limit describe where the current symbols are read from. */
struct rc_dec {
	u32 range;
	u32 code;
	u32 init_bytes_left; /* bytes of the chunk's five start bytes still to read */
	const u8 *in;
	size_t in_pos;
	size_t in_limit; /* decoding continues while in_pos <= in_limit */
};

struct dictionary {
	u8 *buf;
	size_t start;    /* first byte not yet handed to the caller */
	size_t pos;      /* where the next byte goes */
	size_t full;     /* valid history bytes, at most end */
	size_t limit;    /* decoding stops here for this step */
	size_t end;      /* usable size of buf */
	u32 size;        /* dictionary size announced by the block */
	u32 size_max;    /* the most the caller allows (multi-call modes) */
	u32 allocated;   /* bytes allocated in XZ_DYNALLOC mode */
	enum xz_mode mode;
};

struct lzma_len_dec {
	u16 choice;
	u16 choice2;
	u16 low[POS_STATES_MAX][LEN_LOW_SYMBOLS];
	u16 mid[POS_STATES_MAX][LEN_MID_SYMBOLS];
	u16 high[LEN_HIGH_SYMBOLS];
};

/* Every adaptive probability of the model; the literal coders come last (see lzma_reset). */
struct lzma_probs {
	u16 is_match[STATES][POS_STATES_MAX];
	u16 is_rep[STATES];
	u16 is_rep0[STATES];
	u16 is_rep1[STATES];
	u16 is_rep2[STATES];
	u16 is_rep0_long[STATES][POS_STATES_MAX];
	u16 dist_slot[DIST_STATES][DIST_SLOTS];
	u16 dist_special[FULL_DISTANCES - DIST_MODEL_END];
	u16 dist_align[ALIGN_SIZE];
	struct lzma_len_dec match_len_dec;
	struct lzma_len_dec rep_len_dec;
	u16 literal[LITERAL_CODERS_MAX][LITERAL_CODER_SIZE];
};

struct lzma_dec {
	u32 rep0, rep1, rep2, rep3; /* the last four match distances */
	enum lzma_state state;
	u32 len; /* bytes of the current match still to copy */
	u32 lc;
	u32 literal_pos_mask;
	u32 pos_mask;
	struct lzma_probs p;
};

enum lzma2_seq {
	SEQ_CONTROL,
	SEQ_UNCOMPRESSED_1,
	SEQ_UNCOMPRESSED_2,
	SEQ_COMPRESSED_0,
	SEQ_COMPRESSED_1,
	SEQ_PROPERTIES,
	SEQ_LZMA_PREPARE,
	SEQ_LZMA_RUN,
	SEQ_COPY,
};

struct lzma2_dec {
	enum lzma2_seq sequence;
	enum lzma2_seq next_sequence; /* after the chunk sizes */
	u32 uncompressed;             /* bytes of the chunk still to produce */
	u32 compressed;               /* bytes of the chunk still to consume */
	bool need_dict_reset;
	bool need_props;
};

} // namespace

struct xz_dec_lzma2 {
	struct rc_dec rc;
	struct dictionary dict;
	struct lzma2_dec lzma2;
	struct lzma_dec lzma;
	struct {
		u32 size;
		u8 buf[3 * LZMA_IN_REQUIRED];
	} temp;
};

static_assert(sizeof(struct lzma_probs) % sizeof(u16) == 0);
static_assert(sizeof(((struct lzma_probs *)nullptr)->dist_special) == 114 * sizeof(u16));

/* ---- dictionary ------------------------------------------------------------------------- */

static void dict_reset(struct dictionary *dict, struct xz_buf *b)
{
	if (!xz_mode_is_multi(dict->mode)) {
		dict->buf = b->out + b->out_pos;
		dict->end = b->out_size - b->out_pos;
	}
	dict->start = 0;
	dict->pos = 0;
	dict->limit = 0;
	dict->full = 0;
}

/* Let the next step produce at most out_max bytes (and never wrap past end). */
static void dict_limit(struct dictionary *dict, size_t out_max)
{
	if (dict->end - dict->pos <= out_max)
		dict->limit = dict->end;
	else
		dict->limit = dict->pos + out_max;
}

static __always_inline bool dict_has_space(const struct dictionary *dict)
{
	return dict->pos < dict->limit;
}

/* The byte dist + 1 positions back; 0 while the history is empty. */
static __always_inline u32 dict_get(const struct dictionary *dict, u32 dist)
{
	size_t offset = dict->pos - dist - 1;
	if (dist >= dict->pos)
		offset += dict->end;
	return dict->full > 0 ? dict->buf[offset] : 0;
}

static __always_inline void dict_put(struct dictionary *dict, u8 byte)
{
	dict->buf[dict->pos++] = byte;
	if (dict->full < dict->pos)
		dict->full = dict->pos;
}

/*
 * Copy up to *len bytes from dist + 1 bytes back, as far as the limit allows; what is left stays
 * in *len. A distance outside the valid history (this includes the end-of-payload marker, which
 * LZMA2 does not allow) is corrupt data.
 */
static __always_inline bool dict_repeat(struct dictionary *dict, u32 *len, u32 dist)
{
	if (dist >= dict->full || dist >= dict->size)
		return false;

	size_t left = xz_min(dict->limit - dict->pos, *len);
	*len -= (u32)left;

	u8 *buf = dict->buf;
	size_t pos = dict->pos;
	size_t back = pos - dist - 1;
	if (dist >= pos)
		back += dict->end;

	if (back < pos && pos - back >= left) {
		/* No wrap and no overlap: one block copy. */
		xz_memcpy(buf + pos, buf + back, left);
		pos += left;
	} else {
		size_t end = dict->end;
		while (left > 0) {
			buf[pos++] = buf[back++];
			if (back == end)
				back = 0;
			--left;
		}
	}
	dict->pos = pos;
	if (dict->full < pos)
		dict->full = pos;
	return true;
}

/* Copy an uncompressed chunk's bytes through the dictionary to the output. */
static void dict_uncompressed(struct dictionary *dict, struct xz_buf *b, u32 *left)
{
	while (*left > 0 && b->in_pos < b->in_size && b->out_pos < b->out_size) {
		size_t copy = xz_min(b->in_size - b->in_pos, b->out_size - b->out_pos);
		copy = xz_min(copy, dict->end - dict->pos);
		copy = xz_min(copy, *left);
		*left -= (u32)copy;

		xz_memcpy(dict->buf + dict->pos, b->in + b->in_pos, copy);
		dict->pos += copy;
		if (dict->full < dict->pos)
			dict->full = dict->pos;

		if (xz_mode_is_multi(dict->mode)) {
			if (dict->pos == dict->end)
				dict->pos = 0;
			xz_memcpy(b->out + b->out_pos, b->in + b->in_pos, copy);
		}
		dict->start = dict->pos;
		b->out_pos += copy;
		b->in_pos += copy;
	}
}

/* Hand the bytes decoded since the last flush to the caller; returns their number. */
static u32 dict_flush(struct dictionary *dict, struct xz_buf *b)
{
	size_t copy = dict->pos - dict->start;

	if (xz_mode_is_multi(dict->mode)) {
		if (dict->pos == dict->end)
			dict->pos = 0;
		xz_memcpy(b->out + b->out_pos, dict->buf + dict->start, copy);
	}
	dict->start = dict->pos;
	b->out_pos += copy;
	return (u32)copy;
}

/* ---- range decoder ---------------------------------------------------------------------- */

static void rc_reset(struct rc_dec *rc)
{
	rc->range = 0xFFFFFFFF;
	rc->code = 0;
	rc->init_bytes_left = RC_INIT_BYTES;
}

/*
 * Read the chunk's start bytes. The encoder always writes 0 first; that byte does not fit in code
 * and would otherwise go unchecked, so anything else is corrupt data.
 */
static enum xz_ret rc_read_init(struct rc_dec *rc, struct xz_buf *b)
{
	while (rc->init_bytes_left > 0) {
		if (b->in_pos == b->in_size)
			return XZ_OK;
		if (rc->init_bytes_left == RC_INIT_BYTES && b->in[b->in_pos] != 0x00)
			return XZ_DATA_ERROR;
		rc->code = (rc->code << 8) + b->in[b->in_pos++];
		--rc->init_bytes_left;
	}
	return XZ_STREAM_END;
}

static __always_inline bool rc_limit_exceeded(const struct rc_dec *rc)
{
	return rc->in_pos > rc->in_limit;
}

/* A chunk that was encoded and decoded consistently leaves code at 0. */
static __always_inline bool rc_is_finished(const struct rc_dec *rc)
{
	return rc->code == 0;
}

static __always_inline void rc_normalize(struct rc_dec *rc)
{
	if (rc->range < RC_TOP_VALUE) {
		rc->range <<= RC_SHIFT_BITS;
		rc->code = (rc->code << RC_SHIFT_BITS) + rc->in[rc->in_pos++];
	}
}

/* Decode one bit with an adaptive probability (of the bit being 0). */
static __always_inline u32 rc_bit(struct rc_dec *rc, u16 *prob)
{
	rc_normalize(rc);
	u32 bound = (rc->range >> RC_BIT_MODEL_TOTAL_BITS) * *prob;
	if (rc->code < bound) {
		rc->range = bound;
		*prob = (u16)(*prob + ((RC_BIT_MODEL_TOTAL - *prob) >> RC_MOVE_BITS));
		return 0;
	}
	rc->range -= bound;
	rc->code -= bound;
	*prob = (u16)(*prob - (*prob >> RC_MOVE_BITS));
	return 1;
}

/* A most-significant-bit-first tree of limit leaves; returns the leaf number plus limit. */
static __always_inline u32 rc_bittree(struct rc_dec *rc, u16 *probs, u32 limit)
{
	u32 symbol = 1;
	do {
		symbol = (symbol << 1) + rc_bit(rc, &probs[symbol]);
	} while (symbol < limit);
	return symbol;
}

/*
 * A least-significant-bit-first tree of the given depth, added into *dest. Node n (from 1) uses
 * probs[n - 1].
 */
static __always_inline void rc_bittree_reverse(struct rc_dec *rc, u16 *probs, u32 *dest, u32 bits)
{
	u32 symbol = 1;
	u32 i = 0;
	do {
		u32 bit = rc_bit(rc, &probs[symbol - 1]);
		symbol = (symbol << 1) + bit;
		*dest += bit << i;
	} while (++i < bits);
}

/* Bits with a fixed probability of one half, most significant first. */
static __always_inline void rc_direct(struct rc_dec *rc, u32 *dest, u32 count)
{
	do {
		rc_normalize(rc);
		rc->range >>= 1;
		rc->code -= rc->range;
		u32 mask = 0u - (rc->code >> 31); /* all ones when the bit is 0 */
		rc->code += rc->range & mask;
		*dest = (*dest << 1) + (mask + 1);
	} while (--count);
}

/* ---- LZMA symbols ----------------------------------------------------------------------- */

static __always_inline void lzma_literal(struct lzma_dec *lzma, struct rc_dec *rc,
					 struct dictionary *dict)
{
	u32 prev = dict_get(dict, 0);
	u32 coder = (((u32)dict->pos & lzma->literal_pos_mask) << lzma->lc) + (prev >> (8 - lzma->lc));
	u16 *probs = lzma->p.literal[coder];
	u32 symbol;

	if (lzma_state_is_literal(lzma->state)) {
		symbol = rc_bittree(rc, probs, 0x100);
	} else {
		/*
		 * After a match the byte at rep0 predicts this one: its bits steer the choice of
		 * probabilities until the first bit that differs.
		 */
		u32 match_byte = dict_get(dict, lzma->rep0) << 1;
		u32 offset = 0x100;
		symbol = 1;
		do {
			u32 match_bit = match_byte & offset;
			match_byte <<= 1;
			u32 bit = rc_bit(rc, &probs[offset + match_bit + symbol]);
			symbol = (symbol << 1) + bit;
			if (bit)
				offset = match_bit;
			else
				offset ^= match_bit;
		} while (symbol < 0x100);
	}
	dict_put(dict, (u8)symbol);
	lzma_state_literal(&lzma->state);
}

/* Decode a match length into lzma->len. */
static __always_inline void lzma_len(struct lzma_dec *lzma, struct rc_dec *rc,
				     struct lzma_len_dec *l, u32 pos_state)
{
	u16 *probs;
	u32 limit;

	if (!rc_bit(rc, &l->choice)) {
		probs = l->low[pos_state];
		limit = LEN_LOW_SYMBOLS;
		lzma->len = MATCH_LEN_MIN;
	} else if (!rc_bit(rc, &l->choice2)) {
		probs = l->mid[pos_state];
		limit = LEN_MID_SYMBOLS;
		lzma->len = MATCH_LEN_MIN + LEN_LOW_SYMBOLS;
	} else {
		probs = l->high;
		limit = LEN_HIGH_SYMBOLS;
		lzma->len = MATCH_LEN_MIN + LEN_LOW_SYMBOLS + LEN_MID_SYMBOLS;
	}
	lzma->len += rc_bittree(rc, probs, limit) - limit;
}

/* A match with a new distance. */
static __always_inline void lzma_match(struct lzma_dec *lzma, struct rc_dec *rc, u32 pos_state)
{
	lzma_state_match(&lzma->state);
	lzma->rep3 = lzma->rep2;
	lzma->rep2 = lzma->rep1;
	lzma->rep1 = lzma->rep0;

	lzma_len(lzma, rc, &lzma->p.match_len_dec, pos_state);

	u16 *probs = lzma->p.dist_slot[lzma_get_dist_state(lzma->len)];
	u32 dist_slot = rc_bittree(rc, probs, DIST_SLOTS) - DIST_SLOTS;

	if (dist_slot < DIST_MODEL_START) {
		lzma->rep0 = dist_slot;
		return;
	}
	u32 limit = (dist_slot >> 1) - 1;
	lzma->rep0 = 2 + (dist_slot & 1);
	if (dist_slot < DIST_MODEL_END) {
		lzma->rep0 <<= limit;
		probs = lzma->p.dist_special + (lzma->rep0 - dist_slot);
		rc_bittree_reverse(rc, probs, &lzma->rep0, limit);
	} else {
		rc_direct(rc, &lzma->rep0, limit - ALIGN_BITS);
		lzma->rep0 <<= ALIGN_BITS;
		rc_bittree_reverse(rc, lzma->p.dist_align, &lzma->rep0, ALIGN_BITS);
	}
}

/* A match at one of the four remembered distances, or a one-byte "short rep" at rep0. */
static __always_inline void lzma_rep_match(struct lzma_dec *lzma, struct rc_dec *rc, u32 pos_state)
{
	u32 state = lzma->state;

	if (!rc_bit(rc, &lzma->p.is_rep0[state])) {
		if (!rc_bit(rc, &lzma->p.is_rep0_long[state][pos_state])) {
			lzma_state_short_rep(&lzma->state);
			lzma->len = 1;
			return;
		}
	} else {
		u32 dist;
		if (!rc_bit(rc, &lzma->p.is_rep1[state])) {
			dist = lzma->rep1;
		} else {
			if (!rc_bit(rc, &lzma->p.is_rep2[state])) {
				dist = lzma->rep2;
			} else {
				dist = lzma->rep3;
				lzma->rep3 = lzma->rep2;
			}
			lzma->rep2 = lzma->rep1;
		}
		lzma->rep1 = lzma->rep0;
		lzma->rep0 = dist;
	}
	lzma_state_long_rep(&lzma->state);
	lzma_len(lzma, rc, &lzma->p.rep_len_dec, pos_state);
}

/*
 * Decode symbols until the dictionary limit or the input limit. The range decoder and the
 * dictionary are worked on in local copies so that they stay in registers across the byte
 * stores. Returns false on corrupt data.
 */
static bool lzma_main(struct xz_dec_lzma2 *s)
{
	struct rc_dec rc = s->rc;
	struct dictionary dict = s->dict;
	struct lzma_dec *lzma = &s->lzma;
	bool ok = true;

	/* Finish a match cut short by the previous limit. */
	if (dict_has_space(&dict) && lzma->len > 0)
		ok = dict_repeat(&dict, &lzma->len, lzma->rep0);

	while (ok && dict_has_space(&dict) && !rc_limit_exceeded(&rc)) {
		u32 pos_state = (u32)dict.pos & lzma->pos_mask;

		if (!rc_bit(&rc, &lzma->p.is_match[lzma->state][pos_state])) {
			lzma_literal(lzma, &rc, &dict);
		} else {
			if (rc_bit(&rc, &lzma->p.is_rep[lzma->state]))
				lzma_rep_match(lzma, &rc, pos_state);
			else
				lzma_match(lzma, &rc, pos_state);
			ok = dict_repeat(&dict, &lzma->len, lzma->rep0);
		}
	}

	/* Take in the byte the last bit may still owe, so that chunk accounting is exact. */
	if (ok)
		rc_normalize(&rc);

	s->rc = rc;
	s->dict = dict;
	return ok;
}

/*
 * Reset the model: state, distances, range decoder and every probability in use. Literal coders
 * beyond the current lc + lp are left alone: larger properties reset again before using them.
 */
static void lzma_reset(struct xz_dec_lzma2 *s)
{
	struct lzma_dec *lzma = &s->lzma;

	lzma->state = STATE_LIT_LIT;
	lzma->rep0 = lzma->rep1 = lzma->rep2 = lzma->rep3 = 0;
	lzma->len = 0;

	u32 lp = 0;
	while (lzma->literal_pos_mask >> lp)
		++lp;
	size_t count = __builtin_offsetof(struct lzma_probs, literal) / sizeof(u16) +
		       ((size_t)LITERAL_CODER_SIZE << (lzma->lc + lp));
	u16 *probs = &lzma->p.is_match[0][0];
	for (size_t i = 0; i < count; ++i)
		probs[i] = RC_BIT_MODEL_TOTAL / 2;

	rc_reset(&s->rc);
}

/* Take a new LZMA properties byte (lc, lp, pb) and reset the model; false if invalid. */
static bool lzma_props(struct xz_dec_lzma2 *s, u32 props)
{
	if (props > LZMA_PROPS_MAX)
		return false;

	u32 pb = props / (9 * 5);
	props -= pb * 9 * 5;
	u32 lp = props / 9;
	u32 lc = props - lp * 9;
	if (lc + lp > 4)
		return false;

	s->lzma.pos_mask = (1u << pb) - 1;
	s->lzma.literal_pos_mask = (1u << lp) - 1;
	s->lzma.lc = lc;
	lzma_reset(s);
	return true;
}

/*
 * Decode LZMA data of the current chunk, from the temporary buffer and/or straight from the
 * caller's input. Returns false on corrupt data.
 */
static bool lzma2_lzma(struct xz_dec_lzma2 *s, struct xz_buf *b)
{
	size_t in_avail = b->in_size - b->in_pos;

	/*
	 * Leftover bytes from the previous call, or the chunk's input fully read: decode from
	 * temp, topped up with up to 2 * LZMA_IN_REQUIRED bytes in all.
	 */
	if (s->temp.size > 0 || s->lzma2.compressed == 0) {
		size_t tmp = 2 * LZMA_IN_REQUIRED - s->temp.size;
		tmp = xz_min(tmp, s->lzma2.compressed - s->temp.size);
		tmp = xz_min(tmp, in_avail);
		xz_memcpy(s->temp.buf + s->temp.size, b->in + b->in_pos, tmp);

		size_t have = s->temp.size + tmp;
		if (have == s->lzma2.compressed) {
			/* The chunk ends inside temp: pad with zeros, stop at its last byte. */
			xz_memset(s->temp.buf + have, 0, sizeof(s->temp.buf) - have);
			s->rc.in_limit = have;
		} else if (have < LZMA_IN_REQUIRED) {
			/* Not enough for a symbol yet: keep what there is and wait. */
			s->temp.size = (u32)have;
			b->in_pos += tmp;
			return true;
		} else {
			s->rc.in_limit = have - LZMA_IN_REQUIRED;
		}

		s->rc.in = s->temp.buf;
		s->rc.in_pos = 0;
		if (!lzma_main(s) || s->rc.in_pos > have)
			return false;

		s->lzma2.compressed -= (u32)s->rc.in_pos;

		if (s->rc.in_pos < s->temp.size) {
			/* Did not even use up the old bytes (the output is full). */
			s->temp.size -= (u32)s->rc.in_pos;
			xz_memmove(s->temp.buf, s->temp.buf + s->rc.in_pos, s->temp.size);
			return true;
		}

		b->in_pos += s->rc.in_pos - s->temp.size;
		s->temp.size = 0;
	}

	in_avail = b->in_size - b->in_pos;
	if (in_avail >= LZMA_IN_REQUIRED) {
		s->rc.in = b->in;
		s->rc.in_pos = b->in_pos;

		if (in_avail >= s->lzma2.compressed + LZMA_IN_REQUIRED)
			s->rc.in_limit = b->in_pos + s->lzma2.compressed;
		else
			s->rc.in_limit = b->in_size - LZMA_IN_REQUIRED;

		if (!lzma_main(s))
			return false;

		size_t used = s->rc.in_pos - b->in_pos;
		if (used > s->lzma2.compressed)
			return false; /* read past the chunk */

		s->lzma2.compressed -= (u32)used;
		b->in_pos = s->rc.in_pos;
	}

	in_avail = b->in_size - b->in_pos;
	if (in_avail < LZMA_IN_REQUIRED) {
		in_avail = xz_min(in_avail, s->lzma2.compressed);
		xz_memcpy(s->temp.buf, b->in + b->in_pos, in_avail);
		s->temp.size = (u32)in_avail;
		b->in_pos += in_avail;
	}
	return true;
}

/* ---- LZMA2 chunks ----------------------------------------------------------------------- */

extern "C" enum xz_ret xz_dec_lzma2_run(struct xz_dec_lzma2 *s, struct xz_buf *b)
{
	enum xz_ret ret;

	while (b->in_pos < b->in_size || s->lzma2.sequence == SEQ_LZMA_RUN) {
		switch (s->lzma2.sequence) {
		case SEQ_CONTROL: {
			/*
			 * 0x00            end of the LZMA2 data
			 * 0x01            dictionary reset, uncompressed chunk
			 * 0x02            uncompressed chunk
			 * 0x03 - 0x7F     invalid
			 * 0x80 - 0x9F     LZMA chunk
			 * 0xA0 - 0xBF     LZMA chunk, state reset
			 * 0xC0 - 0xDF     LZMA chunk, state reset, new properties
			 * 0xE0 - 0xFF     LZMA chunk, all of the above and a dictionary reset
			 * Bits 0-4 of an LZMA control are bits 16-20 of the uncompressed size.
			 */
			u32 control = b->in[b->in_pos++];

			if (control == 0x00)
				return XZ_STREAM_END;

			if (control >= 0xE0 || control == 0x01) {
				s->lzma2.need_props = true;
				s->lzma2.need_dict_reset = false;
				dict_reset(&s->dict, b);
			} else if (s->lzma2.need_dict_reset) {
				return XZ_DATA_ERROR;
			}

			if (control >= 0x80) {
				s->lzma2.uncompressed = (control & 0x1F) << 16;
				s->lzma2.sequence = SEQ_UNCOMPRESSED_1;

				if (control >= 0xC0) {
					s->lzma2.need_props = false;
					s->lzma2.next_sequence = SEQ_PROPERTIES;
				} else if (s->lzma2.need_props) {
					return XZ_DATA_ERROR;
				} else {
					s->lzma2.next_sequence = SEQ_LZMA_PREPARE;
					if (control >= 0xA0)
						lzma_reset(s);
				}
			} else {
				if (control > 0x02)
					return XZ_DATA_ERROR;
				s->lzma2.sequence = SEQ_COMPRESSED_0;
				s->lzma2.next_sequence = SEQ_COPY;
			}
			break;
		}

		case SEQ_UNCOMPRESSED_1:
			s->lzma2.uncompressed += (u32)b->in[b->in_pos++] << 8;
			s->lzma2.sequence = SEQ_UNCOMPRESSED_2;
			break;

		case SEQ_UNCOMPRESSED_2:
			s->lzma2.uncompressed += (u32)b->in[b->in_pos++] + 1;
			s->lzma2.sequence = SEQ_COMPRESSED_0;
			break;

		case SEQ_COMPRESSED_0:
			s->lzma2.compressed = (u32)b->in[b->in_pos++] << 8;
			s->lzma2.sequence = SEQ_COMPRESSED_1;
			break;

		case SEQ_COMPRESSED_1:
			s->lzma2.compressed += (u32)b->in[b->in_pos++] + 1;
			s->lzma2.sequence = s->lzma2.next_sequence;
			break;

		case SEQ_PROPERTIES:
			if (!lzma_props(s, b->in[b->in_pos++]))
				return XZ_DATA_ERROR;
			s->lzma2.sequence = SEQ_LZMA_PREPARE;
			[[fallthrough]];

		case SEQ_LZMA_PREPARE:
			if (s->lzma2.compressed < RC_INIT_BYTES)
				return XZ_DATA_ERROR;
			ret = rc_read_init(&s->rc, b);
			if (ret != XZ_STREAM_END)
				return ret;
			s->lzma2.compressed -= RC_INIT_BYTES;
			s->lzma2.sequence = SEQ_LZMA_RUN;
			[[fallthrough]];

		case SEQ_LZMA_RUN:
			dict_limit(&s->dict, xz_min(b->out_size - b->out_pos, s->lzma2.uncompressed));
			if (!lzma2_lzma(s, b))
				return XZ_DATA_ERROR;

			s->lzma2.uncompressed -= dict_flush(&s->dict, b);

			if (s->lzma2.uncompressed == 0) {
				if (s->lzma2.compressed > 0 || s->lzma.len > 0 || !rc_is_finished(&s->rc))
					return XZ_DATA_ERROR;
				rc_reset(&s->rc);
				s->lzma2.sequence = SEQ_CONTROL;
			} else if (b->out_pos == b->out_size ||
				   (b->in_pos == b->in_size && s->temp.size < s->lzma2.compressed)) {
				return XZ_OK;
			}
			break;

		case SEQ_COPY:
			dict_uncompressed(&s->dict, b, &s->lzma2.compressed);
			if (s->lzma2.compressed > 0)
				return XZ_OK;
			s->lzma2.sequence = SEQ_CONTROL;
			break;
		}
	}
	return XZ_OK;
}

extern "C" struct xz_dec_lzma2 *xz_dec_lzma2_create(enum xz_mode mode, u32 dict_max)
{
	struct xz_dec_lzma2 *s = (struct xz_dec_lzma2 *)xz_state_alloc(sizeof(*s));
	if (!s)
		return nullptr;

	s->dict.mode = mode;
	s->dict.size_max = dict_max;
	s->dict.buf = nullptr;
	s->dict.allocated = 0;
	s->lzma.lc = 0;
	s->lzma.literal_pos_mask = 0;
	s->lzma.pos_mask = 0;
	s->lzma.len = 0;
	s->temp.size = 0;
	s->lzma2.sequence = SEQ_CONTROL;
	s->lzma2.need_dict_reset = true;
	s->lzma2.need_props = true;

#if !XZ_SINGLE_ONLY
	if (mode == XZ_PREALLOC) {
		s->dict.buf = (u8 *)xz_dict_alloc(dict_max);
		if (!s->dict.buf) {
			xz_state_free(s);
			return nullptr;
		}
		s->dict.allocated = dict_max;
	}
#endif
	return s;
}

extern "C" enum xz_ret xz_dec_lzma2_reset(struct xz_dec_lzma2 *s, u8 props)
{
	/* Sizes are 2 or 3 times a power of two, 4 KiB to 3 GiB; 40 and up would overflow. */
	if (props > 39)
		return XZ_OPTIONS_ERROR;

	s->dict.size = (2 + (props & 1)) << (props / 2 + 11);

#if !XZ_SINGLE_ONLY
	if (xz_mode_is_multi(s->dict.mode)) {
		if (s->dict.size > s->dict.size_max)
			return XZ_MEMLIMIT_ERROR;

		s->dict.end = s->dict.size;

		if (s->dict.mode == XZ_DYNALLOC && s->dict.allocated < s->dict.size) {
			xz_dict_free(s->dict.buf);
			s->dict.buf = (u8 *)xz_dict_alloc(s->dict.size);
			if (!s->dict.buf) {
				s->dict.allocated = 0;
				return XZ_MEM_ERROR;
			}
			s->dict.allocated = s->dict.size;
		}
	}
#endif

	s->lzma.len = 0;
	rc_reset(&s->rc);
	s->lzma2.sequence = SEQ_CONTROL;
	s->lzma2.need_dict_reset = true;
	s->lzma2.need_props = true;
	s->temp.size = 0;
	return XZ_OK;
}

extern "C" void xz_dec_lzma2_end(struct xz_dec_lzma2 *s)
{
	if (!s)
		return;
#if !XZ_SINGLE_ONLY
	if (xz_mode_is_multi(s->dict.mode))
		xz_dict_free(s->dict.buf);
#endif
	xz_state_free(s);
}
