/* The per-CPU block of the hottest per-CPU values: current task, preemption count, CPU number. */
#pragma once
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
			unsigned long top_of_stack;
			void *hardirq_stack_ptr;
			u16 softirq_pending;
			bool hardirq_stack_inuse;
		};
		u8 pad[64];
	};
};
static_assert(sizeof(struct pcpu_hot) == 64);

__BEGIN_C
DECLARE_PER_CPU_ALIGNED(struct pcpu_hot, pcpu_hot);
__END_C
