// The architecture side of interrupt dispatch: from an arriving device vector to its descriptor's
// flow handler, vectors that nobody owns, the platform, thermal and guest wake-up vectors, the
// per-CPU interrupt counters, moving interrupts off a dying CPU and each CPU's interrupt stack.
#include <asm/hw_irq.h>
#include <asm/apic.h>
#include <asm/apicdef.h>
#include <asm/current.h>
#include <asm/hardirq.h>
#include <asm/irq.h>
#include <asm/irq_vectors.h>
#include <trace/events/irq_vectors.h>
#include <zorvo/bug.h>
#include <zorvo/delay.h>
#include <zorvo/errno.h>
#include <zorvo/irq.h>
#include <zorvo/irqdesc.h>
#include <zorvo/jiffies.h>
#include <zorvo/mm.h>
#include <zorvo/percpu.h>
#include <zorvo/printk.h>
#include <zorvo/rcupdate.h>
#include <zorvo/seq_file.h>
#include <zorvo/smp.h>
#include <zorvo/spinlock.h>
#include <zorvo/vmalloc.h>

DEFINE_PER_CPU_ALIGNED(irq_cpustat_t, irq_stat);
DEFINE_PER_CPU(struct pt_regs *, __irq_regs);

// The memory behind each CPU's interrupt stack; it is used through a mapping with guard pages.
struct irq_stack {
	char stack[IRQ_STACK_SIZE];
} __aligned(IRQ_STACK_SIZE);
static DEFINE_PER_CPU_PAGE_ALIGNED(struct irq_stack, irq_stack_backing_store);

void (*x86_platform_ipi_callback)(void) = NULL;

static void dummy_handler(void) {}
static void (*kvm_posted_intr_wakeup_handler)(void) = dummy_handler;

// At most 10 reports of unowned vectors per 5 seconds: a stuck device must not flood the log.
static bool no_handler_ratelimit(void)
{
	static unsigned long begin;
	static unsigned int printed;
	unsigned long now = jiffies;

	if (!begin || time_after(now, begin + 5 * HZ)) {
		begin = now ? now : 1;
		printed = 0;
	}
	return printed++ < 10;
}

static void handle_irq(struct irq_desc *desc)
{
	// The entry wrapper has already switched to this CPU's interrupt stack.
	generic_handle_irq_desc(desc);
}

extern "C" void __common_interrupt(struct pt_regs *regs, u32 vector)
{
	struct pt_regs *old_regs = set_irq_regs(regs);
	struct irq_desc *desc = this_cpu_read(vector_irq[vector]);

	if (likely(vector_irq_is_desc(desc))) {
		handle_irq(desc);
	} else {
		// Re-read under the lock: the vector may be in the middle of being set up or torn down.
		lock_vector_lock();
		desc = this_cpu_read(vector_irq[vector]);
		if (vector_irq_is_desc(desc)) {
			unlock_vector_lock();
			handle_irq(desc);
		} else if (desc == VECTOR_UNUSED) {
			// Nobody owns this vector: count it with the spurious interrupts, report it, and
			// acknowledge it so the APIC can deliver the next one.
			inc_irq_stat(irq_spurious_count);
			if (no_handler_ratelimit())
				pr_emerg("No irq handler for %d.%u\n", (int)smp_processor_id(), vector);
			unlock_vector_lock();
			apic_eoi();
		} else {
			// A vector of an interrupt just freed or moved on: acknowledged quietly, once.
			this_cpu_write(vector_irq[vector], VECTOR_UNUSED);
			unlock_vector_lock();
			apic_eoi();
		}
	}

	set_irq_regs(old_regs);
}

extern "C" void ack_bad_irq(unsigned int irq)
{
	if (__printk_ratelimit(__func__))
		pr_err("unexpected IRQ trap at vector %02x\n", irq);
	// The APIC would otherwise wait for an end of interrupt that never comes.
	apic_eoi();
}

extern "C" void __sysvec_x86_platform_ipi(struct pt_regs *regs)
{
	struct pt_regs *old_regs = set_irq_regs(regs);

	apic_eoi();
	trace_x86_platform_ipi_entry(X86_PLATFORM_IPI_VECTOR);
	inc_irq_stat(x86_platform_ipis);
	if (x86_platform_ipi_callback)
		x86_platform_ipi_callback();
	trace_x86_platform_ipi_exit(X86_PLATFORM_IPI_VECTOR);
	set_irq_regs(old_regs);
}

