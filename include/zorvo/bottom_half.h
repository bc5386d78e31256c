/*
 * Disabling bottom halves: softirqs do not run on this CPU until the matching enable. The
 * disable is an inline addition to the preemption counter; the enable may run softirqs that
 * became pending meanwhile.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/preempt.h>

__BEGIN_C
/* Removes cnt from the counter and runs pending softirqs when that leaves task context. */
void __local_bh_enable_ip(unsigned long ip, unsigned int cnt);
/* Removes one bottom-half disable without running anything. */
void _local_bh_enable(void);
__END_C

static __always_inline void __local_bh_disable_ip(unsigned long ip, unsigned int cnt)
{
	(void)ip;
	__preempt_count_add((int)cnt);
	barrier();
}

static inline void local_bh_disable(void) { __local_bh_disable_ip(_THIS_IP_, SOFTIRQ_DISABLE_OFFSET); }
static inline void local_bh_enable_ip(unsigned long ip) { __local_bh_enable_ip(ip, SOFTIRQ_DISABLE_OFFSET); }
static inline void local_bh_enable(void) { __local_bh_enable_ip(_THIS_IP_, SOFTIRQ_DISABLE_OFFSET); }
