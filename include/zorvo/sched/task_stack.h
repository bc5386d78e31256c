/*
 * The kernel stacks of tasks: 16 KiB each, the register frame at the top, the stack-end magic in
 * the lowest word. A stack is referenced by its task (stack_refcount) and freed when the last
 * reference goes after the task died.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/sched.h>
#include <asm/page_types.h>

/* The word at the stack's lowest address: overwritten means the stack overflowed into it. */
#define STACK_END_MAGIC 0x57AC6E9DUL

/* Freed stacks each CPU keeps for the next task it creates. */
#define NR_CACHED_STACKS 2

static inline void *task_stack_page(const struct task_struct *task)
{
	return task->stack;
}

static inline unsigned long *end_of_stack(const struct task_struct *task)
{
	return (unsigned long *)task->stack;
}

static inline bool task_stack_end_corrupted(const struct task_struct *task)
{
	return *end_of_stack(task) != STACK_END_MAGIC;
}

/* The address just above the task's stack. */
static inline unsigned long task_top_of_stack(const struct task_struct *task)
{
	return (unsigned long)task->stack + THREAD_SIZE;
}

/* True when addr lies on the task's stack (the stack-end word included). */
static inline bool object_is_on_stack(const struct task_struct *task, const void *addr)
{
	const char *stack = (const char *)task_stack_page(task);
	return (const char *)addr >= stack && (const char *)addr < stack + THREAD_SIZE;
}

__BEGIN_C
void set_task_stack_end_magic(struct task_struct *tsk);
/* A stack reference for looking at another task's stack; false when it is already gone. */
bool try_get_task_stack(struct task_struct *tsk);
void put_task_stack(struct task_struct *tsk);
void exit_task_stack_account(struct task_struct *tsk);
int alloc_thread_stack_node(struct task_struct *tsk, int node);
void free_thread_stack(struct task_struct *tsk);
int free_vm_stack_cache(unsigned int cpu);
__END_C
