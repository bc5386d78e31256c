// Bitmaps of any length: bulk logic, comparisons, counting, ranges, shifts and cuts, free-run
// search, remapping, 32-bit array conversion, allocation and memweight.
//
// Loops walk the whole words first and then the partial last word under the last-word mask, so bits
// beyond nbits never change a result.
#include <zorvo/bitmap.h>
#include <zorvo/bug.h>
#include <zorvo/kernel.h>
#include <zorvo/slab.h>
#include <zorvo/string.h>

__BEGIN_C

bool __bitmap_equal(const unsigned long *bitmap1, const unsigned long *bitmap2, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; ++k)
		if (bitmap1[k] != bitmap2[k])
			return false;
	if (bits % BITS_PER_LONG)
		if ((bitmap1[k] ^ bitmap2[k]) & BITMAP_LAST_WORD_MASK(bits))
			return false;
	return true;
}

bool __bitmap_or_equal(const unsigned long *bitmap1, const unsigned long *bitmap2,
                       const unsigned long *bitmap3, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; ++k)
		if ((bitmap1[k] | bitmap2[k]) != bitmap3[k])
			return false;
	if (!(bits % BITS_PER_LONG))
		return true;
	return !(((bitmap1[k] | bitmap2[k]) ^ bitmap3[k]) & BITMAP_LAST_WORD_MASK(bits));
}

void __bitmap_complement(unsigned long *dst, const unsigned long *src, unsigned int bits)
{
	unsigned int k, lim = BITS_TO_LONGS(bits);

	for (k = 0; k < lim; ++k)
		dst[k] = ~src[k];
}

bool __bitmap_and(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
                  unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	unsigned long result = 0;

	for (k = 0; k < lim; k++)
		result |= (dst[k] = bitmap1[k] & bitmap2[k]);
	if (bits % BITS_PER_LONG)
		result |= (dst[k] = bitmap1[k] & bitmap2[k] & BITMAP_LAST_WORD_MASK(bits));
	return result != 0;
}

void __bitmap_or(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
                 unsigned int bits)
{
	unsigned int k, nr = BITS_TO_LONGS(bits);

	for (k = 0; k < nr; k++)
		dst[k] = bitmap1[k] | bitmap2[k];
}

void __bitmap_xor(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
                  unsigned int bits)
{
	unsigned int k, nr = BITS_TO_LONGS(bits);

	for (k = 0; k < nr; k++)
		dst[k] = bitmap1[k] ^ bitmap2[k];
}

bool __bitmap_andnot(unsigned long *dst, const unsigned long *bitmap1, const unsigned long *bitmap2,
                     unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	unsigned long result = 0;

	for (k = 0; k < lim; k++)
		result |= (dst[k] = bitmap1[k] & ~bitmap2[k]);
	if (bits % BITS_PER_LONG)
		result |= (dst[k] = bitmap1[k] & ~bitmap2[k] & BITMAP_LAST_WORD_MASK(bits));
	return result != 0;
}

void __bitmap_replace(unsigned long *dst, const unsigned long *old, const unsigned long *new_,
                      const unsigned long *mask, unsigned int nbits)
{
	unsigned int k, nr = BITS_TO_LONGS(nbits);

	for (k = 0; k < nr; k++)
		dst[k] = (old[k] & ~mask[k]) | (new_[k] & mask[k]);
}

bool __bitmap_intersects(const unsigned long *bitmap1, const unsigned long *bitmap2, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; ++k)
		if (bitmap1[k] & bitmap2[k])
			return true;
	if (bits % BITS_PER_LONG)
		if ((bitmap1[k] & bitmap2[k]) & BITMAP_LAST_WORD_MASK(bits))
			return true;
	return false;
}

bool __bitmap_subset(const unsigned long *bitmap1, const unsigned long *bitmap2, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; ++k)
		if (bitmap1[k] & ~bitmap2[k])
			return false;
	if (bits % BITS_PER_LONG)
		if ((bitmap1[k] & ~bitmap2[k]) & BITMAP_LAST_WORD_MASK(bits))
			return false;
	return true;
}

__END_C

template <typename Fetch> static inline unsigned int bitmap_weight_of(Fetch fetch, unsigned int bits)
{
	unsigned int k, w = 0, lim = bits / BITS_PER_LONG;

	for (k = 0; k < lim; k++)
		w += (unsigned int)hweight_long(fetch(k));
	if (bits % BITS_PER_LONG)
		w += (unsigned int)hweight_long(fetch(k) & BITMAP_LAST_WORD_MASK(bits));
	return w;
}

__BEGIN_C

unsigned int __bitmap_weight(const unsigned long *bitmap, unsigned int bits)
{
	return bitmap_weight_of([=](unsigned int k) { return bitmap[k]; }, bits);
}

unsigned int __bitmap_weight_and(const unsigned long *bitmap1, const unsigned long *bitmap2,
                                 unsigned int bits)
{
	return bitmap_weight_of([=](unsigned int k) { return bitmap1[k] & bitmap2[k]; }, bits);
}

