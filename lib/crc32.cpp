/*
 * CRC-32 in its reflected (little-endian) and normal (big-endian) forms and CRC-32C, eight bytes
 * per step with eight tables each ("slicing by 8"), and the shift that combines partial CRCs.
 *
 * Table 0 is the byte table; table k holds table k-1 advanced by one more zero byte. The
 * big-endian tables are built in normal bit order and stored byte-swapped, so that the one
 * reflected loop serves both orders (on a byte-swapped crc).
 */
#include <zorvo/crc32.h>
#include "crc_table.h"

#define CRC32_POLY_LE 0xEDB88320u
#define CRC32_POLY_BE 0x04C11DB7u
#define CRC32C_POLY_LE 0x82F63B78u

namespace {
struct crc32_tables {
	u32 t[8][256];
};

constexpr crc32_tables make_tables_le(u32 poly)
{
	crc32_tables r{};
	for (u32 i = 0; i < 256; ++i)
		r.t[0][i] = crc_byte_remainder<u32>(poly, i, true);
	for (int k = 1; k < 8; ++k)
		for (u32 i = 0; i < 256; ++i)
			r.t[k][i] = (r.t[k - 1][i] >> 8) ^ r.t[0][r.t[k - 1][i] & 0xFF];
	return r;
}

constexpr crc32_tables make_tables_be(u32 poly)
{
	crc32_tables r{};
	for (u32 i = 0; i < 256; ++i)
		r.t[0][i] = crc_byte_remainder<u32>(poly, i, false);
	for (int k = 1; k < 8; ++k)
		for (u32 i = 0; i < 256; ++i)
			r.t[k][i] = (r.t[k - 1][i] << 8) ^ r.t[0][r.t[k - 1][i] >> 24];
	for (int k = 0; k < 8; ++k)
		for (u32 i = 0; i < 256; ++i)
			r.t[k][i] = __builtin_bswap32(r.t[k][i]);
	return r;
}
} // namespace

static constexpr crc32_tables crc32table_le = make_tables_le(CRC32_POLY_LE);
static constexpr crc32_tables crc32table_be = make_tables_be(CRC32_POLY_BE);
static constexpr crc32_tables crc32ctable_le = make_tables_le(CRC32C_POLY_LE);

static inline u32 load_le32(const u8 *p)
{
	u32 v;
	__builtin_memcpy(&v, p, sizeof(v));
	return v; /* x86 is little-endian */
}

/* The shared body over reflected (or byte-swapped big-endian) tables. */
static inline u32 crc32_body(u32 crc, const u8 *p, size_t len, const crc32_tables &tab)
{
	const u32 (*T)[256] = tab.t;

	while (((uintptr_t)p & 3) && len) {
		crc = T[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
		--len;
	}

	for (size_t groups = len / 8; groups; --groups) {
		u32 q = crc ^ load_le32(p);
		crc = T[7][q & 0xFF] ^ T[6][(q >> 8) & 0xFF] ^ T[5][(q >> 16) & 0xFF] ^ T[4][q >> 24];
		q = load_le32(p + 4);
		crc ^= T[3][q & 0xFF] ^ T[2][(q >> 8) & 0xFF] ^ T[1][(q >> 16) & 0xFF] ^ T[0][q >> 24];
		p += 8;
	}
	len &= 7;

	while (len--)
		crc = T[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
	return crc;
}

extern "C" u32 crc32_le_base(u32 crc, const void *buf, size_t len)
{
	return crc32_body(crc, (const u8 *)buf, len, crc32table_le);
}

extern "C" u32 __crc32c_le_base(u32 crc, const void *buf, size_t len)
{
	return crc32_body(crc, (const u8 *)buf, len, crc32ctable_le);
}

extern "C" u32 crc32_be_base(u32 crc, const void *buf, size_t len)
{
	crc = __builtin_bswap32(crc);
	crc = crc32_body(crc, (const u8 *)buf, len, crc32table_be);
	return __builtin_bswap32(crc);
}

extern "C" u32 crc32_le(u32 crc, const void *buf, size_t len) __attribute__((weak, alias("crc32_le_base")));
extern "C" u32 __crc32c_le(u32 crc, const void *buf, size_t len) __attribute__((weak, alias("__crc32c_le_base")));
extern "C" u32 crc32_be(u32 crc, const void *buf, size_t len) __attribute__((weak, alias("crc32_be_base")));

/* x * y modulo the polynomial, both in reflected representation (bit 0 is x^31). */
static u32 gf2_multiply(u32 x, u32 y, u32 modulus)
{
	u32 product = (x & 1) ? y : 0;

	for (int i = 0; i < 31; ++i) {
		product = (product >> 1) ^ ((product & 1) ? modulus : 0);
		x >>= 1;
		product ^= (x & 1) ? y : 0;
	}
	return product;
}

/*
 * Multiply crc by x^(8 * len): the odd bytes bit by bit, then whole 32-bit words by repeated
 * squaring of x^32, which in reflected form is the polynomial itself.
 */
static u32 crc32_generic_shift(u32 crc, size_t len, u32 polynomial)
{
	for (size_t i = 0; i < 8 * (len & 3); ++i)
		crc = (crc >> 1) ^ ((crc & 1) ? polynomial : 0);

	len >>= 2;
	if (!len)
		return crc;

	u32 power = polynomial;
	for (;;) {
		if (len & 1)
			crc = gf2_multiply(crc, power, polynomial);
		len >>= 1;
		if (!len)
			break;
		power = gf2_multiply(power, power, polynomial);
	}
	return crc;
}

extern "C" u32 crc32_le_shift(u32 crc, size_t len)
{
	return crc32_generic_shift(crc, len, CRC32_POLY_LE);
}

extern "C" u32 __crc32c_le_shift(u32 crc, size_t len)
{
	return crc32_generic_shift(crc, len, CRC32C_POLY_LE);
}
