/* Clock sources: counters read as time, and the conversion of their cycles to nanoseconds. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
/* The pair (mult, shift) with to = (from_cycles * mult) >> shift, accurate over maxsec seconds. */
void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec);
__END_C
