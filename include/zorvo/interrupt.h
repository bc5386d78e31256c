/* Softirqs and tasklets. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void softirq_init(void);
__END_C
