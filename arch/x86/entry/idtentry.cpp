// The C halves of the interrupt entries: external vectors, unused vectors and system vectors.
// Each wrapper brackets its body with the common entry and exit work and a hard-interrupt level;
// the bodies belong to the vector's owner (dispatch, local APIC, platform, SMP).
#include <zorvo/compiler.h>
#include <zorvo/hardirq.h>
#include <zorvo/preempt.h>
#include <zorvo/sched.h>
#include <asm/apic.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/idtentry.h>
#include <asm/irq_stack.h>
#include <asm/irq_work.h>

struct irq_body_call {
	struct pt_regs *regs;
	u32 vector;
	void (*irq_body)(struct pt_regs *, u32);
	void (*sysvec_body)(struct pt_regs *);
};

/* What runs on the interrupt stack: the body inside the hard-interrupt bracket. */
static void run_irq_body(void *arg)
{
	struct irq_body_call *call = (struct irq_body_call *)arg;

	irq_enter_rcu();
	if (call->irq_body)
		call->irq_body(call->regs, call->vector);
	else
		call->sysvec_body(call->regs);
	irq_exit_rcu();
}

extern "C" void idtentry_irq_body(struct pt_regs *regs, u32 vector, void (*body)(struct pt_regs *, u32))
{
	struct irq_body_call call = { regs, vector, body, nullptr };

	kvm_set_cpu_l1tf_flush_l1d();
	call_on_irqstack_cond(regs, run_irq_body, &call);
}

extern "C" void idtentry_sysvec_body(struct pt_regs *regs, void (*body)(struct pt_regs *))
{
	struct irq_body_call call = { regs, 0, nullptr, body };

	kvm_set_cpu_l1tf_flush_l1d();
	call_on_irqstack_cond(regs, run_irq_body, &call);
}

/* The simple wrappers: a hard-interrupt level and the APIC's acknowledgement, nothing else. */
extern "C" void idtentry_sysvec_simple_enter(void)
{
	kvm_set_cpu_l1tf_flush_l1d();
	__irq_enter_raw();
	apic_eoi();
}

extern "C" void idtentry_sysvec_simple_exit(void)
{
	__irq_exit_raw();
}

DEFINE_IDTENTRY_IRQ(common_interrupt)
DEFINE_IDTENTRY_IRQ(spurious_interrupt)

DEFINE_IDTENTRY_SYSVEC(sysvec_error_interrupt)
DEFINE_IDTENTRY_SYSVEC(sysvec_spurious_apic_interrupt)
DEFINE_IDTENTRY_SYSVEC(sysvec_apic_timer_interrupt)
DEFINE_IDTENTRY_SYSVEC(sysvec_x86_platform_ipi)
DEFINE_IDTENTRY_SYSVEC(sysvec_reboot)
DEFINE_IDTENTRY_SYSVEC(sysvec_call_function)
DEFINE_IDTENTRY_SYSVEC(sysvec_call_function_single)
DEFINE_IDTENTRY_SYSVEC(sysvec_threshold)
DEFINE_IDTENTRY_SYSVEC(sysvec_deferred_error)
DEFINE_IDTENTRY_SYSVEC(sysvec_thermal)
DEFINE_IDTENTRY_SYSVEC(sysvec_irq_work)
DEFINE_IDTENTRY_SYSVEC(sysvec_kvm_posted_intr_wakeup_ipi)

/* Guest posted-interrupt notifications: the hypervisor module handles them; here they only count. */
DEFINE_IDTENTRY_SYSVEC_SIMPLE(sysvec_kvm_posted_intr_ipi)
{
	(void)regs;
	inc_irq_stat(kvm_posted_intr_ipis);
}

DEFINE_IDTENTRY_SYSVEC_SIMPLE(sysvec_kvm_posted_intr_nested_ipi)
{
	(void)regs;
	inc_irq_stat(kvm_posted_intr_nested_ipis);
}

/*
 * The reschedule IPI only folds the reschedule request into the preemption counter; the
 * preemption itself happens on the way out (irqentry_exit).
 */
DEFINE_IDTENTRY_SYSVEC_SIMPLE(sysvec_reschedule_ipi)
{
	(void)regs;
	// Not built yet: the reschedule_entry and reschedule_exit trace events.
	inc_irq_stat(irq_resched_count);
	if (test_tsk_need_resched(current))
		set_preempt_need_resched();
}
