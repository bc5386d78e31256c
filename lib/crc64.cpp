/*
 * Table-driven 64-bit CRCs: ECMA-182 in normal bit order (crc64_be) and the Rocksoft polynomial
 * reflected (crc64_rocksoft_generic, the fallback of crc64_rocksoft_update).
 */
#include <zorvo/crc64.h>
#include "crc_table.h"

#define CRC64_ECMA182_POLY 0x42F0E1EBA9EA3693ull
#define CRC64_ROCKSOFT_POLY_LE 0x9A6C9329AC4BC9B5ull

static constexpr crc_table<u64> crc64table = make_crc_table<u64>(CRC64_ECMA182_POLY, false);
static constexpr crc_table<u64> crc64rocksofttable = make_crc_table<u64>(CRC64_ROCKSOFT_POLY_LE, true);

extern "C" u64 crc64_be(u64 crc, const void *buf, size_t len)
{
	const u8 *p = (const u8 *)buf;
	while (len--)
		crc = (crc << 8) ^ crc64table.t[((crc >> 56) ^ *p++) & 0xFF];
	return crc;
}

extern "C" u64 crc64_rocksoft_generic(u64 crc, const void *buf, size_t len)
{
	const u8 *p = (const u8 *)buf;

	crc = ~crc;
	while (len--)
		crc = (crc >> 8) ^ crc64rocksofttable.t[(crc ^ *p++) & 0xFF];
	return ~crc;
}
