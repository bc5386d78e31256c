/* Control groups. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void cgroup_init_early(void);
void cgroup_init(void);
__END_C
