/* Creating tasks. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/percpu-defs.h>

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

/* Process creation: copy_process and its front ends, and the counters creation keeps. */
struct task_struct;
struct pid;
struct kernel_clone_args;
struct kmem_cache;

/* Thread-group leaders created minus released, per CPU: only the sum means anything. */
DECLARE_PER_CPU(unsigned long, process_count);

__BEGIN_C
/* The most tasks with a process ID at once ("threads-max"), within [MIN_THREADS, MAX_THREADS]. */
extern int thread_limit;
/* Live tasks with a process ID: written under tasklist_lock, read without it for the limit. */
extern int thread_count;
/* Tasks created since boot, idle tasks included. */
extern unsigned long fork_total;
#define MIN_THREADS 600
#define MAX_THREADS 0x3fffffff

/* The "task_struct" cache, made by fork_init. */
extern struct kmem_cache *task_struct_cachep;
struct task_struct *copy_process(struct pid *pid, int trace, int node, struct kernel_clone_args *args);
pid_t kernel_clone(struct kernel_clone_args *args);
pid_t kernel_thread(int (*fn)(void *), void *arg, const char *name, unsigned long flags);
pid_t user_mode_thread(int (*fn)(void *), void *arg, unsigned long flags);
struct task_struct *create_io_thread(int (*fn)(void *), void *arg, int node);
struct task_struct *fork_idle(int cpu);

/* The exit path. */
__noreturn void do_exit(long code);
void release_task(struct task_struct *p);
__END_C
