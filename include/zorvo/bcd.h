/* Binary-coded decimal: two decimal digits in one byte, as real-time clocks keep their fields. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
unsigned int _bcd2bin(unsigned char val) __attribute__((const));
unsigned char _bin2bcd(unsigned int val) __attribute__((const));
__END_C

/* Constant arguments fold at compile time; others call the out-of-line forms. */
#define bcd2bin(x) (__builtin_constant_p((u8)(x)) ? (unsigned int)(((x) & 0x0f) + ((x) >> 4) * 10) : _bcd2bin(x))
#define bin2bcd(x) (__builtin_constant_p((u8)(x)) ? (unsigned char)((((x) / 10) << 4) | ((x) % 10)) : _bin2bcd(x))
