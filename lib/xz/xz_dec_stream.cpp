/*
 * The .xz container: stream header, blocks (header, compressed data, padding, check), index and
 * stream footer. Each step can stop at any byte and resume in the next call; fixed-size headers
 * are gathered in temp until complete.
 *
 * The index is not stored: the blocks as decoded and the index records as read are each folded
 * into an xz_dec_hash (sums of the sizes and a CRC32 over the sizes in turn), and the two must
 * agree.
 */
#include "xz_private.h"
#include "xz_stream.h"

namespace {

struct xz_dec_hash {
	u64 unpadded;
	u64 uncompressed;
	u32 crc32;
};

enum dec_sequence {
	SEQ_STREAM_HEADER,
	SEQ_BLOCK_START,
	SEQ_BLOCK_HEADER,
	SEQ_BLOCK_UNCOMPRESS,
	SEQ_BLOCK_PADDING,
	SEQ_BLOCK_CHECK,
	SEQ_INDEX,
	SEQ_INDEX_PADDING,
	SEQ_INDEX_CRC32,
	SEQ_STREAM_FOOTER,
};

enum index_sequence {
	SEQ_INDEX_COUNT,
	SEQ_INDEX_UNPADDED,
	SEQ_INDEX_UNCOMPRESSED,
};

} // namespace

struct xz_dec {
	enum dec_sequence sequence;
	u32 pos;        /* byte of a multi-byte field (check bytes, VLI bit shift) */
	u64 vli;        /* variable-length integer being decoded */
	size_t in_start;  /* input position when the current step began in this call */
	size_t out_start; /* output position likewise */
	u32 crc32;      /* of the block's uncompressed data, or of the index */
	enum xz_check check_type;
	enum xz_mode mode;
	bool allow_buf_error; /* the previous call made no progress either */

	struct {
		u64 compressed;   /* VLI_UNKNOWN when not in the header */
		u64 uncompressed; /* likewise */
		u32 size;         /* of the block header in bytes */
	} block_header;

	struct {
		u64 compressed;
		u64 uncompressed;
		u64 count;
		struct xz_dec_hash hash;
	} block;

	struct {
		enum index_sequence sequence;
		u64 size; /* bytes of the index so far, its CRC32 field excluded */
		u64 count; /* records still to read */
		u64 unpadded; /* of the record being read */
		struct xz_dec_hash hash;
	} index;

	struct {
		size_t pos;
		size_t size;
		u8 buf[BLOCK_HEADER_SIZE_MAX];
	} temp;

	struct xz_dec_lzma2 *lzma2;
	struct xz_dec_bcj *bcj;
	bool bcj_active;
};

/* Fold one (unpadded, uncompressed) pair into a hash: sums, and a CRC32 over 24 bytes. */
static void hash_add(struct xz_dec_hash *hash, u64 unpadded, u64 uncompressed)
{
	u8 rec[24];

	hash->unpadded += unpadded;
	hash->uncompressed += uncompressed;
	xz_put_le32((u32)unpadded, rec);
	xz_put_le32((u32)(unpadded >> 32), rec + 4);
	xz_put_le32((u32)uncompressed, rec + 8);
	xz_put_le32((u32)(uncompressed >> 32), rec + 12);
	xz_put_le32((u32)hash->unpadded, rec + 16);
	xz_put_le32((u32)hash->uncompressed, rec + 20);
	hash->crc32 = xz_crc32(rec, sizeof(rec), hash->crc32);
}

static bool hash_equal(const struct xz_dec_hash *a, const struct xz_dec_hash *b)
{
	return a->unpadded == b->unpadded && a->uncompressed == b->uncompressed &&
	       a->crc32 == b->crc32;
}

/* Gather input into temp until temp.size bytes are there; true when complete. */
static bool fill_temp(struct xz_dec *s, struct xz_buf *b)
{
	size_t copy = xz_min(b->in_size - b->in_pos, s->temp.size - s->temp.pos);

	xz_memcpy(s->temp.buf + s->temp.pos, b->in + b->in_pos, copy);
	b->in_pos += copy;
	s->temp.pos += copy;

	if (s->temp.pos == s->temp.size) {
		s->temp.pos = 0;
		return true;
	}
	return false;
}

