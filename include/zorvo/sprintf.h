/* The formatted-printing engine's entry points. */
#pragma once
#include <stdarg.h>
#include <zorvo/compiler.h>
#include <zorvo/types.h>

#ifdef ZORVO_HOST
/* Host builds keep the C library's printf family under the standard names. */
#include <stdio.h>
#else
__BEGIN_C
int vsnprintf(char *buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
int snprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
int vsprintf(char *buf, const char *fmt, va_list args) __printf(2, 0);
int sprintf(char *buf, const char *fmt, ...) __printf(2, 3);
__END_C
#endif

__BEGIN_C
/* Like vsnprintf, but returns the number of characters stored (0 for size 0). */
int vscnprintf(char *buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
int scnprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
/* Decimal num right-aligned in width columns, no NUL; characters written, or 0 if it does not fit. */
int num_to_str(char *buf, int size, unsigned long long num, unsigned int width);

/* Set by the "no_hash_pointers" boot option: plain %p prints raw addresses. */
extern bool no_hash_pointers;
__END_C
