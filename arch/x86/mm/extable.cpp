// Exception fix-ups, and the handler of exceptions taken before the real handlers exist.
#include <zorvo/bug.h>
#include <zorvo/printk.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/special_insns.h>
#include <asm/traps.h>

// Not built yet: the exception table; no faulting instruction has a fix-up.
extern "C" int fixup_exception(struct pt_regs *, int, unsigned long, unsigned long)
{
	return 0;
}

static void early_show_regs(const struct pt_regs *regs)
{
	early_printk("RIP: %04lx:%016lx EFLAGS: %08lx\n", regs->cs, regs->ip, regs->flags);
	early_printk("RSP: %016lx RAX: %016lx RBX: %016lx\n", regs->sp, regs->ax, regs->bx);
	early_printk("RCX: %016lx RDX: %016lx RSI: %016lx\n", regs->cx, regs->dx, regs->si);
	early_printk("RDI: %016lx RBP: %016lx R08: %016lx\n", regs->di, regs->bp, regs->r8);
	early_printk("R09: %016lx R10: %016lx R11: %016lx\n", regs->r9, regs->r10, regs->r11);
	early_printk("R12: %016lx R13: %016lx R14: %016lx\n", regs->r12, regs->r13, regs->r14);
	early_printk("R15: %016lx CR2: %016lx CR3: %016lx\n", regs->r15, read_cr2(), __read_cr3());
}

extern "C" void early_fixup_exception(struct pt_regs *regs, int trapnr)
{
	if (trapnr == X86_TRAP_NMI)
		return;
	if (early_recursion_flag > 2)
		goto halt_loop;
	if (regs->cs == __KERNEL_CS) {
		if (fixup_exception(regs, trapnr, regs->orig_ax, 0))
			return;
		if (trapnr == X86_TRAP_UD && report_bug(regs->ip, regs) == BUG_TRAP_TYPE_WARN) {
			regs->ip += 2;
			return;
		}
	}
	early_printk("PANIC: early exception 0x%02x IP %lx:%lx error %lx cr2 0x%lx\n", trapnr,
	             regs->cs, regs->ip, regs->orig_ax, read_cr2());
	early_show_regs(regs);
halt_loop:
	for (;;)
		asm volatile("cli; hlt");
}
