// The formatted-printing engine: vsnprintf and its relatives.
//
// Every step takes the output position and the end of the buffer, stores a character only below the
// end, and advances the position for every character it would have produced, so the would-be
// length is the final position minus the start. Nothing is allocated, no lock is taken.
//
// Host builds keep the C library's printf family under the standard names: ours are compiled there
// only when a test renames them (ZORVO_TEST_RENAME_LIBC).
#include <limits.h>
#include <zorvo/bug.h>
#include <zorvo/ctype.h>
#include <zorvo/err.h>
#include <zorvo/errno.h>
#include <zorvo/hex.h>
#include <zorvo/sprintf.h>
#include <zorvo/string.h>
#include <zorvo/errname.h>
#include <zorvo/init.h>
#include <zorvo/ioport.h>
#include <zorvo/kallsyms.h>
#include <zorvo/printk.h>
#include <zorvo/siphash.h>
#include <zorvo/start_kernel.h>
#include <zorvo/string_helpers.h>

#if !defined(ZORVO_HOST) || defined(ZORVO_TEST_RENAME_LIBC)
#define ZORVO_LIBC_NAMES 1
#endif

enum format_type : unsigned char {
	FORMAT_TYPE_NONE,
	FORMAT_TYPE_WIDTH,
	FORMAT_TYPE_PRECISION,
	FORMAT_TYPE_CHAR,
	FORMAT_TYPE_STR,
	FORMAT_TYPE_PTR,
	FORMAT_TYPE_PERCENT_CHAR,
	FORMAT_TYPE_INVALID,
	FORMAT_TYPE_LONG_LONG,
	FORMAT_TYPE_ULONG,
	FORMAT_TYPE_LONG,
	FORMAT_TYPE_UBYTE,
	FORMAT_TYPE_BYTE,
	FORMAT_TYPE_USHORT,
	FORMAT_TYPE_SHORT,
	FORMAT_TYPE_UINT,
	FORMAT_TYPE_INT,
	FORMAT_TYPE_SIZE_T,
	FORMAT_TYPE_PTRDIFF,
};

#define SPEC_SIGN 0x01
#define SPEC_LEFT 0x02
#define SPEC_PLUS 0x04
#define SPEC_SPACE 0x08
#define SPEC_ZEROPAD 0x10 /* '0' - ' ': the pad character is ' ' + (flags & SPEC_ZEROPAD) */
#define SPEC_LOWER 0x20
#define SPEC_ALT 0x40

static_assert(FORMAT_TYPE_ULONG + SPEC_SIGN == FORMAT_TYPE_LONG);
static_assert(FORMAT_TYPE_UBYTE + SPEC_SIGN == FORMAT_TYPE_BYTE);
static_assert(FORMAT_TYPE_USHORT + SPEC_SIGN == FORMAT_TYPE_SHORT);
static_assert(FORMAT_TYPE_UINT + SPEC_SIGN == FORMAT_TYPE_INT);
static_assert(SPEC_ZEROPAD == '0' - ' ');

// One parsed conversion, passed by value between the steps.
struct printf_spec {
	unsigned int type : 8;
	signed int field_width : 24;
	unsigned int flags : 8;
	unsigned int base : 8;
	signed int precision : 16;
} __packed;
static_assert(sizeof(struct printf_spec) == 8, "printf_spec packs into 8 bytes");

#define FIELD_WIDTH_MAX ((1 << 23) - 1)
#define PRECISION_MAX ((1 << 15) - 1)

// Fixed conversion records used by the object formatters.
[[maybe_unused]] static const struct printf_spec default_dec_spec = { 0, 0, 0, 10, -1 };
[[maybe_unused]] static const struct printf_spec default_dec02_spec = { 0, 2, SPEC_ZEROPAD, 10, -1 };
[[maybe_unused]] static const struct printf_spec default_dec04_spec = { 0, 4, SPEC_ZEROPAD, 10, -1 };
[[maybe_unused]] static const struct printf_spec default_flag_spec = { 0, 0, SPEC_ALT | SPEC_LOWER, 16, -1 };
[[maybe_unused]] static const struct printf_spec default_str_spec = { 0, -1, 0, 0, -1 };

__BEGIN_C
bool no_hash_pointers;
__END_C

// ---------------------------------------------------------------------------------------------
// Decimal digits, two at a time.

// Entry k holds the decimal digits of k, units first.
struct decpair_table {
	char d[100][2];
};
static constexpr decpair_table decpair = [] {
	decpair_table t{};
	for (int k = 0; k < 100; k++) {
		t.d[k][0] = (char)('0' + k % 10);
		t.d[k][1] = (char)('0' + k / 10);
	}
	return t;
}();

static inline char *put_pair(char *buf, unsigned int r)
{
	buf[0] = decpair.d[r][0];
	buf[1] = decpair.d[r][1];
	return buf + 2;
}

// 0 <= r < 10^8: the digits of r, least significant first, without leading zeros (at least one).
static char *put_dec_trunc8(char *buf, unsigned int r)
{
	while (r >= 100) {
		unsigned int q = r / 100;
		buf = put_pair(buf, r - 100 * q);
		r = q;
	}
	put_pair(buf, r);
	return buf + (r < 10 ? 1 : 2);
}

// 0 <= r < 10^8: exactly eight digits, least significant first.
static char *put_dec_full8(char *buf, unsigned int r)
{
	for (int i = 0; i < 4; i++) {
		unsigned int q = r / 100;
		buf = put_pair(buf, r - 100 * q);
		r = q;
	}
	return buf;
}

static char *put_dec(char *buf, unsigned long long n)
{
	if (n >= 100000000ull) {
		unsigned long long q = n / 100000000ull;
		buf = put_dec_full8(buf, (unsigned int)(n - q * 100000000ull));
		n = q;
		if (n >= 100000000ull) {
			q = n / 100000000ull;
			buf = put_dec_full8(buf, (unsigned int)(n - q * 100000000ull));
			n = q;
		}
	}
	return put_dec_trunc8(buf, (unsigned int)n);
}

__BEGIN_C
int num_to_str(char *buf, int size, unsigned long long num, unsigned int width)
{
	char tmp[sizeof(num) * 3];
	int idx, len;

	if (num <= 9) {
		tmp[0] = (char)('0' + num);
		len = 1;
	} else {
		len = (int)(put_dec(tmp, num) - tmp);
	}

	if (size < 0 || len > size || width > (unsigned int)size)
		return 0;

	if (width > (unsigned int)len) {
		width -= len;
		for (idx = 0; idx < (int)width; idx++)
			buf[idx] = ' ';
	} else {
		width = 0;
	}
	for (idx = 0; idx < len; ++idx)
		buf[idx + width] = tmp[len - idx - 1];
	return len + (int)width;
}
__END_C

// ---------------------------------------------------------------------------------------------
// The steps.

