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
