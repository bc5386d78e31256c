// String and memory routines. Bytes are compared as unsigned values.
//
// Host builds keep the C library's routines under the standard names: the ones sharing a name with
// it are compiled there only when a test renames them (ZORVO_TEST_RENAME_LIBC).
#include <limits.h>
#include <zorvo/bug.h>
#include <zorvo/ctype.h>
#include <zorvo/errno.h>
#include <zorvo/string.h>

#if !defined(ZORVO_HOST) || defined(ZORVO_TEST_RENAME_LIBC)
#define ZORVO_LIBC_NAMES 1
#endif

// Unaligned word access: this architecture allows it and the type tells the compiler so.
typedef u64 __attribute__((aligned(1), may_alias)) unaligned_u64;

static constexpr u64 ONE_BYTES = 0x0101010101010101ull;
static constexpr u64 HIGH_BYTES = 0x8080808080808080ull;
static constexpr size_t WORD_PAGE = 4096;

// Non-zero when some byte of w is zero; the lowest set high bit marks the first zero byte.
static inline u64 zero_bytes(u64 w) { return (w - ONE_BYTES) & ~w & HIGH_BYTES; }

// Reads the word at p, which may run past the string's terminator but never past the page holding
// p (the caller checks), so it cannot fault; the sanitizer is told the overread is deliberate.
#ifdef ZORVO_HOST
__attribute__((no_sanitize_address)) noinline
#endif
static u64 read_word_at_a_time(const void *p)
{
	return *(const unaligned_u64 *)p;
}

__BEGIN_C

ssize_t sized_strscpy(char *dest, const char *src, size_t count)
{
	size_t res = 0;

	if (count == 0 || WARN_ON_ONCE(count > INT_MAX))
		return -E2BIG;

	while (count - res >= 8) {
		// A word that would cross into the next page might reach an unmapped one: step a byte.
		if (((unsigned long)(src + res) & (WORD_PAGE - 1)) > WORD_PAGE - 8) {
			char c = src[res];
			dest[res] = c;
			if (!c)
				return res;
			res++;
			continue;
		}
		u64 c = read_word_at_a_time(src + res);
		u64 z = zero_bytes(c);
		if (z) {
			unsigned int at = __builtin_ctzll(z) / 8;
			u64 keep = at ? (~0ull >> (64 - 8 * at)) : 0;
			*(unaligned_u64 *)(dest + res) = c & keep;
			return res + at;
		}
		*(unaligned_u64 *)(dest + res) = c;
		res += 8;
	}

	while (res < count) {
		char c = src[res];
		dest[res] = c;
		if (!c)
			return res;
		res++;
	}

	// Cut: terminate within the buffer.
	dest[res - 1] = '\0';
	return -E2BIG;
}

#ifndef ZORVO_LIBC_HAS_STRLCAT
size_t strlcat(char *dest, const char *src, size_t count)
{
	size_t dsize = strlen(dest);
	size_t len = strlen(src);
	size_t res = dsize + len;

	// The destination must already be terminated inside its buffer.
	BUG_ON(dsize >= count);

	dest += dsize;
	count -= dsize;
	if (len >= count)
		len = count - 1;
	memcpy(dest, src, len);
	dest[len] = '\0';
	return res;
}
#endif

char *strnchr(const char *s, size_t count, int c)
{
	while (count--) {
		if (*s == (char)c)
			return (char *)s;
		if (*s++ == '\0')
			break;
	}
	return nullptr;
}

char *strnchrnul(const char *s, size_t count, int c)
{
	while (count-- && *s && *s != (char)c)
		s++;
	return (char *)s;
}

char *strnstr(const char *s1, const char *s2, size_t len)
{
	size_t l2 = strlen(s2);

	if (!l2)
		return (char *)s1;
	while (len >= l2) {
		len--;
		if (!memcmp(s1, s2, l2))
			return (char *)s1;
		s1++;
	}
	return nullptr;
}

void *memscan(void *addr, int c, size_t size)
{
	unsigned char *p = (unsigned char *)addr;

	while (size) {
		if (*p == (unsigned char)c)
			return p;
		p++;
		size--;
	}
	return p;
}

