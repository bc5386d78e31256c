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
/* Who sees %pK addresses: 0 as %p, 1 holders of the system-log capability, 2 nobody. */
extern int kptr_restrict;
/* The identifier plain %p prints for ptr; -EBUSY until the hashing key is ready. */
int ptr_to_hashval(const void *ptr, unsigned long *hashval_out);
struct notifier_block;
/* Fills the hashing key of plain %p once the random generator is ready. */
int fill_ptr_key(struct notifier_block *nb, unsigned long action, void *data);

/* Formatting into a new allocation of exactly the needed size; NULL when allocation fails. */
char *kasprintf(gfp_t gfp, const char *fmt, ...) __printf(2, 3);
char *kvasprintf(gfp_t gfp, const char *fmt, va_list args) __printf(2, 0);
/* As kvasprintf, but a format without conversions (or "%s" alone) may return a constant string
 * itself: free the result with kfree_const. */
const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list args) __printf(2, 0);
__END_C

/* The argument of %pV: a nested format and its arguments. */
struct va_format {
	const char *fmt;
	va_list *va;
};
