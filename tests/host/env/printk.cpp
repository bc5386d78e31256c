// Host stand-in for the kernel log: records go to standard error.
#include <stdarg.h>
#include <stdio.h>
#include <zorvo/printk.h>

extern "C" int _printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vfprintf(stderr, fmt, ap);
	va_end(ap);
	return n;
}

/* Console log levels: current, default message, minimum, default console. */
extern "C" {
int console_printk[4] = { CONSOLE_LOGLEVEL_DEFAULT, MESSAGE_LOGLEVEL_DEFAULT, 1, CONSOLE_LOGLEVEL_DEFAULT };
}
