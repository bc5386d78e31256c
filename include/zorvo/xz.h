/*
 * Streaming decoder for .xz data: one stream of LZMA2 blocks, optionally behind the x86 branch
 * filter, with CRC32 or no integrity check.
 *
 * This header is shared by the kernel, the host tests and the boot decompressor, so it uses only
 * freestanding headers.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

/* How the decoder gets its dictionary. */
enum xz_mode {
	XZ_SINGLE = 0,   /* whole input and output in one call; the output buffer is the dictionary */
	XZ_PREALLOC = 1, /* dictionary of dict_max bytes allocated by xz_dec_init */
	XZ_DYNALLOC = 2, /* dictionary allocated as blocks announce it, up to dict_max bytes */
};

/* Result of every decoding call. */
enum xz_ret {
	XZ_OK = 0,                /* progress made; call again */
	XZ_STREAM_END = 1,        /* the stream footer was decoded and verified */
	XZ_UNSUPPORTED_CHECK = 2, /* defined for completeness; never returned */
	XZ_MEM_ERROR = 3,         /* dictionary allocation failed */
	XZ_MEMLIMIT_ERROR = 4,    /* the stream needs a larger dictionary than allowed */
	XZ_FORMAT_ERROR = 5,      /* wrong stream header magic: not .xz data */
	XZ_OPTIONS_ERROR = 6,     /* valid .xz data using a feature this decoder lacks */
	XZ_DATA_ERROR = 7,        /* corrupt data */
	XZ_BUF_ERROR = 8,         /* no progress possible */
};

/* The caller's buffers; the decoder advances in_pos and out_pos. */
struct xz_buf {
	const u8 *in;
	size_t in_pos;
	size_t in_size;
	u8 *out;
	size_t out_pos;
	size_t out_size;
};

struct xz_dec;

__BEGIN_C
/* A decoder, or NULL when memory runs out (or the mode is not built in). */
struct xz_dec *xz_dec_init(enum xz_mode mode, u32 dict_max);
enum xz_ret xz_dec_run(struct xz_dec *s, struct xz_buf *b);
/* Prepare for a new stream (needed after an error or after XZ_STREAM_END in the multi-call modes). */
void xz_dec_reset(struct xz_dec *s);
/* Free the decoder; NULL is accepted. */
void xz_dec_end(struct xz_dec *s);

/*
 * The CRC32 of the .xz format (reflected, pre- and post-inverted): crc is 0 for a new sum, or the
 * result of a previous call to continue it. The boot decompressor builds its table at run time
 * and must call xz_crc32_init once before decoding; elsewhere xz_crc32_init does nothing.
 */
void xz_crc32_init(void);
u32 xz_crc32(const u8 *buf, size_t size, u32 crc);
__END_C
