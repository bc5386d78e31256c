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

#include <zorvo/sched.h>

/* A reference to the task record (dropped by put_task_struct, which frees it at zero). */
static inline struct task_struct *get_task_struct(struct task_struct *t)
{
	refcount_inc(&t->usage);
	return t;
}
