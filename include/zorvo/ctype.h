/* Character classes over the Latin-1 table _ctype, and case conversion. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

#ifdef ZORVO_HOST
/*
 * The C library's classification functions keep their own meaning on the host; bringing in its
 * headers first means a later inclusion cannot #undef the macros below.
 */
#include <ctype.h>
#include <cctype>
#endif

#define _CT_U 0x01  /* upper-case letter */
#define _CT_L 0x02  /* lower-case letter */
#define _CT_D 0x04  /* decimal digit */
#define _CT_C 0x08  /* control character */
#define _CT_P 0x10  /* punctuation */
#define _CT_S 0x20  /* white space */
#define _CT_X 0x40  /* hex letter a-f, A-F */
#define _CT_SP 0x80 /* hard space: 0x20 and 0xa0 */

__BEGIN_C
extern const unsigned char _ctype[256];
__END_C

#define __ismask(c) (_ctype[(unsigned char)(c)])

static inline int __zorvo_isalnum(int c) { return (__ismask(c) & (_CT_U | _CT_L | _CT_D)) != 0; }
static inline int __zorvo_isalpha(int c) { return (__ismask(c) & (_CT_U | _CT_L)) != 0; }
static inline int __zorvo_iscntrl(int c) { return (__ismask(c) & _CT_C) != 0; }
static inline int __zorvo_isgraph(int c) { return (__ismask(c) & (_CT_P | _CT_U | _CT_L | _CT_D)) != 0; }
static inline int __zorvo_islower(int c) { return (__ismask(c) & _CT_L) != 0; }
static inline int __zorvo_isprint(int c)
{
	return (__ismask(c) & (_CT_P | _CT_U | _CT_L | _CT_D | _CT_SP)) != 0;
}
static inline int __zorvo_ispunct(int c) { return (__ismask(c) & _CT_P) != 0; }
static inline int __zorvo_isspace(int c) { return (__ismask(c) & _CT_S) != 0; }
static inline int __zorvo_isupper(int c) { return (__ismask(c) & _CT_U) != 0; }
static inline int __zorvo_isxdigit(int c) { return (__ismask(c) & (_CT_D | _CT_X)) != 0; }
/* Digits are tested arithmetically: the compiler turns this into one compare. */
static inline int __zorvo_isdigit(int c) { return '0' <= c && c <= '9'; }
static inline int __zorvo_isascii(int c) { return (unsigned char)c <= 0x7f; }
static inline int __zorvo_toascii(int c) { return (unsigned char)c & 0x7f; }

static inline unsigned char __zorvo_tolower(unsigned char c)
{
	return __zorvo_isupper(c) ? (unsigned char)(c - 'A' + 'a') : c;
}
static inline unsigned char __zorvo_toupper(unsigned char c)
{
	return __zorvo_islower(c) ? (unsigned char)(c - 'a' + 'A') : c;
}
/* Fast lower-casing for letters and digits only: or-ing 0x20 leaves digits unchanged. */
static inline char __zorvo__tolower(const char c) { return c | 0x20; }

#undef isalnum
#undef isalpha
#undef iscntrl
#undef isdigit
#undef isgraph
#undef islower
#undef isprint
#undef ispunct
#undef isspace
#undef isupper
#undef isxdigit
#undef isascii
#undef toascii
#undef tolower
#undef toupper
#undef _tolower
/* Variadic so that the C++ library's two-argument locale forms still parse after this header. */
#define isalnum(...) __zorvo_isalnum(__VA_ARGS__)
#define isalpha(...) __zorvo_isalpha(__VA_ARGS__)
#define iscntrl(...) __zorvo_iscntrl(__VA_ARGS__)
#define isdigit(...) __zorvo_isdigit(__VA_ARGS__)
#define isgraph(...) __zorvo_isgraph(__VA_ARGS__)
#define islower(...) __zorvo_islower(__VA_ARGS__)
#define isprint(...) __zorvo_isprint(__VA_ARGS__)
#define ispunct(...) __zorvo_ispunct(__VA_ARGS__)
#define isspace(...) __zorvo_isspace(__VA_ARGS__)
#define isupper(...) __zorvo_isupper(__VA_ARGS__)
#define isxdigit(...) __zorvo_isxdigit(__VA_ARGS__)
#define isascii(...) __zorvo_isascii(__VA_ARGS__)
#define toascii(...) __zorvo_toascii(__VA_ARGS__)
#define tolower(...) __zorvo_tolower(__VA_ARGS__)
#define toupper(...) __zorvo_toupper(__VA_ARGS__)
#define _tolower(...) __zorvo__tolower(__VA_ARGS__)

