// Parsing the text forms of bitmaps: hexadecimal masks and range lists.
#include <zorvo/bitmap-str.h>
#include <zorvo/bitmap.h>
#include <zorvo/ctype.h>
#include <zorvo/errno.h>
#include <zorvo/hex.h>
#include <zorvo/kstrtox.h>
#include <zorvo/string.h>

static inline bool end_of_str(char c) { return c == '\0' || c == '\n'; }
static inline bool is_separator(char c) { return isspace(c) || c == ','; }
static inline bool end_of_region(char c) { return is_separator(c) || end_of_str(c); }

// One region of a range list: bits start..end, off bits used at the start of every group of
// group_len bits.
struct region {
	unsigned int start;
	unsigned int off;
	unsigned int group_len;
	unsigned int end;
	unsigned int nbits;
};

// A decimal number or N (the last bit). Returns the position after it, or NULL with *err set.
static const char *getnum(const char *str, unsigned int *num, unsigned int lastbit, int *err)
{
	unsigned long long n;
	unsigned int len;

	if (str[0] == 'N') {
		*num = lastbit;
		return str + 1;
	}
	len = _parse_integer(str, 10, &n);
	if (!len) {
		*err = -EINVAL;
		return nullptr;
	}
	if ((len & KSTRTOX_OVERFLOW) || n != (u32)n) {
		*err = -EOVERFLOW;
		return nullptr;
	}
	*num = (unsigned int)n;
	return str + len;
}

// Parses one region at str; returns where the next one may start (NULL at the end of the text,
// with *err 0) or NULL with *err set.
static const char *parse_region(const char *str, struct region *r, int *err)
{
	unsigned int lastbit = r->nbits - 1;

	*err = 0;
	if (!strncasecmp(str, "all", 3)) {
		r->start = 0;
		r->end = lastbit;
		str += 3;
		goto check_pattern;
	}

	str = getnum(str, &r->start, lastbit, err);
	if (!str)
		return nullptr;
	if (end_of_region(*str))
		goto no_end;
	if (*str != '-') {
		*err = -EINVAL;
		return nullptr;
	}
	str = getnum(str + 1, &r->end, lastbit, err);
	if (!str)
		return nullptr;

check_pattern:
	if (end_of_region(*str))
		goto no_pattern;
	if (*str != ':') {
		*err = -EINVAL;
		return nullptr;
	}
	str = getnum(str + 1, &r->off, lastbit, err);
	if (!str)
		return nullptr;
	if (*str != '/') {
		*err = -EINVAL;
		return nullptr;
	}
	str = getnum(str + 1, &r->group_len, lastbit, err);
	if (!str)
		return nullptr;
	return end_of_str(*str) ? nullptr : str;

no_end:
	r->end = r->start;
no_pattern:
	r->off = r->end + 1;
	r->group_len = r->end + 1;
	return end_of_str(*str) ? nullptr : str;
}

static int check_region(const struct region *r)
{
	if (r->start > r->end || r->group_len == 0 || r->off > r->group_len)
		return -EINVAL;
	if (r->end >= r->nbits)
		return -ERANGE;
	return 0;
}

static void set_region(const struct region *r, unsigned long *bitmap)
{
	// 64-bit steps: a group length near 2^32 must not wrap back into the range.
	for (u64 start = r->start; start <= r->end; start += r->group_len) {
		u64 left = r->end - start + 1;
		bitmap_set(bitmap, (unsigned int)start, (unsigned int)(left < r->off ? left : r->off));
	}
}

__BEGIN_C

int bitmap_parselist(const char *buf, unsigned long *maskp, int nmaskbits)
{
	struct region r;
	int err;

	r.nbits = nmaskbits;
	bitmap_zero(maskp, r.nbits);

	while (buf) {
		while (is_separator(*buf))
			buf++;
		if (end_of_str(*buf))
			return 0;
		buf = parse_region(buf, &r, &err);
		if (err)
			return err;
		err = check_region(&r);
		if (err)
			return err;
		set_region(&r, maskp);
	}
	return 0;
}

int bitmap_parse(const char *start, unsigned int buflen, unsigned long *maskp, int nmaskbits)
{
	// Positions are indices into the text, read from its end.
	long pos = strnchrnul(start, buflen, '\n') - start - 1;
	unsigned int chunks = (nmaskbits + 31) / 32, left = chunks;
	u32 *bitmap = (u32 *)maskp; // chunk i holds bits 32i..32i+31 (little-endian words)
	unsigned int unset_bit;

	for (unsigned int chunk = 0;; chunk++) {
		while (pos >= 0 && is_separator(start[pos]))
			pos--;
		if (pos < 0)
			break;
		if (!left--)
			return -EOVERFLOW;

		u32 num = 0;
		int i;
		for (i = 0; i < 32; i += 4) {
			int c = hex_to_bin(start[pos--]);
			if (c < 0)
				return -EINVAL;
			num |= (u32)c << i;
			if (pos < 0 || is_separator(start[pos]))
				break;
		}
		if (i == 32 && hex_to_bin(start[pos]) >= 0)
			return -EOVERFLOW;
		bitmap[chunk] = num;
	}

	unset_bit = (chunks - left) * 32;
	if (unset_bit < (unsigned int)nmaskbits) {
		bitmap_clear(maskp, unset_bit, nmaskbits - unset_bit);
		return 0;
	}
	if (find_next_bit(maskp, unset_bit, nmaskbits) < unset_bit)
		return -EOVERFLOW;
	return 0;
}

__END_C