static void *check_bytes(const u8 *start, u8 value, size_t bytes)
{
	while (bytes) {
		if (*start != value)
			return (void *)start;
		start++;
		bytes--;
	}
	return nullptr;
}

void *memchr_inv(const void *start, int c, size_t bytes)
{
	u8 value = (u8)c;
	const u8 *p = (const u8 *)start;

	if (bytes <= 16)
		return check_bytes(p, value, bytes);

	u64 value64 = value * ONE_BYTES;
	size_t prefix = (unsigned long)p % 8;
	if (prefix) {
		prefix = 8 - prefix;
		void *r = check_bytes(p, value, prefix);
		if (r)
			return r;
		p += prefix;
		bytes -= prefix;
	}

	for (size_t words = bytes / 8; words; words--, p += 8) {
		if (*(const unaligned_u64 *)p != value64)
			return check_bytes(p, value, 8);
	}
	return check_bytes(p, value, bytes % 8);
}

#ifdef ZORVO_LIBC_NAMES

char *strcpy(char *dest, const char *src)
{
	char *tmp = dest;

	while ((*dest++ = *src++) != '\0')
		;
	return tmp;
}

char *stpcpy(char *__restrict dest, const char *__restrict src)
{
	while ((*dest++ = *src++) != '\0')
		;
	return --dest;
}

char *strncpy(char *dest, const char *src, size_t count)
{
	char *tmp = dest;

	while (count) {
		if ((*tmp = *src) != 0)
			src++;
		tmp++;
		count--;
	}
	return dest;
}

char *strcat(char *dest, const char *src)
{
	char *tmp = dest;

	while (*dest)
		dest++;
	while ((*dest++ = *src++) != '\0')
		;
	return tmp;
}

char *strncat(char *dest, const char *src, size_t count)
{
	char *tmp = dest;

	if (count) {
		while (*dest)
			dest++;
		while ((*dest++ = *src++) != 0) {
			if (--count == 0) {
				*dest = '\0';
				break;
			}
		}
	}
	return tmp;
}

int strcmp(const char *cs, const char *ct)
{
	unsigned char c1, c2;

	while (1) {
		c1 = *cs++;
		c2 = *ct++;
		if (c1 != c2)
			return c1 < c2 ? -1 : 1;
		if (!c1)
			break;
	}
	return 0;
}

int strncmp(const char *cs, const char *ct, size_t count)
{
	unsigned char c1, c2;

	while (count) {
		c1 = *cs++;
		c2 = *ct++;
		if (c1 != c2)
			return c1 < c2 ? -1 : 1;
		if (!c1)
			break;
		count--;
	}
	return 0;
}

int strcasecmp(const char *s1, const char *s2)
{
	int c1, c2;

	do {
		c1 = tolower((unsigned char)*s1++);
		c2 = tolower((unsigned char)*s2++);
	} while (c1 == c2 && c1 != 0);
	return c1 - c2;
}

int strncasecmp(const char *s1, const char *s2, size_t len)
{
	unsigned char c1, c2;

	if (!len)
		return 0;
	do {
		c1 = *s1++;
		c2 = *s2++;
		if (!c1 || !c2)
			break;
		if (c1 == c2)
			continue;
		c1 = tolower(c1);
		c2 = tolower(c2);
		if (c1 != c2)
			break;
	} while (--len);
	return (int)c1 - (int)c2;
}

int memcmp(const void *cs, const void *ct, size_t count)
{
	const unsigned char *su1 = (const unsigned char *)cs;
	const unsigned char *su2 = (const unsigned char *)ct;

	// Skip equal words; the first unequal one (or the tail) is resolved byte by byte.
	while (count > 7) {
		if (*(const unaligned_u64 *)su1 != *(const unaligned_u64 *)su2)
			break;
		su1 += 8;
		su2 += 8;
		count -= 8;
	}
	for (; count > 0; ++su1, ++su2, count--) {
		int res = *su1 - *su2;
		if (res)
			return res;
	}
	return 0;
}

int bcmp(const void *a, const void *b, size_t len) { return memcmp(a, b, len); }

char *strchr(const char *s, int c)
{
	for (; *s != (char)c; ++s)
		if (*s == '\0')
			return nullptr;
	return (char *)s;
}

