/* The stack-protector canary. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void boot_init_stack_canary(void);
__END_C
