// The architecture side of a task's life: its first kernel stack at fork, its first code, the
// rare-case work of the context switch, the hooks of exec, exit and release, and the
// time-stamp-counter and CPUID-faulting controls.
#include <zorvo/bug.h>
#include <zorvo/cpumask.h>
#include <zorvo/errno.h>
#include <zorvo/kernel.h>
#include <zorvo/random.h>
#include <zorvo/sched.h>
#include <zorvo/sched/task.h>
#include <zorvo/sched/task_stack.h>
#include <zorvo/smp.h>
#include <zorvo/string.h>
#include <asm/cpufeature.h>
#include <asm/fsgsbase.h>
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <asm/msr-index.h>
#include <asm/processor.h>
#include <asm/processor-flags.h>
#include <asm/special_insns.h>
#include <asm/switch_to.h>
#include <asm/unwind.h>
#include <uapi/asm/prctl.h>
#include <uapi/zorvo/personality.h>
#include <uapi/zorvo/prctl.h>
#include "process.h"
#include <asm/apic.h>

/* Offsets the switch code reads, as absolute symbols the assembler resolves at link time. */
[[maybe_unused]] __used static void asm_offsets(void)
{
	asm volatile(".globl TASK_threadsp\n.set TASK_threadsp, %c0\n"
	             ".globl TASK_stack_canary\n.set TASK_stack_canary, %c1\n"
	             :
	             : "i"(__builtin_offsetof(struct task_struct, thread.sp)),
	               "i"(__builtin_offsetof(struct task_struct, stack_canary)));
}

/* The running CPU's hot data, kept by the switch; the boot CPU is number 0 and starts in the boot task. */
DEFINE_PER_CPU_ALIGNED(struct pcpu_hot, pcpu_hot) = {
	{ { .current_task = &init_task, .preempt_count = (int)PREEMPT_ENABLED, .cpu_number = 0,
	    .top_of_stack = (unsigned long)init_thread_union + THREAD_SIZE, .hardirq_stack_ptr = nullptr,
	    .softirq_pending = 0, .hardirq_stack_inuse = false } },
};

/* This CPU's copy of the miscellaneous-features MSR (CPUID faulting). Changed with interrupts off. */
static DEFINE_PER_CPU(u64, msr_misc_features_shadow);

/* ---- Fork ------------------------------------------------------------------------------------ */

/* A frame pointer with bit 0 set tells the unwinder that a register frame follows. */
static inline unsigned long encode_frame_pointer(struct pt_regs *regs)
{
	return (unsigned long)regs + 1;
}

static inline void kthread_frame_init(struct inactive_task_frame *frame, int (*fn)(void *), void *arg)
{
	frame->bx = (unsigned long)fn;
	frame->r12 = (unsigned long)arg;
}

extern "C" int copy_thread(struct task_struct *p, const struct kernel_clone_args *args)
{
	u64 clone_flags = args->flags;
	struct pt_regs *childregs = task_pt_regs(p);
	struct fork_frame *fork_frame = container_of(childregs, struct fork_frame, regs);
	struct inactive_task_frame *frame = &fork_frame->frame;
	int ret = 0;

	frame->bp = encode_frame_pointer(childregs);
	frame->ret_addr = (unsigned long)ret_from_fork_asm;
	p->thread.sp = (unsigned long)fork_frame;
	p->thread.io_bitmap = nullptr;
	clear_tsk_thread_flag(p, TF_PORT_BITMAP);
	p->thread.iopl_warn = 0;
	memset(p->thread.ptrace_bps, 0, sizeof(p->thread.ptrace_bps));

	current_save_fsgs();
	p->thread.fsindex = current->thread.fsindex;
	p->thread.fsbase = current->thread.fsbase;
	p->thread.gsindex = current->thread.gsindex;
	p->thread.gsbase = current->thread.gsbase;
	savesegment(es, p->thread.es);
	savesegment(ds, p->thread.ds);

	// Not built yet: the address-space context flags (address masking locked for shared spaces).

	// Not built yet: cloning the FPU state; the child starts with none of its own.
	p->thread.fpu.last_cpu = (unsigned int)-1;
	p->thread.fpu.fpstate = nullptr;
	p->thread.pkru = 0;

	if (unlikely(p->flags & TF_KERNEL_THREAD)) {
		memset(childregs, 0, sizeof(*childregs));
		kthread_frame_init(frame, args->fn, args->fn_arg);
		return 0;
	}

	frame->bx = 0;
	*childregs = *current_pt_regs();
	childregs->ax = 0; /* fork returns 0 in the child */
	if (args->stack)
		childregs->sp = args->stack;

	if (unlikely(args->fn)) {
		/* A user worker: it starts in a kernel function and never returns to user mode. */
		childregs->sp = 0;
		childregs->ip = 0;
		kthread_frame_init(frame, args->fn, args->fn_arg);
		return 0;
	}

	if (clone_flags & CF_SET_TLS)
		ret = (int)do_arch_prctl_64(p, ARCH_SET_FS, args->tls);
	// Not built yet: I/O permission bitmaps, which a child of a task that has one would share.
	return ret;
}

