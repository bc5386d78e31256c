/*
 * The CRC32 of the .xz format: the reflected CRC-32 (polynomial 0xEDB88320) with pre- and
 * post-inversion.
 *
 * In the kernel it is the library's table-driven CRC-32. The boot decompressor runs before it is
 * relocated and links nothing of the kernel, so there the byte table is built at run time (a
 * zero-initialised array needs no relocation) by xz_crc32_init.
 */
#include "xz_private.h"

#ifdef XZ_PREBOOT
#include "../crc_table.h"

static u32 xz_crc32_table[256];

extern "C" void xz_crc32_init(void)
{
	for (u32 i = 0; i < 256; ++i)
		xz_crc32_table[i] = crc_byte_remainder<u32>(0xEDB88320u, i, true);
}

extern "C" u32 xz_crc32(const u8 *buf, size_t size, u32 crc)
{
	crc = ~crc;
	while (size-- > 0)
		crc = xz_crc32_table[(crc ^ *buf++) & 0xFF] ^ (crc >> 8);
	return ~crc;
}

#else

#include <zorvo/crc32.h>

extern "C" void xz_crc32_init(void)
{
}

extern "C" u32 xz_crc32(const u8 *buf, size_t size, u32 crc)
{
	return ~crc32_le(~crc, buf, size);
}

#endif