/*
 * Decode a variable-length integer into s->vli, resuming with s->pos. XZ_STREAM_END when
 * complete, XZ_OK when the input ran out first, XZ_DATA_ERROR when malformed.
 */
static enum xz_ret dec_vli(struct xz_dec *s, const u8 *in, size_t *in_pos, size_t in_size)
{
	if (s->pos == 0)
		s->vli = 0;

	while (*in_pos < in_size) {
		u8 byte = in[*in_pos];
		++*in_pos;

		s->vli |= (u64)(byte & 0x7F) << s->pos;

		if ((byte & 0x80) == 0) {
			/* A zero last byte would make the encoding longer than needed. */
			if (byte == 0 && s->pos != 0)
				return XZ_DATA_ERROR;
			s->pos = 0;
			return XZ_STREAM_END;
		}

		s->pos += 7;
		if (s->pos == 7 * VLI_BYTES_MAX)
			return XZ_DATA_ERROR;
	}
	return XZ_OK;
}

/* Run the block's filters over the buffers and keep the block's counters. */
static enum xz_ret dec_block(struct xz_dec *s, struct xz_buf *b)
{
	enum xz_ret ret;

	s->in_start = b->in_pos;
	s->out_start = b->out_pos;

	if (s->bcj_active)
		ret = xz_dec_bcj_run(s->bcj, s->lzma2, b);
	else
		ret = xz_dec_lzma2_run(s->lzma2, b);

	s->block.compressed += b->in_pos - s->in_start;
	s->block.uncompressed += b->out_pos - s->out_start;

	/* Unknown sizes are all ones and can never be exceeded. */
	if (s->block.compressed > s->block_header.compressed ||
	    s->block.uncompressed > s->block_header.uncompressed)
		return XZ_DATA_ERROR;

	if (s->check_type == XZ_CHECK_CRC32)
		s->crc32 = xz_crc32(b->out + s->out_start, b->out_pos - s->out_start, s->crc32);

	if (ret == XZ_STREAM_END) {
		if (s->block_header.compressed != VLI_UNKNOWN &&
		    s->block_header.compressed != s->block.compressed)
			return XZ_DATA_ERROR;
		if (s->block_header.uncompressed != VLI_UNKNOWN &&
		    s->block_header.uncompressed != s->block.uncompressed)
			return XZ_DATA_ERROR;

		u64 unpadded = s->block_header.size + s->block.compressed;
		if (s->check_type == XZ_CHECK_CRC32)
			unpadded += 4;
		hash_add(&s->block.hash, unpadded, s->block.uncompressed);
		++s->block.count;
	}
	return ret;
}

/* Account the index bytes consumed in this call: size and running CRC32. */
static void index_update(struct xz_dec *s, const struct xz_buf *b)
{
	size_t used = b->in_pos - s->in_start;

	s->index.size += used;
	s->crc32 = xz_crc32(b->in + s->in_start, used, s->crc32);
}

/* The index records after the indicator byte; XZ_STREAM_END after the last one. */
static enum xz_ret dec_index(struct xz_dec *s, struct xz_buf *b)
{
	enum xz_ret ret;

	do {
		ret = dec_vli(s, b->in, &b->in_pos, b->in_size);
		if (ret != XZ_STREAM_END) {
			index_update(s, b);
			return ret;
		}

		switch (s->index.sequence) {
		case SEQ_INDEX_COUNT:
			s->index.count = s->vli;
			/* The index must list exactly the blocks that were decoded. */
			if (s->index.count != s->block.count)
				return XZ_DATA_ERROR;
			s->index.sequence = SEQ_INDEX_UNPADDED;
			break;

		case SEQ_INDEX_UNPADDED:
			s->index.unpadded = s->vli;
			s->index.sequence = SEQ_INDEX_UNCOMPRESSED;
			break;

		case SEQ_INDEX_UNCOMPRESSED:
			hash_add(&s->index.hash, s->index.unpadded, s->vli);
			--s->index.count;
			s->index.sequence = SEQ_INDEX_UNPADDED;
			break;
		}
	} while (s->index.count > 0);

