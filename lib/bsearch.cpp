// Binary search in a sorted array.
#include <zorvo/bsearch.h>

// Host builds keep the C library's bsearch; ours is compiled there only when a test renames it.
#if !defined(ZORVO_HOST) || defined(ZORVO_TEST_RENAME_LIBC)
__BEGIN_C
void *bsearch(const void *key, const void *base, size_t num, size_t size,
              int (*cmp)(const void *key, const void *elt))
{
	const char *b = (const char *)base;

	while (num > 0) {
		const char *pivot = b + (num >> 1) * size;
		int result = cmp(key, pivot);

		if (result == 0)
			return (void *)pivot;
		if (result > 0) {
			b = pivot + size;
			num--;
		}
		num >>= 1;
	}
	return nullptr;
}
__END_C
#endif
