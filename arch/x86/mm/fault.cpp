// The page-fault handler. Not built yet: user address spaces (VMAs, handle_mm_fault), signals,
// the spurious-fault page walk and the processor errata. This form serves the kernel's own
// faults: an exception-table fix-up where the faulting instruction has one, else the oops report.
#include <zorvo/bug.h>
#include <zorvo/entry-common.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>
#include <zorvo/sched.h>
#include <zorvo/sched/task_stack.h>
#include <zorvo/uaccess.h>
#include <asm/cpufeature.h>
#include <asm/extable.h>
#include <asm/idtentry.h>
#include <asm/irqflags.h>
#include <asm/kdebug.h>
#include <asm/page_types.h>
#include <asm/pgtable_64_types.h>
#include <asm/pgtable_types.h>
#include <asm/special_insns.h>
#include <asm/traps.h>
#include <uapi/asm/signal.h>

#define X86_PF_PROT 0x1UL
#define X86_PF_WRITE 0x2UL
#define X86_PF_USER 0x4UL
#define X86_PF_RSVD 0x8UL
#define X86_PF_INSTR 0x10UL
#define X86_PF_PK 0x20UL
#define X86_PF_SHSTK 0x40UL
#define X86_PF_SGX 0x8000UL
#define X86_PF_RMP 0x80000000UL

#define VSYSCALL_ADDR 0xffffffffff600000UL
#define X86_EFLAGS_AC_BIT (1UL << 18)
#define X86_CR4_SMAP (1UL << 21)

static bool fault_in_kernel_space(unsigned long address)
{
	/* The legacy system-call page counts as user space. */
	if ((address & PAGE_MASK) == VSYSCALL_ADDR)
		return false;
	return address >= TASK_SIZE_MAX;
}

/* Reads one paging-structure entry through the direct map; false if it cannot be read. */
static bool read_entry(unsigned long table_pa, unsigned int index, unsigned long *val)
{
	const unsigned long *entry = (const unsigned long *)__va(table_pa) + index;
	return copy_from_kernel_nofault(val, entry, sizeof(*val)) == 0;
}

static void dump_pagetable(unsigned long address)
{
	static const char *const names[] = { "PGD", "P4D", "PUD", "PMD", "PTE" };
	static const unsigned int shifts[] = { 39, 39, 30, 21, 12 };
	unsigned long table = __read_cr3() & PTE_PFN_MASK, val = 0;

	for (int level = 0; level < 5; level++) {
		/* Four-level paging: the P4D level is the PGD entry itself. */
		if (level != 1 && !read_entry(table, (address >> shifts[level]) & 511, &val)) {
			if (level == 0)
				pr_info("BAD\n");
			else
				pr_cont("BAD\n");
			return;
		}
		if (level == 0)
			pr_info("%s %lx ", names[level], val);
		else
			pr_cont("%s %lx ", names[level], val);
		if (!(val & _PAGE_PRESENT) || (level >= 2 && level <= 3 && (val & _PAGE_PSE)))
			break;
		table = val & PTE_PFN_MASK;
	}
	pr_cont("\n");
}

static void show_fault_oops(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	if (!oops_may_print())
		return;

	// Not built yet: the page-attribute lookup that tells NX and SMEP violations apart.
	if (address < PAGE_SIZE && !user_mode(regs))
		pr_alert("BUG: kernel NULL pointer dereference, address: %px\n", (void *)address);
	else
		pr_alert("BUG: unable to handle page fault for address: %px\n", (void *)address);

	pr_alert("#PF: %s %s in %s mode\n", (error_code & X86_PF_USER) ? "user" : "supervisor",
	         (error_code & X86_PF_INSTR)   ? "instruction fetch"
	         : (error_code & X86_PF_WRITE) ? "write access"
	                                       : "read access",
	         user_mode(regs) ? "user" : "kernel");
	pr_alert("#PF: error_code(0x%04lx) - %s\n", error_code,
	         !(error_code & X86_PF_PROT)  ? "not-present page"
	         : (error_code & X86_PF_RSVD) ? "reserved bit violation"
	         : (error_code & X86_PF_PK)   ? "protection keys violation"
	         : (error_code & X86_PF_RMP)  ? "RMP violation"
	                                      : "permissions violation");
	// Not built yet: the descriptor-table report for kernel accesses made on behalf of user mode.
	dump_pagetable(address);
}

static void page_fault_oops(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	unsigned long flags;
	int sig;

	// Not built yet: the CPU's double-fault stack, to which a hit on a task stack's guard page
	// would switch to report the overflow here, and the EFI runtime's graceful crash.
	flags = oops_begin();
	show_fault_oops(regs, error_code, address);
	if (task_stack_end_corrupted(current))
		printk(KERN_EMERG "Thread overran stack, or stack corrupted\n");
	sig = SIGKILL;
	if (__die("Oops", regs, error_code))
		sig = 0;
	printk(KERN_DEFAULT "CR2: %016lx\n", address);
	oops_end(flags, regs, sig);
}

static void kernelmode_fixup_or_oops(struct pt_regs *regs, unsigned long error_code,
                                     unsigned long address)
{
	WARN_ON_ONCE(user_mode(regs));
	if (fixup_exception(regs, X86_TRAP_PF, error_code, address))
		return;
	page_fault_oops(regs, error_code, address);
}

static void bad_area_nosemaphore(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	if (!user_mode(regs)) {
		kernelmode_fixup_or_oops(regs, error_code, address);
		return;
	}
	if (!(error_code & X86_PF_USER)) {
		page_fault_oops(regs, error_code, address);
		return;
	}
	// Not built yet: user tasks and signals; a user-mode fault cannot happen yet.
	page_fault_oops(regs, error_code, address);
}

static void pgtable_bad(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	unsigned long flags = oops_begin();
	int sig = SIGKILL;

	pr_alert("%s: Corrupted page table at address %lx\n", "swapper/0", address);
	dump_pagetable(address);
	if (__die("Bad pagetable", regs, error_code))
		sig = 0;
	oops_end(flags, regs, sig);
}

static void do_kern_addr_fault(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	/* Protection keys never apply to kernel pages. */
	WARN_ON_ONCE(error_code & X86_PF_PK);
	// Not built yet: the spurious-fault check (stale TLB entries after a permission upgrade).
	bad_area_nosemaphore(regs, error_code, address);
}

static void do_user_addr_fault(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	/* The kernel never executes user memory. */
	if ((error_code & (X86_PF_USER | X86_PF_INSTR)) == X86_PF_INSTR) {
		page_fault_oops(regs, error_code, address);
		return;
	}
	if (error_code & X86_PF_RSVD)
		pgtable_bad(regs, error_code, address);
	/* With SMAP, a kernel access to user memory must have been opened explicitly. */
	if (boot_cpu_has(X86_FEATURE_SMAP) && (__read_cr4() & X86_CR4_SMAP) && !(error_code & X86_PF_USER) &&
	    !(regs->flags & X86_EFLAGS_AC_BIT)) {
		page_fault_oops(regs, error_code, address);
		return;
	}
	// Not built yet: user address spaces. With no memory map there is nothing to fault in.
	bad_area_nosemaphore(regs, error_code, address);
}

DEFINE_IDTENTRY_RAW_ERRORCODE(exc_page_fault)
{
	unsigned long address = read_cr2();
	irqentry_state_t state = irqentry_enter(regs);

	if (fault_in_kernel_space(address))
		do_kern_addr_fault(regs, error_code, address);
	else
		do_user_addr_fault(regs, error_code, address);
	local_irq_disable();
	irqentry_exit(regs, state);
}
