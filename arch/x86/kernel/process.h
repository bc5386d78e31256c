/* The context switch's test for rare-case work, shared by the two halves of the process code. */
#pragma once
#include <zorvo/sched.h>
#include <asm/switch_to.h>
#include <asm/thread_info.h>

/*
 * One test on the common path. Not built yet: the switch-time STIBP control of the
 * speculation mitigations; it counts as off, so the branch-isolation bit alone never triggers
 * the work.
 */
static __always_inline void switch_to_extra(struct task_struct *prev, struct task_struct *next)
{
	unsigned long next_tif = READ_ONCE(task_thread_info(next)->flags);
	unsigned long prev_tif = READ_ONCE(task_thread_info(prev)->flags);

	next_tif &= ~_TF(TF_BRANCH_ISOLATE);
	prev_tif &= ~_TF(TF_BRANCH_ISOLATE);
	if (unlikely(next_tif & _TF_WORK_CTXSW_NEXT || prev_tif & _TF_WORK_CTXSW_PREV))
		__switch_to_xtra(prev, next);
}
