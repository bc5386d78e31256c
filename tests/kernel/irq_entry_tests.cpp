// The interrupt entry: the finished gate table, the interrupt stacks of the TSS, the NMI gate, the
// switch to the interrupt stack, the NMI-like counting and preemption on interrupt exit.
#include <zorvo/entry-common.h>
#include <zorvo/err.h>
#include <zorvo/errno.h>
#include <zorvo/kthread.h>
#include <zorvo/ktest.h>
#include <zorvo/preempt.h>
#include <zorvo/panic.h>
#include <zorvo/sched.h>
#include <zorvo/uaccess.h>
#include <asm/apic.h>
#include <asm/cpu_entry_area.h>
#include <asm/desc.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/idtentry.h>
#include <asm/irq_stack.h>
#include <asm/irq_vectors.h>
#include <asm/processor.h>
#include <asm/segment.h>

namespace {

struct gate_case {
	unsigned int vector;
	const void *stub;
	unsigned int ist;
	unsigned int dpl;
};

bool is_system_vector(unsigned int v)
{
	return (system_vectors[v / 64] >> (v % 64)) & 1;
}

} // namespace

KTEST(irq_entry, every_vector_has_its_gate_in_the_read_only_table)
{
	struct desc_ptr idt;
	store_idt(&idt);
	KEXPECT_EQ(idt.address, CPU_ENTRY_AREA_RO_IDT);
	KEXPECT_EQ(idt.size, 0xfff);

	const gate_case cases[] = {
		{ X86_TRAP_NMI, (const void *)asm_exc_nmi, IST_INDEX_NMI, 0 },
		{ X86_TRAP_DF, (const void *)asm_exc_double_fault, IST_INDEX_DF, 0 },
		{ X86_TRAP_DB, (const void *)asm_exc_debug, IST_INDEX_DB, 0 },
		{ X86_TRAP_MC, (const void *)asm_exc_machine_check, IST_INDEX_MCE, 0 },
		{ X86_TRAP_BP, (const void *)asm_exc_int3, 0, 3 },
		{ X86_TRAP_OF, (const void *)asm_exc_overflow, 0, 3 },
		{ X86_TRAP_GP, (const void *)asm_exc_general_protection, 0, 0 },
		{ LOCAL_TIMER_VECTOR, (const void *)asm_sysvec_apic_timer_interrupt, 0, 0 },
		{ RESCHEDULE_VECTOR, (const void *)asm_sysvec_reschedule_ipi, 0, 0 },
		{ IRQ_WORK_VECTOR, (const void *)asm_sysvec_irq_work, 0, 0 },
		{ SPURIOUS_APIC_VECTOR, (const void *)asm_sysvec_spurious_apic_interrupt, 0, 0 },
		{ ERROR_APIC_VECTOR, (const void *)asm_sysvec_error_interrupt, 0, 0 },
		/* External vectors, claimed or not, the first and the last. */
		{ FIRST_EXTERNAL_VECTOR, irq_entries_start, 0, 0 },
		{ ISA_IRQ_VECTOR(0), irq_entries_start + 8 * (ISA_IRQ_VECTOR(0) - FIRST_EXTERNAL_VECTOR), 0, 0 },
		{ 0x90, irq_entries_start + 8 * (0x90 - FIRST_EXTERNAL_VECTOR), 0, 0 },
		{ FIRST_SYSTEM_VECTOR - 1, irq_entries_start + 8 * (FIRST_SYSTEM_VECTOR - 1 - FIRST_EXTERNAL_VECTOR), 0, 0 },
		/* Unused system vectors lead to the spurious path. */
		{ FIRST_SYSTEM_VECTOR, spurious_entries_start, 0, 0 },
		{ 0xf3, spurious_entries_start + 8 * (0xf3 - FIRST_SYSTEM_VECTOR), 0, 0 },
		{ 0xf5, spurious_entries_start + 8 * (0xf5 - FIRST_SYSTEM_VECTOR), 0, 0 },
	};
	const gate_desc *table = (const gate_desc *)idt.address;
	for (const gate_case &c : cases) {
		const gate_desc *g = &table[c.vector];
		if (gate_offset(g) != (unsigned long)c.stub || (g->bits & 7) != c.ist ||
		    ((g->bits >> 13) & 3) != c.dpl || !(g->bits & GATE_BITS_P) || g->segment != __KERNEL_CS)
			ktest_fail(ktest_tc, __FILE__, __LINE__, "vector %#x: gate %#lx bits %#x", c.vector,
			           gate_offset(g), g->bits);
	}

	/* Each stub pushes its own vector; the handlers rely on it. */
	for (unsigned int v = FIRST_EXTERNAL_VECTOR; v < NR_VECTORS; v++) {
		const unsigned char *stub = v < FIRST_SYSTEM_VECTOR
		                                    ? (const unsigned char *)irq_entries_start + 8 * (v - FIRST_EXTERNAL_VECTOR)
		                                    : (const unsigned char *)spurious_entries_start + 8 * (v - FIRST_SYSTEM_VECTOR);
		if (stub[0] != 0x6a || stub[1] != (unsigned char)v)
			ktest_fail(ktest_tc, __FILE__, __LINE__, "stub of vector %#x pushes %#x", v, stub[1]);
	}

	/* Only the system table marks vectors as reserved from device allocation. */
	KEXPECT(is_system_vector(LOCAL_TIMER_VECTOR));
	KEXPECT(is_system_vector(SPURIOUS_APIC_VECTOR));
	KEXPECT(!is_system_vector(0x90));
	KEXPECT(!is_system_vector(0xf3));
}