unsigned int __bitmap_weight_andnot(const unsigned long *bitmap1, const unsigned long *bitmap2,
                                    unsigned int bits)
{
	return bitmap_weight_of([=](unsigned int k) { return bitmap1[k] & ~bitmap2[k]; }, bits);
}

void __bitmap_set(unsigned long *map, unsigned int start, unsigned int len)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned int size = start + len;
	unsigned int bits_to_set = BITS_PER_LONG - (start % BITS_PER_LONG);
	unsigned long mask_to_set = BITMAP_FIRST_WORD_MASK(start);

	while (len >= bits_to_set) {
		*p++ |= mask_to_set;
		len -= bits_to_set;
		bits_to_set = BITS_PER_LONG;
		mask_to_set = ~0UL;
	}
	if (len) {
		mask_to_set &= BITMAP_LAST_WORD_MASK(size);
		*p |= mask_to_set;
	}
}

void __bitmap_clear(unsigned long *map, unsigned int start, unsigned int len)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned int size = start + len;
	unsigned int bits_to_clear = BITS_PER_LONG - (start % BITS_PER_LONG);
	unsigned long mask_to_clear = BITMAP_FIRST_WORD_MASK(start);

	while (len >= bits_to_clear) {
		*p++ &= ~mask_to_clear;
		len -= bits_to_clear;
		bits_to_clear = BITS_PER_LONG;
		mask_to_clear = ~0UL;
	}
	if (len) {
		mask_to_clear &= BITMAP_LAST_WORD_MASK(size);
		*p &= ~mask_to_clear;
	}
}

// The source's bits beyond nbits never enter the result. dst may equal src: word k is written only
// after the words it reads (k + off and k + off + 1, both >= k).
void __bitmap_shift_right(unsigned long *dst, const unsigned long *src, unsigned int shift,
                          unsigned int nbits)
{
	unsigned int k, lim = BITS_TO_LONGS(nbits);
	unsigned int off = shift / BITS_PER_LONG, rem = shift % BITS_PER_LONG;
	unsigned long mask = BITMAP_LAST_WORD_MASK(nbits);

	for (k = 0; off + k < lim; ++k) {
		unsigned long upper, lower;

		if (!rem || off + k + 1 >= lim) {
			upper = 0;
		} else {
			upper = src[off + k + 1];
			if (off + k + 1 == lim - 1)
				upper &= mask;
			upper <<= (BITS_PER_LONG - rem);
		}
		lower = src[off + k];
		if (off + k == lim - 1)
			lower &= mask;
		lower >>= rem;
		dst[k] = lower | upper;
	}
	// A shift of the whole length or more empties dst; never clear more words than it has.
	if (off)
		memset(&dst[lim - min(off, lim)], 0, min(off, lim) * sizeof(*dst));
}

// Words are written from the top down, so dst may equal src.
void __bitmap_shift_left(unsigned long *dst, const unsigned long *src, unsigned int shift,
                         unsigned int nbits)
{
	long k;
	unsigned int lim = BITS_TO_LONGS(nbits);
	unsigned int off = shift / BITS_PER_LONG, rem = shift % BITS_PER_LONG;

	for (k = (long)lim - (long)off - 1; k >= 0; --k) {
		unsigned long upper, lower;

		if (rem && k > 0)
			lower = src[k - 1] >> (BITS_PER_LONG - rem);
		else
			lower = 0;
		upper = src[k] << rem;
		dst[k + off] = lower | upper;
	}
	// A shift of the whole length or more empties dst; never clear more words than it has.
	if (off)
		memset(dst, 0, min(off, lim) * sizeof(*dst));
}

// One-bit shifts repeated cut times: simple, and cuts are short on the bitmaps that use them.
void bitmap_cut(unsigned long *dst, const unsigned long *src, unsigned int first, unsigned int cut,
                unsigned int nbits)
{
	unsigned int len = BITS_TO_LONGS(nbits);
	unsigned int fw = first / BITS_PER_LONG;
	unsigned long keep = 0, carry;
	unsigned int i;

	// Cutting at or past the end of the words leaves a plain copy (and touches no word beyond).
	if (fw >= len) {
		memmove(dst, src, len * sizeof(*dst));
		return;
	}
	if (first % BITS_PER_LONG)
		keep = src[fw] & (~0UL >> (BITS_PER_LONG - first % BITS_PER_LONG));

	memmove(dst, src, len * sizeof(*dst));
	// The bits beyond nbits must not slide down into the vacated top of the bitmap.
	if (nbits % BITS_PER_LONG)
		dst[len - 1] &= BITMAP_LAST_WORD_MASK(nbits);

	while (cut--) {
		for (i = fw; i < len; i++) {
			carry = i < len - 1 ? dst[i + 1] & 1UL : 0;
			dst[i] = (dst[i] >> 1) | (carry << (BITS_PER_LONG - 1));
		}
	}

	dst[fw] &= ~0UL << (first % BITS_PER_LONG);
	dst[fw] |= keep;
}

