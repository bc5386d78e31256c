// The state each processor runs the kernel in: CR4 and its shadow with the pinned security bits,
// the descriptor tables and task-state segment, the system-call MSRs, the CPU number visible to
// user space, and the debug registers.
#include <zorvo/bug.h>
#include <zorvo/sched.h>
#include <zorvo/sched/mm.h>
#include <zorvo/smp.h>
#include <zorvo/string.h>
#include <asm/cpu_entry_area.h>
#include <asm/desc.h>
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <asm/msr-index.h>
#include <asm/processor-flags.h>
#include <asm/segment.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include "cpu.h"
#include <asm/apic.h>

#define X86_CR4_VME (1UL << 0)
#define X86_CR4_PVI (1UL << 1)
#define X86_CR4_TSD (1UL << 2)
#define X86_CR4_DE (1UL << 3)
#define X86_CR4_UMIP (1UL << 11)
#define X86_CR4_FSGSBASE (1UL << 16)
#define X86_CR4_PCIDE_BIT (1UL << 17)
#define X86_CR4_SMEP (1UL << 20)
#define X86_CR4_SMAP (1UL << 21)
#define X86_CR4_CET (1UL << 23)

/* CR4 bits that must never change once the boot CPU has set them up. */
static constexpr unsigned long cr4_pin_mask =
	X86_CR4_SMEP | X86_CR4_SMAP | X86_CR4_UMIP | X86_CR4_FSGSBASE | X86_CR4_CET;
static_assert(cr4_pin_mask == 0xb10800);

#define MSR_STAR 0xc0000081
#define MSR_LSTAR 0xc0000082
#define MSR_CSTAR 0xc0000083
#define MSR_SYSCALL_MASK 0xc0000084
#define MSR_TSC_AUX 0xc0000103
#define MSR_IA32_SYSENTER_CS 0x00000174
#define MSR_IA32_SYSENTER_ESP 0x00000175
#define MSR_IA32_SYSENTER_EIP 0x00000176
#define MSR_IA32_U_CET 0x000006a0
#define MSR_IA32_S_CET 0x000006a2

/* Flags cleared on system-call entry: CF PF AF ZF SF TF IF DF OF IOPL NT RF AC ID. */
#define SYSCALL_FLAGS_MASK 0x257fd5UL

#define GDT_SIZE (GDT_ENTRIES * 8)

extern "C" {
bool cr_pin_enabled;
unsigned long cr4_pin_values;

/*
 * The boot CPU's descriptor table: 64-bit kernel code at 0x10, kernel data at 0x18, user
 * segments; the TSS (entries 8-9) and the CPU-number entry (15) are filled at set-up.
 */
u64 gdt_page[GDT_ENTRIES] __aligned(4096) = {
	0,
	0x00cf9b000000ffff, /* kernel 32-bit code */
	0x00af9b000000ffff, /* kernel 64-bit code */
	0x00cf93000000ffff, /* kernel data */
	0x00cffb000000ffff, /* user 32-bit code */
	0x00cff3000000ffff, /* user data */
	0x00affb000000ffff, /* user 64-bit code */
};

/* Not built yet: a TSS for each CPU (a per-CPU variable); only the boot CPU runs, with this one. */
struct tss_struct cpu_tss_rw;
}

/* ---- CR4, CR0 and pinning ------------------------------------------------------------------ */

extern "C" void native_write_cr4(unsigned long val)
{
	unsigned long bits_changed = 0;

	__write_cr4(val);
	if (cr_pin_enabled && (val & cr4_pin_mask) != cr4_pin_values) {
		bits_changed = (val & cr4_pin_mask) ^ cr4_pin_values;
		val = (val & ~cr4_pin_mask) | cr4_pin_values;
		__write_cr4(val);
	}
	WARN_ONCE(bits_changed, "pinned CR4 bits changed: 0x%lx!?\n", bits_changed);
}

extern "C" void native_write_cr0(unsigned long val)
{
	bool wp_missing = false;

	write_cr0(val);
	if (cr_pin_enabled && !(val & X86_CR0_WP)) {
		wp_missing = true;
		write_cr0(val | X86_CR0_WP);
	}
	WARN_ONCE(wp_missing, "CR0 WP bit went missing!?\n");
}

