// Host stand-in for re-enabling bottom halves (the spinning locks' _bh forms): nothing raises a
// softirq on the host, so enabling only takes the count back. Tests of the softirq code link
// kernel/softirq.cpp, whose definitions replace these.
#include <zorvo/bottom_half.h>

extern "C" __attribute__((weak)) void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	(void)ip;
	__preempt_count_sub((int)cnt);
}

extern "C" __attribute__((weak)) void _local_bh_enable(void)
{
	__preempt_count_sub((int)SOFTIRQ_DISABLE_OFFSET);
}
