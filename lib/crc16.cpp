/* CRC-16, ARC form: reflected polynomial 0xA001, one table lookup per byte. */
#include <zorvo/crc16.h>

namespace {
struct crc16_table_t {
	u16 t[256];
};

constexpr crc16_table_t make_crc16_table()
{
	crc16_table_t r{};
	for (u32 i = 0; i < 256; ++i) {
		u32 c = i;
		for (int k = 0; k < 8; ++k)
			c = (c >> 1) ^ ((c & 1) ? 0xA001u : 0u);
		r.t[i] = (u16)c;
	}
	return r;
}
} // namespace

static constexpr crc16_table_t crc16_table = make_crc16_table();

extern "C" u16 crc16(u16 crc, const void *buf, size_t len)
{
	const u8 *p = (const u8 *)buf;
	while (len--)
		crc = (u16)((crc >> 8) ^ crc16_table.t[(crc ^ *p++) & 0xFF]);
	return crc;
}
