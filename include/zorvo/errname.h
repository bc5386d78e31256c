/* Symbolic names of error numbers. */
#pragma once
#include <zorvo/compiler.h>

__BEGIN_C
/* "-EINVAL" for -22, "EINVAL" for 22; NULL for a number without a name. */
const char *errname(int err);
__END_C
