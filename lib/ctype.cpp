// The character-class table: ASCII plus the Latin-1 upper half.
#include <zorvo/ctype.h>

namespace {
struct ctype_table {
	unsigned char v[256];
};

constexpr ctype_table build_ctype()
{
	ctype_table t{};
	for (int c = 0; c < 256; c++) {
		unsigned char m = 0;
		if (c <= 0x1f || c == 0x7f)
			m = _CT_C;
		if (c >= 0x09 && c <= 0x0d)
			m |= _CT_S;
		if (c == 0x20 || c == 0xa0)
			m = _CT_S | _CT_SP;
		if ((c >= 0x21 && c <= 0x2f) || (c >= 0x3a && c <= 0x40) || (c >= 0x5b && c <= 0x60) ||
		    (c >= 0x7b && c <= 0x7e) || (c >= 0xa1 && c <= 0xbf) || c == 0xd7 || c == 0xf7)
			m = _CT_P;
		if (c >= '0' && c <= '9')
			m = _CT_D;
		if ((c >= 'A' && c <= 'Z') || (c >= 0xc0 && c <= 0xde && c != 0xd7))
			m = _CT_U;
		if ((c >= 'a' && c <= 'z') || (c >= 0xdf && c <= 0xff && c != 0xf7))
			m = _CT_L;
		if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))
			m |= _CT_X;
		t.v[c] = m;
	}
	return t;
}

constexpr ctype_table ctype_values = build_ctype();
static_assert(ctype_values.v[0x00] == _CT_C && ctype_values.v[0x09] == (_CT_C | _CT_S));
static_assert(ctype_values.v[0x20] == (_CT_S | _CT_SP) && ctype_values.v[0xa0] == (_CT_S | _CT_SP));
static_assert(ctype_values.v['A'] == (_CT_U | _CT_X) && ctype_values.v['g'] == _CT_L);
static_assert(ctype_values.v[0x80] == 0 && ctype_values.v[0xd7] == _CT_P && ctype_values.v[0xdf] == _CT_L);
} // namespace


extern "C" const unsigned char _ctype[256] = {
#define X4(i) ctype_values.v[i], ctype_values.v[i + 1], ctype_values.v[i + 2], ctype_values.v[i + 3]
#define X16(i) X4(i), X4(i + 4), X4(i + 8), X4(i + 12)
#define X64(i) X16(i), X16(i + 16), X16(i + 32), X16(i + 48)
	X64(0), X64(64), X64(128), X64(192)
#undef X64
#undef X16
#undef X4
};
