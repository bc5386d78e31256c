/* Hexadecimal digit tables and conversions. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
extern const char hex_asc[];       /* "0123456789abcdef" */
extern const char hex_asc_upper[]; /* "0123456789ABCDEF" */

int hex_to_bin(unsigned char ch);
[[nodiscard]] int hex2bin(u8 *dst, const char *src, size_t count);
char *bin2hex(char *dst, const void *src, size_t count);
__END_C

#define hex_asc_lo(x) hex_asc[((x) & 0x0f)]
#define hex_asc_hi(x) hex_asc[((x) & 0xf0) >> 4]
#define hex_asc_upper_lo(x) hex_asc_upper[((x) & 0x0f)]
#define hex_asc_upper_hi(x) hex_asc_upper[((x) & 0xf0) >> 4]

/* Store the two lower-case hex digits of a byte, most significant first; returns the next slot. */
static inline char *hex_byte_pack(char *buf, u8 byte)
{
	*buf++ = hex_asc_hi(byte);
	*buf++ = hex_asc_lo(byte);
	return buf;
}
static inline char *hex_byte_pack_upper(char *buf, u8 byte)
{
	*buf++ = hex_asc_upper_hi(byte);
	*buf++ = hex_asc_upper_lo(byte);
	return buf;
}
