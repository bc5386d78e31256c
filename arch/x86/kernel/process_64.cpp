// 64-bit thread state: the register-state half of the context switch, the FS/GS bases of tasks,
// the architecture process-control call, the start of a new program and the register dump.
#include <zorvo/bug.h>
#include <zorvo/errno.h>
#include <zorvo/printk.h>
#include <zorvo/sched.h>
#include <zorvo/sched/task.h>
#include <zorvo/sched/task_stack.h>
#include <zorvo/smp.h>
#include <asm/cpufeature.h>
#include <asm/fsgsbase.h>
#include <asm/irqflags.h>
#include <asm/kdebug.h>
#include <asm/msr.h>
#include <asm/msr-index.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/special_insns.h>
#include <asm/switch_to.h>
#include <asm/desc.h>
#include <uapi/asm/prctl.h>
#include <uapi/asm/unistd_64.h>
#include <uapi/zorvo/personality.h>
#include "process.h"

/* ---- FS and GS ------------------------------------------------------------------------------- */

enum which_selector { FS, GS };

extern "C" void native_load_gs_index(unsigned int selector)
{
	unsigned long flags;

	local_irq_save(flags);
	if (cpu_feature_enabled(X86_FEATURE_LKGS)) {
		native_lkgs_insn((u16)selector);
	} else {
		/*
		 * The load replaces the active base: swap the kernel's away first so that it is the
		 * user's base that the selector overwrites.
		 * Not built yet: the exception-table fix-up that loads the null selector when a stale
		 * selector faults here (every selector loaded so far is 0 or a valid user segment).
		 */
		native_swapgs();
		loadsegment(gs, selector);
		native_swapgs();
	}
	local_irq_restore(flags);
}

static __always_inline void loadseg(enum which_selector which, unsigned short sel)
{
	if (which == FS)
		loadsegment(fs, sel);
	else
		native_load_gs_index(sel);
}

static __always_inline unsigned long read_inactive_gsbase(void)
{
	unsigned long gsbase;

	native_swapgs();
	gsbase = rdgsbase();
	native_swapgs();
	return gsbase;
}

static __always_inline void write_inactive_gsbase(unsigned long gsbase)
{
	native_swapgs();
	wrgsbase(gsbase);
	native_swapgs();
}

/*
 * Without the base instructions a non-zero selector means the base came from a descriptor or is
 * unknown; only a null selector keeps the saved base valid.
 */
static __always_inline void save_base_legacy(struct task_struct *prev_p, unsigned short selector,
                                             enum which_selector which)
{
	if (likely(selector == 0))
		return;
	if (which == FS)
		prev_p->thread.fsbase = 0;
	else
		prev_p->thread.gsbase = 0;
}

/* Interrupts are off: the GS swaps must not be interrupted. */
static __always_inline void save_fsgs(struct task_struct *task)
{
	savesegment(fs, task->thread.fsindex);
	savesegment(gs, task->thread.gsindex);
	if (static_cpu_has(X86_FEATURE_FSGSBASE)) {
		task->thread.fsbase = rdfsbase();
		task->thread.gsbase = read_inactive_gsbase();
	} else {
		save_base_legacy(task, task->thread.fsindex, FS);
		save_base_legacy(task, task->thread.gsindex, GS);
	}
}

extern "C" void current_save_fsgs(void)
{
	unsigned long flags;

	local_irq_save(flags);
	save_fsgs(current);
	local_irq_restore(flags);
}

static __always_inline void load_seg_legacy(unsigned short prev_index, unsigned long prev_base,
                                            unsigned short next_index, unsigned long next_base,
                                            enum which_selector which)
{
	if (likely(next_index <= 3)) {
		if (likely(next_base == 0)) {
			/*
			 * A null selector clears the base, except on processors that keep the old one:
			 * there a user data segment first replaces it.
			 */
			if (boot_cpu_has_bug(X86_BUG_NULL_SEG)) {
				loadseg(which, __USER_DS);
				loadseg(which, next_index);
			} else if (prev_index | next_index | prev_base) {
				loadseg(which, next_index);
			}
		} else {
			if (prev_index != next_index)
				loadseg(which, next_index);
			wrmsrl(which == FS ? MSR_FS_BASE : MSR_KERNEL_GS_BASE, next_base);
		}
	} else {
		/* A real segment: the base follows from its descriptor. */
		loadseg(which, next_index);
	}
}

static __always_inline void x86_fsgsbase_load(struct thread_struct *prev, struct thread_struct *next)
{
	if (static_cpu_has(X86_FEATURE_FSGSBASE)) {
		if (unlikely(prev->fsindex || next->fsindex))
			loadseg(FS, next->fsindex);
		if (unlikely(prev->gsindex || next->gsindex))
			loadseg(GS, next->gsindex);
		wrfsbase(next->fsbase);
		write_inactive_gsbase(next->gsbase);
	} else {
		load_seg_legacy(prev->fsindex, prev->fsbase, next->fsindex, next->fsbase, FS);
		load_seg_legacy(prev->gsindex, prev->gsbase, next->gsindex, next->gsbase, GS);
	}
}

