// Host stand-in for BUG and WARN sites: a warning is logged to standard error and counted, a BUG
// aborts the test program.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <zorvo/bug.h>

extern "C" {
unsigned int zorvo_host_warn_count;

void zorvo_host_warn(const char *file, int line, unsigned int flags)
{
	zorvo_host_warn_count++;
	fprintf(stderr, "WARNING: at %s:%d (flags %#x)\n", file, line, flags);
}

void zorvo_host_warn_printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
}

void zorvo_host_bug(const char *file, int line)
{
	fprintf(stderr, "BUG at %s:%d\n", file, line);
	abort();
}
}
