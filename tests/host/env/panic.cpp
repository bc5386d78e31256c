// Host stand-in for the kernel's fatal stop: the message goes to standard error and the test
// program aborts (tests expect it with EXPECT_DEATH).
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <zorvo/panic.h>

extern "C" void panic(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	fputs("Kernel panic - not syncing: ", stderr);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	fputc('\n', stderr);
	abort();
}