extern "C" void __sysvec_thermal(struct pt_regs *regs)
{
	(void)regs;
	trace_thermal_apic_entry(THERMAL_APIC_VECTOR);
	inc_irq_stat(irq_thermal_count);
	// Not built yet: thermal throttling support (the thermal interrupt is never enabled), so every
	// thermal interrupt is unexpected.
	pr_err("CPU%d: Unexpected LVT thermal interrupt!\n", (int)smp_processor_id());
	trace_thermal_apic_exit(THERMAL_APIC_VECTOR);
	apic_eoi();
}

extern "C" void __sysvec_kvm_posted_intr_wakeup_ipi(struct pt_regs *regs)
{
	(void)regs;
	apic_eoi();
	inc_irq_stat(kvm_posted_intr_wakeup_ipis);
	READ_ONCE(kvm_posted_intr_wakeup_handler)();
}

extern "C" void kvm_set_posted_intr_wakeup_handler(void (*handler)(void))
{
	if (handler) {
		WRITE_ONCE(kvm_posted_intr_wakeup_handler, handler);
	} else {
		WRITE_ONCE(kvm_posted_intr_wakeup_handler, dummy_handler);
		// A handler still running on another CPU must finish before its module can go.
		synchronize_rcu();
	}
}

extern "C" int arch_show_interrupts(struct seq_file *p, int prec)
{
	// Not built yet: sequential files and /proc/interrupts; there is nothing to print into.
	(void)p;
	(void)prec;
	return 0;
}

extern "C" u64 arch_irq_stat_cpu(unsigned int cpu)
{
	const irq_cpustat_t *s = per_cpu_ptr(&irq_stat, cpu);
	u64 sum = s->__nmi_count;

	sum += s->apic_timer_irqs;
	sum += s->irq_spurious_count;
	sum += s->apic_perf_irqs;
	sum += s->apic_irq_work_irqs;
	sum += s->icr_read_retry_count;
	if (x86_platform_ipi_callback)
		sum += s->x86_platform_ipis;
	sum += s->irq_resched_count;
	sum += s->irq_call_count;
	sum += s->irq_thermal_count;
	sum += s->irq_threshold_count;
	sum += s->irq_hv_callback_count;
	sum += s->irq_hv_reenlightenment_count;
	sum += s->hyperv_stimer0_count;
	// Not built yet: machine-check handling; its exception and poll counts are always 0.
	return sum;
}

extern "C" u64 arch_irq_stat(void)
{
	return (u64)atomic_read(&apic_err_count);
}

extern "C" void fixup_irqs(void)
{
	// Not built yet: moving every interrupt off a dying CPU (irq_migrate_all_off_this_cpu); CPUs
	// do not go offline yet. What follows re-sends what is still pending here.
	mdelay(1);

	for (unsigned int vector = FIRST_EXTERNAL_VECTOR; vector < NR_VECTORS; vector++) {
		struct irq_desc *desc = this_cpu_read(vector_irq[vector]);

		if (!vector_irq_is_desc(desc))
			continue;

		u32 irr = apic_read(APIC_IRR + (vector / 32 * 0x10));
		if (irr & (1U << (vector % 32))) {
			raw_spin_lock(&desc->lock);
			struct irq_data *data = irq_desc_get_irq_data(desc);
			struct irq_chip *chip = irq_data_get_irq_chip(data);
			if (chip && chip->irq_retrigger) {
				chip->irq_retrigger(data);
				this_cpu_write(vector_irq[vector], VECTOR_RETRIGGERED);
			}
			raw_spin_unlock(&desc->lock);
		}
		if (this_cpu_read(vector_irq[vector]) != VECTOR_RETRIGGERED)
			this_cpu_write(vector_irq[vector], VECTOR_UNUSED);
	}
}

extern "C" int irq_init_percpu_irqstack(unsigned int cpu)
{
	struct page *pages[IRQ_STACK_SIZE / PAGE_SIZE];
	char *backing = per_cpu_ptr(&irq_stack_backing_store, cpu)->stack;

	if (per_cpu(pcpu_hot.hardirq_stack_ptr, cpu))
		return 0;

	// A fresh virtual mapping puts unmapped guard pages around the stack, so an overflow faults
	// instead of running into the neighbouring per-CPU data.
	for (unsigned int i = 0; i < IRQ_STACK_SIZE / PAGE_SIZE; i++) {
		phys_addr_t pa = per_cpu_ptr_to_phys(backing + i * PAGE_SIZE);

		pages[i] = pfn_to_page((unsigned long)(pa >> PAGE_SHIFT));
	}
	char *va = static_cast<char *>(vmap(pages, IRQ_STACK_SIZE / PAGE_SIZE, VM_VMAP, PAGE_KERNEL));
	if (!va)
		return -ENOMEM;

	per_cpu(pcpu_hot.hardirq_stack_ptr, cpu) = va + IRQ_STACK_SIZE - 8;
	return 0;
}
