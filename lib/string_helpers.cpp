// String helpers: human-readable sizes, escaping and unescaping, quotable copies, white-space
// trimming and sysfs-style comparisons.
#include <zorvo/bug.h>
#include <zorvo/ctype.h>
#include <zorvo/errno.h>
#include <zorvo/hex.h>
#include <zorvo/kernel.h>
#include <zorvo/math.h>
#include <zorvo/slab.h>
#include <zorvo/sprintf.h>
#include <zorvo/string.h>
#include <zorvo/string_helpers.h>

__BEGIN_C

int string_get_size(u64 size, u64 blk_size, enum string_size_units units, char *buf, int len)
{
	static const char *const units_10[] = { "", "k", "M", "G", "T", "P", "E", "Z", "Y" };
	static const char *const units_2[] = { "", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei", "Zi", "Yi" };
	static const char *const *const units_str[] = { units_10, units_2 };
	static const unsigned int divisor[] = { 1000, 1024 };
	static const unsigned int rounding[] = { 500, 50, 5 };
	unsigned int base = units & STRING_UNITS_MASK;
	unsigned int i = 0, j;
	u32 remainder = 0, sf_cap;
	char tmp[12];
	const char *unit;

	tmp[0] = '\0';
	if (blk_size == 0)
		size = 0;
	if (size == 0)
		goto out;

	// Bring both factors under 32 bits so that their product cannot overflow, counting one unit
	// step per division.
	while (blk_size >> 32) {
		do_div(blk_size, divisor[base]);
		i++;
	}
	while (size >> 32) {
		do_div(size, divisor[base]);
		i++;
	}
	size *= blk_size;
	while (size >= divisor[base]) {
		remainder = do_div(size, divisor[base]);
		i++;
	}

	// Three significant digits: j fraction digits after an integer part of 1 to 3 digits.
	sf_cap = (u32)size;
	for (j = 0; sf_cap * 10 < 1000; j++)
		sf_cap *= 10;

	if (base == STRING_UNITS_2) {
		remainder *= 1000;
		remainder >>= 10;
	}
	remainder += rounding[j];
	if (remainder >= 1000) {
		remainder -= 1000;
		size += 1;
	}
	if (j) {
		snprintf(tmp, sizeof(tmp), ".%03u", remainder);
		tmp[j + 1] = '\0';
	}

out:
	if (i >= ARRAY_SIZE(units_2))
		unit = "UNK";
	else
		unit = units_str[base][i];
	return snprintf(buf, len, "%u%s%s%s%s", (u32)size, tmp, (units & STRING_UNITS_NO_SPACE) ? "" : " ",
	                unit, (units & STRING_UNITS_NO_BYTES) ? "" : "B");
}

static bool unescape_space(char **src, char **dst)
{
	char *p = *dst, *q = *src;

	switch (*q) {
	case 'n':
		*p = '\n';
		break;
	case 'r':
		*p = '\r';
		break;
	case 't':
		*p = '\t';
		break;
	case 'v':
		*p = '\v';
		break;
	case 'f':
		*p = '\f';
		break;
	default:
		return false;
	}
	*dst += 1;
	*src += 1;
	return true;
}

static inline bool isodigit(char c) { return c >= '0' && c <= '7'; }

static bool unescape_octal(char **src, char **dst)
{
	char *p = *dst, *q = *src;
	u8 num;

	if (!isodigit(*q))
		return false;
	num = (*q++) & 7;
	while (num < 32 && isodigit(*q) && (q - *src < 3)) {
		num <<= 3;
		num += (*q++) & 7;
	}
	*p = (char)num;
	*dst += 1;
	*src = q;
	return true;
}

static bool unescape_hex(char **src, char **dst)
{
	char *p = *dst, *q = *src;
	int digit;
	u8 num;

	if (*q++ != 'x')
		return false;
	num = (u8)(digit = hex_to_bin(*q++));
	if (digit < 0)
		return false;
	digit = hex_to_bin(*q);
	if (digit >= 0) {
		q++;
		num = (u8)((num << 4) | digit);
	}
	*p = (char)num;
	*dst += 1;
	*src = q;
	return true;
}

static bool unescape_special(char **src, char **dst)
{
	char *p = *dst, *q = *src;

	switch (*q) {
	case '\"':
		*p = '\"';
		break;
	case '\\':
		*p = '\\';
		break;
	case 'a':
		*p = '\a';
		break;
	case 'e':
		*p = '\x1b';
		break;
	default:
		return false;
	}
	*dst += 1;
	*src += 1;
	return true;
}

int string_unescape(char *src, char *dst, size_t size, unsigned int flags)
{
	char *out = dst;

	if (!size)
		size = SIZE_MAX;
	while (*src && --size) {
		if (src[0] == '\\' && src[1] != '\0' && size > 1) {
			src++;
			size--;
			if (flags & UNESCAPE_SPACE && unescape_space(&src, &out))
				continue;
			if (flags & UNESCAPE_OCTAL && unescape_octal(&src, &out))
				continue;
			if (flags & UNESCAPE_HEX && unescape_hex(&src, &out))
				continue;
			if (flags & UNESCAPE_SPECIAL && unescape_special(&src, &out))
				continue;
			*out++ = '\\';
		}
		*out++ = *src++;
	}
	*out = '\0';
	return (int)(out - dst);
}

// The escaping output: characters beyond the destination's size are counted but not stored.
struct escape_out {
	char *dst;
	size_t osz;
	size_t pos;

	void put(char c)
	{
		if (pos < osz)
			dst[pos] = c;
		pos++;
	}
};

static bool escape_space(unsigned char c, escape_out &o)
{
	char to;

	switch (c) {
	case '\n':
		to = 'n';
		break;
	case '\r':
		to = 'r';
		break;
	case '\t':
		to = 't';
		break;
	case '\v':
		to = 'v';
		break;
	case '\f':
		to = 'f';
		break;
	default:
		return false;
	}
	o.put('\\');
	o.put(to);
	return true;
}

static bool escape_special(unsigned char c, escape_out &o)
{
	char to;

	switch (c) {
	case '\\':
		to = '\\';
		break;
	case '\a':
		to = 'a';
		break;
	case '\x1b':
		to = 'e';
		break;
	case '"':
		to = '"';
		break;
	default:
		return false;
	}
	o.put('\\');
	o.put(to);
	return true;
}

static bool escape_null(unsigned char c, escape_out &o)
{
	if (c)
		return false;
	o.put('\\');
	o.put('0');
	return true;
}

static void escape_octal(unsigned char c, escape_out &o)
{
	o.put('\\');
	o.put((char)(((c >> 6) & 07) + '0'));
	o.put((char)(((c >> 3) & 07) + '0'));
	o.put((char)(((c >> 0) & 07) + '0'));
}

static void escape_hex(unsigned char c, escape_out &o)
{
	o.put('\\');
	o.put('x');
	o.put(hex_asc_hi(c));
	o.put(hex_asc_lo(c));
}

int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz, unsigned int flags,
                      const char *only)
{
	escape_out o = { dst, osz, 0 };
	bool is_dict = only && *only;
	bool is_append = flags & ESCAPE_APPEND;

	while (isz--) {
		unsigned char c = *src++;
		// The NUL byte is never a member of the only set (strchr would find the terminator).
		bool in_dict = is_dict && c && strchr(only, c);

		// Characters outside a restricting only set pass through.
		if (is_dict && !is_append && !in_dict) {
			o.put(c);
			continue;
		}
		// Classes left alone, unless the character was added to the escaped set.
		if (!(is_append && in_dict)) {
			if ((flags & ESCAPE_NAP) && isascii(c) && isprint(c)) {
				o.put(c);
				continue;
			}
			if ((flags & ESCAPE_NP) && isprint(c)) {
				o.put(c);
				continue;
			}
			if ((flags & ESCAPE_NA) && isascii(c)) {
				o.put(c);
				continue;
			}
		}
		if ((flags & ESCAPE_SPACE) && escape_space(c, o))
			continue;
		if ((flags & ESCAPE_SPECIAL) && escape_special(c, o))
			continue;
		if ((flags & ESCAPE_NULL) && escape_null(c, o))
			continue;
		if (flags & ESCAPE_OCTAL) {
			escape_octal(c, o);
			continue;
		}
		if (flags & ESCAPE_HEX) {
			escape_hex(c, o);
			continue;
		}
		o.put(c);
	}
	return (int)o.pos;
}

