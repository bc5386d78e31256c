/* Static calls: call sites patched in place. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void static_call_init(void);
__END_C