KTEST(irq_entry, tss_alias_carries_the_exception_stacks)
{
	struct cpu_entry_area *cea = get_cpu_entry_area(0);
	const struct tss_struct *alias = (const struct tss_struct *)cea->tss;

	/* The task register's descriptor names the alias, which shows the live TSS. */
	unsigned long base = ((gdt_page[GDT_ENTRY_TSS] >> 16) & 0xffffff) |
	                     (((gdt_page[GDT_ENTRY_TSS] >> 56) & 0xff) << 24) | (gdt_page[GDT_ENTRY_TSS + 1] << 32);
	KEXPECT_EQ(base, (unsigned long)alias);
	KEXPECT_EQ(alias->x86_tss.ist[IST_INDEX_DF - 1], (u64)(cea->estacks.DF_stack + ESTACK_SIZE));
	KEXPECT_EQ(alias->x86_tss.ist[IST_INDEX_NMI - 1], (u64)(cea->estacks.NMI_stack + ESTACK_SIZE));
	KEXPECT_EQ(alias->x86_tss.ist[IST_INDEX_DB - 1], (u64)(cea->estacks.DB_stack + ESTACK_SIZE));
	KEXPECT_EQ(alias->x86_tss.ist[IST_INDEX_MCE - 1], (u64)(cea->estacks.MCE_stack + ESTACK_SIZE));
	KEXPECT_EQ(alias->x86_tss.sp0, (u64)(cea->entry_stack_page.stack.stack + PAGE_SIZE));

	/* The stacks are mapped, their guard pages and the alias's write access are not. */
	unsigned long word;
	const char *mapped[] = { cea->estacks.DF_stack, cea->estacks.NMI_stack + ESTACK_SIZE - 8,
		                 cea->estacks.MCE_stack, cea->entry_stack_page.stack.stack };
	for (const char *p : mapped)
		KEXPECT_EQ(copy_from_kernel_nofault(&word, p, sizeof(word)), 0);
	const char *guards[] = { cea->estacks.DF_stack_guard, cea->estacks.NMI_stack_guard + PAGE_SIZE - 8,
		                 cea->estacks.DB_stack_guard, cea->estacks.MCE_stack_guard };
	for (const char *p : guards)
		KEXPECT_EQ(copy_from_kernel_nofault(&word, p, sizeof(word)), (long)-EFAULT);
}