extern "C" unsigned long x86_fsgsbase_read_task(struct task_struct *task, unsigned short selector)
{
	unsigned short idx = selector >> 3;

	/* Only the three TLS entries of the GDT; there are no local descriptor tables. */
	if ((selector & 4) || idx < GDT_ENTRY_TLS_MIN || idx >= GDT_ENTRY_TLS_MIN + GDT_ENTRY_TLS_ENTRIES)
		return 0;
	u64 d = task->thread.tls_array[idx - GDT_ENTRY_TLS_MIN];
	return ((d >> 16) & 0xffff) | (((d >> 32) & 0xff) << 16) | (((d >> 56) & 0xff) << 24);
}

extern "C" unsigned long x86_gsbase_read_cpu_inactive(void)
{
	unsigned long gsbase, flags;

	if (!static_cpu_has(X86_FEATURE_FSGSBASE))
		return native_read_msr(MSR_KERNEL_GS_BASE);
	local_irq_save(flags);
	gsbase = read_inactive_gsbase();
	local_irq_restore(flags);
	return gsbase;
}

extern "C" void x86_gsbase_write_cpu_inactive(unsigned long gsbase)
{
	unsigned long flags;

	if (!static_cpu_has(X86_FEATURE_FSGSBASE)) {
		wrmsrl(MSR_KERNEL_GS_BASE, gsbase);
		return;
	}
	local_irq_save(flags);
	write_inactive_gsbase(gsbase);
	local_irq_restore(flags);
}

extern "C" unsigned long x86_fsbase_read_task(struct task_struct *task)
{
	if (task == current)
		return static_cpu_has(X86_FEATURE_FSGSBASE) ? rdfsbase() : native_read_msr(MSR_FS_BASE);
	if (!static_cpu_has(X86_FEATURE_FSGSBASE) && task->thread.fsindex)
		return x86_fsgsbase_read_task(task, task->thread.fsindex);
	return task->thread.fsbase;
}

extern "C" unsigned long x86_gsbase_read_task(struct task_struct *task)
{
	if (task == current)
		return x86_gsbase_read_cpu_inactive();
	if (!static_cpu_has(X86_FEATURE_FSGSBASE) && task->thread.gsindex)
		return x86_fsgsbase_read_task(task, task->thread.gsindex);
	return task->thread.gsbase;
}

extern "C" void x86_fsbase_write_task(struct task_struct *task, unsigned long fsbase)
{
	WARN_ON_ONCE(task == current);
	task->thread.fsbase = fsbase;
}

extern "C" void x86_gsbase_write_task(struct task_struct *task, unsigned long gsbase)
{
	WARN_ON_ONCE(task == current);
	task->thread.gsbase = gsbase;
}

/* ---- The switch ------------------------------------------------------------------------------ */

static __always_inline void load_TLS(struct thread_struct *t)
{
	for (int i = 0; i < GDT_ENTRY_TLS_ENTRIES; i++)
		gdt_page[GDT_ENTRY_TLS_MIN + i] = t->tls_array[i];
}

/*
 * The outgoing task's FPU registers are its own only while it has not been marked for a reload
 * and it is a user task: kernel threads and user workers never own them.
 */
static __always_inline void switch_fpu_prepare(struct task_struct *prev, int cpu)
{
	if (!test_tsk_thread_flag(prev, TF_FPU_RELOAD) && !(prev->flags & (TF_KERNEL_THREAD | TF_USER_WORKER))) {
		// Not built yet: saving the FPU registers to the task's state, and its trace event.
		prev->thread.fpu.last_cpu = (unsigned int)cpu;
	}
}

extern "C" struct task_struct *__switch_to(struct task_struct *prev_p, struct task_struct *next_p)
{
	struct thread_struct *prev = &prev_p->thread;
	struct thread_struct *next = &next_p->thread;
	int cpu = (int)smp_processor_id();

	switch_fpu_prepare(prev_p, cpu);

	/* Before the TLS descriptors change: a selector may name one of them. */
	save_fsgs(prev_p);

	/*
	 * Not built yet: a descriptor table for each CPU; the one table is this CPU's.
	 * Not built yet: paravirtual guests, whose lazy context-switch batch would end here.
	 */
	load_TLS(next);

	savesegment(es, prev->es);
	if (unlikely(next->es | prev->es))
		loadsegment(es, next->es);
	savesegment(ds, prev->ds);
	if (unlikely(next->ds | prev->ds))
		loadsegment(ds, next->ds);

	x86_fsgsbase_load(prev, next);

	this_cpu_write(pcpu_hot.current_task, next_p);
	this_cpu_write(pcpu_hot.top_of_stack, task_top_of_stack(next_p));

	/* The incoming task's registers are reloaded lazily on its way back to user mode. */
	set_tsk_thread_flag(next_p, TF_FPU_RELOAD);

	switch_to_extra(prev_p, next_p);

	if (boot_cpu_has_bug(X86_BUG_SYSRET_SS_ATTRS)) {
		/* A later SYSRET must not leave an unusable SS behind. */
		unsigned short ss_sel;
		savesegment(ss, ss_sel);
		if (ss_sel != __KERNEL_DS)
			loadsegment(ss, __KERNEL_DS);
	}
	return prev_p;
}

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