static char *number(char *buf, char *end, unsigned long long num, struct printf_spec spec)
{
	char tmp[3 * sizeof(num)];
	char sign = 0;
	char locase = (spec.flags & SPEC_LOWER);
	bool need_pfx = (spec.flags & SPEC_ALT) && spec.base != 10;
	bool is_zero = num == 0;
	int field_width = spec.field_width;
	int precision = spec.precision;
	int i;

	if (spec.flags & SPEC_LEFT)
		spec.flags &= ~SPEC_ZEROPAD;
	if (spec.flags & SPEC_SIGN) {
		if ((long long)num < 0) {
			sign = '-';
			num = 0ull - num;
			field_width--;
		} else if (spec.flags & SPEC_PLUS) {
			sign = '+';
			field_width--;
		} else if (spec.flags & SPEC_SPACE) {
			sign = ' ';
			field_width--;
		}
	}
	if (need_pfx) {
		if (spec.base == 16)
			field_width -= 2;
		else if (!is_zero)
			field_width--;
	}

	// Digits, least significant first.
	i = 0;
	if (num < spec.base) {
		tmp[i++] = hex_asc_upper[num] | locase;
	} else if (spec.base != 10) {
		unsigned int mask = spec.base - 1;
		int shift = spec.base == 16 ? 4 : 3;
		do {
			tmp[i++] = hex_asc_upper[(unsigned char)num & mask] | locase;
			num >>= shift;
		} while (num);
	} else {
		i = (int)(put_dec(tmp, num) - tmp);
	}

	if (i > precision)
		precision = i;
	field_width -= precision;

	if (!(spec.flags & (SPEC_ZEROPAD | SPEC_LEFT))) {
		while (--field_width >= 0) {
			if (buf < end)
				*buf = ' ';
			++buf;
		}
	}
	if (sign) {
		if (buf < end)
			*buf = sign;
		++buf;
	}
	if (need_pfx) {
		if (spec.base == 16 || !is_zero) {
			if (buf < end)
				*buf = '0';
			++buf;
		}
		if (spec.base == 16) {
			if (buf < end)
				*buf = (char)('X' | locase);
			++buf;
		}
	}
	if (!(spec.flags & SPEC_LEFT)) {
		char c = (char)(' ' + (spec.flags & SPEC_ZEROPAD));
		while (--field_width >= 0) {
			if (buf < end)
				*buf = c;
			++buf;
		}
	}
	while (i <= --precision) {
		if (buf < end)
			*buf = '0';
		++buf;
	}
	while (--i >= 0) {
		if (buf < end)
			*buf = tmp[i];
		++buf;
	}
	while (--field_width >= 0) {
		if (buf < end)
			*buf = ' ';
		++buf;
	}
	return buf;
}

// 0x and exactly 2 * size lower-case hex digits.
[[maybe_unused]] static char *special_hex_number(char *buf, char *end, unsigned long long num, int size)
{
	struct printf_spec spec;

	spec.type = FORMAT_TYPE_NONE;
	spec.field_width = 2 + 2 * size;
	spec.flags = SPEC_ALT | SPEC_LOWER | SPEC_ZEROPAD;
	spec.base = 16;
	spec.precision = -1;
	return number(buf, end, num, spec);
}

// Shifts the len characters at buf right by spaces and fills the gap with spaces, clipped at end.
static void move_right(char *buf, char *end, unsigned int len, unsigned int spaces)
{
	if (buf >= end)
		return;
	size_t size = end - buf;
	if (size <= spaces) {
		memset(buf, ' ', size);
		return;
	}
	if (len) {
		if (len > size - spaces)
			len = (unsigned int)(size - spaces);
		memmove(buf + spaces, buf, len);
	}
	memset(buf, ' ', spaces);
}

// Pads the n characters just written to the field width, as if the padding had come first.
static char *widen_string(char *buf, int n, char *end, struct printf_spec spec)
{
	if (n >= spec.field_width)
		return buf;
	unsigned int spaces = spec.field_width - n;
	if (!(spec.flags & SPEC_LEFT)) {
		move_right(buf - n, end, n, spaces);
		return buf + spaces;
	}
	while (spaces--) {
		if (buf < end)
			*buf = ' ';
		++buf;
	}
	return buf;
}

static char *string_nocheck(char *buf, char *end, const char *s, struct printf_spec spec)
{
	int len = 0;
	int lim = spec.precision;

	while (lim != 0) {
		char c = *s++;
		if (!c)
			break;
		if (buf < end)
			*buf = c;
		++buf;
		++len;
		if (lim > 0)
			lim--;
	}
	return widen_string(buf, len, end, spec);
}

// An error text is printed like a string, cut at 16 characters when no precision was given.
static char *error_string(char *buf, char *end, const char *s, struct printf_spec spec)
{
	if (spec.precision == -1)
		spec.precision = 2 * sizeof(void *);
	return string_nocheck(buf, end, s, spec);
}

// NULL, the first page and the error range are never dereferenced.
static const char *check_pointer_msg(const void *ptr)
{
	if (!ptr)
		return "(null)";
	if ((unsigned long)ptr < 4096 || IS_ERR_VALUE(ptr))
		return "(efault)";
	return nullptr;
}

[[maybe_unused]] static int check_pointer(char **buf, char *end, const void *ptr, struct printf_spec spec)
{
	const char *err_msg = check_pointer_msg(ptr);

	if (err_msg) {
		*buf = error_string(*buf, end, err_msg, spec);
		return -EFAULT;
	}
	return 0;
}

static char *string(char *buf, char *end, const char *s, struct printf_spec spec)
{
	const char *err_msg = check_pointer_msg(s);

	if (err_msg)
		return error_string(buf, end, err_msg, spec);
	return string_nocheck(buf, end, s, spec);
}

// ---------------------------------------------------------------------------------------------
// Pointers: %p and the object formatters chosen by the letters after it. None of them allocates
// or sleeps, and none reads through a pointer that check_pointer refuses.

__BEGIN_C
int kptr_restrict;
__END_C

// The key of the plain %p identifiers: drawn once, then published by the ready flag.
static siphash_key_t ptr_key;
static bool filled_random_ptr_key;
// "debug_boot_weak_hash": identifiers from a multiplicative hash that needs no key.
static bool debug_boot_weak_hash;

// The raw value in lower-case hex; 16 zero-padded digits when no width was given.
static char *pointer_string(char *buf, char *end, const void *ptr, struct printf_spec spec)
{
	spec.base = 16;
	spec.flags |= SPEC_LOWER;
	if (spec.field_width == -1) {
		spec.field_width = 2 * sizeof(ptr);
		spec.flags |= SPEC_ZEROPAD;
	}
	return number(buf, end, (unsigned long)ptr, spec);
}

static int __ptr_to_hashval(const void *ptr, unsigned long *hashval_out)
{
	if (!__atomic_load_n(&filled_random_ptr_key, __ATOMIC_ACQUIRE))
		return -EBUSY;
	*hashval_out = (unsigned long)(u32)siphash_1u64((u64)(unsigned long)ptr, &ptr_key);
	return 0;
}

// A plain %p: addresses are secret, so an identifier derived from them is printed instead.
static char *ptr_to_id(char *buf, char *end, const void *ptr, struct printf_spec spec)
{
	unsigned long hashval;

	// NULL and error values reveal nothing.
	if (!ptr || IS_ERR_VALUE(ptr))
		return pointer_string(buf, end, ptr, spec);
	if (unlikely(debug_boot_weak_hash)) {
		hashval = (unsigned long)(((u64)(unsigned long)ptr * 0x61c8864680b583ebULL) >> 32);
		return pointer_string(buf, end, (const void *)hashval, spec);
	}
	if (__ptr_to_hashval(ptr, &hashval)) {
		// The placeholder is exactly 16 characters: it fills the field.
		spec.field_width = 2 * sizeof(ptr);
		return error_string(buf, end, "(____ptrval____)", spec);
	}
	return pointer_string(buf, end, (const void *)hashval, spec);
}

static char *default_pointer(char *buf, char *end, const void *ptr, struct printf_spec spec)
{
	if (unlikely(no_hash_pointers))
		return pointer_string(buf, end, ptr, spec);
	return ptr_to_id(buf, end, ptr, spec);
}