// A software INT 2 takes the NMI gate, so it switches to the NMI stack as a real NMI does.
KTEST(irq_entry, nmi_gate_runs_on_the_nmi_stack)
{
	struct exception_stacks *backing = this_cpu_ptr(&exception_stacks);
	unsigned long *top = (unsigned long *)(backing->NMI_stack + ESTACK_SIZE);
	unsigned int before = this_cpu_read(irq_stat.__nmi_count);
	int count = preempt_count();

	/* The processor pushes ss, rsp, rflags, cs and rip at the stack's top. */
	for (int i = 1; i <= 5; i++)
		top[-i] = 0x5a5a5a5a5a5a5a5aUL;
	unsigned long sp;
	asm volatile("movq %%rsp, %0\n\tint $2" : "=r"(sp)::"memory");

	KEXPECT_EQ(this_cpu_read(irq_stat.__nmi_count), before + 1);
	/* The interrupted stack pointer and code selector are this function's. */
	KEXPECT(top[-2] <= sp && top[-2] > sp - 64);
	KEXPECT_EQ(top[-4], (unsigned long)__KERNEL_CS);
	KEXPECT(top[-5] != 0x5a5a5a5a5a5a5a5aUL);
	KEXPECT_EQ(preempt_count(), count);
	KEXPECT(!in_nmi());
}

// A vector nobody owns, device or system, is counted with the spurious interrupts and logged.
KTEST(irq_entry, stray_vectors_are_counted_not_fatal)
{
	unsigned int before = this_cpu_read(irq_stat.irq_spurious_count);
	int count = preempt_count();

	asm volatile("int $0xf3" ::: "memory"); /* an unused system vector */
	/* An external vector with no interrupt behind it on this CPU. */
	struct irq_desc **table = this_cpu_ptr(&vector_irq)[0];
	if (!table[0x90])
		asm volatile("int $0x90" ::: "memory");
	else if (!table[0xa0])
		asm volatile("int $0xa0" ::: "memory");
	else {
		KASSERT(!table[0xb0]);
		asm volatile("int $0xb0" ::: "memory");
	}

	KEXPECT_EQ(this_cpu_read(irq_stat.irq_spurious_count), before + 2);
	KEXPECT_EQ(preempt_count(), count);
	KEXPECT(!this_cpu_read(pcpu_hot.hardirq_stack_inuse));
}

// A real NMI, sent by the local APIC to this CPU, lands on the NMI stack too.
KTEST(irq_entry, nmi_from_the_apic_runs_on_the_nmi_stack)
{
	struct exception_stacks *backing = this_cpu_ptr(&exception_stacks);
	unsigned long *top = (unsigned long *)(backing->NMI_stack + ESTACK_SIZE);
	unsigned int before = this_cpu_read(irq_stat.__nmi_count);

	for (int i = 1; i <= 5; i++)
		top[-i] = 0x5a5a5a5a5a5a5a5aUL;
	__apic_send_IPI_self(NMI_VECTOR);
	for (long i = 0; i < 100000000 && this_cpu_read(irq_stat.__nmi_count) == before; i++)
		cpu_relax();

	KEXPECT_EQ(this_cpu_read(irq_stat.__nmi_count), before + 1);
	KEXPECT_EQ(top[-4], (unsigned long)__KERNEL_CS);
	KEXPECT(top[-2] != 0x5a5a5a5a5a5a5a5aUL && top[-5] != 0x5a5a5a5a5a5a5a5aUL);
	KEXPECT(!in_nmi());
}

KTEST(irq_entry, nmi_like_entry_counts_nmi_and_hardirq_levels)
{
	struct pt_regs regs = {};
	int count = preempt_count();

	regs.cs = __KERNEL_CS;
	irqentry_state_t outer = irqentry_nmi_enter(&regs);
	KEXPECT(in_nmi() && in_hardirq() && !in_task());
	irqentry_state_t inner = irqentry_nmi_enter(&regs);
	KEXPECT_EQ(nmi_count(), 2 * NMI_OFFSET);
	irqentry_nmi_exit(&regs, inner);
	irqentry_nmi_exit(&regs, outer);
	KEXPECT_EQ(preempt_count(), count);
	KEXPECT(in_task());
}