char *strchrnul(const char *s, int c)
{
	while (*s && *s != (char)c)
		s++;
	return (char *)s;
}

char *strrchr(const char *s, int c)
{
	const char *last = nullptr;

	do {
		if (*s == (char)c)
			last = s;
	} while (*s++);
	return (char *)last;
}

size_t strlen(const char *s)
{
	const char *sc;

	for (sc = s; *sc != '\0'; ++sc)
		;
	return sc - s;
}

size_t strnlen(const char *s, size_t count)
{
	const char *sc;

	for (sc = s; count-- && *sc != '\0'; ++sc)
		;
	return sc - s;
}

size_t strspn(const char *s, const char *accept)
{
	const char *p;

	for (p = s; *p != '\0'; ++p) {
		const char *a = accept;
		while (*a && *a != *p)
			a++;
		if (!*a)
			break;
	}
	return p - s;
}

size_t strcspn(const char *s, const char *reject)
{
	const char *p;

	for (p = s; *p != '\0'; ++p) {
		for (const char *r = reject; *r != '\0'; ++r)
			if (*p == *r)
				return p - s;
	}
	return p - s;
}

char *strpbrk(const char *cs, const char *ct)
{
	for (const char *sc1 = cs; *sc1 != '\0'; ++sc1) {
		for (const char *sc2 = ct; *sc2 != '\0'; ++sc2)
			if (*sc1 == *sc2)
				return (char *)sc1;
	}
	return nullptr;
}

char *strstr(const char *s1, const char *s2)
{
	size_t l1, l2;

	l2 = strlen(s2);
	if (!l2)
		return (char *)s1;
	l1 = strlen(s1);
	while (l1 >= l2) {
		l1--;
		if (!memcmp(s1, s2, l2))
			return (char *)s1;
		s1++;
	}
	return nullptr;
}

void *memchr(const void *s, int c, size_t n)
{
	const unsigned char *p = (const unsigned char *)s;

	while (n-- != 0) {
		if ((unsigned char)c == *p++)
			return (void *)(p - 1);
	}
	return nullptr;
}

char *strsep(char **s, const char *ct)
{
	char *sbegin = *s;

	if (sbegin == nullptr)
		return nullptr;
	char *end = strpbrk(sbegin, ct);
	if (end)
		*end++ = '\0';
	*s = end;
	return sbegin;
}

// Plain C block operations. Not built yet: the architecture's string-instruction forms chosen at
// boot; these weak ones give way to them.
#ifdef ZORVO_HOST
#define __zorvo_weak_kernel
#else
#define __zorvo_weak_kernel __weak
#endif

__zorvo_weak_kernel void *memcpy(void *dest, const void *src, size_t count)
{
	char *d = (char *)dest;
	const char *s = (const char *)src;

	while (count >= 8) {
		*(unaligned_u64 *)d = *(const unaligned_u64 *)s;
		d += 8;
		s += 8;
		count -= 8;
	}
	while (count--)
		*d++ = *s++;
	return dest;
}

__zorvo_weak_kernel void *memmove(void *dest, const void *src, size_t count)
{
	char *d = (char *)dest;
	const char *s = (const char *)src;

	if (d <= s || d >= s + count) {
		// Forward is safe: the destination starts before the source or after its end.
		while (count--)
			*d++ = *s++;
	} else {
		d += count;
		s += count;
		while (count--)
			*--d = *--s;
	}
	return dest;
}

__zorvo_weak_kernel void *memset(void *s, int c, size_t count)
{
	char *xs = (char *)s;
	u64 pattern = (u8)c * ONE_BYTES;

	while (count >= 8) {
		*(unaligned_u64 *)xs = pattern;
		xs += 8;
		count -= 8;
	}
	while (count--)
		*xs++ = (char)c;
	return s;
}

#ifndef ZORVO_HOST
void *__memcpy(void *dest, const void *src, size_t count) __attribute__((weak, nothrow, alias("memcpy")));
void *__memmove(void *dest, const void *src, size_t count) __attribute__((weak, nothrow, alias("memmove")));
void *__memset(void *s, int c, size_t count) __attribute__((weak, nothrow, alias("memset")));
#endif

#endif // ZORVO_LIBC_NAMES

__END_C
