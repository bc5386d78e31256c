// The interrupt descriptor table: which stub serves each of the 256 vectors, on which stack and
// with which privilege, filled in stages during boot and made read-only once complete.
#include <zorvo/bug.h>
#include <zorvo/init.h>
#include <zorvo/printk.h>
#include <zorvo/string.h>
#include <asm/cpu_entry_area.h>
#include <asm/desc.h>
#include <asm/idtentry.h>
#include <asm/irq_vectors.h>
#include <asm/processor.h>
#include <asm/segment.h>
#include <asm/traps.h>

#define G(_vector, _addr, _ist, _type, _dpl)                                                          \
	{ (_vector), __KERNEL_CS, GATE_BITS((_type), (_dpl), (_ist)), (const void *)(_addr) }
/* Interrupt gate, kernel privilege, task stack. */
#define INTG(_vector, _addr) G(_vector, _addr, 0, GATE_INTERRUPT, 0)
/* Interrupt gate, callable from user mode with INT. */
#define SYSG(_vector, _addr) G(_vector, _addr, 0, GATE_INTERRUPT, 3)
/* Interrupt gate on an interrupt stack. */
#define ISTG(_vector, _addr, _ist) G(_vector, _addr, _ist, GATE_INTERRUPT, 0)

extern "C" {
gate_desc idt_table[IDT_ENTRIES] __aligned(PAGE_SIZE);
unsigned long system_vectors[IDT_ENTRIES / (8 * sizeof(unsigned long))];
}

static struct desc_ptr idt_descr = { IDT_ENTRIES * 16 - 1, (u64)idt_table };
static bool idt_setup_done;

// Traps that must work before the interrupt stacks exist (debuggers, early breakpoints).
static const struct idt_data early_idts[] = {
	INTG(X86_TRAP_DB, asm_exc_debug),
	SYSG(X86_TRAP_BP, asm_exc_int3),
	INTG(X86_TRAP_VE, asm_exc_virtualization_exception),
};

static const struct idt_data early_pf_idts[] = {
	INTG(X86_TRAP_PF, asm_exc_page_fault),
};

/* The default exception gates, in installation order. */
static const struct idt_data def_idts[] = {
	INTG(X86_TRAP_DE, asm_exc_divide_error),
	ISTG(X86_TRAP_NMI, asm_exc_nmi, IST_INDEX_NMI),
	INTG(X86_TRAP_BR, asm_exc_bounds),
	INTG(X86_TRAP_UD, asm_exc_invalid_op),
	INTG(X86_TRAP_NM, asm_exc_device_not_available),
	INTG(X86_TRAP_OLD_MF, asm_exc_coproc_segment_overrun),
	INTG(X86_TRAP_TS, asm_exc_invalid_tss),
	INTG(X86_TRAP_NP, asm_exc_segment_not_present),
	INTG(X86_TRAP_SS, asm_exc_stack_segment),
	INTG(X86_TRAP_GP, asm_exc_general_protection),
	INTG(X86_TRAP_SPURIOUS, asm_exc_spurious_interrupt_bug),
	INTG(X86_TRAP_MF, asm_exc_coprocessor_error),
	INTG(X86_TRAP_AC, asm_exc_alignment_check),
	INTG(X86_TRAP_XF, asm_exc_simd_coprocessor_error),
	ISTG(X86_TRAP_DF, asm_exc_double_fault, IST_INDEX_DF),
	ISTG(X86_TRAP_DB, asm_exc_debug, IST_INDEX_DB),
	ISTG(X86_TRAP_MC, asm_exc_machine_check, IST_INDEX_MCE),
	SYSG(X86_TRAP_OF, asm_exc_overflow),
};

/* The system vectors; external-interrupt allocation never hands these out. */
static const struct idt_data apic_idts[] = {
	INTG(RESCHEDULE_VECTOR, asm_sysvec_reschedule_ipi),
	INTG(CALL_FUNCTION_VECTOR, asm_sysvec_call_function),
	INTG(CALL_FUNCTION_SINGLE_VECTOR, asm_sysvec_call_function_single),
	INTG(REBOOT_VECTOR, asm_sysvec_reboot),
	INTG(THERMAL_APIC_VECTOR, asm_sysvec_thermal),
	INTG(THRESHOLD_APIC_VECTOR, asm_sysvec_threshold),
	INTG(DEFERRED_ERROR_VECTOR, asm_sysvec_deferred_error),
	INTG(LOCAL_TIMER_VECTOR, asm_sysvec_apic_timer_interrupt),
	INTG(X86_PLATFORM_IPI_VECTOR, asm_sysvec_x86_platform_ipi),
	INTG(POSTED_INTR_VECTOR, asm_sysvec_kvm_posted_intr_ipi),
	INTG(POSTED_INTR_WAKEUP_VECTOR, asm_sysvec_kvm_posted_intr_wakeup_ipi),
	INTG(POSTED_INTR_NESTED_VECTOR, asm_sysvec_kvm_posted_intr_nested_ipi),
	INTG(IRQ_WORK_VECTOR, asm_sysvec_irq_work),
	INTG(SPURIOUS_APIC_VECTOR, asm_sysvec_spurious_apic_interrupt),
	INTG(ERROR_APIC_VECTOR, asm_sysvec_error_interrupt),
};

