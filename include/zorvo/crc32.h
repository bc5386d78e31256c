/*
 * CRC-32 (polynomial 0x04C11DB7) in the reflected form and the big-endian form, and CRC-32C
 * (Castagnoli, 0x1EDC6F41) reflected. None of them inverts: callers pass the seed (~0 by
 * convention) and invert the result themselves where their format asks.
 *
 * The plain names are weak aliases of the table-driven _base functions, so that an architecture
 * may supply faster ones.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
u32 crc32_le_base(u32 crc, const void *buf, size_t len);
u32 crc32_le(u32 crc, const void *buf, size_t len);
u32 crc32_be_base(u32 crc, const void *buf, size_t len);
u32 crc32_be(u32 crc, const void *buf, size_t len);
u32 __crc32c_le_base(u32 crc, const void *buf, size_t len);
u32 __crc32c_le(u32 crc, const void *buf, size_t len);

/*
 * The reflected crc advanced over len zero bytes, in time logarithmic in len. With it, the CRC of
 * A followed by B is crc32_le_shift(crc of A, length of B) ^ crc32_le(0, B, length of B).
 */
u32 crc32_le_shift(u32 crc, size_t len);
u32 __crc32c_le_shift(u32 crc, size_t len);
__END_C
