/*
 * Searching bitmaps for set or clear bits. Every search returns a bit number; "not found" is the
 * size (the n-th searches may return any value >= size). Bitmaps of one constant-sized word are
 * searched inline; longer ones by the _find_* routines.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/bitops.h>

__BEGIN_C
unsigned long _find_first_bit(const unsigned long *addr, unsigned long size);
unsigned long _find_first_and_bit(const unsigned long *addr1, const unsigned long *addr2,
                                  unsigned long size);
unsigned long _find_first_and_and_bit(const unsigned long *addr1, const unsigned long *addr2,
                                      const unsigned long *addr3, unsigned long size);
unsigned long _find_first_zero_bit(const unsigned long *addr, unsigned long size);
unsigned long _find_next_bit(const unsigned long *addr, unsigned long nbits, unsigned long start);
unsigned long _find_next_and_bit(const unsigned long *addr1, const unsigned long *addr2,
                                 unsigned long nbits, unsigned long start);
unsigned long _find_next_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
                                    unsigned long nbits, unsigned long start);
unsigned long _find_next_or_bit(const unsigned long *addr1, const unsigned long *addr2,
                                unsigned long nbits, unsigned long start);
unsigned long _find_next_zero_bit(const unsigned long *addr, unsigned long nbits, unsigned long start);
unsigned long _find_last_bit(const unsigned long *addr, unsigned long size);
unsigned long __find_nth_bit(const unsigned long *addr, unsigned long size, unsigned long n);
unsigned long __find_nth_and_bit(const unsigned long *addr1, const unsigned long *addr2,
                                 unsigned long size, unsigned long n);
unsigned long __find_nth_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
                                    unsigned long size, unsigned long n);
unsigned long __find_nth_and_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
                                        const unsigned long *addr3, unsigned long size,
                                        unsigned long n);
/* Next 8-bit group (at a multiple of 8) at or after offset holding a set bit; its bits go to
 * *clump. size when there is none. */
unsigned long find_next_clump8(unsigned long *clump, const unsigned long *addr, unsigned long size,
                               unsigned long offset);
__END_C

#define __find_small(size) (__builtin_constant_p(size) && (size) <= BITS_PER_LONG && (size) > 0)

/* Bits offset..size-1 of one word (empty when offset >= size). */
#define __find_word_range(size, offset) (GENMASK((size) - 1, 0) & (~0UL << ((offset) & 63)))

static __always_inline unsigned long find_next_bit(const unsigned long *addr, unsigned long size,
                                                   unsigned long offset)
{
	if (__find_small(size)) {
		if (unlikely(offset >= size))
			return size;
		unsigned long val = *addr & __find_word_range(size, offset);
		return val ? __ffs(val) : size;
	}
	return _find_next_bit(addr, size, offset);
}

static __always_inline unsigned long find_next_and_bit(const unsigned long *addr1,
                                                       const unsigned long *addr2, unsigned long size,
                                                       unsigned long offset)
{
	if (__find_small(size)) {
		if (unlikely(offset >= size))
			return size;
		unsigned long val = *addr1 & *addr2 & __find_word_range(size, offset);
		return val ? __ffs(val) : size;
	}
	return _find_next_and_bit(addr1, addr2, size, offset);
}

static __always_inline unsigned long find_next_andnot_bit(const unsigned long *addr1,
                                                          const unsigned long *addr2,
                                                          unsigned long size, unsigned long offset)
{
	if (__find_small(size)) {
		if (unlikely(offset >= size))
			return size;
		unsigned long val = *addr1 & ~*addr2 & __find_word_range(size, offset);
		return val ? __ffs(val) : size;
	}
	return _find_next_andnot_bit(addr1, addr2, size, offset);
}

static __always_inline unsigned long find_next_or_bit(const unsigned long *addr1,
                                                      const unsigned long *addr2, unsigned long size,
                                                      unsigned long offset)
{
	if (__find_small(size)) {
		if (unlikely(offset >= size))
			return size;
		unsigned long val = (*addr1 | *addr2) & __find_word_range(size, offset);
		return val ? __ffs(val) : size;
	}
	return _find_next_or_bit(addr1, addr2, size, offset);
}

static __always_inline unsigned long find_next_zero_bit(const unsigned long *addr, unsigned long size,
                                                        unsigned long offset)
{
	if (__find_small(size)) {
		if (unlikely(offset >= size))
			return size;
		unsigned long val = ~*addr & __find_word_range(size, offset);
		return val ? __ffs(val) : size;
	}
	return _find_next_zero_bit(addr, size, offset);
}

static __always_inline unsigned long find_first_bit(const unsigned long *addr, unsigned long size)
{
	if (__find_small(size)) {
		unsigned long val = *addr & GENMASK(size - 1, 0);
		return val ? __ffs(val) : size;
	}
	return _find_first_bit(addr, size);
}

static __always_inline unsigned long find_first_and_bit(const unsigned long *addr1,
                                                        const unsigned long *addr2, unsigned long size)
{
	if (__find_small(size)) {
		unsigned long val = *addr1 & *addr2 & GENMASK(size - 1, 0);
		return val ? __ffs(val) : size;
	}
	return _find_first_and_bit(addr1, addr2, size);
}

