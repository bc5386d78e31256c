/*
 * Table-driven 64-bit CRCs: ECMA-182 in normal bit order (crc64_be) and the Rocksoft polynomial
 * reflected (crc64_rocksoft_generic, the fallback of crc64_rocksoft_update).
 */
#include <zorvo/crc64.h>

#define CRC64_ECMA182_POLY 0x42F0E1EBA9EA3693ull
#define CRC64_ROCKSOFT_POLY_LE 0x9A6C9329AC4BC9B5ull

namespace {
struct crc64_table_t {
	u64 t[256];
};

constexpr crc64_table_t make_table_be(u64 poly)
{
	crc64_table_t r{};
	for (u64 i = 0; i < 256; ++i) {
		u64 c = i << 56;
		for (int k = 0; k < 8; ++k)
			c = (c << 1) ^ ((c >> 63) ? poly : 0);
		r.t[i] = c;
	}
	return r;
}

constexpr crc64_table_t make_table_le(u64 poly)
{
	crc64_table_t r{};
	for (u64 i = 0; i < 256; ++i) {
		u64 c = i;
		for (int k = 0; k < 8; ++k)
			c = (c >> 1) ^ ((c & 1) ? poly : 0);
		r.t[i] = c;
	}
	return r;
}
} // namespace

static constexpr crc64_table_t crc64table = make_table_be(CRC64_ECMA182_POLY);
static constexpr crc64_table_t crc64rocksofttable = make_table_le(CRC64_ROCKSOFT_POLY_LE);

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
