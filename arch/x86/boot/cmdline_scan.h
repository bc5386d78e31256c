/*
 * Option search over the kernel command line, shared by the real-mode setup code (which reads
 * the line through a segment register) and the decompressor (which reads it directly). `rd(i)`
 * yields byte i of the line; `avail` is how many bytes may be read at all.
 *
 * Words are separated by bytes up to 0x20; a NUL ends the line.
 */
#pragma once

static inline bool cmdline_is_sep(char c)
{
	return (unsigned char)c <= ' ';
}

/*
 * Value of the last word "option=value": copied into buffer (at most bufsize - 1 bytes, always
 * terminated when bufsize > 0). Returns the value's full length, or -1 when no word matches.
 */
template <typename Reader>
static inline int cmdline_scan_value(Reader rd, unsigned long avail, const char *option,
				     char *buffer, int bufsize)
{
	enum { st_wordstart, st_wordcmp, st_wordskip, st_bufcpy } state = st_wordstart;
	const char *opptr = option;
	char *bufptr = buffer;
	int len = -1;

	for (unsigned long i = 0; i < avail; i++) {
		char c = rd(i);
		if (!c)
			break;

		switch (state) {
		case st_wordstart:
			if (cmdline_is_sep(c))
				break;
			state = st_wordcmp;
			opptr = option;
			/* fall through */
		case st_wordcmp:
			if (!*opptr) {
				if (c == '=') {
					/* A later match starts the copy afresh. */
					len = 0;
					bufptr = buffer;
					state = st_bufcpy;
				} else {
					state = cmdline_is_sep(c) ? st_wordstart : st_wordskip;
				}
			} else if (c == *opptr) {
				opptr++;
			} else {
				state = cmdline_is_sep(c) ? st_wordstart : st_wordskip;
			}
			break;
		case st_wordskip:
			if (cmdline_is_sep(c))
				state = st_wordstart;
			break;
		case st_bufcpy:
			if (cmdline_is_sep(c)) {
				state = st_wordstart;
			} else {
				if (len < bufsize - 1)
					*bufptr++ = c;
				len++;
			}
			break;
		}
	}

	if (bufsize > 0)
		*bufptr = '\0';
	return len;
}

/* 1-based position of the first word equal to option, or 0. */
template <typename Reader>
static inline int cmdline_scan_bool(Reader rd, unsigned long avail, const char *option)
{
	enum { st_wordstart, st_wordcmp, st_wordskip } state = st_wordstart;
	const char *opptr = option;
	unsigned long wstart = 0;
	unsigned long i;

	for (i = 0; i < avail; i++) {
		char c = rd(i);
		if (!c)
			break;

		switch (state) {
		case st_wordstart:
			if (cmdline_is_sep(c))
				break;
			state = st_wordcmp;
			wstart = i;
			opptr = option;
			/* fall through */
		case st_wordcmp:
			if (!*opptr) {
				if (cmdline_is_sep(c))
					return (int)wstart + 1;
				state = st_wordskip;
			} else if (c == *opptr) {
				opptr++;
			} else {
				state = cmdline_is_sep(c) ? st_wordstart : st_wordskip;
			}
			break;
		case st_wordskip:
			if (cmdline_is_sep(c))
				state = st_wordstart;
			break;
		}
	}

	/* The line ended right after a matching word. */
	if (state == st_wordcmp && !*opptr)
		return (int)wstart + 1;
	return 0;
}