	return XZ_STREAM_END;
}

/* Compare a stored CRC32 (least significant byte first) with s->crc32, then clear it. */
static enum xz_ret crc32_validate(struct xz_dec *s, struct xz_buf *b)
{
	do {
		if (b->in_pos == b->in_size)
			return XZ_OK;
		if (((s->crc32 >> s->pos) & 0xFF) != b->in[b->in_pos++])
			return XZ_DATA_ERROR;
		s->pos += 8;
	} while (s->pos < 32);

	s->crc32 = 0;
	s->pos = 0;
	return XZ_STREAM_END;
}

static enum xz_ret dec_stream_header(struct xz_dec *s)
{
	/* FD '7' 'z' 'X' 'Z' 00, compared byte by byte: no string table, no memcmp needed. */
	const u8 *h = s->temp.buf;
	if (h[0] != 0xFD || h[1] != '7' || h[2] != 'z' || h[3] != 'X' || h[4] != 'Z' || h[5] != 0)
		return XZ_FORMAT_ERROR;

	if (xz_crc32(h + HEADER_MAGIC_SIZE, 2, 0) != xz_get_le32(h + HEADER_MAGIC_SIZE + 2))
		return XZ_DATA_ERROR;

	/* The first flag byte is reserved; the second holds the check ID. */
	if (h[HEADER_MAGIC_SIZE] != 0 || h[HEADER_MAGIC_SIZE + 1] > XZ_CHECK_MAX)
		return XZ_OPTIONS_ERROR;

	s->check_type = (enum xz_check)h[HEADER_MAGIC_SIZE + 1];
	if (s->check_type != XZ_CHECK_NONE && s->check_type != XZ_CHECK_CRC32)
		return XZ_OPTIONS_ERROR;

	return XZ_OK;
}

static enum xz_ret dec_stream_footer(struct xz_dec *s)
{
	const u8 *f = s->temp.buf;

	if (f[10] != FOOTER_MAGIC_0 || f[11] != FOOTER_MAGIC_1)
		return XZ_DATA_ERROR;
	if (xz_crc32(f + 4, 6, 0) != xz_get_le32(f))
		return XZ_DATA_ERROR;

	/* The backward size counts the index in 4-byte units, less one (its CRC32 field). */
	if ((s->index.size >> 2) != xz_get_le32(f + 4))
		return XZ_DATA_ERROR;

	/* The stream flags must repeat the header's. */
	if (f[8] != 0 || f[9] != s->check_type)
		return XZ_DATA_ERROR;

	return XZ_STREAM_END;
}

static enum xz_ret dec_block_header(struct xz_dec *s)
{
	const u8 *h = s->temp.buf;
	enum xz_ret ret;

	/* The header's own CRC32 covers everything before it. */
	s->temp.size -= 4;
	if (xz_crc32(h, s->temp.size, 0) != xz_get_le32(h + s->temp.size))
		return XZ_DATA_ERROR;

	s->temp.pos = 2;

	/* Reserved flag bits, or more than two filters. */
	if (h[1] & (BLOCK_FLAG_RESERVED | 0x02))
		return XZ_OPTIONS_ERROR;

	if (h[1] & BLOCK_FLAG_COMPRESSED_SIZE) {
		if (dec_vli(s, h, &s->temp.pos, s->temp.size) != XZ_STREAM_END)
			return XZ_DATA_ERROR;
		s->block_header.compressed = s->vli;
	} else {
		s->block_header.compressed = VLI_UNKNOWN;
	}

	if (h[1] & BLOCK_FLAG_UNCOMPRESSED_SIZE) {
		if (dec_vli(s, h, &s->temp.pos, s->temp.size) != XZ_STREAM_END)
			return XZ_DATA_ERROR;
		s->block_header.uncompressed = s->vli;
	} else {
		s->block_header.uncompressed = VLI_UNKNOWN;
	}

