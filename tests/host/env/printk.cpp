// Host stand-in for the kernel log: records go to standard error and are kept for the tests.
#include <stdarg.h>
#include <stdio.h>
#include <zorvo/printk.h>
#include "printk_capture.h"

std::string zorvo_host_log;

extern "C" int _printk(const char *fmt, ...)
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

/* Console log levels: current, default message, minimum, default console. */
extern "C" {
int console_printk[4] = { CONSOLE_LOGLEVEL_DEFAULT, MESSAGE_LOGLEVEL_DEFAULT, 1, CONSOLE_LOGLEVEL_DEFAULT };
}
