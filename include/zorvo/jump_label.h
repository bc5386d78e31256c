/* Static keys: branches patched in place. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void jump_label_init(void);
__END_C
