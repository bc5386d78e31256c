/* A small formatted print for the setup code: %c %s %d %u %x %X with flags '-', '0' and width. */
#include "boot.h"

extern "C" {

static char *put_num(char *str, unsigned long num, int base, int width, bool zero, bool left,
		     bool neg, bool upper)
{
	const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
	char tmp[24];
	int i = 0;

	do {
		tmp[i++] = digits[num % base];
		num /= base;
	} while (num);
	if (neg)
		tmp[i++] = '-';

	width -= i;
	if (!left && !zero)
		while (width-- > 0)
			*str++ = ' ';
	if (!left && zero)
		while (width-- > 0)
			*str++ = '0';
	while (i > 0)
		*str++ = tmp[--i];
	while (width-- > 0)
		*str++ = ' ';
	return str;
}

int vsprintf(char *buf, const char *fmt, __builtin_va_list args)
{
	char *str = buf;

	for (; *fmt; fmt++) {
		if (*fmt != '%') {
			*str++ = *fmt;
			continue;
		}

		bool left = false, zero = false;
		for (;; fmt++) {
			if (fmt[1] == '-')
				left = true;
			else if (fmt[1] == '0')
				zero = true;
			else
				break;
		}
		fmt++;
		int width = 0;
		while (*fmt >= '0' && *fmt <= '9')
			width = width * 10 + (*fmt++ - '0');

		switch (*fmt) {
		case 'c': {
			while (!left && --width > 0)
				*str++ = ' ';
			*str++ = (char)__builtin_va_arg(args, int);
			while (--width > 0)
				*str++ = ' ';
			break;
		}
		case 's': {
			const char *s = __builtin_va_arg(args, const char *);
			int len = (int)strlen(s);
			if (!left)
				while (len < width--)
					*str++ = ' ';
			for (int i = 0; i < len; i++)
				*str++ = s[i];
			while (len < width--)
				*str++ = ' ';
			break;
		}
		case 'd':
		case 'i': {
			int v = __builtin_va_arg(args, int);
			bool neg = v < 0;
			str = put_num(str, neg ? -(unsigned long)v : (unsigned long)v, 10, width, zero,
				      left, neg, false);
			break;
		}
		case 'u':
			str = put_num(str, __builtin_va_arg(args, unsigned int), 10, width, zero, left,
				      false, false);
			break;
		case 'x':
		case 'X':
			str = put_num(str, __builtin_va_arg(args, unsigned int), 16, width, zero, left,
				      false, *fmt == 'X');
			break;
		case '%':
			*str++ = '%';
			break;
		default:
			*str++ = '%';
			if (*fmt)
				*str++ = *fmt;
			else
				fmt--;
			break;
		}
	}
	*str = '\0';
	return str - buf;
}

int sprintf(char *buf, const char *fmt, ...)
{
	__builtin_va_list args;
	int i;

	__builtin_va_start(args, fmt);
	i = vsprintf(buf, fmt, args);
	__builtin_va_end(args);
	return i;
}

int printf(const char *fmt, ...)
{
	char printf_buf[256];
	__builtin_va_list args;
	int printed;

	__builtin_va_start(args, fmt);
	printed = vsprintf(printf_buf, fmt, args);
	__builtin_va_end(args);

	puts(printf_buf);
	return printed;
}

}
