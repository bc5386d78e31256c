/*
 * The x86 branch filter in front of LZMA2. The encoder turned the relative targets of CALL (E8)
 * and JMP (E9) instructions into absolute ones, which compress better; here they are turned back.
 * An operand is only converted when its top byte is 00 or FF (a plausible near target), and
 * opcode bytes that sit inside the last few bytes of a previous candidate are judged by a small
 * mask of where such bytes were seen.
 *
 * The last four bytes of each region cannot be judged until more data follows, so they are kept
 * unfiltered (in temp) for the next call.
 */
#include "xz_private.h"

struct xz_dec_bcj {
	u8 type;            /* filter ID; only XZ_FILTER_X86 */
	enum xz_ret ret;    /* last result of LZMA2 */
	bool single_call;
	u32 pos;            /* position of the next byte in the uncompressed data */
	u32 x86_prev_mask;  /* opcode bytes among the last three bytes filtered */

	/* The caller's output buffer, while LZMA2 writes into temp. */
	u8 *out;
	size_t out_pos;
	size_t out_size;

	struct {
		size_t filtered; /* bytes of buf filtered and waiting to be copied out */
		size_t size;     /* bytes in buf, filtered ones first */
		u8 buf[16];
	} temp;
};

static inline bool bcj_x86_test_msbyte(u8 b)
{
	return b == 0x00 || b == 0xFF;
}

/* Undo the conversion over buf; returns how many leading bytes are final. */
static size_t bcj_x86(struct xz_dec_bcj *s, u8 *buf, size_t size)
{
	/*
	 * Indexed by the mask of opcode bytes seen in the three bytes before the current one (bit
	 * 0 is the nearest): whether a candidate is still possible, and which of its operand
	 * bytes to test.
	 */
	static const bool mask_to_allowed_status[8] = { true, true, true, false,
							 true, false, false, false };
	static const u8 mask_to_bit_num[8] = { 0, 1, 2, 2, 3, 3, 3, 3 };

	size_t i;
	size_t prev_pos = (size_t)-1;
	u32 prev_mask = s->x86_prev_mask;

	if (size <= 4)
		return 0;
	size -= 4;

	for (i = 0; i < size; ++i) {
		if ((buf[i] & 0xFE) != 0xE8)
			continue;

		prev_pos = i - prev_pos;
		if (prev_pos > 3) {
			prev_mask = 0;
		} else {
			prev_mask = (prev_mask << (prev_pos - 1)) & 7;
			if (prev_mask != 0) {
				u8 b = buf[i + 4 - mask_to_bit_num[prev_mask]];
				if (!mask_to_allowed_status[prev_mask] || bcj_x86_test_msbyte(b)) {
					prev_pos = i;
					prev_mask = (prev_mask << 1) | 1;
					continue;
				}
			}
		}
		prev_pos = i;

		if (bcj_x86_test_msbyte(buf[i + 4])) {
			u32 src = xz_get_le32(buf + i + 1);
			u32 dest;
			for (;;) {
				dest = src - (s->pos + (u32)i + 5);
				if (prev_mask == 0)
					break;
				u32 j = mask_to_bit_num[prev_mask] * 8;
				u8 b = (u8)(dest >> (24 - j));
				if (!bcj_x86_test_msbyte(b))
					break;
				src = dest ^ (((u32)1 << (32 - j)) - 1);
			}
			/* Sign-extend from bit 24, as the encoder kept only that much. */
			dest &= 0x01FFFFFF;
			dest |= 0u - (dest & 0x01000000);
			xz_put_le32(dest, buf + i + 1);
			i += 4;
		} else {
			prev_mask = (prev_mask << 1) | 1;
		}
	}

	prev_pos = i - prev_pos;
	s->x86_prev_mask = prev_pos > 3 ? 0 : (prev_mask << (prev_pos - 1)) & 7;
	return i;
}

/* Filter buf[*pos .. size) and advance *pos past the bytes that are final. */
static void bcj_apply(struct xz_dec_bcj *s, u8 *buf, size_t *pos, size_t size)
{
	size_t filtered = bcj_x86(s, buf + *pos, size - *pos);
	s->pos += (u32)filtered;
	*pos += filtered;
}