char *kstrdup_quotable(const char *src, gfp_t gfp)
{
	static const char esc[] = "\f\n\r\t\v\a\x1b\\\"";
	const unsigned int flags = ESCAPE_HEX;
	size_t slen, dlen;
	char *dst;

	if (!src)
		return nullptr;
	slen = strlen(src);
	dlen = string_escape_mem(src, slen, nullptr, 0, flags, esc);
	dst = (char *)kmalloc(dlen + 1, gfp);
	if (!dst)
		return nullptr;
	WARN_ON(string_escape_mem(src, slen, dst, dlen, flags, esc) != (int)dlen);
	dst[dlen] = '\0';
	return dst;
}

char *kstrdup_and_replace(const char *src, char old, char new_, gfp_t gfp)
{
	if (!src)
		return nullptr;
	size_t len = strlen(src);
	char *dst = (char *)kmalloc(len + 1, gfp);
	if (!dst)
		return nullptr;
	memcpy(dst, src, len + 1);
	return strreplace(dst, old, new_);
}

// Frees n strings of an array and the array itself; NULL is accepted.
void kfree_strarray(char **array, size_t n)
{
	if (!array)
		return;
	for (size_t i = 0; i < n; i++)
		kfree(array[i]);
	kfree(array);
}

char *skip_spaces(const char *str)
{
	while (isspace(*str))
		++str;
	return (char *)str;
}

