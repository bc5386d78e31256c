/* Timekeeping: the system clocks. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

#include <zorvo/ktime.h>

__BEGIN_C
void timekeeping_init(void);
/* The monotonic clock in nanoseconds. */
ktime_t ktime_get(void);
/* Non-zero while timekeeping is suspended (across a system sleep). */
extern int timekeeping_suspended;
__END_C
