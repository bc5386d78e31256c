/*
 * The byte tables of the table-driven CRCs, computed at compile time: entry i is the CRC
 * remainder of the byte i, for a polynomial in reflected (least significant bit first) or normal
 * (most significant bit first) bit order. T is the CRC's own unsigned width.
 */
#pragma once
#include <zorvo/types.h>

template <typename T> struct crc_table {
	T t[256];
};

template <typename T> constexpr T crc_byte_remainder(T poly, unsigned int byte, bool reflected)
{
	constexpr unsigned int top = 8 * sizeof(T) - 1;
	T c = reflected ? (T)byte : (T)((T)byte << (top - 7));

	for (int k = 0; k < 8; ++k) {
		if (reflected)
			c = (T)((c >> 1) ^ ((c & 1) ? poly : 0));
		else
			c = (T)((T)(c << 1) ^ (((c >> top) & 1) ? poly : 0));
	}
	return c;
}

template <typename T> constexpr crc_table<T> make_crc_table(T poly, bool reflected)
{
	crc_table<T> r{};
	for (unsigned int i = 0; i < 256; ++i)
		r.t[i] = crc_byte_remainder<T>(poly, i, reflected);
	return r;
}
