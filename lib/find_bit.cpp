// Searching bitmaps of any length for set or clear bits, alone or combined with others.
//
// Each search is one word loop over a fetch that combines the operands' words (and, and-not, or,
// inversion for the zero searches), so each operand word is read once and the loop stops at the
// first word that decides the answer.
#include <zorvo/find.h>
#include <zorvo/bitmap.h>
#include <zorvo/kernel.h>

// First set bit of the combined words, clamped to size (the last word may hold bits beyond it).
template <typename Fetch> static inline unsigned long find_first(Fetch fetch, unsigned long size)
{
	for (unsigned long idx = 0; idx * BITS_PER_LONG < size; idx++) {
		unsigned long val = fetch(idx);
		if (val)
			return min(idx * BITS_PER_LONG + __ffs(val), size);
	}
	return size;
}

template <typename Fetch>
static inline unsigned long find_next(Fetch fetch, unsigned long nbits, unsigned long start)
{
	if (unlikely(start >= nbits))
		return nbits;

	unsigned long idx = start / BITS_PER_LONG;
	unsigned long val = fetch(idx) & BITMAP_FIRST_WORD_MASK(start);
	while (!val) {
		idx++;
		if (idx * BITS_PER_LONG >= nbits)
			return nbits;
		val = fetch(idx);
	}
	return min(idx * BITS_PER_LONG + __ffs(val), nbits);
}

// The n-th (from 0) set bit of the combined words. Whole words are skipped by their population
// count; the last partial word is read under the last-word mask.
template <typename Fetch> static inline unsigned long find_nth(Fetch fetch, unsigned long size, unsigned long n)
{
	unsigned long idx, w, val;

	for (idx = 0; (idx + 1) * BITS_PER_LONG <= size; idx++) {
		if (idx * BITS_PER_LONG + n >= size)
			return size;
		val = fetch(idx);
		w = hweight_long(val);
		if (w > n)
			goto found;
		n -= w;
	}
	if (size % BITS_PER_LONG) {
		val = fetch(idx) & BITMAP_LAST_WORD_MASK(size);
		w = hweight_long(val);
		if (w > n)
			goto found;
	}
	return size;
found:
	// A value >= size when the word runs out; callers treat it as not found.
	return idx * BITS_PER_LONG + __fns(val, n);
}

__BEGIN_C

unsigned long _find_first_bit(const unsigned long *addr, unsigned long size)
{
	return find_first([=](unsigned long i) { return addr[i]; }, size);
}

unsigned long _find_first_and_bit(const unsigned long *addr1, const unsigned long *addr2,
                                  unsigned long size)
{
	return find_first([=](unsigned long i) { return addr1[i] & addr2[i]; }, size);
}

unsigned long _find_first_and_and_bit(const unsigned long *addr1, const unsigned long *addr2,
                                      const unsigned long *addr3, unsigned long size)
{
	return find_first([=](unsigned long i) { return addr1[i] & addr2[i] & addr3[i]; }, size);
}

unsigned long _find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
	return find_first([=](unsigned long i) { return ~addr[i]; }, size);
}

unsigned long _find_next_bit(const unsigned long *addr, unsigned long nbits, unsigned long start)
{
	return find_next([=](unsigned long i) { return addr[i]; }, nbits, start);
}

unsigned long _find_next_and_bit(const unsigned long *addr1, const unsigned long *addr2,
                                 unsigned long nbits, unsigned long start)
{
	return find_next([=](unsigned long i) { return addr1[i] & addr2[i]; }, nbits, start);
}

unsigned long _find_next_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
                                    unsigned long nbits, unsigned long start)
{
	return find_next([=](unsigned long i) { return addr1[i] & ~addr2[i]; }, nbits, start);
}

unsigned long _find_next_or_bit(const unsigned long *addr1, const unsigned long *addr2,
                                unsigned long nbits, unsigned long start)
{
	return find_next([=](unsigned long i) { return addr1[i] | addr2[i]; }, nbits, start);
}

unsigned long _find_next_zero_bit(const unsigned long *addr, unsigned long nbits, unsigned long start)
{
	return find_next([=](unsigned long i) { return ~addr[i]; }, nbits, start);
}

unsigned long _find_last_bit(const unsigned long *addr, unsigned long size)
{
	if (size) {
		unsigned long val = BITMAP_LAST_WORD_MASK(size);
		unsigned long idx = (size - 1) / BITS_PER_LONG;

		do {
			val &= addr[idx];
			if (val)
				return idx * BITS_PER_LONG + __fls(val);
			val = ~0UL;
		} while (idx--);
	}
	return size;
}

unsigned long __find_nth_bit(const unsigned long *addr, unsigned long size, unsigned long n)
{
	return find_nth([=](unsigned long i) { return addr[i]; }, size, n);
}

unsigned long __find_nth_and_bit(const unsigned long *addr1, const unsigned long *addr2,
                                 unsigned long size, unsigned long n)
{
	return find_nth([=](unsigned long i) { return addr1[i] & addr2[i]; }, size, n);
}

unsigned long __find_nth_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
                                    unsigned long size, unsigned long n)
{
	return find_nth([=](unsigned long i) { return addr1[i] & ~addr2[i]; }, size, n);
}

unsigned long __find_nth_and_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
                                        const unsigned long *addr3, unsigned long size,
                                        unsigned long n)
{
	return find_nth([=](unsigned long i) { return addr1[i] & addr2[i] & ~addr3[i]; }, size, n);
}

unsigned long find_next_clump8(unsigned long *clump, const unsigned long *addr, unsigned long size,
                               unsigned long offset)
{
	offset = find_next_bit(addr, size, offset);
	if (offset == size)
		return size;

	offset = round_down(offset, 8);
	*clump = bitmap_get_value8(addr, offset);
	return offset;
}

__END_C