/* Copy filtered bytes from temp to the output and move the rest to its front. */
static void bcj_flush(struct xz_dec_bcj *s, struct xz_buf *b)
{
	size_t copy = xz_min(s->temp.filtered, b->out_size - b->out_pos);

	xz_memcpy(b->out + b->out_pos, s->temp.buf, copy);
	b->out_pos += copy;
	s->temp.filtered -= copy;
	s->temp.size -= copy;
	xz_memmove(s->temp.buf, s->temp.buf + copy, s->temp.size);
}

extern "C" enum xz_ret xz_dec_bcj_run(struct xz_dec_bcj *s, struct xz_dec_lzma2 *lzma2,
				      struct xz_buf *b)
{
	if (s->single_call) {
		/* All input and all output are here: decode the block, then filter it in place. */
		size_t start = b->out_pos;
		s->ret = xz_dec_lzma2_run(lzma2, b);
		if (s->ret != XZ_STREAM_END)
			return s->ret;
		/* The last few bytes, too short to hold an instruction, stay as they are. */
		bcj_apply(s, b->out, &start, b->out_pos);
		return XZ_STREAM_END;
	}

	/* Filtered bytes left from the previous call go first. */
	if (s->temp.filtered > 0) {
		bcj_flush(s, b);
		if (s->temp.filtered > 0)
			return XZ_OK;
		if (s->ret == XZ_STREAM_END)
			return XZ_STREAM_END;
	}

	/*
	 * With room for more than the unfiltered bytes in temp, decode straight into the output
	 * after them and filter there.
	 */
	if (s->temp.size < b->out_size - b->out_pos) {
		size_t out_start = b->out_pos;
		xz_memcpy(b->out + b->out_pos, s->temp.buf, s->temp.size);
		b->out_pos += s->temp.size;

		s->ret = xz_dec_lzma2_run(lzma2, b);
		if (s->ret != XZ_STREAM_END && s->ret != XZ_OK)
			return s->ret;

		bcj_apply(s, b->out, &out_start, b->out_pos);

		/* At the end of the data the unfilterable tail is final as it is. */
		if (s->ret == XZ_STREAM_END)
			return XZ_STREAM_END;

		/* Take the unfiltered tail back into temp. */
		s->temp.size = b->out_pos - out_start;
		b->out_pos -= s->temp.size;
		xz_memcpy(s->temp.buf, b->out + b->out_pos, s->temp.size);

		/*
		 * LZMA2 stopped before filling the output, so it needs more input: decoding into
		 * temp now would get nothing either.
		 */
		if (b->out_pos + s->temp.size < b->out_size)
			return XZ_OK;
	}

	/*
	 * The output is nearly full: decode a little more into temp, filter it there and copy
	 * what fits. This is also the path for an empty output buffer with nothing pending, so
	 * that the end of a block is still noticed.
	 */
	if (b->out_pos < b->out_size || s->temp.size == 0) {
		s->out = b->out;
		s->out_pos = b->out_pos;
		s->out_size = b->out_size;
		b->out = s->temp.buf;
		b->out_pos = s->temp.size;
		b->out_size = sizeof(s->temp.buf);

		s->ret = xz_dec_lzma2_run(lzma2, b);

		s->temp.size = b->out_pos;
		b->out = s->out;
		b->out_pos = s->out_pos;
		b->out_size = s->out_size;

		if (s->ret != XZ_OK && s->ret != XZ_STREAM_END)
			return s->ret;

		bcj_apply(s, s->temp.buf, &s->temp.filtered, s->temp.size);
		if (s->ret == XZ_STREAM_END)
			s->temp.filtered = s->temp.size;

		bcj_flush(s, b);
		if (s->temp.filtered > 0)
			return XZ_OK;
	}
	return s->ret;
}

extern "C" struct xz_dec_bcj *xz_dec_bcj_create(bool single_call)
{
	struct xz_dec_bcj *s = (struct xz_dec_bcj *)xz_state_alloc(sizeof(*s));
	if (s)
		s->single_call = single_call;
	return s;
}

extern "C" enum xz_ret xz_dec_bcj_reset(struct xz_dec_bcj *s, u8 id)
{
	if (id != XZ_FILTER_X86)
		return XZ_OPTIONS_ERROR;

	s->type = id;
	s->ret = XZ_OK;
	s->pos = 0;
	s->x86_prev_mask = 0;
	s->temp.filtered = 0;
	s->temp.size = 0;
	return XZ_OK;
}

extern "C" void xz_dec_bcj_end(struct xz_dec_bcj *s)
{
	if (s)
		xz_state_free(s);
}
