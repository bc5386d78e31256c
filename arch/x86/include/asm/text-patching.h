/* Patching kernel text at run time. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void poking_init(void);
__END_C
