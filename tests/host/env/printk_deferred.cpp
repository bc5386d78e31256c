// Host stand-in for the deferred kernel log: printed at once, as there is no console lock to avoid.
// A file of its own, so that tests with their own deferred printing do not pull it in.
#include <stdarg.h>
#include <stdio.h>
#include <zorvo/printk.h>
#include "printk_capture.h"

extern "C" int _printk_deferred(const char *fmt, ...)
{
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	fputs(buf, stderr);
	zorvo_host_log += buf;
	return n;
}