extern "C" void cr4_update_irqsoff(unsigned long set, unsigned long clear)
{
	unsigned long cr4 = cpu_cr4_shadow;
	unsigned long newval = (cr4 & ~clear) | set;

	if (newval == cr4)
		return;
	cpu_cr4_shadow = newval;
	native_write_cr4(newval);
}

extern "C" void cr4_set_bits(unsigned long mask)
{
	unsigned long flags;

	local_irq_save(flags);
	cr4_update_irqsoff(mask, 0);
	local_irq_restore(flags);
}

extern "C" void cr4_clear_bits(unsigned long mask)
{
	unsigned long flags;

	local_irq_save(flags);
	cr4_update_irqsoff(0, mask);
	local_irq_restore(flags);
}

extern "C" unsigned long cr4_read_shadow(void)
{
	return cpu_cr4_shadow;
}

extern "C" void cr4_init(void)
{
	unsigned long cr4 = __read_cr4();

	if (boot_cpu_has(X86_FEATURE_PCID))
		cr4 |= X86_CR4_PCIDE_BIT;
	if (cr_pin_enabled)
		cr4 = (cr4 & ~cr4_pin_mask) | cr4_pin_values;
	native_write_cr4(cr4);
	cpu_cr4_shadow = cr4;
}

/* Called once on the boot CPU after its full identification; never switched off again. */
extern "C" void setup_cr_pinning(void)
{
	cr4_pin_values = cr4_read_shadow() & cr4_pin_mask;
	cr_pin_enabled = true;
}

/* ---- Descriptor tables --------------------------------------------------------------------- */

extern "C" void load_direct_gdt(int)
{
	/* Not built yet: a GDT for each CPU (a per-CPU page); every CPU loads the boot CPU's table. */
	struct desc_ptr gdt_descr = { GDT_SIZE - 1, (u64)gdt_page };

	load_gdt(&gdt_descr);
}

extern "C" void load_fixmap_gdt(int cpu)
{
	/* Not built yet: the CPU entry area's read-only alias; the writable table stays loaded. */
	load_direct_gdt(cpu);
}

extern "C" void switch_gdt_and_percpu_base(int cpu)
{
	load_direct_gdt(cpu);
	wrmsrl(MSR_GS_BASE, __per_cpu_offset[cpu]);
}

/* Data descriptor whose 20-bit limit carries the CPU number: user code reads it with LSL. */
static u64 cpu_number_desc(unsigned int cpu)
{
	return (u64)(cpu & 0xffff) | ((u64)0xf5 << 40) | ((u64)((cpu >> 16) & 0xf) << 48) | ((u64)0x4 << 52);
}

/* 64-bit available TSS descriptor: two GDT slots. */
static void set_tss_desc(u64 *gdt, unsigned long base, unsigned long limit)
{
	gdt[GDT_ENTRY_TSS] = (limit & 0xffff) | ((u64)(base & 0xffffff) << 16) | ((u64)0x89 << 40) |
	                     ((u64)((limit >> 16) & 0xf) << 48) | ((u64)((base >> 24) & 0xff) << 56);
	gdt[GDT_ENTRY_TSS + 1] = base >> 32;
}

/* The interrupt stacks of the gates that name one (IST slot n is the gate's index n + 1). */
static void tss_setup_ist(struct tss_struct *tss)
{
	memset(tss->x86_tss.ist, 0, sizeof(tss->x86_tss.ist));
	tss->x86_tss.ist[IST_INDEX_DF - 1] = __this_cpu_ist_top_va(DF);
	tss->x86_tss.ist[IST_INDEX_NMI - 1] = __this_cpu_ist_top_va(NMI);
	tss->x86_tss.ist[IST_INDEX_DB - 1] = __this_cpu_ist_top_va(DB);
	tss->x86_tss.ist[IST_INDEX_MCE - 1] = __this_cpu_ist_top_va(MCE);
	tss->x86_tss.ist[IST_INDEX_VC - 1] = __this_cpu_ist_top_va(VC);
}

