/* Tracing. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void early_trace_init(void);
void trace_init(void);
__END_C