extern "C" void ret_from_fork(struct task_struct *prev, struct pt_regs *regs, int (*fn)(void *), void *fn_arg)
{
	schedule_tail(prev);

	if (unlikely(fn)) {
		fn(fn_arg);
		/* A kernel thread that executed a user program: its exec returns 0. */
		regs->ax = 0;
	}
	// Not built yet: the exit-to-user-mode work (signals, task work) on the way to user mode.
}

extern "C" int arch_dup_task_struct(struct task_struct *dst, struct task_struct *src)
{
	memcpy((void *)dst, (const void *)src, arch_task_struct_size);
	/* The child must never point at the parent's FPU buffer. */
	dst->thread.fpu.fpstate = nullptr;
	return 0;
}

extern "C" void arch_release_task_struct(struct task_struct *)
{
	// Not built yet: dynamically sized FPU state, freed here when a task allocated its own.
}

extern "C" void exit_thread(struct task_struct *tsk)
{
	(void)tsk;
	// Not built yet: I/O permission bitmaps (released here) and the FPU state (dropped here).
}

extern "C" void flush_thread(void)
{
	struct task_struct *tsk = current;

	// Not built yet: hardware breakpoints of tracers, released here.
	memset(tsk->thread.tls_array, 0, sizeof(tsk->thread.tls_array));
	// Not built yet: resetting the FPU state for the new program.
}

extern "C" void release_thread(struct task_struct *dead_task)
{
	WARN_ON(dead_task->mm);
}

/* ---- Rare-case work of the switch -------------------------------------------------------------- */

/* Applies a change of the store-bypass and branch-isolation bits from tifp to tifn. */
static void __speculation_ctrl_update(unsigned long tifp, unsigned long tifn)
{
	unsigned long changed = tifp ^ tifn;

	if (static_cpu_has(X86_FEATURE_VIRT_SSBD)) {
		if (changed & _TF(TF_SSB_DISABLE))
			wrmsrl(MSR_AMD64_VIRT_SPEC_CTRL, (tifn & _TF(TF_SSB_DISABLE)) ? (1UL << 2) : 0);
	}
	/*
	 * Not built yet: the speculation-control mitigations: the load-store-configuration control
	 * with its per-core shared state, the store-bypass and STIBP bits of the speculation-control
	 * MSR, and their conditional update.
	 */
}

extern "C" unsigned long speculation_ctrl_update_tif(struct task_struct *tsk)
{
	if (test_and_clear_tsk_thread_flag(tsk, TF_SPEC_RESYNC)) {
		if (test_bit(TA_SSB_DISABLE, &tsk->atomic_flags))
			set_tsk_thread_flag(tsk, TF_SSB_DISABLE);
		else
			clear_tsk_thread_flag(tsk, TF_SSB_DISABLE);
		if (test_bit(TA_IB_DISABLE, &tsk->atomic_flags))
			set_tsk_thread_flag(tsk, TF_BRANCH_ISOLATE);
		else
			clear_tsk_thread_flag(tsk, TF_BRANCH_ISOLATE);
	}
	return READ_ONCE(task_thread_info(tsk)->flags);
}

