/* Memory and string routines of the decompressor (also used by the XZ decoder). */
#include "misc.h"

extern "C" {

static void *copy_forward(void *dest, const void *src, size_t n)
{
	u8 *d = (u8 *)dest;
	const u8 *s = (const u8 *)src;

	for (; n >= 8; n -= 8, d += 8, s += 8)
		__builtin_memcpy(d, s, 8);	/* one 8-byte move */
	for (; n; n--)
		*d++ = *s++;
	return dest;
}

void *memmove(void *dest, const void *src, size_t n)
{
	u8 *d = (u8 *)dest;
	const u8 *s = (const u8 *)src;

	if (d <= s || d - s >= (ptrdiff_t)n)
		return copy_forward(dest, src, n);

	/* Overlap with the source below: copy from the end. */
	d += n;
	s += n;
	while (n >= 8) {
		d -= 8;
		s -= 8;
		n -= 8;
		__builtin_memcpy(d, s, 8);
	}
	while (n--)
		*--d = *--s;
	return dest;
}

void *memcpy(void *dest, const void *src, size_t n)
{
	/* A forward copy would overwrite source bytes it has not read yet. */
	if ((const u8 *)src < (u8 *)dest && (size_t)((u8 *)dest - (const u8 *)src) < n) {
		warn("Avoiding potentially unsafe overlapping memcpy()!");
		return memmove(dest, src, n);
	}
	return copy_forward(dest, src, n);
}

void *memset(void *s, int c, size_t n)
{
	u8 *p = (u8 *)s;
	u64 pattern = 0x0101010101010101ULL * (u8)c;

	for (; n >= 8; n -= 8, p += 8)
		__builtin_memcpy(p, &pattern, 8);
	for (; n; n--)
		*p++ = (u8)c;
	return s;
}

#include "../string_common.h"

}
