/* Sysctl settings seen from start-up. */
#pragma once
#include <zorvo/compiler.h>

__BEGIN_C
bool sysctl_is_alias(const char *param);
__END_C
