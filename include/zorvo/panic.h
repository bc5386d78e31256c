/* The fatal stop of the kernel. */
#pragma once
#include <zorvo/compiler.h>

__BEGIN_C
__noreturn void panic(const char *fmt, ...) __printf(1, 2) __cold;
__END_C
