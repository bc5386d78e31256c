// 64-bit thread state: the register dump of a saved frame.
#include <zorvo/printk.h>
#include <asm/kdebug.h>
#include <asm/msr-index.h>
#include <asm/ptrace.h>
#include <asm/special_insns.h>

#define X86_CR4_PKE (1UL << 22)
#define DR6_IDLE 0xffff0ff0UL
#define DR7_IDLE 0x400UL

static inline unsigned long read_dr(int n)
{
	unsigned long v = 0;
	switch (n) {
	case 0: asm volatile("mov %%db0, %0" : "=r"(v)); break;
	case 1: asm volatile("mov %%db1, %0" : "=r"(v)); break;
	case 2: asm volatile("mov %%db2, %0" : "=r"(v)); break;
	case 3: asm volatile("mov %%db3, %0" : "=r"(v)); break;
	case 6: asm volatile("mov %%db6, %0" : "=r"(v)); break;
	case 7: asm volatile("mov %%db7, %0" : "=r"(v)); break;
	}
	return v;
}

#define read_seg(seg)                                                                                 \
	({                                                                                            \
		unsigned int __v;                                                                     \
		asm volatile("movl %%" #seg ", %0" : "=r"(__v));                                      \
		__v;                                                                                  \
	})

extern "C" void __show_regs(struct pt_regs *regs, enum show_regs_mode mode, const char *log_lvl)
{
	show_iret_regs(regs, log_lvl);
	if (regs->orig_ax != (unsigned long)-1)
		pr_cont(" ORIG_RAX: %016lx\n", regs->orig_ax);
	else
		pr_cont("\n");

	printk("%sRAX: %016lx RBX: %016lx RCX: %016lx\n", log_lvl, regs->ax, regs->bx, regs->cx);
	printk("%sRDX: %016lx RSI: %016lx RDI: %016lx\n", log_lvl, regs->dx, regs->si, regs->di);
	printk("%sRBP: %016lx R08: %016lx R09: %016lx\n", log_lvl, regs->bp, regs->r8, regs->r9);
	printk("%sR10: %016lx R11: %016lx R12: %016lx\n", log_lvl, regs->r10, regs->r11, regs->r12);
	printk("%sR13: %016lx R14: %016lx R15: %016lx\n", log_lvl, regs->r13, regs->r14, regs->r15);

	if (mode == SHOW_REGS_SHORT)
		return;

	if (mode == SHOW_REGS_USER) {
		/* In the kernel the inactive GS base is the user's. */
		printk("%sFS:  %016lx GS:  %016lx\n", log_lvl, (unsigned long)native_read_msr(MSR_FS_BASE),
		       (unsigned long)native_read_msr(MSR_KERNEL_GS_BASE));
		return;
	}

	unsigned int ds = read_seg(ds), es = read_seg(es), fsindex = read_seg(fs), gsindex = read_seg(gs);
	unsigned long fs = native_read_msr(MSR_FS_BASE), gs = native_read_msr(MSR_GS_BASE);
	unsigned long shadowgs = native_read_msr(MSR_KERNEL_GS_BASE);
	unsigned long cr0 = read_cr0(), cr2 = read_cr2(), cr3 = __read_cr3(), cr4 = __read_cr4();

	printk("%sFS:  %016lx(%04x) GS:%016lx(%04x) knlGS:%016lx\n", log_lvl, fs, fsindex, gs, gsindex,
	       shadowgs);
	printk("%sCS:  %04x DS: %04x ES: %04x CR0: %016lx\n", log_lvl, (unsigned int)regs->cs, ds, es,
	       cr0);
	printk("%sCR2: %016lx CR3: %016lx CR4: %016lx\n", log_lvl, cr2, cr3, cr4);

	unsigned long d0 = read_dr(0), d1 = read_dr(1), d2 = read_dr(2), d3 = read_dr(3);
	unsigned long d6 = read_dr(6), d7 = read_dr(7);
	/* The debug registers only when something is armed or reported. */
	if (d0 || d1 || d2 || d3 || d6 != DR6_IDLE || d7 != DR7_IDLE) {
		printk("%sDR0: %016lx DR1: %016lx DR2: %016lx\n", log_lvl, d0, d1, d2);
		printk("%sDR3: %016lx DR6: %016lx DR7: %016lx\n", log_lvl, d3, d6, d7);
	}
	// Not built yet: protection keys; the register reads as 0.
	if (cr4 & X86_CR4_PKE)
		printk("%sPKRU: %08x\n", log_lvl, 0u);
}
