/* Creating tasks. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void thread_stack_cache_init(void);
void fork_init(void);
void proc_caches_init(void);
__END_C
