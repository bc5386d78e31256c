/* Creating tasks. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
/* The boot task's stack (the image's initial stack, THREAD_SIZE bytes). */
extern char init_thread_union[];
void thread_stack_cache_init(void);
void fork_init(void);
void proc_caches_init(void);
__END_C