static __always_inline unsigned long find_first_and_and_bit(const unsigned long *addr1,
                                                            const unsigned long *addr2,
                                                            const unsigned long *addr3,
                                                            unsigned long size)
{
	if (__find_small(size)) {
		unsigned long val = *addr1 & *addr2 & *addr3 & GENMASK(size - 1, 0);
		return val ? __ffs(val) : size;
	}
	return _find_first_and_and_bit(addr1, addr2, addr3, size);
}

static __always_inline unsigned long find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
	if (__find_small(size)) {
		unsigned long val = ~*addr & GENMASK(size - 1, 0);
		return val ? __ffs(val) : size;
	}
	return _find_first_zero_bit(addr, size);
}

static __always_inline unsigned long find_last_bit(const unsigned long *addr, unsigned long size)
{
	if (__find_small(size)) {
		unsigned long val = *addr & GENMASK(size - 1, 0);
		return val ? __fls(val) : size;
	}
	return _find_last_bit(addr, size);
}

/* Clears the lowest set bit n times and returns the index of the lowest remaining (64 if none). */
static inline unsigned long __fns(unsigned long word, unsigned long n)
{
	while (word && n--)
		word &= word - 1;
	return word ? __ffs(word) : BITS_PER_LONG;
}

static __always_inline unsigned long find_nth_bit(const unsigned long *addr, unsigned long size,
                                                  unsigned long n)
{
	if (n >= size)
		return size;
	if (__find_small(size)) {
		unsigned long val = *addr & GENMASK(size - 1, 0);
		return val ? __fns(val, n) : size;
	}
	return __find_nth_bit(addr, size, n);
}

static __always_inline unsigned long find_nth_and_bit(const unsigned long *addr1,
                                                      const unsigned long *addr2, unsigned long size,
                                                      unsigned long n)
{
	if (n >= size)
		return size;
	if (__find_small(size)) {
		unsigned long val = *addr1 & *addr2 & GENMASK(size - 1, 0);
		return val ? __fns(val, n) : size;
	}
	return __find_nth_and_bit(addr1, addr2, size, n);
}

static __always_inline unsigned long find_nth_andnot_bit(const unsigned long *addr1,
                                                         const unsigned long *addr2,
                                                         unsigned long size, unsigned long n)
{
	if (n >= size)
		return size;
	if (__find_small(size)) {
		unsigned long val = *addr1 & ~*addr2 & GENMASK(size - 1, 0);
		return val ? __fns(val, n) : size;
	}
	return __find_nth_andnot_bit(addr1, addr2, size, n);
}

static __always_inline unsigned long find_nth_and_andnot_bit(const unsigned long *addr1,
                                                             const unsigned long *addr2,
                                                             const unsigned long *addr3,
                                                             unsigned long size, unsigned long n)
{
	if (n >= size)
		return size;
	if (__find_small(size)) {
		unsigned long val = *addr1 & *addr2 & ~*addr3 & GENMASK(size - 1, 0);
		return val ? __fns(val, n) : size;
	}
	return __find_nth_and_andnot_bit(addr1, addr2, addr3, size, n);
}

static inline unsigned long find_first_clump8(unsigned long *clump, const unsigned long *addr,
                                              unsigned long size)
{
	return find_next_clump8(clump, addr, size, 0);
}

/* Iterators; bit is left at size (or beyond) when the loop ends normally. */
#define for_each_set_bit(bit, addr, size)                                                             \
	for ((bit) = 0; (bit) = find_next_bit((addr), (size), (bit)), (bit) < (size); (bit)++)
#define for_each_set_bit_from(bit, addr, size)                                                        \
	for (; (bit) = find_next_bit((addr), (size), (bit)), (bit) < (size); (bit)++)
#define for_each_clear_bit(bit, addr, size)                                                           \
	for ((bit) = 0; (bit) = find_next_zero_bit((addr), (size), (bit)), (bit) < (size); (bit)++)
#define for_each_clear_bit_from(bit, addr, size)                                                      \
	for (; (bit) = find_next_zero_bit((addr), (size), (bit)), (bit) < (size); (bit)++)
#define for_each_and_bit(bit, addr1, addr2, size)                                                     \
	for ((bit) = 0; (bit) = find_next_and_bit((addr1), (addr2), (size), (bit)), (bit) < (size);   \
	     (bit)++)
#define for_each_andnot_bit(bit, addr1, addr2, size)                                                  \
	for ((bit) = 0; (bit) = find_next_andnot_bit((addr1), (addr2), (size), (bit)), (bit) < (size); \
	     (bit)++)
#define for_each_or_bit(bit, addr1, addr2, size)                                                      \
	for ((bit) = 0; (bit) = find_next_or_bit((addr1), (addr2), (size), (bit)), (bit) < (size);    \
	     (bit)++)
/* Each run of set bits [start, end) at or after start. */
#define for_each_set_bitrange(start, end, addr, size)                                                 \
	for ((start) = 0; (start) = find_next_bit((addr), (size), (start)),                           \
	    (end) = find_next_zero_bit((addr), (size), (start) + 1), (start) < (size);                \
	     (start) = (end) + 1)
#define for_each_set_clump8(start, clump, bits, size)                                                 \
	for ((start) = find_first_clump8(&(clump), (bits), (size)); (start) < (size);                 \
	     (start) = find_next_clump8(&(clump), (bits), (size), (start) + 8))
