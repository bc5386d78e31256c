/* Performance events. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void perf_event_init(void);
__END_C

/* Not built yet: the "perf_event_paranoid" sysctl; the level keeps its default. */
static const int perf_event_paranoid = 2;
