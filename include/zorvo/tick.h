/* The periodic and one-shot tick. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void tick_init(void);
__END_C
