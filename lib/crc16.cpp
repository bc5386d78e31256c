/* CRC-16, ARC form: reflected polynomial 0xA001, one table lookup per byte. */
#include <zorvo/crc16.h>
#include "crc_table.h"

static constexpr crc_table<u16> crc16_table = make_crc_table<u16>(0xA001, true);

extern "C" u16 crc16(u16 crc, const void *buf, size_t len)
{
	const u8 *p = (const u8 *)buf;
	while (len--)
		crc = (u16)((crc >> 8) ^ crc16_table.t[(crc ^ *p++) & 0xFF]);
	return crc;
}
