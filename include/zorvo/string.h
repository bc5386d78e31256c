/* String and memory routines. */
#pragma once
#include <stdarg.h>
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/errno.h>

#ifdef ZORVO_HOST
/* Host builds use the C library's routines under the standard names; ours are tested renamed. */
#include <string.h>
#include <strings.h>
#include <sys/types.h>
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 38))
#define ZORVO_LIBC_HAS_STRLCAT 1
#endif
#else
__BEGIN_C
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
void *__memcpy(void *dst, const void *src, size_t n);
void *__memmove(void *dst, const void *src, size_t n);
void *__memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
int bcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);

char *strcpy(char *dst, const char *src);
char *stpcpy(char *__restrict dst, const char *__restrict src);
char *strncpy(char *dst, const char *src, size_t count);
char *strcat(char *dst, const char *src);
char *strncat(char *dst, const char *src, size_t count);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t count);
int strcasecmp(const char *a, const char *b);
int strncasecmp(const char *a, const char *b, size_t len);
char *strchr(const char *s, int c);
char *strchrnul(const char *s, int c);
char *strrchr(const char *s, int c);
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t count);
size_t strspn(const char *s, const char *accept);
size_t strcspn(const char *s, const char *reject);
char *strpbrk(const char *s, const char *accept);
char *strstr(const char *haystack, const char *needle);
char *strsep(char **s, const char *delim);
__END_C
#endif

__BEGIN_C
#ifndef ZORVO_LIBC_HAS_STRLCAT
size_t strlcat(char *dst, const char *src, size_t count);
#endif
/* Copies src into a buffer of count bytes, always terminating it (count > 0). Returns the length
 * copied, or -E2BIG when src did not fit (or count is 0). */
ssize_t sized_strscpy(char *dst, const char *src, size_t count);
char *strnchr(const char *s, size_t count, int c);
char *strnchrnul(const char *s, size_t count, int c);
char *strnstr(const char *haystack, const char *needle, size_t len);
void *memscan(void *addr, int c, size_t size);
void *memchr_inv(const void *start, int c, size_t bytes);

/* Whitespace and comparison helpers. */
char *skip_spaces(const char *str);
char *strim(char *s);
char *strreplace(char *str, char old, char new_);
bool sysfs_streq(const char *s1, const char *s2);
int match_string(const char *const *array, size_t n, const char *string);
int __sysfs_match_string(const char *const *array, size_t n, const char *s);
void memcpy_and_pad(void *dest, size_t dest_len, const void *src, size_t count, int pad);

/* Copies in new allocations (NULL when the source is NULL or allocation fails). */
char *kstrdup(const char *s, gfp_t gfp);
char *kstrndup(const char *s, size_t max, gfp_t gfp);
void *kmemdup(const void *src, size_t len, gfp_t gfp);
char *kmemdup_nul(const char *s, size_t len, gfp_t gfp);
/* A string in the image's read-only data is returned as it is, any other copied; kfree_const
 * frees only copies. */
const char *kstrdup_const(const char *s, gfp_t gfp);
void kfree_const(const void *x);
__END_C

/* strscpy(dst, src, size), or strscpy(dst, src) for a character array destination. */
static inline ssize_t strscpy(char *dst, const char *src, size_t count)
{
	return sized_strscpy(dst, src, count);
}
template <size_t N> static inline ssize_t strscpy(char (&dst)[N], const char *src)
{
	return sized_strscpy(dst, src, N);
}

/* Trailing white space removed in place, leading white space kept. */
static inline char *strstrip(char *str) { return strim(str); }

/* Does str start with prefix? */
static inline bool strstarts(const char *str, const char *prefix)
{
	return strncmp(str, prefix, strlen(prefix)) == 0;
}
/* If str starts with prefix, the prefix length, else 0. */
static inline size_t str_has_prefix(const char *str, const char *prefix)
{
	size_t len = strlen(prefix);
	return strncmp(str, prefix, len) == 0 ? len : 0;
}

#define match_string_array(a, s) match_string(a, ARRAY_SIZE(a), s)
#define sysfs_match_string(a, s) __sysfs_match_string(a, ARRAY_SIZE(a), s)
