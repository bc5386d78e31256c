// The pointer side of the formatting engine: plain %p and its hashed identifiers, and the object
// formatters chosen by the letters after %p (symbols, resources, buffers, addresses, flags).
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
#include <zorvo/capability.h>
#include <zorvo/preempt.h>
#include <zorvo/random.h>
#include <zorvo/sched.h>
#include <zorvo/string_helpers.h>
#include <zorvo/uuid.h>
#include "vsprintf_internal.h"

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

static char *restricted_pointer(char *buf, char *end, const void *ptr, struct printf_spec spec)
{
	switch (kptr_restrict) {
	case 0:
		return default_pointer(buf, end, ptr, spec);
	case 1:
		// The credentials of an interrupted task say nothing about who reads the text.
		if (in_hardirq() || in_serving_softirq() || in_nmi()) {
			if (spec.field_width == -1)
				spec.field_width = 2 * sizeof(ptr);
			return error_string(buf, end, "pK-error", spec);
		}
		if (!has_capability_noaudit(current, CAP_SYSLOG))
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
char *pointer(const char *fmt, char *buf, char *end, void *ptr, struct printf_spec spec)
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

