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

/* Panic state for code that asks whether a panic is under way: never, in host tests. */
extern "C" {
int panic_cpu_id = -1;
int oops_in_progress;
bool panic_on_this_cpu(void) { return false; }
bool panic_on_other_cpu(void) { return false; }
}

/* Taints and stack dumps for tests that do not link kernel/taint.cpp or lib/dump_stack.cpp. */
extern "C" __attribute__((weak)) void add_taint(unsigned int, enum lockdep_ok) {}
extern "C" __attribute__((weak)) void dump_stack(void) {}
struct pt_regs;
extern "C" __attribute__((weak)) void show_stack_regs(struct pt_regs *) {}
