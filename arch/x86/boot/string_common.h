/*
 * Byte-string routines shared by the setup code and the decompressor: each includes this file
 * once, inside extern "C", after defining u8 and size_t.
 */
#pragma once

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