/* ---- A new program ----------------------------------------------------------------------------- */

extern "C" void start_thread(struct pt_regs *regs, unsigned long new_ip, unsigned long new_sp)
{
	WARN_ON_ONCE(regs != current_pt_regs());

	if (boot_cpu_has_bug(X86_BUG_NULL_SEG)) {
		/* Null selectors must not keep the old program's bases. */
		loadsegment(fs, __USER_DS);
		native_load_gs_index(__USER_DS);
	}
	loadsegment(fs, 0);
	loadsegment(es, 0);
	loadsegment(ds, 0);
	native_load_gs_index(0);

	regs->ip = new_ip;
	regs->sp = new_sp;
	regs->cs = __USER_CS;
	regs->ss = __USER_DS;
	regs->flags = X86_EFLAGS_IF | X86_EFLAGS_FIXED;
}

extern "C" void set_personality_64bit(void)
{
	struct task_struct *task = current;

	clear_tsk_thread_flag(task, TF_32BIT_ADDRESSES);
	/* A tracer sees the program execution as a 64-bit system call. */
	task_pt_regs(task)->orig_ax = __NR_execve;
	task->thread_info.status &= ~TIS_COMPAT;
	// Not built yet: user address spaces, whose architecture context records the vsyscall page.
	task->personality &= ~READ_IMPLIES_EXEC;
}

/* 32-bit emulation is not part of this system: only the address-space layout changes. */
extern "C" void set_personality_ia32(bool)
{
	set_tsk_thread_flag(current, TF_32BIT_ADDRESSES);
}

/* ---- Architecture process control ----------------------------------------------------------- */

extern "C" long do_arch_prctl_64(struct task_struct *task, int option, unsigned long arg2)
{
	unsigned long irqflags;

	/* A base of the current task is written with interrupts off: live register and saved copy agree. */
	switch (option) {
	case ARCH_SET_GS:
		if (unlikely(arg2 >= TASK_SIZE_MAX))
			return -EPERM;
		local_irq_save(irqflags);
		if (task == current) {
			native_load_gs_index(0);
			x86_gsbase_write_cpu_inactive(arg2);
			task->thread.gsbase = arg2;
		} else {
			task->thread.gsindex = 0;
			x86_gsbase_write_task(task, arg2);
		}
		local_irq_restore(irqflags);
		return 0;
	case ARCH_SET_FS:
		if (unlikely(arg2 >= TASK_SIZE_MAX))
			return -EPERM;
		local_irq_save(irqflags);
		if (task == current) {
			loadsegment(fs, 0);
			if (static_cpu_has(X86_FEATURE_FSGSBASE))
				wrfsbase(arg2);
			else
				wrmsrl(MSR_FS_BASE, arg2);
			task->thread.fsbase = arg2;
		} else {
			task->thread.fsindex = 0;
			x86_fsbase_write_task(task, arg2);
		}
		local_irq_restore(irqflags);
		return 0;
	case ARCH_GET_FS:
	case ARCH_GET_GS:
		// Not built yet: stores to user memory; the read options fail as a faulting store does.
		return -EFAULT;
	default:
		return -EINVAL;
	}
}

extern "C" long do_arch_prctl_common(int option, unsigned long arg2)
{
	switch (option) {
	case ARCH_GET_CPUID:
		return !test_thread_flag(TF_CPUID_FAULTING);
	case ARCH_SET_CPUID:
		if (!boot_cpu_has(X86_FEATURE_CPUID_FAULT))
			return -ENODEV;
		if (arg2)
			enable_cpuid();
		else
			disable_cpuid();
		return 0;
	default:
		// Not built yet: the extended-state permission operations (0x1021-0x1025) of the FPU code.
		return -EINVAL;
	}
}

extern "C" long __x64_sys_arch_prctl(const struct pt_regs *regs)
{
	int option = (int)regs->di;
	unsigned long arg2 = regs->si;
	long ret = do_arch_prctl_64(current, option, arg2);

	if (ret == -EINVAL)
		ret = do_arch_prctl_common(option, arg2);
	return ret;
}
