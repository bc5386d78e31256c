/* Per-CPU interrupt statistics of the architecture: one counter per kind of system interrupt. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/percpu-defs.h>

typedef struct {
	u8 kvm_cpu_l1tf_flush_l1d;          /* set on every interrupt entry */
	unsigned int __nmi_count;
	unsigned int apic_timer_irqs;
	unsigned int irq_spurious_count;
	unsigned int icr_read_retry_count;
	unsigned int kvm_posted_intr_ipis;
	unsigned int kvm_posted_intr_wakeup_ipis;
	unsigned int kvm_posted_intr_nested_ipis;
	unsigned int x86_platform_ipis;
	unsigned int apic_perf_irqs;
	unsigned int apic_irq_work_irqs;
	unsigned int irq_resched_count;
	unsigned int irq_call_count;
	unsigned int irq_tlb_count;
	unsigned int irq_thermal_count;
	unsigned int irq_threshold_count;
	unsigned int irq_deferred_error_count;
	unsigned int irq_hv_callback_count;
	unsigned int irq_hv_reenlightenment_count;
	unsigned int hyperv_stimer0_count;
} __aligned(64) irq_cpustat_t;

__BEGIN_C
DECLARE_PER_CPU_ALIGNED(irq_cpustat_t, irq_stat);
u64 arch_irq_stat_cpu(unsigned int cpu);
u64 arch_irq_stat(void);
__END_C

/* Counters are per CPU and bumped without atomics: only their own CPU writes them. */
#define inc_irq_stat(member) this_cpu_inc(irq_stat.member)

static __always_inline void kvm_set_cpu_l1tf_flush_l1d(void)
{
	this_cpu_write(irq_stat.kvm_cpu_l1tf_flush_l1d, 1);
}
