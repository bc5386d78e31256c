/* CPU sets. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void cpuset_init(void);
__END_C
