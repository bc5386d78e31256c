// In-place heapsort of an array: no recursion, no allocation, O(n log n) in the worst case.
#include <zorvo/sort.h>

// Reserved values of the swap argument: built-in swaps chosen by element size, and the wrapper
// through which sort() reaches its caller's swap.
#define SWAP_WORDS_64 ((swap_r_func_t)0)
#define SWAP_WORDS_32 ((swap_r_func_t)1)
#define SWAP_BYTES ((swap_r_func_t)2)
#define SWAP_WRAPPER ((swap_r_func_t)3)

// What sort() hands sort_r as priv.
struct wrapper {
	cmp_func_t cmp;
	swap_func_t swap;
};

typedef u64 __attribute__((aligned(1), may_alias)) unaligned_u64;
typedef u32 __attribute__((aligned(1), may_alias)) unaligned_u32;

// The built-in swaps exchange unit by unit from the last unit down to the first.
static void swap_words_64(void *a, void *b, size_t n)
{
	do {
		n -= 8;
		u64 t = *(unaligned_u64 *)((char *)a + n);
		*(unaligned_u64 *)((char *)a + n) = *(unaligned_u64 *)((char *)b + n);
		*(unaligned_u64 *)((char *)b + n) = t;
	} while (n);
}

static void swap_words_32(void *a, void *b, size_t n)
{
	do {
		n -= 4;
		u32 t = *(unaligned_u32 *)((char *)a + n);
		*(unaligned_u32 *)((char *)a + n) = *(unaligned_u32 *)((char *)b + n);
		*(unaligned_u32 *)((char *)b + n) = t;
	} while (n);
}

static void swap_bytes(void *a, void *b, size_t n)
{
	do {
		char t = ((char *)a)[--n];
		((char *)a)[n] = ((char *)b)[n];
		((char *)b)[n] = t;
	} while (n);
}

static void do_swap(void *a, void *b, size_t size, swap_r_func_t swap_func, const void *priv)
{
	if (swap_func == SWAP_WRAPPER)
		((const struct wrapper *)priv)->swap(a, b, (int)size);
	else if (swap_func == SWAP_WORDS_64)
		swap_words_64(a, b, size);
	else if (swap_func == SWAP_WORDS_32)
		swap_words_32(a, b, size);
	else if (swap_func == SWAP_BYTES)
		swap_bytes(a, b, size);
	else
		swap_func(a, b, (int)size, priv);
}

static int do_cmp(const void *a, const void *b, cmp_r_func_t cmp, const void *priv)
{
	if (!cmp)
		return ((const struct wrapper *)priv)->cmp(a, b);
	return cmp(a, b, priv);
}

// Offset of the parent of the element at offset i (offsets are pre-scaled by size).
static size_t parent(size_t i, unsigned int lsbit, size_t size)
{
	i -= size;
	i -= size & -(i & lsbit);
	return i / 2;
}

__BEGIN_C

void sort_r(void *base, size_t num, size_t size, cmp_r_func_t cmp_func, swap_r_func_t swap_func,
            const void *priv)
{
	char *b0 = (char *)base;
	size_t n = num * size, a = (num / 2) * size;
	const unsigned int lsbit = (unsigned int)(size & -size);
	unsigned int shift = 0;

	if (!a) // fewer than two elements, or size 0
		return;

	if (swap_func == SWAP_WRAPPER && !((const struct wrapper *)priv)->swap)
		swap_func = nullptr;
	if (!swap_func) {
		if (size % 8 == 0)
			swap_func = SWAP_WORDS_64;
		else if (size % 4 == 0)
			swap_func = SWAP_WORDS_32;
		else
			swap_func = SWAP_BYTES;
	}

	for (;;) {
		size_t b, c, d;

		if (a) {
			// Building the heap: sift down the next node.
			a -= size << shift;
		} else if (n > 3 * size) {
			// Sorting: move the root to the end, then the larger of its children.
			n -= size;
			do_swap(b0, b0 + n, size, swap_func, priv);
			shift = do_cmp(b0 + size, b0 + 2 * size, cmp_func, priv) <= 0;
			a = size << shift;
			n -= size;
			do_swap(b0 + a, b0 + n, size, swap_func, priv);
		} else {
			break;
		}

		// Sift element a down: descend to a leaf along the larger children, one comparison
		// per level.
		for (b = a; c = 2 * b + size, (d = c + size) < n;)
			b = do_cmp(b0 + c, b0 + d, cmp_func, priv) > 0 ? c : d;
		if (d == n) // a last leaf without sibling
			b = c;
		// Back up to where element a belongs, then rotate it into place.
		while (b != a && do_cmp(b0 + a, b0 + b, cmp_func, priv) >= 0)
			b = parent(b, lsbit, size);
		c = b;
		while (b != a) {
			b = parent(b, lsbit, size);
			do_swap(b0 + b, b0 + c, size, swap_func, priv);
		}
	}

	n -= size;
	do_swap(b0, b0 + n, size, swap_func, priv);
	if (n == size * 2 && do_cmp(b0, b0 + size, cmp_func, priv) > 0)
		do_swap(b0, b0 + size, size, swap_func, priv);
}

void sort(void *base, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func)
{
	struct wrapper w = { cmp_func, swap_func };

	sort_r(base, num, size, nullptr, SWAP_WRAPPER, &w);
}

__END_C
