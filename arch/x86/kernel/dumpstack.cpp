// Oops reports and stack traces: the oops header, the register and code dumps, the call trace
// across the kernel's stacks, and the serialisation of oopses with the decision to kill the task
// or panic.
#include <zorvo/extable.h>
#include <zorvo/kdebug.h>
#include <zorvo/notifier.h>
#include <zorvo/panic.h>
#include <zorvo/preempt.h>
#include <zorvo/printk.h>
#include <zorvo/console.h>
#include <zorvo/sched.h>
#include <zorvo/string.h>
#include <zorvo/uaccess.h>
#include <asm/cpufeature.h>
#include <zorvo/smp.h>
#include <asm/irqflags.h>
#include <asm/kdebug.h>
#include <asm/page_types.h>
#include <asm/special_insns.h>
#include <asm/stacktrace.h>
#include <asm/traps.h>
#include <asm/unwind.h>
#include <uapi/asm/signal.h>


/* ---- Call traces ------------------------------------------------------------------------------ */

static void printk_stack_address(unsigned long address, int reliable, const char *log_lvl)
{
	printk("%s %s%pBb\n", log_lvl, reliable ? "" : "? ", (void *)address);
}

static bool regs_on_stack(const struct stack_info *info, const void *addr, size_t len)
{
	const char *a = (const char *)addr;

	return info->type != STACK_TYPE_UNKNOWN && a >= (const char *)info->begin &&
	       a + len <= (const char *)info->end && a + len > a;
}

static void show_regs_if_on_stack(struct stack_info *info, struct pt_regs *regs, bool partial,
                                  const char *log_lvl)
{
	/* Printed where the walk meets the frame, so that it appears in stack order. */
	if (!partial && regs_on_stack(info, regs, sizeof(*regs)))
		__show_regs(regs, SHOW_REGS_SHORT, log_lvl);
	else if (partial && regs_on_stack(info, &regs->ip, 5 * sizeof(long)))
		show_iret_regs(regs, log_lvl);
}

extern "C" void show_trace_log_lvl(struct task_struct *task, struct pt_regs *regs, unsigned long *stack,
                                   const char *log_lvl)
{
	struct unwind_state state;
	struct stack_info stack_info = {};
	unsigned long visit_mask = 0;
	bool partial = false;

	task = task ? task : current;
	printk("%sCall Trace:\n", log_lvl);

	unwind_start(&state, task, regs, stack);
	if (!stack)
		stack = unwind_stack_pointer(task, regs);
	regs = unwind_get_entry_regs(&state, &partial);

	/*
	 * Walk every word of each stack in turn. Text addresses that the unwinder also reports are
	 * reliable; the others are printed with "? " as hints (and as a fallback when the frame
	 * chain is broken).
	 */
	for (; stack; stack = stack_info.next_sp) {
		stack = (unsigned long *)(((unsigned long)stack + sizeof(long) - 1) & ~(sizeof(long) - 1));
		if (get_stack_info(stack, task, &stack_info, &visit_mask)) {
			/* An overflow into a guard page: the page above may still hold the stack. */
			stack = (unsigned long *)(((unsigned long)stack + PAGE_SIZE - 1) & PAGE_MASK);
			if (get_stack_info(stack, task, &stack_info, &visit_mask))
				break;
		}

		const char *stack_name = stack_type_name(stack_info.type);
		if (stack_name)
			printk("%s <%s>\n", log_lvl, stack_name);
		if (regs)
			show_regs_if_on_stack(&stack_info, regs, partial, log_lvl);

		for (; stack < stack_info.end; stack++) {
			unsigned long addr = READ_ONCE(*stack);
			unsigned long *ret_addr_p = unwind_get_return_address_ptr(&state);
			int reliable = 0;

			if (!__kernel_text_address(addr))
				continue;
			/* The entry frame's ip was printed with the frame. */
			if (regs && stack == &regs->ip)
				goto next;
			if (stack == ret_addr_p)
				reliable = 1;
			printk_stack_address(addr, reliable, log_lvl);
			if (!reliable)
				continue;
next:
			unwind_next_frame(&state);
			regs = unwind_get_entry_regs(&state, &partial);
			if (regs)
				show_regs_if_on_stack(&stack_info, regs, partial, log_lvl);
		}

		if (stack_name)
			printk("%s </%s>\n", log_lvl, stack_name);
	}
}

extern "C" void show_stack(struct task_struct *task, unsigned long *sp, const char *loglvl)
{
	/* For the current task with no stack pointer, start at the caller's frame. */
	if (!sp && (!task || task == current))
		sp = (unsigned long *)*(unsigned long *)__builtin_frame_address(0);
	show_trace_log_lvl(task, nullptr, sp, loglvl);
}

extern "C" void show_stack_regs(struct pt_regs *regs)
{
	show_trace_log_lvl(nullptr, regs, nullptr, KERN_DEFAULT);
}

extern "C" unsigned long profile_pc(struct pt_regs *regs)
{
	return regs->ip;
}

/* ---- Register and code dumps ------------------------------------------------------------------ */

#define PROLOGUE_SIZE 42
#define EPILOGUE_SIZE 21
#define OPCODE_BUFSIZE (PROLOGUE_SIZE + 1 + EPILOGUE_SIZE)

