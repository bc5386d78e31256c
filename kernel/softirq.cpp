// Softirqs: the bottom-half enable that may run them, and the subsystem's set-up entry point.
#include <zorvo/init.h>
#include <zorvo/interrupt.h>
#include <zorvo/bottom_half.h>
#include <zorvo/bug.h>

// Not built yet: softirqs and tasklets (vector handlers, tasklet lists, ksoftirqd); nothing raises
// a softirq, so there is never anything to run, and nothing to set up in softirq_init.
extern "C" void do_softirq(void)
{
}

extern "C" void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	(void)ip;
	WARN_ON_ONCE(in_hardirq());
	// Bottom halves become enabled while preemption stays off, so the softirqs run on this CPU.
	__preempt_count_sub((int)cnt - 1);
	if (unlikely(!in_interrupt() && local_softirq_pending()))
		do_softirq();
	__preempt_count_sub(1);
}

extern "C" void _local_bh_enable(void)
{
	WARN_ON_ONCE(in_hardirq());
	__preempt_count_sub((int)SOFTIRQ_DISABLE_OFFSET);
}

extern "C" void __init softirq_init(void)
{
}
