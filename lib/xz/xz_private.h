/*
 * Shared definitions of the XZ decoder's components: build-mode switches, allocation and memory
 * helpers, and the interfaces between the container, LZMA2 and BCJ parts.
 *
 * The same sources build three ways:
 *  - kernel (default): kmalloc/kfree for the states, vmalloc/vfree for dictionaries, the kernel's
 *    CRC-32;
 *  - host tests (ZORVO_HOST): like the kernel, over the host stand-ins and the C library;
 *  - boot decompressor (XZ_PREBOOT): single-call mode only, malloc/free and the memory routines
 *    come from the decompressor, and the CRC32 table is built at run time. That code runs before
 *    relocation, so no initialised data here may hold a pointer.
 */
#pragma once
#include <zorvo/xz.h>

#ifdef XZ_PREBOOT
__BEGIN_C
void *malloc(size_t size);
void free(void *ptr);
void *memcpy(void *dest, const void *src, size_t n);
void *memmove(void *dest, const void *src, size_t n);
void *memset(void *s, int c, size_t n);
__END_C
#define XZ_SINGLE_ONLY 1
#define xz_state_alloc(size) malloc(size)
#define xz_state_free(ptr) free(ptr)
#define xz_memcpy_raw memcpy
#define xz_memmove_raw memmove
#define xz_memset_raw memset
#else
#include <zorvo/gfp.h>
#include <zorvo/slab.h>
#include <zorvo/vmalloc.h>
#define XZ_SINGLE_ONLY 0
#define xz_state_alloc(size) kmalloc(size, GFP_KERNEL)
#define xz_state_free(ptr) kfree(ptr)
#define xz_dict_alloc(size) vmalloc(size)
#define xz_dict_free(ptr) vfree(ptr)
#ifdef ZORVO_HOST
#include <string.h>
#define xz_memcpy_raw memcpy
#define xz_memmove_raw memmove
#define xz_memset_raw memset
#else
#define xz_memcpy_raw __builtin_memcpy
#define xz_memmove_raw __builtin_memmove
#define xz_memset_raw __builtin_memset
#endif
#endif

/*
 * Copies that may be empty: a caller's empty buffer may be a null pointer, which the memory
 * routines must not be handed even for zero bytes.
 */
static inline void xz_memcpy(void *dest, const void *src, size_t n)
{
	if (n)
		xz_memcpy_raw(dest, src, n);
}

static inline void xz_memmove(void *dest, const void *src, size_t n)
{
	if (n)
		xz_memmove_raw(dest, src, n);
}

static inline void xz_memset(void *dest, int c, size_t n)
{
	if (n)
		xz_memset_raw(dest, c, n);
}

/* True when the decoder keeps its own dictionary (the two multi-call modes). */
static inline bool xz_mode_is_multi(enum xz_mode mode)
{
	return !XZ_SINGLE_ONLY && mode != XZ_SINGLE;
}

static inline u32 xz_get_le32(const u8 *p)
{
	return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

static inline void xz_put_le32(u32 v, u8 *p)
{
	p[0] = (u8)v;
	p[1] = (u8)(v >> 8);
	p[2] = (u8)(v >> 16);
	p[3] = (u8)(v >> 24);
}

static inline size_t xz_min(size_t a, size_t b)
{
	return a < b ? a : b;
}

/* Filter IDs understood in block headers. */
#define XZ_FILTER_X86 0x04
#define XZ_FILTER_LZMA2 0x21

struct xz_dec_lzma2;
struct xz_dec_bcj;

__BEGIN_C
/* LZMA2: the state with its dictionary (allocated now in XZ_PREALLOC mode). */
struct xz_dec_lzma2 *xz_dec_lzma2_create(enum xz_mode mode, u32 dict_max);
/* Start a block whose LZMA2 filter has this dictionary-size property byte. */
enum xz_ret xz_dec_lzma2_reset(struct xz_dec_lzma2 *s, u8 props);
/* Decode LZMA2 data; XZ_STREAM_END when its end marker has been read. */
enum xz_ret xz_dec_lzma2_run(struct xz_dec_lzma2 *s, struct xz_buf *b);
void xz_dec_lzma2_end(struct xz_dec_lzma2 *s);

/* BCJ: the branch filter placed in front of LZMA2. */
struct xz_dec_bcj *xz_dec_bcj_create(bool single_call);
/* Start a block with this filter ID; only the x86 filter is accepted. */
enum xz_ret xz_dec_bcj_reset(struct xz_dec_bcj *s, u8 id);
/* Decode through LZMA2 and undo the branch conversion on the way out. */
enum xz_ret xz_dec_bcj_run(struct xz_dec_bcj *s, struct xz_dec_lzma2 *lzma2, struct xz_buf *b);
void xz_dec_bcj_end(struct xz_dec_bcj *s);
__END_C