static void tss_setup_io_bitmap(struct tss_struct *tss)
{
	tss->x86_tss.io_bitmap_base = IO_BITMAP_OFFSET_INVALID;
	tss->io_bitmap.prev_sequence = 0;
	tss->io_bitmap.prev_max = 0;
	memset(tss->io_bitmap.bitmap, 0xff, sizeof(tss->io_bitmap.bitmap));
	tss->io_bitmap.mapall[IO_BITMAP_LONGS] = ~0UL;
}

/* ---- System calls -------------------------------------------------------------------------- */

extern "C" void syscall_init(void)
{
	wrmsrl(MSR_STAR, (u64)0x00230010 << 32);
	/* Not built yet: the system-call entry code; LSTAR and CSTAR are left as they are. */
	wrmsrl_safe(MSR_IA32_SYSENTER_CS, 0);
	wrmsrl_safe(MSR_IA32_SYSENTER_ESP, 0);
	wrmsrl_safe(MSR_IA32_SYSENTER_EIP, 0);
	wrmsrl(MSR_SYSCALL_MASK, SYSCALL_FLAGS_MASK);
}

/* ---- Per-CPU set-up ------------------------------------------------------------------------ */

extern "C" void cpu_init_exception_handling(bool)
{
	unsigned int cpu = smp_processor_id();
	struct tss_struct *tss = &cpu_tss_rw;

	if (boot_cpu_has(X86_FEATURE_RDTSCP) || boot_cpu_has(X86_FEATURE_RDPID))
		wrmsrl(MSR_TSC_AUX, cpu);
	gdt_page[GDT_ENTRY_PER_CPU] = cpu_number_desc(cpu);

	tss_setup_ist(tss);
	tss_setup_io_bitmap(tss);
	/* The processor reads the TSS through its read-only alias in the CPU entry area. */
	set_tss_desc(gdt_page, (unsigned long)get_cpu_entry_area((int)cpu)->tss, __KERNEL_TSS_LIMIT);
	load_tr_desc();

	if (boot_cpu_has(X86_FEATURE_FSGSBASE)) {
		cr4_set_bits(X86_CR4_FSGSBASE);
		/* Not built yet: the ELF hardware-capability words (AT_HWCAP2 bit 1 for FSGSBASE). */
	}
	load_current_idt();
}

extern "C" void cpu_init(void)
{
	cr4_clear_bits(X86_CR4_VME | X86_CR4_PVI | X86_CR4_TSD | X86_CR4_DE);
	loadsegment(fs, 0);
	/* This CPU's idle task starts with no TLS segments. */
	memset(current->thread.tls_array, 0, sizeof(current->thread.tls_array));
	syscall_init();
	wrmsrl(MSR_FS_BASE, 0);
	wrmsrl(MSR_KERNEL_GS_BASE, 0);
	/* The idle task runs on the kernel's address space, as a borrower holding a reference. */
	mmgrab(&init_mm);
	current->active_mm = &init_mm;
	BUG_ON(current->mm);
	x2apic_setup();
	/* Not built yet: the lazy-TLB state of this CPU. */
	/*
	 * Entries from user mode land on the small entry stack; the entry code moves the frame to
	 * the task's stack at once (sync_regs), so the switch never has to touch the TSS.
	 */
	cpu_tss_rw.x86_tss.sp0 = (unsigned long)(cpu_entry_stack(smp_processor_id()) + 1);
	load_null_ldt();

	native_set_debugreg(7, 0x400);
	native_set_debugreg(6, 0xffff0ff0);
	native_set_debugreg(3, 0);
	native_set_debugreg(2, 0);
	native_set_debugreg(1, 0);
	native_set_debugreg(0, 0);

	load_fixmap_gdt(0);
}

extern "C" void cet_disable(void)
{
	if (!boot_cpu_has(X86_FEATURE_SHSTK))
		return;
	wrmsrl(MSR_IA32_S_CET, 0);
	wrmsrl(MSR_IA32_U_CET, 0);
}

extern "C" void native_lkgs(unsigned int selector)
{
	native_lkgs_insn((u16)selector);
}