static long copy_code(struct pt_regs *regs, u8 *buf, unsigned long src, unsigned int nbytes)
{
	// Not built yet: fault-tolerant user copies; code bytes at user addresses cannot be read.
	if (src < 0x800000000000UL || user_mode(regs))
		return -14;
	return copy_from_kernel_nofault(buf, (const void *)src, nbytes);
}

extern "C" void show_opcodes(struct pt_regs *regs, const char *loglvl)
{
	u8 opcodes[OPCODE_BUFSIZE];
	unsigned long prologue = regs->ip - PROLOGUE_SIZE;

	if (!copy_code(regs, opcodes, prologue, sizeof(opcodes)))
		printk("%sCode: %" __stringify(PROLOGUE_SIZE) "ph <%02x> %" __stringify(EPILOGUE_SIZE) "ph\n",
		       loglvl, opcodes, opcodes[PROLOGUE_SIZE], opcodes + PROLOGUE_SIZE + 1);
	else
		printk("%sCode: Unable to access opcode bytes at 0x%lx.\n", loglvl, prologue);
}

extern "C" void show_ip(struct pt_regs *regs, const char *loglvl)
{
	printk("%sRIP: %04x:%pS\n", loglvl, (int)regs->cs, (void *)regs->ip);
	show_opcodes(regs, loglvl);
}

extern "C" void show_iret_regs(struct pt_regs *regs, const char *log_lvl)
{
	show_ip(regs, log_lvl);
	printk("%sRSP: %04x:%016lx EFLAGS: %08lx", log_lvl, (int)regs->ss, regs->sp, regs->flags);
}

extern "C" void show_regs(struct pt_regs *regs)
{
	bool all = !user_mode(regs);

	show_regs_print_info(KERN_DEFAULT);
	__show_regs(regs, all ? SHOW_REGS_ALL : SHOW_REGS_USER, KERN_DEFAULT);
	/* A user frame says nothing about the kernel stack. */
	if (!user_mode(regs))
		show_trace_log_lvl(nullptr, regs, nullptr, KERN_DEFAULT);
}

/* ---- Oopses ----------------------------------------------------------------------------------- */

static int die_lock;                 /* the CPU-wide oops lock */
static int die_owner = -1;
static unsigned int die_nest_count;
static int die_counter;
static struct pt_regs exec_summary_regs; /* the first oops's frame, shown after every oops */


extern "C" unsigned long oops_begin(void)
{
	int cpu;
	unsigned long flags;

	oops_enter();

	local_irq_save(flags);
	cpu = (int)smp_processor_id();
	if (__atomic_exchange_n(&die_lock, 1, __ATOMIC_ACQUIRE)) {
		/* A nested oops on this CPU goes on without the lock; another CPU waits for it. */
		if (cpu != READ_ONCE(die_owner))
			while (__atomic_exchange_n(&die_lock, 1, __ATOMIC_ACQUIRE))
				cpu_relax();
	}
	die_nest_count++;
	die_owner = cpu;
	console_verbose();
	bust_spinlocks(1);
	return flags;
}

extern "C" void oops_end(unsigned long flags, struct pt_regs *regs, int signr)
{
	(void)regs; // Not built yet: crash kernels, which would take over here.
	bust_spinlocks(0);
	die_owner = -1;
	add_taint(TAINT_DIE, LOCKDEP_STILL_OK);
	die_nest_count--;
	if (!die_nest_count)
		__atomic_store_n(&die_lock, 0, __ATOMIC_RELEASE);
	local_irq_restore(flags);
	oops_exit();

	/* A summary of the first oops, in case it has scrolled away. */
	__show_regs(&exec_summary_regs, SHOW_REGS_ALL, KERN_DEFAULT);

	if (!signr)
		return;
	if (in_interrupt())
		panic("Fatal exception in interrupt");
	if (panic_on_oops)
		panic("Fatal exception");
	rewind_stack_and_make_dead(signr);
}

static void __die_header(const char *str, struct pt_regs *regs, long err)
{
	if (!die_counter)
		exec_summary_regs = *regs;
	printk(KERN_DEFAULT "Oops: %s: %04lx [#%d]%s%s%s%s%s\n", str, err & 0xffff, ++die_counter, "",
	       " SMP", "", "", boot_cpu_has(X86_FEATURE_PTI) ? " PTI" : " NOPTI");
}

static int __die_body(const char *str, struct pt_regs *regs, long err)
{
	show_regs(regs);
	print_modules();
	return notify_die(DIE_OOPS, str, regs, err, current->thread.trap_nr, SIGSEGV) == NOTIFY_STOP;
}

extern "C" int __die(const char *str, struct pt_regs *regs, long err)
{
	__die_header(str, regs, err);
	return __die_body(str, regs, err);
}

extern "C" void die(const char *str, struct pt_regs *regs, long err)
{
	unsigned long flags = oops_begin();
	int sig = SIGSEGV;

	if (__die(str, regs, err))
		sig = 0;
	oops_end(flags, regs, sig);
}

extern "C" void die_addr(const char *str, struct pt_regs *regs, long err, long gp_addr)
{
	unsigned long flags = oops_begin();
	int sig = SIGSEGV;

	(void)gp_addr; /* kept for sanitizers that could say more about the address */
	__die_header(str, regs, err);
	if (__die_body(str, regs, err))
		sig = 0;
	oops_end(flags, regs, sig);
}

extern "C" int dump_kernel_offset(struct notifier_block *, unsigned long, void *)
{
	printk(KERN_EMERG "Kernel Offset: disabled\n");
	return 0;
}
