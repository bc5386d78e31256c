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
#include <zorvo/random.h>
#include <zorvo/string_helpers.h>

#include "vsprintf_internal.h"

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
char *put_dec_trunc8(char *buf, unsigned int r)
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

char *number(char *buf, char *end, unsigned long long num, struct printf_spec spec)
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
char *special_hex_number(char *buf, char *end, unsigned long long num, int size)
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

char *string_nocheck(char *buf, char *end, const char *s, struct printf_spec spec)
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
char *error_string(char *buf, char *end, const char *s, struct printf_spec spec)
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

int check_pointer(char **buf, char *end, const void *ptr, struct printf_spec spec)
{
	const char *err_msg = check_pointer_msg(ptr);

	if (err_msg) {
		*buf = error_string(*buf, end, err_msg, spec);
		return -EFAULT;
	}
	return 0;
}

char *string(char *buf, char *end, const char *s, struct printf_spec spec)
{
	const char *err_msg = check_pointer_msg(s);

	if (err_msg)
		return error_string(buf, end, err_msg, spec);
	return string_nocheck(buf, end, s, spec);
}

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
int format_to_buffer(char *buf, size_t size, const char *fmt, va_list args)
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
