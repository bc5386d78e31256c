/*
 * CRC-T10DIF: the table-driven code, and the entry point through which an accelerated crypto
 * driver registered as "crct10dif" would take over.
 */
#include <zorvo/crc-t10dif.h>
#include "crc_table.h"

#define CRC_T10DIF_POLY 0x8BB7u

static constexpr crc_table<u16> t10dif_table = make_crc_table<u16>(CRC_T10DIF_POLY, false);

/* Not built yet: the crypto library, where this generic routine belongs. */
extern "C" u16 crc_t10dif_generic(u16 crc, const void *buf, size_t len)
{
	const u8 *p = (const u8 *)buf;
	while (len--)
		crc = (u16)((crc << 8) ^ t10dif_table.t[((crc >> 8) ^ *p++) & 0xFF]);
	return crc;
}

/*
 * Not built yet: the crypto layer (transform slot, notifier and re-resolution work); the
 * table-driven fallback always serves.
 */
extern "C" u16 crc_t10dif_update(u16 crc, const void *buf, size_t len)
{
	return crc_t10dif_generic(crc, buf, len);
}

extern "C" u16 crc_t10dif(const void *buf, size_t len)
{
	return crc_t10dif_update(0, buf, len);
}

/* Not built yet: crypto transforms; the fallback is the one reported. */
extern "C" int crc_t10dif_transform_show(char *buffer, const struct kernel_param *)
{
	static const char text[] = "fallback\n";
	for (size_t i = 0; i < sizeof(text); ++i)
		buffer[i] = text[i];
	return (int)sizeof(text) - 1;
}
