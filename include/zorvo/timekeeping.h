/* Timekeeping: the system clocks. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void timekeeping_init(void);
__END_C
