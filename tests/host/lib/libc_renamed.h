// Our routines that share a name with the C library, under test names.
//
// Kernel files that define such routines are compiled for the tests with -DZORVO_TEST_RENAME_LIBC
// and this header forced in first: the macros below then rename their definitions (and their
// calls to one another), so the C library's routines stay untouched for the rest of the process.
// Test files include this header without the macro to call ours by the test names.
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
void *zorvo_test_memcpy(void *dst, const void *src, size_t n);
void *zorvo_test_memmove(void *dst, const void *src, size_t n);
void *zorvo_test_memset(void *dst, int c, size_t n);
int zorvo_test_memcmp(const void *a, const void *b, size_t n);
int zorvo_test_bcmp(const void *a, const void *b, size_t n);
void *zorvo_test_memchr(const void *s, int c, size_t n);
char *zorvo_test_strcpy(char *dst, const char *src);
char *zorvo_test_stpcpy(char *__restrict dst, const char *__restrict src);
char *zorvo_test_strncpy(char *dst, const char *src, size_t count);
char *zorvo_test_strcat(char *dst, const char *src);
char *zorvo_test_strncat(char *dst, const char *src, size_t count);
int zorvo_test_strcmp(const char *a, const char *b);
int zorvo_test_strncmp(const char *a, const char *b, size_t count);
int zorvo_test_strcasecmp(const char *a, const char *b);
int zorvo_test_strncasecmp(const char *a, const char *b, size_t len);
char *zorvo_test_strchr(const char *s, int c);
char *zorvo_test_strchrnul(const char *s, int c);
char *zorvo_test_strrchr(const char *s, int c);
size_t zorvo_test_strlen(const char *s);
size_t zorvo_test_strnlen(const char *s, size_t count);
size_t zorvo_test_strspn(const char *s, const char *accept);
size_t zorvo_test_strcspn(const char *s, const char *reject);
char *zorvo_test_strpbrk(const char *s, const char *accept);
char *zorvo_test_strstr(const char *haystack, const char *needle);
char *zorvo_test_strsep(char **s, const char *delim);
int zorvo_test_vsnprintf(char *buf, size_t size, const char *fmt, va_list args);
int zorvo_test_snprintf(char *buf, size_t size, const char *fmt, ...);
int zorvo_test_vsprintf(char *buf, const char *fmt, va_list args);
int zorvo_test_sprintf(char *buf, const char *fmt, ...);
void *zorvo_test_bsearch(const void *key, const void *base, size_t num, size_t size,
                         int (*cmp)(const void *key, const void *elt));
}

#ifdef ZORVO_TEST_RENAME_LIBC
#define memcpy zorvo_test_memcpy
#define memmove zorvo_test_memmove
#define memset zorvo_test_memset
#define memcmp zorvo_test_memcmp
#define bcmp zorvo_test_bcmp
#define memchr zorvo_test_memchr
#define strcpy zorvo_test_strcpy
#define stpcpy zorvo_test_stpcpy
#define strncpy zorvo_test_strncpy
#define strcat zorvo_test_strcat
#define strncat zorvo_test_strncat
#define strcmp zorvo_test_strcmp
#define strncmp zorvo_test_strncmp
#define strcasecmp zorvo_test_strcasecmp
#define strncasecmp zorvo_test_strncasecmp
#define strchr zorvo_test_strchr
#define strchrnul zorvo_test_strchrnul
#define strrchr zorvo_test_strrchr
#define strlen zorvo_test_strlen
#define strnlen zorvo_test_strnlen
#define strspn zorvo_test_strspn
#define strcspn zorvo_test_strcspn
#define strpbrk zorvo_test_strpbrk
#define strstr zorvo_test_strstr
#define strsep zorvo_test_strsep
#define vsnprintf zorvo_test_vsnprintf
#define snprintf zorvo_test_snprintf
#define vsprintf zorvo_test_vsprintf
#define sprintf zorvo_test_sprintf
#define bsearch zorvo_test_bsearch
#endif
