/* The context switch: the scheduler's entry into the architecture, and a new task's first code. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/processor.h>

struct task_struct;
struct kernel_clone_args;

__BEGIN_C
/*
 * Saves the callee-saved registers on prev's stack, switches to next's stack and tail-jumps to
 * __switch_to; returns (on next's stack) the task this CPU switched away from.
 */
struct task_struct *__switch_to_asm(struct task_struct *prev, struct task_struct *next);
/* The register-state half of the switch; entered only by the tail jump of __switch_to_asm. */
struct task_struct *__switch_to(struct task_struct *prev, struct task_struct *next);
void __switch_to_xtra(struct task_struct *prev, struct task_struct *next);

/* A new task's first code: the switch "returns" here on its first switch-in. */
void ret_from_fork_asm(void);
void ret_from_fork(struct task_struct *prev, struct pt_regs *regs, int (*fn)(void *), void *fn_arg);
__END_C

/*
 * Called by the scheduler with interrupts off. Execution continues, possibly much later, when
 * some CPU switches back to prev; last is then the task that CPU switched away from.
 */
#define switch_to(prev, next, last)                                                                   \
	do {                                                                                          \
		((last) = __switch_to_asm((prev), (next)));                                           \
	} while (0)
