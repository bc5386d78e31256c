/* CPU isolation: the housekeeping CPUs. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void housekeeping_init(void);
__END_C
