/* The stack-protector canary. */
#pragma once

/* The canary's slot in every CPU's per-CPU area, where the compiler's %gs-relative check reads it. */
#define FIXED_PERCPU_stack_canary 40

#ifndef __ASSEMBLY__
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void boot_init_stack_canary(void);
__END_C
#endif /* __ASSEMBLY__ */