namespace {

struct stack_probe {
	unsigned long sp;
	unsigned long saved;
	bool inuse;
	unsigned long nested_sp;
	bool returned;
};

noinline void probe_nested(void *arg)
{
	((struct stack_probe *)arg)->nested_sp = (unsigned long)__builtin_frame_address(0);
}

noinline void probe_stack(void *arg)
{
	struct stack_probe *p = (struct stack_probe *)arg;
	struct pt_regs kregs = {};

	p->sp = (unsigned long)__builtin_frame_address(0);
	p->inuse = this_cpu_read(pcpu_hot.hardirq_stack_inuse);
	p->saved = *(unsigned long *)this_cpu_read(pcpu_hot.hardirq_stack_ptr);
	/* An interrupt nested in one on the interrupt stack stays where it is. */
	kregs.cs = __KERNEL_CS;
	call_on_irqstack_cond(&kregs, probe_nested, p);
	/* Not a tail call: the nested frame must lie below this one. */
	WRITE_ONCE(p->returned, true);
}

noinline void dump_from_irq_stack(void *)
{
	dump_stack();
	barrier();
}

} // namespace

// A trace taken on the interrupt stack walks back through the saved word onto the task stack.
KTEST(irq_entry, stack_dump_crosses_from_the_interrupt_stack)
{
	struct pt_regs regs = {};

	regs.cs = __KERNEL_CS;
	call_on_irqstack_cond(&regs, dump_from_irq_stack, nullptr);
	KEXPECT(!this_cpu_read(pcpu_hot.hardirq_stack_inuse));
}

KTEST(irq_entry, interrupted_kernel_code_moves_to_the_interrupt_stack)
{
	unsigned long top = (unsigned long)this_cpu_read(pcpu_hot.hardirq_stack_ptr);
	KASSERT(top);
	unsigned long begin = top + 8 - IRQ_STACK_SIZE;
	struct pt_regs regs = {};
	struct stack_probe p = {};
	unsigned long here = (unsigned long)__builtin_frame_address(0);

	regs.cs = __KERNEL_CS;
	call_on_irqstack_cond(&regs, probe_stack, &p);
	KEXPECT(p.sp >= begin && p.sp < top);
	KEXPECT(p.inuse);
	/* The word at the top leads the unwinder back to this stack. */
	KEXPECT(p.saved < here && p.saved > here - 256);
	KEXPECT(p.nested_sp >= begin && p.nested_sp < p.sp);
	KEXPECT(!this_cpu_read(pcpu_hot.hardirq_stack_inuse));

	/* From user mode the body stays on the task stack. */
	regs.cs = __USER_CS;
	p = {};
	call_on_irqstack_cond(&regs, probe_nested, &p);
	KEXPECT(p.nested_sp < here && p.nested_sp > here - 1024);
}

namespace {

struct runner {
	bool ran;
};

int runner_fn(void *arg)
{
	WRITE_ONCE(((struct runner *)arg)->ran, true);
	for (;;) {
		set_current_state(TS_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		schedule();
	}
	__set_current_state(TS_RUNNING);
	return 0;
}

void reschedule_interrupt(void)
{
	set_tsk_need_resched(current);
	asm volatile("int %0" ::"i"(RESCHEDULE_VECTOR) : "memory");
}

} // namespace

// Kernel code is not preempted: an interrupt that finds a reschedule pending returns to the
// interrupted thread, and the woken thread gets the CPU at this thread's next preemption point.
KTEST(irq_entry, interrupt_exit_does_not_preempt_kernel_code)
{
	static struct runner r;
	r = {};
	struct task_struct *t = kthread_create(runner_fn, &r, "ktest-runner");
	KASSERT(!IS_ERR(t));
	set_user_nice(t, -20);

	wake_up_process(t);
	unsigned long nivcsw = current->nivcsw;
	for (int i = 0; i < 50; i++)
		reschedule_interrupt();
	KEXPECT(!READ_ONCE(r.ran));
	KEXPECT_EQ(current->nivcsw, nivcsw);
	cond_resched();
	KEXPECT(READ_ONCE(r.ran));
	/* The preemption point counts an involuntary switch. */
	KEXPECT(current->nivcsw > nivcsw);
	KEXPECT_EQ(kthread_stop(t), 0);
}
