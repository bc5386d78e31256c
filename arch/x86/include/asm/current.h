/* The per-CPU block of the hottest per-CPU values: current task, preemption count, CPU number. */
#pragma once

/* Offset of top_of_stack, for the entry code. */
#define PCPU_HOT_top_of_stack 16

#ifndef __ASSEMBLY__
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/percpu-defs.h>

struct task_struct;

struct pcpu_hot {
	union {
		struct {
			struct task_struct *current_task;
			int preempt_count;
			int cpu_number;
			unsigned long top_of_stack; /* the running task's stack base + THREAD_SIZE */
			void *hardirq_stack_ptr;
			u16 softirq_pending;
			bool hardirq_stack_inuse;
		};
		u8 pad[64];
	};
};
static_assert(sizeof(struct pcpu_hot) == 64);
static_assert(__builtin_offsetof(struct pcpu_hot, current_task) == 0);
static_assert(__builtin_offsetof(struct pcpu_hot, top_of_stack) == PCPU_HOT_top_of_stack);

__BEGIN_C
DECLARE_PER_CPU_ALIGNED(struct pcpu_hot, pcpu_hot);
__END_C

/* The task running on this CPU: the context switch keeps the per-CPU pointer up to date. */
static __always_inline struct task_struct *get_current(void)
{
	return this_cpu_read(pcpu_hot.current_task);
}

#define current get_current()
#endif /* __ASSEMBLY__ */
