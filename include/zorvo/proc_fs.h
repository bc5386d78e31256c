/* The proc file system. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void proc_root_init(void);
__END_C
