/* Sysctl settings seen from start-up. */
#pragma once
#include <zorvo/compiler.h>

__BEGIN_C
bool sysctl_is_alias(const char *param);
__END_C

/* Not built yet: sysctl settings given on the command line ("sysctl.*="); they are not applied. */
static inline void do_sysctl_args(void) {}
