/* Bit numbering of words and bitmaps, masks, population counts and the single-bit operations. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/bitops.h>

#define BITS_PER_BYTE 8
#define BITS_PER_LONG 64
#define BITS_PER_LONG_LONG 64
#define BITS_PER_TYPE(type) (sizeof(type) * BITS_PER_BYTE)
#define BITS_TO_LONGS(nr) (((nr) + BITS_PER_TYPE(long) - 1) / BITS_PER_TYPE(long))
#define BITS_TO_U64(nr) (((nr) + BITS_PER_TYPE(u64) - 1) / BITS_PER_TYPE(u64))
#define BITS_TO_U32(nr) (((nr) + BITS_PER_TYPE(u32) - 1) / BITS_PER_TYPE(u32))
#define BITS_TO_BYTES(nr) (((nr) + BITS_PER_BYTE - 1) / BITS_PER_BYTE)

#define BIT(nr) (1UL << (nr))
#define BIT_ULL(nr) (1ULL << (nr))
#define BIT_MASK(nr) (1UL << ((nr) % BITS_PER_LONG))
#define BIT_WORD(nr) ((nr) / BITS_PER_LONG)
#define BIT_ULL_MASK(nr) (1ULL << ((nr) % BITS_PER_LONG_LONG))
#define BIT_ULL_WORD(nr) ((nr) / BITS_PER_LONG_LONG)

/* Bits l..h inclusive (h >= l). */
#define GENMASK(h, l) ((~0UL << (l)) & (~0UL >> (BITS_PER_LONG - 1 - (h))))
#define GENMASK_ULL(h, l) ((~0ULL << (l)) & (~0ULL >> (BITS_PER_LONG_LONG - 1 - (h))))

/* A bitmap of bits bits as a variable or member. */
#define DECLARE_BITMAP(name, bits) unsigned long name[BITS_TO_LONGS(bits)]

/* Population counts; constants fold at compile time. */
static __always_inline unsigned int hweight32(unsigned int w)
{
	return __builtin_constant_p(w) ? (unsigned int)__builtin_popcount(w) : __arch_hweight32(w);
}
static __always_inline unsigned int hweight16(unsigned int w) { return hweight32(w & 0xffff); }
static __always_inline unsigned int hweight8(unsigned int w) { return hweight32(w & 0xff); }
static __always_inline unsigned long hweight64(u64 w)
{
	return __builtin_constant_p(w) ? (unsigned long)__builtin_popcountll(w) : __arch_hweight64(w);
}
static __always_inline unsigned long hweight_long(unsigned long w) { return hweight64(w); }

/* Lowest set bit of a value, as a mask (0 for 0). */
#define lowbit(x) ((x) & (~(x) + 1))

static inline u32 rol32(u32 word, unsigned int shift) { return (word << (shift & 31)) | (word >> ((-shift) & 31)); }
static inline u32 ror32(u32 word, unsigned int shift) { return (word >> (shift & 31)) | (word << ((-shift) & 31)); }
static inline u64 rol64(u64 word, unsigned int shift) { return (word << (shift & 63)) | (word >> ((-shift) & 63)); }
static inline u64 ror64(u64 word, unsigned int shift) { return (word >> (shift & 63)) | (word << ((-shift) & 63)); }

/* Sign-extends value from bit index (0-based) upwards. */
static inline s32 sign_extend32(u32 value, int index)
{
	u8 shift = 31 - index;
	return (s32)(value << shift) >> shift;
}
static inline s64 sign_extend64(u64 value, int index)
{
	u8 shift = 63 - index;
	return (s64)(value << shift) >> shift;
}

/* Order of the smallest power of two >= count (-1 for 0). */
static inline int get_count_order(unsigned int count)
{
	if (count == 0)
		return -1;
	return fls(count - 1);
}
static inline int get_count_order_long(unsigned long l)
{
	if (l == 0UL)
		return -1;
	return fls64(l - 1);
}
/* Number of bits needed to hold count. */
static inline int get_bitmask_order(unsigned int count) { return fls(count); }

/* Index of the lowest / highest set bit of a 64-bit value (undefined for 0). */
static inline unsigned long __ffs64(u64 word) { return __ffs(word); }