	/* Two filters: the first must be the x86 branch filter without a start offset. */
	s->bcj_active = h[1] & 0x01;
	if (s->bcj_active) {
		if (s->temp.size - s->temp.pos < 2)
			return XZ_OPTIONS_ERROR;

		ret = xz_dec_bcj_reset(s->bcj, h[s->temp.pos++]);
		if (ret != XZ_OK)
			return ret;

		if (h[s->temp.pos++] != 0)
			return XZ_OPTIONS_ERROR;
	}

	/* The last filter: LZMA2 with its one properties byte. */
	if (s->temp.size - s->temp.pos < 2)
		return XZ_DATA_ERROR;
	if (h[s->temp.pos++] != XZ_FILTER_LZMA2)
		return XZ_OPTIONS_ERROR;
	if (h[s->temp.pos++] != 0x01)
		return XZ_OPTIONS_ERROR;
	if (s->temp.size - s->temp.pos < 1)
		return XZ_DATA_ERROR;

	ret = xz_dec_lzma2_reset(s->lzma2, h[s->temp.pos++]);
	if (ret != XZ_OK)
		return ret;

	/* Header padding. */
	while (s->temp.pos < s->temp.size) {
		if (h[s->temp.pos++] != 0)
			return XZ_OPTIONS_ERROR;
	}

	s->temp.pos = 0;
	s->block.compressed = 0;
	s->block.uncompressed = 0;
	return XZ_OK;
}

static enum xz_ret dec_main(struct xz_dec *s, struct xz_buf *b)
{
	enum xz_ret ret;

	/* Index bytes are accounted from here (see index_update). */
	s->in_start = b->in_pos;

	for (;;) {
		switch (s->sequence) {
		case SEQ_STREAM_HEADER:
			if (!fill_temp(s, b))
				return XZ_OK;
			s->sequence = SEQ_BLOCK_START;
			ret = dec_stream_header(s);
			if (ret != XZ_OK)
				return ret;
			[[fallthrough]];

		case SEQ_BLOCK_START:
			if (b->in_pos == b->in_size)
				return XZ_OK;

			/* A zero byte is the index indicator, which belongs to the index. */
			if (b->in[b->in_pos] == 0) {
				s->in_start = b->in_pos++;
				s->sequence = SEQ_INDEX;
				break;
			}

			/* Otherwise it is the block header's size byte, the header's first byte. */
			s->block_header.size = ((u32)b->in[b->in_pos] + 1) * 4;
			s->temp.size = s->block_header.size;
			s->temp.pos = 0;
			s->sequence = SEQ_BLOCK_HEADER;
			[[fallthrough]];

		case SEQ_BLOCK_HEADER:
			if (!fill_temp(s, b))
				return XZ_OK;
			ret = dec_block_header(s);
			if (ret != XZ_OK)
				return ret;
			s->sequence = SEQ_BLOCK_UNCOMPRESS;
			[[fallthrough]];

		case SEQ_BLOCK_UNCOMPRESS:
			ret = dec_block(s, b);
			if (ret != XZ_STREAM_END)
				return ret;
			s->sequence = SEQ_BLOCK_PADDING;
			[[fallthrough]];

		case SEQ_BLOCK_PADDING:
			/* Zero bytes up to a multiple of four of the compressed size. */
			while (s->block.compressed & 3) {
				if (b->in_pos == b->in_size)
					return XZ_OK;
				if (b->in[b->in_pos++] != 0)
					return XZ_DATA_ERROR;
				++s->block.compressed;
			}
			s->sequence = SEQ_BLOCK_CHECK;
			[[fallthrough]];

		case SEQ_BLOCK_CHECK:
			if (s->check_type == XZ_CHECK_CRC32) {
				ret = crc32_validate(s, b);
				if (ret != XZ_STREAM_END)
					return ret;
			}
			s->sequence = SEQ_BLOCK_START;
			break;

		case SEQ_INDEX:
			ret = dec_index(s, b);
			if (ret != XZ_STREAM_END)
				return ret;
			s->sequence = SEQ_INDEX_PADDING;
			[[fallthrough]];

		case SEQ_INDEX_PADDING:
			while ((s->index.size + (b->in_pos - s->in_start)) & 3) {
				if (b->in_pos == b->in_size) {
					index_update(s, b);
					return XZ_OK;
				}
				if (b->in[b->in_pos++] != 0)
					return XZ_DATA_ERROR;
			}
			index_update(s, b);

			/* The index must describe exactly the blocks decoded. */
			if (!hash_equal(&s->block.hash, &s->index.hash))
				return XZ_DATA_ERROR;
			s->sequence = SEQ_INDEX_CRC32;
			[[fallthrough]];

		case SEQ_INDEX_CRC32:
			ret = crc32_validate(s, b);
			if (ret != XZ_STREAM_END)
				return ret;
			s->temp.size = STREAM_HEADER_SIZE;
			s->sequence = SEQ_STREAM_FOOTER;
			[[fallthrough]];

		case SEQ_STREAM_FOOTER:
			if (!fill_temp(s, b))
				return XZ_OK;
			return dec_stream_footer(s);
		}
	}
}

