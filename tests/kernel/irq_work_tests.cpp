// irq_work through the local APIC: a queued item runs from the self-interrupt on vector 0xF6, in
// hard-interrupt context, at once when interrupts are on and only once they are turned back on
// otherwise; the vector's own counter shows it was not left for the tick.
#include <zorvo/irq_work.h>
#include <zorvo/ktest.h>
#include <zorvo/preempt.h>
#include <zorvo/percpu.h>
#include <asm/hardirq.h>
#include <asm/irq_work.h>
#include <asm/irqflags.h>
#include <asm/special_insns.h>
#include <asm/tsc.h>

static volatile int work_runs;
static volatile bool work_in_hardirq;

static void count_work(struct irq_work *)
{
	work_runs = work_runs + 1;
	work_in_hardirq = in_hardirq();
}

/* Waits up to ms of TSC time for the work to have run n times. */
static bool wait_runs(int n, u64 ms)
{
	u64 t0 = rdtsc_ordered(), span = (u64)tsc_khz * ms;
	while (work_runs < n && rdtsc_ordered() - t0 < span)
		cpu_relax();
	return work_runs >= n;
}

KTEST(irq_work, self_interrupt_runs_queued_work)
{
	static struct irq_work work = IRQ_WORK_INIT(count_work);

	KASSERT(tsc_khz != 0);
	KASSERT(arch_irq_work_has_interrupt());
	work_runs = 0;
	unsigned int before = this_cpu_read(irq_stat.apic_irq_work_irqs);

	/* Interrupts on: the self-interrupt runs it well within a tick (10 ms). */
	KEXPECT(irq_work_queue(&work));
	KEXPECT(wait_runs(1, 2));
	KEXPECT(work_in_hardirq);
	KEXPECT_EQ(this_cpu_read(irq_stat.apic_irq_work_irqs), before + 1);
	irq_work_sync(&work);
	KEXPECT(!irq_work_is_busy(&work));

	/* Interrupts off: queued once, held until they are on again, then run once. */
	unsigned long flags = arch_local_irq_save();
	KEXPECT(irq_work_queue(&work));
	KEXPECT(!irq_work_queue(&work));
	u64 t0 = rdtsc_ordered();
	while (rdtsc_ordered() - t0 < (u64)tsc_khz)
		cpu_relax();
	KEXPECT_EQ(work_runs, 1);
	arch_local_irq_restore(flags);
	KEXPECT(wait_runs(2, 2));
	KEXPECT_EQ(work_runs, 2);
	KEXPECT_EQ(this_cpu_read(irq_stat.apic_irq_work_irqs), before + 2);
}