// Not built yet: interrupt-context accounting; callers are taken to run in task context.
static inline bool kptr_in_interrupt(void)
{
	return false;
}

// Not built yet: credentials; no task holds the system-log capability.
static inline bool kptr_current_may_see(void)
{
	return false;
}

static char *restricted_pointer(char *buf, char *end, const void *ptr, struct printf_spec spec)
{
	switch (kptr_restrict) {
	case 0:
		return default_pointer(buf, end, ptr, spec);
	case 1:
		// The credentials of an interrupted task say nothing about who reads the text.
		if (kptr_in_interrupt()) {
			if (spec.field_width == -1)
				spec.field_width = 2 * sizeof(ptr);
			return error_string(buf, end, "pK-error", spec);
		}
		if (!kptr_current_may_see())
			ptr = nullptr;
		break;
	default:
		ptr = nullptr;
		break;
	}
	return pointer_string(buf, end, ptr, spec);
}

static char *err_ptr(char *buf, char *end, void *ptr, struct printf_spec spec)
{
	int err = (int)PTR_ERR(ptr);
	const char *sym = errname(err);

	if (sym)
		return string_nocheck(buf, end, sym, spec);
	spec.flags |= SPEC_SIGN;
	spec.base = 10;
	return number(buf, end, (unsigned long long)(long long)err, spec);
}

// %pS, %ps, %pB and their variants: the symbol text of a code address (never dereferenced).
static char *symbol_string(char *buf, char *end, void *ptr, struct printf_spec spec,
                           const char *fmt)
{
	unsigned long value = (unsigned long)ptr; // %pSR: return addresses need no adjustment here
	char sym[KSYM_SYMBOL_LEN];

	if (fmt[0] == 'B' && fmt[1] == 'b')
		sprint_backtrace_build_id(sym, value);
	else if (fmt[0] == 'B')
		sprint_backtrace(sym, value);
	else if (fmt[0] == 'S' && (fmt[1] == 'b' || (fmt[1] == 'R' && fmt[2] == 'b')))
		sprint_symbol_build_id(sym, value);
	else if (fmt[0] != 's')
		sprint_symbol(sym, value);
	else
		sprint_symbol_no_offset(sym, value);
	return string_nocheck(buf, end, sym, spec);
}

// Characters into a local buffer, never past its last byte (kept for the NUL).
struct local_text {
	char *p, *end;
	void put(char c)
	{
		if (p < end)
			*p = c;
		++p;
	}
	void put(const char *s)
	{
		while (*s)
			put(*s++);
	}
	void num(unsigned long long v, struct printf_spec spec)
	{
		p = number(p, end, v, spec);
	}
	// Terminates the text; it is cut if it did not fit.
	void finish()
	{
		*(p < end ? p : end) = '\0';
	}
};

static char *resource_string(char *buf, char *end, struct resource *res, struct printf_spec spec,
                             const char *fmt)
{
	static const struct printf_spec io_spec = { 0, 6, SPEC_ALT | SPEC_LOWER | SPEC_ZEROPAD, 16, -1 };
	static const struct printf_spec mem_spec = { 0, 10, SPEC_ALT | SPEC_LOWER | SPEC_ZEROPAD, 16, -1 };
	static const struct printf_spec bus_spec = { 0, 2, SPEC_LOWER | SPEC_ZEROPAD, 16, -1 };
	char sym[75];
	local_text t = { sym, sym + sizeof(sym) - 1 };
	const struct printf_spec *specp;
	bool decode = fmt[0] == 'R';

	if (check_pointer(&buf, end, res, spec))
		return buf;

	t.put('[');
	if (res->flags & IORESOURCE_IO) {
		t.put("io  ");
		specp = &io_spec;
	} else if (res->flags & IORESOURCE_MEM) {
		t.put("mem ");
		specp = &mem_spec;
	} else if (res->flags & IORESOURCE_IRQ) {
		t.put("irq ");
		specp = &default_dec_spec;
	} else if (res->flags & IORESOURCE_DMA) {
		t.put("dma ");
		specp = &default_dec_spec;
	} else if (res->flags & IORESOURCE_BUS) {
		t.put("bus ");
		specp = &bus_spec;
	} else {
		t.put("??? ");
		specp = &mem_spec;
		decode = false; // an unknown kind shows its raw flags
	}
	if (decode && (res->flags & IORESOURCE_UNSET)) {
		t.put("size ");
		t.num(resource_size(res), *specp);
	} else {
		t.num(res->start, *specp);
		if (res->start != res->end) {
			t.put('-');
			t.num(res->end, *specp);
		}
	}
	if (decode) {
		if (res->flags & IORESOURCE_MEM_64)
			t.put(" 64bit");
		if (res->flags & IORESOURCE_PREFETCH)
			t.put(" pref");
		if (res->flags & IORESOURCE_WINDOW)
			t.put(" window");
		if (res->flags & IORESOURCE_DISABLED)
			t.put(" disabled");
	} else {
		t.put(" flags ");
		t.num(res->flags, default_flag_spec);
	}
	t.put(']');
	t.finish();
	return string_nocheck(buf, end, sym, spec);
}

// %*ph: the field width is the byte count, 1 by default and at most 64.
static char *hex_string(char *buf, char *end, const u8 *addr, struct printf_spec spec,
                        const char *fmt)
{
	int i, len = 1;
	char separator;

	if (spec.field_width == 0)
		return buf;
	if (check_pointer(&buf, end, addr, spec))
		return buf;
	switch (fmt[1]) {
	case 'C':
		separator = ':';
		break;
	case 'D':
		separator = '-';
		break;
	case 'N':
		separator = 0;
		break;
	default:
		separator = ' ';
		break;
	}
	if (spec.field_width > 0)
		len = spec.field_width < 64 ? spec.field_width : 64;
	for (i = 0; i < len; ++i) {
		if (buf < end)
			*buf = hex_asc_hi(addr[i]);
		++buf;
		if (buf < end)
			*buf = hex_asc_lo(addr[i]);
		++buf;
		if (separator && i != len - 1) {
			if (buf < end)
				*buf = separator;
			++buf;
		}
	}
	return buf;
}

static inline bool bitmap_bit(const unsigned long *bitmap, unsigned int nr)
{
	return (bitmap[nr / (8 * sizeof(long))] >> (nr % (8 * sizeof(long)))) & 1;
}

// %*pb: 32-bit hex chunks, most significant first; the first holds the top nr_bits % 32 bits.
static char *bitmap_string(char *buf, char *end, const unsigned long *bitmap,
                           struct printf_spec spec)
{
	const int CHUNKSZ = 32;
	int nr_bits = spec.field_width > 0 ? spec.field_width : 0;
	int i, chunksz;
	bool first = true;

	if (check_pointer(&buf, end, bitmap, spec))
		return buf;

	struct printf_spec chunk_spec = { 0, 0, SPEC_ZEROPAD | SPEC_LOWER, 16, -1 };
	chunksz = nr_bits & (CHUNKSZ - 1);
	if (chunksz == 0)
		chunksz = CHUNKSZ;
	for (i = ((nr_bits + CHUNKSZ - 1) / CHUNKSZ - 1) * CHUNKSZ; i >= 0; i -= CHUNKSZ) {
		unsigned long long val = 0;
		for (int b = 0; b < chunksz; b++)
			val |= (unsigned long long)bitmap_bit(bitmap, (unsigned int)(i + b)) << b;
		if (!first) {
			if (buf < end)
				*buf = ',';
			buf++;
		}
		first = false;
		chunk_spec.field_width = (chunksz + 3) / 4;
		buf = number(buf, end, val, chunk_spec);
		chunksz = CHUNKSZ;
	}
	return buf;
}

