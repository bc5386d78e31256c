// String-to-integer conversion: the strict kstrto family and the lenient simple_strto family,
// sharing one digit parser.
#include <limits.h>
#include <zorvo/ctype.h>
#include <zorvo/errno.h>
#include <zorvo/kstrtox.h>

// The narrow forms: parse at full width, then check the range; *res is written only on success.
template <typename T> static int kstrto_unsigned(const char *s, unsigned int base, T *res, T max)
{
	unsigned long long tmp;
	int rv = kstrtoull(s, base, &tmp);

	if (rv < 0)
		return rv;
	if (tmp > max)
		return -ERANGE;
	*res = (T)tmp;
	return 0;
}

template <typename T> static int kstrto_signed(const char *s, unsigned int base, T *res, T min, T max)
{
	long long tmp;
	int rv = kstrtoll(s, base, &tmp);

	if (rv < 0)
		return rv;
	if (tmp < min || tmp > max)
		return -ERANGE;
	*res = (T)tmp;
	return 0;
}

__BEGIN_C

const char *_parse_integer_fixup_radix(const char *s, unsigned int *base)
{
	if (*base == 0) {
		if (s[0] == '0') {
			if (_tolower(s[1]) == 'x' && isxdigit(s[2]))
				*base = 16;
			else
				*base = 8;
		} else {
			*base = 10;
		}
	}
	if (*base == 16 && s[0] == '0' && _tolower(s[1]) == 'x')
		s += 2;
	return s;
}

unsigned int _parse_integer_limit(const char *s, unsigned int base, unsigned long long *p,
                                  size_t max_chars)
{
	unsigned long long res = 0;
	unsigned int rv = 0;

	while (max_chars--) {
		unsigned int c = (unsigned char)*s;
		unsigned int lc = (unsigned char)_tolower(c);
		unsigned int val;

		if ('0' <= c && c <= '9')
			val = c - '0';
		else if ('a' <= lc && lc <= 'f')
			val = lc - 'a' + 10;
		else
			break;
		if (val >= base)
			break;
		// Only a value with one of its top four bits set can overflow in this step.
		if (unlikely(res & (~0ull << 60))) {
			if (res > (ULLONG_MAX - val) / base)
				rv |= KSTRTOX_OVERFLOW;
		}
		res = res * base + val;
		rv++;
		s++;
	}
	*p = res;
	return rv;
}

unsigned int _parse_integer(const char *s, unsigned int base, unsigned long long *p)
{
	return _parse_integer_limit(s, base, p, INT_MAX);
}

static int _kstrtoull(const char *s, unsigned int base, unsigned long long *res)
{
	unsigned long long _res;
	unsigned int rv;

	s = _parse_integer_fixup_radix(s, &base);
	rv = _parse_integer(s, base, &_res);
	if (rv & KSTRTOX_OVERFLOW)
		return -ERANGE;
	if (rv == 0)
		return -EINVAL;
	s += rv;
	if (*s == '\n')
		s++;
	if (*s)
		return -EINVAL;
	*res = _res;
	return 0;
}

int kstrtoull(const char *s, unsigned int base, unsigned long long *res)
{
	if (s[0] == '+')
		s++;
	return _kstrtoull(s, base, res);
}

int kstrtoll(const char *s, unsigned int base, long long *res)
{
	unsigned long long tmp;
	int rv;

	if (s[0] == '-') {
		rv = _kstrtoull(s + 1, base, &tmp);
		if (rv < 0)
			return rv;
		// -2^63 is the one magnitude above 2^63 - 1 that still fits.
		if ((long long)(0ull - tmp) > 0)
			return -ERANGE;
		*res = (long long)(0ull - tmp);
	} else {
		rv = kstrtoull(s, base, &tmp);
		if (rv < 0)
			return rv;
		if ((long long)tmp < 0)
			return -ERANGE;
		*res = (long long)tmp;
	}
	return 0;
}

int _kstrtoul(const char *s, unsigned int base, unsigned long *res)
{
	unsigned long long tmp;
	int rv = kstrtoull(s, base, &tmp);

	if (rv < 0)
		return rv;
	*res = tmp;
	return 0;
}

int _kstrtol(const char *s, unsigned int base, long *res)
{
	long long tmp;
	int rv = kstrtoll(s, base, &tmp);

	if (rv < 0)
		return rv;
	*res = tmp;
	return 0;
}

int kstrtouint(const char *s, unsigned int base, unsigned int *res)
{
	return kstrto_unsigned<unsigned int>(s, base, res, UINT_MAX);
}
int kstrtoint(const char *s, unsigned int base, int *res)
{
	return kstrto_signed<int>(s, base, res, INT_MIN, INT_MAX);
}
int kstrtou16(const char *s, unsigned int base, u16 *res)
{
	return kstrto_unsigned<u16>(s, base, res, U16_MAX);
}
int kstrtos16(const char *s, unsigned int base, s16 *res)
{
	return kstrto_signed<s16>(s, base, res, S16_MIN, S16_MAX);
}
int kstrtou8(const char *s, unsigned int base, u8 *res)
{
	return kstrto_unsigned<u8>(s, base, res, U8_MAX);
}
int kstrtos8(const char *s, unsigned int base, s8 *res)
{
	return kstrto_signed<s8>(s, base, res, S8_MIN, S8_MAX);
}

int kstrtobool(const char *s, bool *res)
{
	if (!s)
		return -EINVAL;

	switch (s[0]) {
	case 'y':
	case 'Y':
	case 't':
	case 'T':
	case '1':
		*res = true;
		return 0;
	case 'n':
	case 'N':
	case 'f':
	case 'F':
	case '0':
		*res = false;
		return 0;
	case 'o':
	case 'O':
		switch (s[1]) {
		case 'n':
		case 'N':
			*res = true;
			return 0;
		case 'f':
		case 'F':
			*res = false;
			return 0;
		}
		break;
	}
	return -EINVAL;
}

// Lenient forms: no error report, overflow wraps; *endp is left after the last digit used.
static unsigned long long simple_strntoull(const char *startp, char **endp, unsigned int base,
                                           size_t max_chars)
{
	const char *cp = _parse_integer_fixup_radix(startp, &base);
	size_t prefix_chars = cp - startp;
	unsigned long long result;

	if (prefix_chars < max_chars) {
		unsigned int rv = _parse_integer_limit(cp, base, &result, max_chars - prefix_chars);
		cp += rv & ~KSTRTOX_OVERFLOW;
	} else {
		// The field is too short to hold anything after the prefix.
		cp = startp + max_chars;
		result = 0;
	}
	if (endp)
		*endp = (char *)cp;
	return result;
}

static long long simple_strntoll(const char *cp, char **endp, unsigned int base, size_t max_chars)
{
	if (*cp == '-' && max_chars > 0)
		return (long long)(0ull - simple_strntoull(cp + 1, endp, base, max_chars - 1));
	return (long long)simple_strntoull(cp, endp, base, max_chars);
}

unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base)
{
	return simple_strntoull(cp, endp, base, INT_MAX);
}

unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base)
{
	return simple_strtoull(cp, endp, base);
}

long long simple_strtoll(const char *cp, char **endp, unsigned int base)
{
	return simple_strntoll(cp, endp, base, INT_MAX);
}

long simple_strtol(const char *cp, char **endp, unsigned int base)
{
	if (*cp == '-')
		return (long)(0ul - simple_strtoul(cp + 1, endp, base));
	return (long)simple_strtoul(cp, endp, base);
}

__END_C