extern "C" void speculation_ctrl_update(unsigned long tif)
{
	unsigned long flags;

	/* Forced: every control is written. */
	local_irq_save(flags);
	__speculation_ctrl_update(~tif, tif);
	local_irq_restore(flags);
}

extern "C" void speculation_ctrl_update_current(void)
{
	/* The flags are re-derived and applied on one CPU. */
	unsigned long irqflags;
	local_irq_save(irqflags);
	speculation_ctrl_update(speculation_ctrl_update_tif(current));
	local_irq_restore(irqflags);
}

// Not built yet: secondary CPUs and the store-bypass state a core's hardware threads share
// (ssb_state); each CPU coming up would join its siblings' record here.
extern "C" void speculative_store_bypass_ht_init(void)
{
}

static void cr4_toggle_bits_irqsoff(unsigned long mask)
{
	unsigned long cr4 = cr4_read_shadow();

	cr4_update_irqsoff((cr4 ^ mask) & mask, cr4 & mask);
}

static void set_cpuid_faulting(bool on)
{
	u64 msrval = this_cpu_read(msr_misc_features_shadow);

	msrval &= ~MSR_MISC_FEATURES_ENABLES_CPUID_FAULT;
	if (on)
		msrval |= MSR_MISC_FEATURES_ENABLES_CPUID_FAULT;
	this_cpu_write(msr_misc_features_shadow, msrval);
	wrmsrl(MSR_MISC_FEATURES_ENABLES, msrval);
}

extern "C" void __switch_to_xtra(struct task_struct *prev_p, struct task_struct *next_p)
{
	unsigned long tifp = READ_ONCE(task_thread_info(prev_p)->flags);
	unsigned long tifn = READ_ONCE(task_thread_info(next_p)->flags);

	/* The incoming task's bitmap is installed on its return to user mode. */
	if (tifp & _TF(TF_PORT_BITMAP))
		cpu_tss_rw.x86_tss.io_bitmap_base = IO_BITMAP_OFFSET_INVALID;

	if (tifp & _TF(TF_RETURN_NOTIFY)) {
		clear_tsk_thread_flag(prev_p, TF_RETURN_NOTIFY);
		set_tsk_thread_flag(next_p, TF_RETURN_NOTIFY);
	}

	if ((tifp | tifn) & _TF(TF_BRANCH_STEP)) {
		u64 debugctl = native_read_msr(MSR_IA32_DEBUGCTLMSR) & ~DEBUGCTLMSR_BTF;
		if (tifn & _TF(TF_BRANCH_STEP))
			debugctl |= DEBUGCTLMSR_BTF;
		wrmsrl(MSR_IA32_DEBUGCTLMSR, debugctl);
	}

	if ((tifp ^ tifn) & _TF(TF_TSC_FAULTING))
		cr4_toggle_bits_irqsoff(X86_CR4_TSD);

	if ((tifp ^ tifn) & _TF(TF_CPUID_FAULTING))
		set_cpuid_faulting(!!(tifn & _TF(TF_CPUID_FAULTING)));

	if (likely(!((tifp | tifn) & _TF(TF_SPEC_RESYNC)))) {
		__speculation_ctrl_update(tifp, tifn);
	} else {
		speculation_ctrl_update_tif(prev_p);
		tifn = speculation_ctrl_update_tif(next_p);
		__speculation_ctrl_update(~tifn, tifn);
	}
}

/* ---- Time-stamp counter and CPUID faulting ----------------------------------------------------- */

extern "C" void disable_TSC(void)
{
	unsigned long irqflags;
	local_irq_save(irqflags);
	if (!test_and_set_thread_flag(TF_TSC_FAULTING))
		cr4_set_bits(X86_CR4_TSD);
	local_irq_restore(irqflags);
}

static void enable_TSC(void)
{
	unsigned long irqflags;
	local_irq_save(irqflags);
	if (test_and_clear_thread_flag(TF_TSC_FAULTING))
		cr4_clear_bits(X86_CR4_TSD);
	local_irq_restore(irqflags);
}

extern "C" int get_tsc_mode(unsigned long)
{
	// Not built yet: stores to user memory; the mode cannot be reported, as a faulting store.
	return -EFAULT;
}