static inline void write_idt_entry(gate_desc *idt, unsigned int entry, const gate_desc *gate)
{
	memcpy(&idt[entry], gate, sizeof(*gate));
}

static inline void idt_init_desc(gate_desc *gate, const struct idt_data *d)
{
	unsigned long addr = (unsigned long)d->addr;

	gate->offset_low = (u16)addr;
	gate->segment = (u16)d->segment;
	gate->bits = d->bits;
	gate->offset_middle = (u16)(addr >> 16);
	gate->offset_high = (u32)(addr >> 32);
	gate->reserved = 0;
}

extern "C" void idt_setup_from_table(const struct idt_data *t, int size, bool sys)
{
	gate_desc desc;

	for (; size > 0; t++, size--) {
		idt_init_desc(&desc, t);
		write_idt_entry(idt_table, t->vector, &desc);
		if (sys)
			__atomic_fetch_or(&system_vectors[t->vector / (8 * sizeof(unsigned long))],
			                  1UL << (t->vector % (8 * sizeof(unsigned long))), __ATOMIC_RELAXED);
	}
}

static bool test_system_vector(unsigned int n)
{
	return (system_vectors[n / (8 * sizeof(unsigned long))] >> (n % (8 * sizeof(unsigned long)))) & 1;
}

extern "C" void set_intr_gate(unsigned int n, const void *addr)
{
	struct idt_data data;

	BUG_ON(n > 0xFF);
	memset(&data, 0, sizeof(data));
	data.vector = n;
	data.addr = addr;
	data.segment = __KERNEL_CS;
	data.bits = GATE_BITS(GATE_INTERRUPT, 0, 0);
	idt_setup_from_table(&data, 1, false);
}

extern "C" void load_current_idt(void)
{
	load_idt(&idt_descr);
}

extern "C" void idt_invalidate(void)
{
	static const struct desc_ptr idt = { 0, 0 };
	load_idt(&idt);
}

extern "C" void __init idt_setup_early_handler(void)
{
	for (int i = 0; i < NUM_EXCEPTION_VECTORS; i++)
		set_intr_gate(i, early_idt_handler_array[i]);
	load_idt(&idt_descr);
}

extern "C" void __init idt_setup_early_traps(void)
{
	idt_setup_from_table(early_idts, ARRAY_SIZE(early_idts), true);
	load_idt(&idt_descr);
}

extern "C" void __init idt_setup_early_pf(void)
{
	idt_setup_from_table(early_pf_idts, ARRAY_SIZE(early_pf_idts), true);
}

extern "C" void __init idt_setup_traps(void)
{
	idt_setup_from_table(def_idts, ARRAY_SIZE(def_idts), true);
}

extern "C" void __init idt_setup_apic_and_irq_gates(void)
{
	unsigned int i;

	idt_setup_from_table(apic_idts, ARRAY_SIZE(apic_idts), true);

	/* Every vector nobody claimed still has a stub: a stray interrupt is counted, not fatal. */
	for (i = FIRST_EXTERNAL_VECTOR; i < FIRST_SYSTEM_VECTOR; i++) {
		if (test_system_vector(i))
			continue;
		set_intr_gate(i, irq_entries_start + 8 * (i - FIRST_EXTERNAL_VECTOR));
	}
	for (i = FIRST_SYSTEM_VECTOR; i < NR_VECTORS; i++) {
		if (test_system_vector(i))
			continue;
		set_intr_gate(i, spurious_entries_start + 8 * (i - FIRST_SYSTEM_VECTOR));
	}

	/* The processor reads the table through a read-only alias in the CPU entry area. */
	cea_set_pte((void *)CPU_ENTRY_AREA_RO_IDT, __pa_symbol(idt_table), PAGE_KERNEL_RO);
	idt_descr.address = CPU_ENTRY_AREA_RO_IDT;
	load_idt(&idt_descr);
	/*
	 * Not built yet: page attributes of the kernel image and the direct map; the table's own
	 * page stays writable through them, only the alias the processor uses is read-only.
	 */
	idt_setup_done = true;
}

extern "C" void idt_install_sysvec(unsigned int n, const void *function)
{
	if (WARN_ON(n < FIRST_SYSTEM_VECTOR))
		return;
	if (WARN_ON(idt_setup_done))
		return;
	if (!WARN_ON(test_system_vector(n))) {
		struct idt_data d = INTG(n, function);
		idt_setup_from_table(&d, 1, true);
	}
}

/* Once the final page tables are in place the early page-fault path gives way to the real one. */
extern "C" void __init cpu_init_replace_early_idt(void)
{
	idt_setup_early_pf();
}