char *strim(char *s)
{
	size_t size = strlen(s);

	if (!size)
		return s;
	while (size && isspace(s[size - 1]))
		size--;
	s[size] = '\0';
	return skip_spaces(s);
}

char *strreplace(char *str, char old, char new_)
{
	for (char *s = str; *s; ++s) {
		if (*s == old)
			*s = new_;
	}
	return str;
}

bool sysfs_streq(const char *s1, const char *s2)
{
	while (*s1 && *s1 == *s2) {
		s1++;
		s2++;
	}
	if (*s1 == *s2)
		return true;
	if (!*s1 && *s2 == '\n' && !s2[1])
		return true;
	if (*s1 == '\n' && !s1[1] && !*s2)
		return true;
	return false;
}

int match_string(const char *const *array, size_t n, const char *string)
{
	for (size_t index = 0; index < n; index++) {
		const char *item = array[index];
		if (!item)
			break;
		if (!strcmp(item, string))
			return (int)index;
	}
	return -EINVAL;
}

int __sysfs_match_string(const char *const *array, size_t n, const char *str)
{
	for (size_t index = 0; index < n; index++) {
		const char *item = array[index];
		if (!item)
			break;
		if (sysfs_streq(item, str))
			return (int)index;
	}
	return -EINVAL;
}

void memcpy_and_pad(void *dest, size_t dest_len, const void *src, size_t count, int pad)
{
	if (dest_len > count) {
		memcpy(dest, src, count);
		memset((char *)dest + count, pad, dest_len - count);
	} else {
		memcpy(dest, src, dest_len);
	}
}

// Named by the bounds-checked string operations in compile-time diagnostics; nothing at run time.
void __read_overflow2_field(size_t, size_t) {}
void __write_overflow_field(size_t, size_t) {}

__END_C
