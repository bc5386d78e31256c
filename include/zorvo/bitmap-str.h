/* Text forms of bitmaps: hexadecimal masks and range lists. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
/* "1,00000001": 32-bit hex chunks, most significant first. 0, -EINVAL or -EOVERFLOW. */
int bitmap_parse(const char *buf, unsigned int buflen, unsigned long *maskp, int nmaskbits);
/* "0-3,8,N", "all", "0-15:2/4". 0, -EINVAL, -ERANGE or -EOVERFLOW. */
int bitmap_parselist(const char *buf, unsigned long *maskp, int nmaskbits);
__END_C