extern "C" int set_tsc_mode(unsigned int val)
{
	if (val == PR_TSC_SIGSEGV)
		disable_TSC();
	else if (val == PR_TSC_ENABLE)
		enable_TSC();
	else
		return -EINVAL;
	return 0;
}

/* The flag and this CPU's MSR change together, with interrupts off. */
extern "C" void disable_cpuid(void)
{
	unsigned long flags;

	local_irq_save(flags);
	if (!test_and_set_thread_flag(TF_CPUID_FAULTING))
		set_cpuid_faulting(true);
	local_irq_restore(flags);
}

extern "C" void enable_cpuid(void)
{
	unsigned long flags;

	local_irq_save(flags);
	if (test_and_clear_thread_flag(TF_CPUID_FAULTING))
		set_cpuid_faulting(false);
	local_irq_restore(flags);
}

/* ---- Exec ------------------------------------------------------------------------------------ */

extern "C" void arch_setup_new_exec(void)
{
	if (test_thread_flag(TF_CPUID_FAULTING))
		enable_cpuid();

	if (test_thread_flag(TF_SSB_DISABLE) && test_bit(TA_SSB_NOEXEC, &current->atomic_flags)) {
		clear_thread_flag(TF_SSB_DISABLE);
		clear_bit(TA_SSB_DISABLE, &current->atomic_flags);
		clear_bit(TA_SSB_NOEXEC, &current->atomic_flags);
		speculation_ctrl_update(READ_ONCE(current_thread_info()->flags));
	}
}

extern "C" unsigned long arch_align_stack(unsigned long sp)
{
	// Not built yet: the randomize_va_space setting; randomisation counts as on (its default).
	if (!(current->personality & ADDR_NO_RANDOMIZE))
		sp -= (get_random_u64() & 0xffff) >> 3;
	return sp & ~0xfUL;
}

extern "C" unsigned long arch_randomize_brk(struct mm_struct *)
{
	// Not built yet: user address spaces (the heap end) and the page randomiser.
	return 0;
}

/* ---- Return to user mode ---------------------------------------------------------------------- */

extern "C" void native_tss_update_io_bitmap(void)
{
	struct thread_struct *t = &current->thread;

	if (!test_thread_flag(TF_PORT_BITMAP)) {
		cpu_tss_rw.x86_tss.io_bitmap_base = IO_BITMAP_OFFSET_INVALID;
		return;
	}
	if (t->iopl_emul == IOPL_EMUL_ALL) {
		cpu_tss_rw.x86_tss.io_bitmap_base = IO_BITMAP_OFFSET_VALID_ALL;
		return;
	}
	// Not built yet: the tasks' I/O permission bitmaps and their copy into the TSS.
	WARN_ON_ONCE(1);
	clear_thread_flag(TF_PORT_BITMAP);
	cpu_tss_rw.x86_tss.io_bitmap_base = IO_BITMAP_OFFSET_INVALID;
}

/* ---- A sleeping task's wait channel ------------------------------------------------------------ */

/* Where a sleeping task waits: the first return address outside the scheduler, or 0. */
extern "C" unsigned long __get_wchan(struct task_struct *p)
{
	struct unwind_state state;
	unsigned long addr = 0;

	if (!try_get_task_stack(p))
		return 0;
	for (unwind_start(&state, p, nullptr, nullptr); !unwind_done(&state); unwind_next_frame(&state)) {
		unsigned long ip = unwind_get_return_address(&state);
		if (!ip)
			break;
		if (!in_sched_functions(ip)) {
			addr = ip;
			break;
		}
	}
	put_task_stack(p);
	return addr;
}

/* ---- Stopping a CPU ------------------------------------------------------------------------- */

extern "C" __noreturn void stop_this_cpu(void *)
{
	local_irq_disable();
	set_cpu_online(smp_processor_id(), false);
	disable_local_APIC();
	// Not built yet: the machine-check state (cleared here).
	if (boot_cpu_data.extended_cpuid_level > 0x8000001e && (cpuid_eax(0x8000001f) & 1))
		asm volatile("wbinvd" ::: "memory");
	// Not built yet: the mask of CPUs being stopped and the smp_ops stop hook of guests.
	for (;;)
		native_halt();
}
