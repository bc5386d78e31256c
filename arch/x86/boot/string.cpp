/* String helpers of the setup code (memcpy and memset are in copy.S). */
#include "boot.h"

extern "C" {

int memcmp(const void *a, const void *b, size_t len)
{
	const u8 *p = (const u8 *)a, *q = (const u8 *)b;

	for (; len; len--, p++, q++)
		if (*p != *q)
			return *p - *q;
	return 0;
}

size_t strlen(const char *s)
{
	const char *p = s;

	while (*p)
		p++;
	return p - s;
}

int strncmp(const char *a, const char *b, size_t n)
{
	for (; n; n--, a++, b++) {
		if (*a != *b)
			return (u8)*a - (u8)*b;
		if (!*a)
			break;
	}
	return 0;
}

}