// %*pbl: runs of set bits as "first-last" (or "bit"), separated by commas.
static char *bitmap_list_string(char *buf, char *end, const unsigned long *bitmap,
                                struct printf_spec spec)
{
	int nr_bits = spec.field_width > 0 ? spec.field_width : 0;
	bool first = true;

	if (check_pointer(&buf, end, bitmap, spec))
		return buf;

	for (int rbot = 0; rbot < nr_bits; rbot++) {
		if (!bitmap_bit(bitmap, (unsigned int)rbot))
			continue;
		int rtop = rbot;
		while (rtop + 1 < nr_bits && bitmap_bit(bitmap, (unsigned int)rtop + 1))
			rtop++;
		if (!first) {
			if (buf < end)
				*buf = ',';
			buf++;
		}
		first = false;
		buf = number(buf, end, (unsigned long long)rbot, default_dec_spec);
		if (rtop != rbot) {
			if (buf < end)
				*buf = '-';
			buf++;
			buf = number(buf, end, (unsigned long long)rtop, default_dec_spec);
		}
		rbot = rtop;
	}
	return buf;
}

static char *mac_address_string(char *buf, char *end, const u8 *addr, struct printf_spec spec,
                                const char *fmt)
{
	char mac_addr[sizeof("xx:xx:xx:xx:xx:xx")];
	char *p = mac_addr;
	char separator;
	bool reversed = false;

	if (check_pointer(&buf, end, addr, spec))
		return buf;
	switch (fmt[1]) {
	case 'F':
		separator = '-';
		break;
	case 'R':
		reversed = true;
		[[fallthrough]];
	default:
		separator = ':';
		break;
	}
	for (int i = 0; i < 6; i++) {
		p = hex_byte_pack(p, reversed ? addr[5 - i] : addr[i]);
		if (fmt[0] == 'M' && i != 5)
			*p++ = separator;
	}
	*p = '\0';
	return string_nocheck(buf, end, mac_addr, spec);
}

// Dotted IPv4 text of four bytes; fmt[0] 'i' pads each part to three digits, fmt[2] 'h' or 'l'
// takes the bytes in reverse (host, little-endian) order.
static char *ip4_string(char *p, const u8 *addr, const char *fmt)
{
	bool leading_zeros = fmt[0] == 'i';
	int index = 0, step = 1;

	if (fmt[2] == 'h' || fmt[2] == 'l') {
		index = 3;
		step = -1;
	}
	for (int i = 0; i < 4; i++) {
		char temp[4];
		int digits = (int)(put_dec_trunc8(temp, addr[index]) - temp);
		if (leading_zeros) {
			if (digits < 3)
				*p++ = '0';
			if (digits < 2)
				*p++ = '0';
		}
		while (digits--)
			*p++ = temp[digits];
		if (i < 3)
			*p++ = '.';
		index += step;
	}
	*p = '\0';
	return p;
}

static inline unsigned int ip6_group(const u8 *addr, int i)
{
	return ((unsigned int)addr[2 * i] << 8) | addr[2 * i + 1];
}

// Eight groups of four hex digits, joined by ':' for 'I', run together for 'i'.
static char *ip6_string(char *p, const u8 *addr, const char *fmt)
{
	for (int i = 0; i < 8; i++) {
		p = hex_byte_pack(p, *addr++);
		p = hex_byte_pack(p, *addr++);
		if (fmt[0] == 'I' && i != 7)
			*p++ = ':';
	}
	*p = '\0';
	return p;
}