extern "C" enum xz_ret xz_dec_run(struct xz_dec *s, struct xz_buf *b)
{
	size_t in_start = b->in_pos;
	size_t out_start = b->out_pos;
	enum xz_ret ret;

	/* Every single call decodes a whole stream from its start. */
	if (!xz_mode_is_multi(s->mode))
		xz_dec_reset(s);

	ret = dec_main(s, b);

	if (!xz_mode_is_multi(s->mode)) {
		/* With everything given at once, stopping short is a failure of its own. */
		if (ret == XZ_OK)
			ret = b->in_pos == b->in_size ? XZ_DATA_ERROR : XZ_BUF_ERROR;

		if (ret != XZ_STREAM_END) {
			b->in_pos = in_start;
			b->out_pos = out_start;
		}
	} else if (ret == XZ_OK && in_start == b->in_pos && out_start == b->out_pos) {
		/* Tolerate one call without progress, fail the second in a row. */
		if (s->allow_buf_error)
			ret = XZ_BUF_ERROR;
		s->allow_buf_error = true;
	} else {
		s->allow_buf_error = false;
	}
	return ret;
}

extern "C" struct xz_dec *xz_dec_init(enum xz_mode mode, u32 dict_max)
{
	if (mode != XZ_SINGLE && (XZ_SINGLE_ONLY || (mode != XZ_PREALLOC && mode != XZ_DYNALLOC)))
		return nullptr;

	struct xz_dec *s = (struct xz_dec *)xz_state_alloc(sizeof(*s));
	if (!s)
		return nullptr;

	s->mode = mode;

	s->bcj = xz_dec_bcj_create(mode == XZ_SINGLE);
	if (!s->bcj)
		goto error_bcj;

	s->lzma2 = xz_dec_lzma2_create(mode, dict_max);
	if (!s->lzma2)
		goto error_lzma2;

	xz_dec_reset(s);
	return s;

error_lzma2:
	xz_dec_bcj_end(s->bcj);
error_bcj:
	xz_state_free(s);
	return nullptr;
}

extern "C" void xz_dec_reset(struct xz_dec *s)
{
	s->sequence = SEQ_STREAM_HEADER;
	s->allow_buf_error = false;
	s->pos = 0;
	s->crc32 = 0;
	s->bcj_active = false;
	xz_memset(&s->block, 0, sizeof(s->block));
	xz_memset(&s->index, 0, sizeof(s->index));
	s->temp.pos = 0;
	s->temp.size = STREAM_HEADER_SIZE;
}

extern "C" void xz_dec_end(struct xz_dec *s)
{
	if (!s)
		return;
	xz_dec_lzma2_end(s->lzma2);
	xz_dec_bcj_end(s->bcj);
	xz_state_free(s);
}