unsigned long bitmap_find_next_zero_area_off(const unsigned long *map, unsigned long size,
                                             unsigned long start, unsigned int nr,
                                             unsigned long align_mask, unsigned long align_offset)
{
	unsigned long index, end, i;

	for (;;) {
		index = find_next_zero_bit(map, size, start);
		index = ((index + align_offset + align_mask) & ~align_mask) - align_offset;
		end = index + nr;
		if (end > size)
			return end;
		i = find_next_bit(map, end, index);
		if (i >= end)
			return index;
		start = i + 1;
	}
}

int bitmap_pos_to_ord(const unsigned long *buf, unsigned int pos, unsigned int nbits)
{
	if (pos >= nbits || !test_bit(pos, buf))
		return -1;
	return (int)bitmap_weight(buf, pos);
}

int bitmap_bitremap(int oldbit, const unsigned long *old, const unsigned long *new_, int bits)
{
	int w = (int)bitmap_weight(new_, bits);
	int n = bitmap_pos_to_ord(old, oldbit, bits);

	if (n < 0 || w == 0)
		return oldbit;
	return (int)find_nth_bit(new_, bits, n % w);
}

// The n-th set bit of old maps to the (n mod weight(new))-th set bit of new; bits not set in old,
// or every bit when new is empty, map to themselves.
void bitmap_remap(unsigned long *dst, const unsigned long *src, const unsigned long *old,
                  const unsigned long *new_, unsigned int nbits)
{
	unsigned int oldbit, w;

	if (dst == src) // in-place remap is not supported
		return;
	bitmap_zero(dst, nbits);

	w = bitmap_weight(new_, nbits);
	for_each_set_bit(oldbit, src, nbits) {
		int n = bitmap_pos_to_ord(old, oldbit, nbits);

		if (n < 0 || w == 0)
			set_bit(oldbit, dst);
		else
			set_bit(find_nth_bit(new_, nbits, n % w), dst);
	}
}

void bitmap_to_arr32(u32 *buf, const unsigned long *bitmap, unsigned int nbits)
{
	unsigned int i, halfwords = DIV_ROUND_UP(nbits, 32);

	for (i = 0; i < halfwords; i++) {
		buf[i] = (u32)bitmap[i / 2];
		if (++i < halfwords)
			buf[i] = (u32)(bitmap[i / 2] >> 32);
	}
	if (nbits % BITS_PER_LONG)
		buf[halfwords - 1] &= (u32)(U32_MAX >> ((-nbits) & 31));
}

void bitmap_from_arr32(unsigned long *bitmap, const u32 *buf, unsigned int nbits)
{
	unsigned int i, halfwords = DIV_ROUND_UP(nbits, 32);

	for (i = 0; i < halfwords; i++) {
		bitmap[i / 2] = (unsigned long)buf[i];
		if (++i < halfwords)
			bitmap[i / 2] |= ((unsigned long)buf[i]) << 32;
	}
	if (nbits % BITS_PER_LONG)
		bitmap[(halfwords - 1) / 2] &= BITMAP_LAST_WORD_MASK(nbits);
}

unsigned long *bitmap_alloc(unsigned int nbits, gfp_t flags)
{
	return (unsigned long *)kmalloc_array(BITS_TO_LONGS(nbits), sizeof(unsigned long), flags);
}

unsigned long *bitmap_zalloc(unsigned int nbits, gfp_t flags)
{
	return bitmap_alloc(nbits, flags | __GFP_ZERO);
}

// Not built yet: node-local allocation; the one memory node serves every request.
unsigned long *bitmap_alloc_node(unsigned int nbits, gfp_t flags, int node)
{
	(void)node;
	return bitmap_alloc(nbits, flags);
}

unsigned long *bitmap_zalloc_node(unsigned int nbits, gfp_t flags, int node)
{
	return bitmap_alloc_node(nbits, flags | __GFP_ZERO, node);
}

void bitmap_free(const unsigned long *bitmap)
{
	kfree(bitmap);
}

// Bytes one by one up to an 8-byte boundary, whole words through __bitmap_weight, then the tail.
size_t memweight(const void *ptr, size_t bytes)
{
	const unsigned char *bitmap = (const unsigned char *)ptr;
	size_t ret = 0;
	size_t longs;

	for (; bytes > 0 && ((unsigned long)bitmap) % sizeof(long); bytes--, bitmap++)
		ret += hweight8(*bitmap);

	longs = bytes / sizeof(long);
	if (longs) {
		// The bit count must fit the unsigned int that __bitmap_weight takes.
		BUG_ON(longs >= INT_MAX / BITS_PER_LONG);
		ret += __bitmap_weight((const unsigned long *)bitmap, (unsigned int)(longs * BITS_PER_LONG));
		bytes -= longs * sizeof(long);
		bitmap += longs * sizeof(long);
	}
	for (; bytes > 0; bytes--, bitmap++)
		ret += hweight8(*bitmap);
	return ret;
}

__END_C