// The compressed form: the first longest run of two or more zero groups becomes "::", and
// IPv4-mapped and ISATAP addresses end in dotted IPv4.
static char *ip6_compressed_string(char *p, const u8 *addr)
{
	static const u8 v4mapped[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
	unsigned char zerolength[8] = {};
	int longest = 1, colonpos = -1, range;
	bool needcolon = false, use_ipv4;

	use_ipv4 = !memcmp(addr, v4mapped, 12) ||
	           ((addr[8] | 0x02) == 0x02 && addr[9] == 0 && addr[10] == 0x5e && addr[11] == 0xfe);
	range = use_ipv4 ? 6 : 8;

	for (int i = 0; i < range; i++)
		for (int j = i; j < range && !ip6_group(addr, j); j++)
			zerolength[i]++;
	for (int i = 0; i < range; i++) {
		if (zerolength[i] > longest) {
			longest = zerolength[i];
			colonpos = i;
		}
	}

	for (int i = 0; i < range; i++) {
		if (i == colonpos) {
			if (needcolon || i == 0)
				*p++ = ':';
			*p++ = ':';
			needcolon = false;
			i += longest - 1;
			continue;
		}
		if (needcolon)
			*p++ = ':';
		// The group in hex without leading zeros.
		unsigned int word = ip6_group(addr, i);
		u8 hi = (u8)(word >> 8), lo = (u8)word;
		if (hi) {
			if (hi > 0x0f)
				p = hex_byte_pack(p, hi);
			else
				*p++ = hex_asc_lo(hi);
			p = hex_byte_pack(p, lo);
		} else if (lo > 0x0f) {
			p = hex_byte_pack(p, lo);
		} else {
			*p++ = hex_asc_lo(lo);
		}
		needcolon = true;
	}
	if (use_ipv4) {
		if (needcolon)
			*p++ = ':';
		p = ip4_string(p, &addr[12], "I4");
	}
	*p = '\0';
	return p;
}

static char *ip6_addr_string(char *buf, char *end, const u8 *addr, struct printf_spec spec,
                             const char *fmt)
{
	char ip6_addr[sizeof("xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255")];

	if (fmt[0] == 'I' && fmt[2] == 'c')
		ip6_compressed_string(ip6_addr, addr);
	else
		ip6_string(ip6_addr, addr, fmt);
	return string_nocheck(buf, end, ip6_addr, spec);
}

static char *ip4_addr_string(char *buf, char *end, const u8 *addr, struct printf_spec spec,
                             const char *fmt)
{
	char ip4_addr[sizeof("255.255.255.255")];

	ip4_string(ip4_addr, addr, fmt);
	return string_nocheck(buf, end, ip4_addr, spec);
}

// The user-visible layouts of IPv4 and IPv6 socket addresses (family first, port and address in
// network order).
#define SOCKADDR_FAMILY_INET 2
#define SOCKADDR_FAMILY_INET6 10
struct sockaddr_in_layout {
	u16 family;
	__be16 port;
	u8 addr[4];
	u8 zero[8];
};
struct sockaddr_in6_layout {
	u16 family;
	__be16 port;
	__be32 flowinfo;
	u8 addr[16];
	u32 scope_id;
};
static_assert(sizeof(struct sockaddr_in_layout) == 16);
static_assert(sizeof(struct sockaddr_in6_layout) == 28);

static inline unsigned int be16_value(__be16 v)
{
	return __builtin_bswap16(v);
}

static char *ip6_addr_string_sa(char *buf, char *end, const struct sockaddr_in6_layout *sa,
                                struct printf_spec spec, const char *fmt)
{
	bool have_p = false, have_s = false, have_f = false, have_c = false;
	char ip6_addr[sizeof("[xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255]") + sizeof(":12345") +
	              sizeof("/123456789") + sizeof("%1234567890")];
	const char fmt6[3] = { fmt[0], '6', 0 };
	int off = 0;

	fmt++;
	while (isalpha(*++fmt)) {
		switch (*fmt) {
		case 'p':
			have_p = true;
			break;
		case 'f':
			have_f = true;
			break;
		case 's':
			have_s = true;
			break;
		case 'c':
			have_c = true;
			break;
		}
	}
	bool bracket = have_p || have_s || have_f;
	if (bracket) {
		ip6_addr[0] = '[';
		off = 1;
	}
	char *q;
	if (fmt6[0] == 'I' && have_c)
		q = ip6_compressed_string(ip6_addr + off, sa->addr);
	else
		q = ip6_string(ip6_addr + off, sa->addr, fmt6);

	// The numbers take the conversion's width: keep them inside the local buffer.
	local_text t = { q, ip6_addr + sizeof(ip6_addr) - 1 };
	if (bracket)
		t.put(']');
	if (have_p) {
		t.put(':');
		t.num(be16_value(sa->port), spec);
	}
	if (have_f) {
		t.put('/');
		t.num(__builtin_bswap32(sa->flowinfo) & 0x0fffffff, spec);
	}
	if (have_s) {
		t.put('%');
		t.num(sa->scope_id, spec);
	}
	t.finish();
	return string_nocheck(buf, end, ip6_addr, spec);
}

static char *ip4_addr_string_sa(char *buf, char *end, const struct sockaddr_in_layout *sa,
                                struct printf_spec spec, const char *fmt)
{
	bool have_p = false;
	char ip4_addr[sizeof("255.255.255.255") + sizeof(":12345")];
	char fmt4[4] = { fmt[0], '4', 0, 0 };

	fmt++;
	while (isalpha(*++fmt)) {
		switch (*fmt) {
		case 'p':
			have_p = true;
			break;
		case 'h':
		case 'l':
		case 'n':
		case 'b':
			fmt4[2] = *fmt;
			break;
		}
	}
	local_text t = { ip4_string(ip4_addr, sa->addr, fmt4), ip4_addr + sizeof(ip4_addr) - 1 };
	if (have_p) {
		t.put(':');
		t.num(be16_value(sa->port), spec);
	}
	t.finish();
	return string_nocheck(buf, end, ip4_addr, spec);
}

static char *ip_addr_string(char *buf, char *end, const void *ptr, struct printf_spec spec,
                            const char *fmt)
{
	if (check_pointer(&buf, end, ptr, spec))
		return buf;
	switch (fmt[1]) {
	case '6':
		return ip6_addr_string(buf, end, (const u8 *)ptr, spec, fmt);
	case '4':
		return ip4_addr_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'S': {
		u16 family;
		memcpy(&family, ptr, sizeof(family));
		if (family == SOCKADDR_FAMILY_INET)
			return ip4_addr_string_sa(buf, end, (const struct sockaddr_in_layout *)ptr, spec,
			                          fmt);
		if (family == SOCKADDR_FAMILY_INET6)
			return ip6_addr_string_sa(buf, end, (const struct sockaddr_in6_layout *)ptr,
			                          spec, fmt);
		return error_string(buf, end, "(einval)", spec);
	}
	}
	return error_string(buf, end, fmt[0] == 'i' ? "(%pi?)" : "(%pI?)", spec);
}

// %*pE: the field width is the byte count (1 by default); letters choose the escape classes.
static char *escaped_string(char *buf, char *end, const u8 *addr, struct printf_spec spec,
                            const char *fmt)
{
	bool found = true;
	int count = 1;
	unsigned int flags = 0;
	int len;

	if (spec.field_width == 0)
		return buf;
	if (check_pointer(&buf, end, addr, spec))
		return buf;
	do {
		switch (fmt[count++]) {
		case 'a':
			flags |= ESCAPE_ANY;
			break;
		case 'c':
			flags |= ESCAPE_SPECIAL;
			break;
		case 'h':
			flags |= ESCAPE_HEX;
			break;
		case 'n':
			flags |= ESCAPE_NULL;
			break;
		case 'o':
			flags |= ESCAPE_OCTAL;
			break;
		case 'p':
			flags |= ESCAPE_NP;
			break;
		case 's':
			flags |= ESCAPE_SPACE;
			break;
		default:
			found = false;
			break;
		}
	} while (found);
	if (!flags)
		flags = ESCAPE_ANY_NP;
	len = spec.field_width < 0 ? 1 : spec.field_width;
	// Writes what fits and returns the full length, which the position advances by.
	buf += string_escape_mem((const char *)addr, (size_t)len, buf, buf < end ? (size_t)(end - buf) : 0,
	                         flags, nullptr);
	return buf;
}

static char *uuid_string(char *buf, char *end, const u8 *addr, struct printf_spec spec,
                         const char *fmt)
{
	static const u8 uuid_index[16] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
	static const u8 guid_index[16] = { 3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 };
	char uuid[sizeof("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx")];
	char *p = uuid;
	const u8 *index = uuid_index;
	bool uc = false;

	if (check_pointer(&buf, end, addr, spec))
		return buf;
	switch (fmt[1]) {
	case 'L':
		uc = true;
		[[fallthrough]];
	case 'l':
		index = guid_index;
		break;
	case 'B':
		uc = true;
		break;
	}
	for (int i = 0; i < 16; i++) {
		p = uc ? hex_byte_pack_upper(p, addr[index[i]]) : hex_byte_pack(p, addr[index[i]]);
		if (i == 3 || i == 5 || i == 7 || i == 9)
			*p++ = '-';
	}
	*p = '\0';
	return string_nocheck(buf, end, uuid, spec);
}

static int format_to_buffer(char *buf, size_t size, const char *fmt, va_list args);

// %pV: the nested format into what is left of the buffer; width and precision do not apply.
static char *va_format(char *buf, char *end, struct va_format *va_fmt, struct printf_spec spec)
{
	va_list va;

	if (check_pointer(&buf, end, va_fmt, spec))
		return buf;
	va_copy(va, *va_fmt->va);
	buf += format_to_buffer(buf, end > buf ? (size_t)(end - buf) : 0, va_fmt->fmt, va);
	va_end(va);
	return buf;
}

static char *netdev_bits(char *buf, char *end, const void *addr, struct printf_spec spec,
                         const char *fmt)
{
	u64 num;

	if (check_pointer(&buf, end, addr, spec))
		return buf;
	if (fmt[1] != 'F')
		return error_string(buf, end, "(%pN?)", spec);
	memcpy(&num, addr, sizeof(num));
	return special_hex_number(buf, end, num, sizeof(num));
}

static char *fourcc_string(char *buf, char *end, const u32 *fourcc, struct printf_spec spec,
                           const char *fmt)
{
	char output[sizeof("0123 little-endian (0x01234567)")];
	char *p = output;
	u32 orig, val;

	if (fmt[1] != 'c' || fmt[2] != 'c')
		return error_string(buf, end, "(%p4?)", spec);
	if (check_pointer(&buf, end, fourcc, spec))
		return buf;
	memcpy(&orig, fourcc, sizeof(orig)); // may be unaligned
	val = orig & ~(1u << 31);
	for (int i = 0; i < 4; i++) {
		unsigned char c = (unsigned char)(val >> (i * 8));
		*p++ = isascii(c) && isprint(c) ? (char)c : '.';
	}
	const char *order = (orig & (1u << 31)) ? " big-endian (" : " little-endian (";
	memcpy(p, order, strlen(order));
	p += strlen(order);
	p = special_hex_number(p, output + sizeof(output) - 2, orig, sizeof(u32));
	*p++ = ')';
	*p = '\0';
	return string(buf, end, output, spec);
}

static char *address_val(char *buf, char *end, const void *addr, struct printf_spec spec,
                         const char *fmt)
{
	u64 num; // physical (%pa) and bus (%pad) addresses are both 64-bit here

	(void)fmt;
	if (check_pointer(&buf, end, addr, spec))
		return buf;
	memcpy(&num, addr, sizeof(num));
	return special_hex_number(buf, end, num, sizeof(num));
}

// ---------------------------------------------------------------------------------------------
// Flag words by name (%pG).

struct flag_name {
	unsigned long mask;
	const char *name;
};

static const struct flag_name gfpflag_names[] = {
	{ 0x1c24ca, "GFP_TRANSHUGE" },
	{ 0x1c20ca, "GFP_TRANSHUGE_LIGHT" },
	{ 0x100cca, "GFP_HIGHUSER_MOVABLE" },
	{ 0x100cc2, "GFP_HIGHUSER" },
	{ 0x100cc0, "GFP_USER" },
	{ 0x400cc0, "GFP_KERNEL_ACCOUNT" },
	{ 0xcc0, "GFP_KERNEL" },
	{ 0xc40, "GFP_NOFS" },
	{ 0x820, "GFP_ATOMIC" },
	{ 0xc00, "GFP_NOIO" },
	{ 0x2800, "GFP_NOWAIT" },
	{ 0x1, "GFP_DMA" },
	{ 0x2, "__GFP_HIGHMEM" },
	{ 0x4, "GFP_DMA32" },
	{ 0x20, "__GFP_HIGH" },
	{ 0x40, "__GFP_IO" },
	{ 0x80, "__GFP_FS" },
	{ 0x2000, "__GFP_NOWARN" },
	{ 0x4000, "__GFP_RETRY_MAYFAIL" },
	{ 0x8000, "__GFP_NOFAIL" },
	{ 0x10000, "__GFP_NORETRY" },
	{ 0x40000, "__GFP_COMP" },
	{ 0x100, "__GFP_ZERO" },
	{ 0x80000, "__GFP_NOMEMALLOC" },
	{ 0x20000, "__GFP_MEMALLOC" },
	{ 0x100000, "__GFP_HARDWALL" },
	{ 0x200000, "__GFP_THISNODE" },
	{ 0x10, "__GFP_RECLAIMABLE" },
	{ 0x8, "__GFP_MOVABLE" },
	{ 0x400000, "__GFP_ACCOUNT" },
	{ 0x1000, "__GFP_WRITE" },
	{ 0xc00, "__GFP_RECLAIM" },
	{ 0x400, "__GFP_DIRECT_RECLAIM" },
	{ 0x800, "__GFP_KSWAPD_RECLAIM" },
	{ 0x800000, "__GFP_ZEROTAGS" },
	{ 0, nullptr },
};
static_assert(ARRAY_SIZE(gfpflag_names) == 35 + 1);

static const struct flag_name vmaflag_names[] = {
	{ 0x1, "read" },
	{ 0x2, "write" },
	{ 0x4, "exec" },
	{ 0x8, "shared" },
	{ 0x10, "mayread" },
	{ 0x20, "maywrite" },
	{ 0x40, "mayexec" },
	{ 0x80, "mayshare" },
	{ 0x100, "growsdown" },
	{ 0x200, "uffd_missing" },
	{ 0x400, "pfnmap" },
	{ 0x1000, "uffd_wp" },
	{ 0x2000, "locked" },
	{ 0x4000, "io" },
	{ 0x8000, "seqread" },
	{ 0x10000, "randread" },
	{ 0x20000, "dontcopy" },
	{ 0x40000, "dontexpand" },
	{ 0x80000, "lockonfault" },
	{ 0x100000, "account" },
	{ 0x200000, "noreserve" },
	{ 0x400000, "hugetlb" },
	{ 0x800000, "sync" },
	{ 0x1000000, "pat" },
	{ 0x2000000, "wipeonfork" },
	{ 0x4000000, "dontdump" },
	{ 0x10000000, "mixedmap" },
	{ 0x20000000, "hugepage" },
	{ 0x40000000, "nohugepage" },
	{ 0x10000000000UL, "droppable" },
	{ 0x80000000, "mergeable" },
	{ 0, nullptr },
};
static_assert(ARRAY_SIZE(vmaflag_names) == 31 + 1);

static const struct flag_name pageflag_names[] = {
	{ 0x1, "locked" },
	{ 0x80, "waiters" },
	{ 0x4, "referenced" },
	{ 0x8, "uptodate" },
	{ 0x10, "dirty" },
	{ 0x20, "lru" },
	{ 0x100, "active" },
	{ 0x200, "workingset" },
	{ 0x400, "owner_priv_1" },
	{ 0x800, "owner_2" },
	{ 0x1000, "arch_1" },
	{ 0x2000, "reserved" },
	{ 0x4000, "private" },
	{ 0x8000, "private_2" },
	{ 0x2, "writeback" },
	{ 0x40, "head" },
	{ 0x10000, "reclaim" },
	{ 0x20000, "swapbacked" },
	{ 0x40000, "unevictable" },
	{ 0x80000, "mlocked" },
	{ 0x100000, "arch_2" },
	{ 0, nullptr },
};
static_assert(ARRAY_SIZE(pageflag_names) == 21 + 1);

// The low bits of a page's flags word are flags; fields sit at the top.
#define PAGEFLAGS_MASK ((1UL << 21) - 1)

static char *format_flags(char *buf, char *end, unsigned long flags,
                          const struct flag_name *names)
{
	for (; flags && names->name; names++) {
		unsigned long mask = names->mask;
		if ((flags & mask) != mask)
			continue;
		buf = string_nocheck(buf, end, names->name, default_str_spec);
		flags &= ~mask;
		if (flags) {
			if (buf < end)
				*buf = '|';
			buf++;
		}
	}
	if (flags)
		buf = number(buf, end, flags, default_flag_spec);
	return buf;
}

static char *format_page_flags(char *buf, char *end, unsigned long flags)
{
	// Fields of the page flags word in this configuration; a width of 0 means absent.
	static const struct {
		int shift, width;
		const char *name;
		bool hex;
	} fields[] = {
		{ 45, 19, "section", false },
		{ 0, 0, "node", false },
		{ 43, 2, "zone", false },
		{ 0, 0, "lastcpupid", true },
		{ 0, 0, "kasantag", true },
	};
	unsigned long main_flags = flags & PAGEFLAGS_MASK;
	bool append = false;

	buf = number(buf, end, flags, default_flag_spec);
	if (buf < end)
		*buf = '(';
	buf++;
	if (main_flags) {
		buf = format_flags(buf, end, main_flags, pageflag_names);
		append = true;
	}
	for (const auto &f : fields) {
		if (!f.width)
			continue;
		if (append) {
			if (buf < end)
				*buf = '|';
			buf++;
		}
		buf = string_nocheck(buf, end, f.name, default_str_spec);
		if (buf < end)
			*buf = '=';
		buf++;
		unsigned long v = (flags >> f.shift) & ((1UL << f.width) - 1);
		buf = number(buf, end, v, f.hex ? default_flag_spec : default_dec_spec);
		append = true;
	}
	if (buf < end)
		*buf = ')';
	buf++;
	return buf;
}

static char *flags_string(char *buf, char *end, const void *flags_ptr, struct printf_spec spec,
                          const char *fmt)
{
	unsigned long flags;

	if (check_pointer(&buf, end, flags_ptr, spec))
		return buf;
	switch (fmt[1]) {
	case 'p':
		return format_page_flags(buf, end, *(const unsigned long *)flags_ptr);
	case 'v':
		flags = *(const unsigned long *)flags_ptr;
		return format_flags(buf, end, flags, vmaflag_names);
	case 'g':
		flags = *(const gfp_t *)flags_ptr;
		return format_flags(buf, end, flags, gfpflag_names);
	}
	return error_string(buf, end, "(%pG?)", spec);
}

// ---------------------------------------------------------------------------------------------

// %p with the letters that follow it (fmt points just after the 'p'). Letters an extension does
// not look at are skipped by the caller.
static char *pointer(const char *fmt, char *buf, char *end, void *ptr, struct printf_spec spec)
{
	switch (*fmt) {
	case 'S':
	case 's':
	case 'B':
		return symbol_string(buf, end, ptr, spec, fmt);
	case 'R':
	case 'r':
		return resource_string(buf, end, (struct resource *)ptr, spec, fmt);
	case 'h':
		return hex_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'b':
		if (fmt[1] == 'l')
			return bitmap_list_string(buf, end, (const unsigned long *)ptr, spec);
		return bitmap_string(buf, end, (const unsigned long *)ptr, spec);
	case 'M':
	case 'm':
		return mac_address_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'I':
	case 'i':
		return ip_addr_string(buf, end, ptr, spec, fmt);
	case 'E':
		return escaped_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'U':
		return uuid_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'V':
		return va_format(buf, end, (struct va_format *)ptr, spec);
	case 'K':
		return restricted_pointer(buf, end, ptr, spec);
	case 'N':
		return netdev_bits(buf, end, ptr, spec, fmt);
	case '4':
		return fourcc_string(buf, end, (const u32 *)ptr, spec, fmt);
	case 'a':
		return address_val(buf, end, ptr, spec, fmt);
	case 'G':
		return flags_string(buf, end, ptr, spec, fmt);
	case 'O':
		return error_string(buf, end, fmt[1] == 'F' ? "(%pOF?)" : "(%pO?)", spec);
	case 'A':
		WARN_ONCE(1, "Please remove %%pA from non-Rust code\n");
		return error_string(buf, end, "(%pA?)", spec);
	case 'x':
		return pointer_string(buf, end, ptr, spec);
	case 'e':
		// Only error values have a name; anything else is an ordinary pointer.
		if (!IS_ERR(ptr))
			return default_pointer(buf, end, ptr, spec);
		return err_ptr(buf, end, ptr, spec);
	case 'k':
	case 'u':
		if (fmt[1] == 's')
			return string(buf, end, (const char *)ptr, spec);
		return error_string(buf, end, "(einval)", spec);
	case 't':
		if (check_pointer(&buf, end, ptr, spec))
			return buf;
		if (fmt[1] != 'R' && fmt[1] != 'T')
			return error_string(buf, end, "(%pt?)", spec);
		// Not built yet: calendar time conversion; dates print as a plain %p meanwhile.
		break;
	case 'f':
		if (fmt[1] != 'w')
			return error_string(buf, end, "(%pf?)", spec);
		// Not built yet: firmware nodes; they print as a plain %p meanwhile.
		break;
	// Not built yet: directory entries and files (d, D), block devices (g) and clocks (C);
	// they print as a plain %p meanwhile.
	}
	return default_pointer(buf, end, ptr, spec);
}

// ---------------------------------------------------------------------------------------------
// The hashing key and the boot options that change plain %p.

__BEGIN_C

int ptr_to_hashval(const void *ptr, unsigned long *hashval_out)
{
	return __ptr_to_hashval(ptr, hashval_out);
}

// Draws the key once; readers see the ready flag only after the key is in place.
int fill_ptr_key(struct notifier_block *, unsigned long, void *)
{
	if (__atomic_load_n(&filled_random_ptr_key, __ATOMIC_ACQUIRE))
		return 0;
	ptr_key.key[0] = get_random_u64();
	ptr_key.key[1] = get_random_u64();
	__atomic_store_n(&filled_random_ptr_key, true, __ATOMIC_RELEASE);
	return 0;
}

__END_C

// Not built yet: the random generator's ready notification (which would run fill_ptr_key);
// until it exists the key stays unfilled and plain %p prints the placeholder.

static int __init no_hash_pointers_enable(char *)
{
	if (no_hash_pointers)
		return 0;
	no_hash_pointers = true;
	pr_warn("**********************************************************\n");
	pr_warn("**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **\n");
	pr_warn("**                                                      **\n");
	pr_warn("** This system shows unhashed kernel memory addresses   **\n");
	pr_warn("** via the console, logs, and other interfaces. This    **\n");
	pr_warn("** might reduce the security of your system.            **\n");
	pr_warn("**                                                      **\n");
	pr_warn("** If you see this message and you are not debugging    **\n");
	pr_warn("** the kernel, report this immediately to your system   **\n");
	pr_warn("** administrator!                                       **\n");
	pr_warn("**                                                      **\n");
	pr_warn("**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **\n");
	pr_warn("**********************************************************\n");
	return 0;
}
early_param("no_hash_pointers", no_hash_pointers_enable);

static int __init debug_boot_weak_hash_enable(char *)
{
	debug_boot_weak_hash = true;
	pr_info("debug_boot_weak_hash enabled\n");
	return 0;
}
early_param("debug_boot_weak_hash", debug_boot_weak_hash_enable);

// ---------------------------------------------------------------------------------------------
// The format parser.

static int skip_atoi(const char **s)
{
	int i = 0;

	do {
		i = i * 10 + *((*s)++) - '0';
	} while (isdigit(**s));
	return i;
}

// Parses the next step of fmt into spec and returns the characters consumed. Resumable: after a
// '*' width or precision the caller stores the fetched value and calls again with the same spec.
static int format_decode(const char *fmt, struct printf_spec *spec)
{
	const char *start = fmt;
	char qualifier;

	if (spec->type == FORMAT_TYPE_WIDTH) {
		if (spec->field_width < 0) {
			spec->field_width = -spec->field_width;
			spec->flags |= SPEC_LEFT;
		}
		spec->type = FORMAT_TYPE_NONE;
		goto precision;
	}
	if (spec->type == FORMAT_TYPE_PRECISION) {
		if (spec->precision < 0)
			spec->precision = 0;
		spec->type = FORMAT_TYPE_NONE;
		goto qualifier;
	}

	spec->type = FORMAT_TYPE_NONE;
	for (; *fmt; ++fmt) {
		if (*fmt == '%')
			break;
	}
	// A literal run (or the end of the format).
	if (fmt != start || !*fmt)
		return (int)(fmt - start);

	spec->flags = 0;
	while (1) {
		++fmt; // the '%' first, then each flag
		switch (*fmt) {
		case '-':
			spec->flags |= SPEC_LEFT;
			continue;
		case '+':
			spec->flags |= SPEC_PLUS;
			continue;
		case ' ':
			spec->flags |= SPEC_SPACE;
			continue;
		case '#':
			spec->flags |= SPEC_ALT;
			continue;
		case '0':
			spec->flags |= SPEC_ZEROPAD;
			continue;
		}
		break;
	}

	spec->field_width = -1;
	if (isdigit(*fmt)) {
		spec->field_width = skip_atoi(&fmt);
	} else if (*fmt == '*') {
		spec->type = FORMAT_TYPE_WIDTH;
		return (int)(++fmt - start);
	}

precision:
	spec->precision = -1;
	if (*fmt == '.') {
		++fmt;
		if (isdigit(*fmt)) {
			spec->precision = skip_atoi(&fmt);
			if (spec->precision < 0)
				spec->precision = 0;
		} else if (*fmt == '*') {
			spec->type = FORMAT_TYPE_PRECISION;
			return (int)(++fmt - start);
		}
	}

qualifier:
	qualifier = 0;
	if (*fmt == 'h' || *fmt == 'l' || *fmt == 'L' || *fmt == 'z' || *fmt == 't') {
		qualifier = *fmt++;
		if (unlikely(qualifier == *fmt)) {
			if (qualifier == 'l') {
				qualifier = 'L';
				++fmt;
			} else if (qualifier == 'h') {
				qualifier = 'H';
				++fmt;
			}
		}
	}

	spec->base = 10;
	switch (*fmt) {
	case 'c':
		spec->type = FORMAT_TYPE_CHAR;
		return (int)(++fmt - start);
	case 's':
		spec->type = FORMAT_TYPE_STR;
		return (int)(++fmt - start);
	case 'p':
		spec->type = FORMAT_TYPE_PTR;
		return (int)(++fmt - start);
	case '%':
		spec->type = FORMAT_TYPE_PERCENT_CHAR;
		return (int)(++fmt - start);
	case 'o':
		spec->base = 8;
		break;
	case 'x':
		spec->flags |= SPEC_LOWER;
		[[fallthrough]];
	case 'X':
		spec->base = 16;
		break;
	case 'd':
	case 'i':
		spec->flags |= SPEC_SIGN;
		break;
	case 'u':
		break;
	default:
		WARN_ONCE(1, "Please remove unsupported %%%c in format string\n", *fmt);
		spec->type = FORMAT_TYPE_INVALID;
		return (int)(fmt - start);
	}

	unsigned int sign = spec->flags & SPEC_SIGN;
	if (qualifier == 'L')
		spec->type = FORMAT_TYPE_LONG_LONG;
	else if (qualifier == 'l')
		spec->type = FORMAT_TYPE_ULONG + sign;
	else if (qualifier == 'z')
		spec->type = FORMAT_TYPE_SIZE_T;
	else if (qualifier == 't')
		spec->type = FORMAT_TYPE_PTRDIFF;
	else if (qualifier == 'H')
		spec->type = FORMAT_TYPE_UBYTE + sign;
	else if (qualifier == 'h')
		spec->type = FORMAT_TYPE_USHORT + sign;
	else
		spec->type = FORMAT_TYPE_UINT + sign;
	return (int)(++fmt - start);
}

static void set_field_width(struct printf_spec *spec, int width)
{
	if (WARN_ONCE(width > FIELD_WIDTH_MAX || width < -FIELD_WIDTH_MAX - 1, "field width %d too large",
	              width))
		width = width < 0 ? -FIELD_WIDTH_MAX : FIELD_WIDTH_MAX;
	spec->field_width = width;
}

static void set_precision(struct printf_spec *spec, int prec)
{
	if (WARN_ONCE(prec > PRECISION_MAX || prec < -PRECISION_MAX - 1, "precision %d too large", prec))
		prec = prec < 0 ? 0 : PRECISION_MAX;
	spec->precision = prec;
}

// The engine behind vsnprintf (in host builds that keep the C library's names, only tests call it).
static int format_to_buffer(char *buf, size_t size, const char *fmt, va_list args)
{
	unsigned long long num;
	char *str, *end;
	struct printf_spec spec = {};

	if (WARN_ON_ONCE(size > INT_MAX))
		return 0;

	str = buf;
	end = buf + size;
	// A buffer reaching past the top of the address space ends at its last byte.
	if ((unsigned long)buf + size < (unsigned long)buf) {
		end = (char *)~0ul;
		size = end - buf;
	}

	while (*fmt) {
		const char *old_fmt = fmt;
		int read = format_decode(fmt, &spec);

		fmt += read;
		switch (spec.type) {
		case FORMAT_TYPE_NONE: {
			int copy = read;
			if (str < end) {
				if (copy > end - str)
					copy = (int)(end - str);
				memcpy(str, old_fmt, copy);
			}
			str += read;
			break;
		}
		case FORMAT_TYPE_WIDTH:
			set_field_width(&spec, va_arg(args, int));
			break;
		case FORMAT_TYPE_PRECISION:
			set_precision(&spec, va_arg(args, int));
			break;
		case FORMAT_TYPE_CHAR: {
			char c;
			if (!(spec.flags & SPEC_LEFT)) {
				while (--spec.field_width > 0) {
					if (str < end)
						*str = ' ';
					++str;
				}
			}
			c = (unsigned char)va_arg(args, int);
			if (str < end)
				*str = c;
			++str;
			while (--spec.field_width > 0) {
				if (str < end)
					*str = ' ';
				++str;
			}
			break;
		}
		case FORMAT_TYPE_STR:
			str = string(str, end, va_arg(args, char *), spec);
			break;
		case FORMAT_TYPE_PTR:
			str = pointer(fmt, str, end, va_arg(args, void *), spec);
			// Whatever letters follow belong to the conversion, used or not.
			while (isalnum(*fmt))
				fmt++;
			break;
		case FORMAT_TYPE_PERCENT_CHAR:
			if (str < end)
				*str = '%';
			++str;
			break;
		case FORMAT_TYPE_INVALID:
			// The remaining conversions can no longer be paired with their arguments.
			goto out;
		default:
			switch (spec.type) {
			case FORMAT_TYPE_LONG_LONG:
				num = va_arg(args, long long);
				break;
			case FORMAT_TYPE_ULONG:
				num = va_arg(args, unsigned long);
				break;
			case FORMAT_TYPE_LONG:
				num = va_arg(args, long);
				break;
			case FORMAT_TYPE_SIZE_T:
				if (spec.flags & SPEC_SIGN)
					num = va_arg(args, ssize_t);
				else
					num = va_arg(args, size_t);
				break;
			case FORMAT_TYPE_PTRDIFF:
				num = va_arg(args, ptrdiff_t);
				break;
			case FORMAT_TYPE_UBYTE:
				num = (unsigned char)va_arg(args, int);
				break;
			case FORMAT_TYPE_BYTE:
				num = (signed char)va_arg(args, int);
				break;
			case FORMAT_TYPE_USHORT:
				num = (unsigned short)va_arg(args, int);
				break;
			case FORMAT_TYPE_SHORT:
				num = (short)va_arg(args, int);
				break;
			case FORMAT_TYPE_INT:
				num = (int)va_arg(args, int);
				break;
			default:
				num = va_arg(args, unsigned int);
			}
			str = number(str, end, num, spec);
		}
	}

out:
	if (size > 0) {
		if (str < end)
			*str = '\0';
		else
			end[-1] = '\0';
	}
	return (int)(str - buf);
}

__BEGIN_C

#ifdef ZORVO_LIBC_NAMES
int vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	return format_to_buffer(buf, size, fmt, args);
}

int snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	int i;

	va_start(args, fmt);
	i = vsnprintf(buf, size, fmt, args);
	va_end(args);
	return i;
}

int vsprintf(char *buf, const char *fmt, va_list args)
{
	return vsnprintf(buf, INT_MAX, fmt, args);
}

int sprintf(char *buf, const char *fmt, ...)
{
	va_list args;
	int i;

	va_start(args, fmt);
	i = vsnprintf(buf, INT_MAX, fmt, args);
	va_end(args);
	return i;
}
#endif // ZORVO_LIBC_NAMES

int vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	int i;

	if (unlikely(!size))
		return 0;
	i = vsnprintf(buf, size, fmt, args);
	if (likely((size_t)i < size))
		return i;
	return (int)(size - 1);
}

int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	int i;

	va_start(args, fmt);
	i = vscnprintf(buf, size, fmt, args);
	va_end(args);
	return i;
}

__END_C
