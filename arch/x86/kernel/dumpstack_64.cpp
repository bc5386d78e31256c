// Which stack an address is on: the stack-identification service of the stack walker, the
// oops code and the double-fault handler. Usable from any context; takes no lock.
#include <zorvo/printk.h>
#include <zorvo/smp.h>
#include <asm/cpu_entry_area.h>
#include <asm/irq_stack.h>
#include <asm/page_types.h>
#include <asm/ptrace.h>
#include <asm/stacktrace.h>
#include <zorvo/sched.h>
#include <zorvo/sched/task_stack.h>

static const char *const exception_stack_names[] = {
	"#DF", "NMI", "#DB", "#MC", "#VC", "#VC2",
};
static_assert(ARRAY_SIZE(exception_stack_names) == STACK_TYPE_EXCEPTION_LAST - STACK_TYPE_EXCEPTION + 1);

extern "C" const char *stack_type_name(enum stack_type type)
{
	switch (type) {
	case STACK_TYPE_TASK:
		return "TASK";
	case STACK_TYPE_IRQ:
		return "IRQ";
	case STACK_TYPE_SOFTIRQ:
		return "SOFTIRQ";
	case STACK_TYPE_ENTRY:
		return "ENTRY_TRAMPOLINE";
	default:
		if (type >= STACK_TYPE_EXCEPTION && type <= STACK_TYPE_EXCEPTION_LAST)
			return exception_stack_names[type - STACK_TYPE_EXCEPTION];
		return nullptr;
	}
}

// Entries are listed in page order; the page number is kept in the macro for the reader.
#define ESTACK_ENTRY(page, offs, size, type) { (u32)(offs), (u16)(size), (u16)(type) }
#define ESTACK_GUARD(page) { 0, 0, STACK_TYPE_UNKNOWN }

// The 19 pages of a CPU's exception-stack area: each 8 KiB stack below a guard page.
extern "C" const struct estack_pages estack_pages[N_EXCEPTION_STACK_PAGES] = {
	ESTACK_GUARD(0),
	ESTACK_ENTRY(1, 0x1000, 0x2000, STACK_TYPE_EXCEPTION + 0),
	ESTACK_ENTRY(2, 0x1000, 0x2000, STACK_TYPE_EXCEPTION + 0),
	ESTACK_GUARD(3),
	ESTACK_ENTRY(4, 0x4000, 0x2000, STACK_TYPE_EXCEPTION + 1),
	ESTACK_ENTRY(5, 0x4000, 0x2000, STACK_TYPE_EXCEPTION + 1),
	ESTACK_GUARD(6),
	ESTACK_ENTRY(7, 0x7000, 0x2000, STACK_TYPE_EXCEPTION + 2),
	ESTACK_ENTRY(8, 0x7000, 0x2000, STACK_TYPE_EXCEPTION + 2),
	ESTACK_GUARD(9),
	ESTACK_ENTRY(10, 0xa000, 0x2000, STACK_TYPE_EXCEPTION + 3),
	ESTACK_ENTRY(11, 0xa000, 0x2000, STACK_TYPE_EXCEPTION + 3),
	ESTACK_GUARD(12),
	ESTACK_ENTRY(13, 0xd000, 0x2000, STACK_TYPE_EXCEPTION + 4),
	ESTACK_ENTRY(14, 0xd000, 0x2000, STACK_TYPE_EXCEPTION + 4),
	ESTACK_GUARD(15),
	ESTACK_ENTRY(16, 0x10000, 0x2000, STACK_TYPE_EXCEPTION + 5),
	ESTACK_ENTRY(17, 0x10000, 0x2000, STACK_TYPE_EXCEPTION + 5),
	ESTACK_GUARD(18),
};
static_assert(N_EXCEPTION_STACK_PAGES * PAGE_SIZE == sizeof(struct cea_exception_stacks));

/* ---- The stacks ---------------------------------------------------------------------------- */

extern "C" bool in_task_stack(unsigned long *stack, struct task_struct *task, struct stack_info *info)
{
	unsigned long *begin = (unsigned long *)task_stack_page(task);
	unsigned long *end = begin + THREAD_SIZE / sizeof(long);

	if (stack < begin || stack >= end)
		return false;
	info->type = STACK_TYPE_TASK;
	info->begin = begin;
	info->end = end;
	info->next_sp = nullptr;
	return true;
}

extern "C" bool in_exception_stack_area(unsigned long *stack, unsigned long area, struct stack_info *info)
{
	unsigned long stk = (unsigned long)stack;

	if (stk < area || stk >= area + N_EXCEPTION_STACK_PAGES * PAGE_SIZE)
		return false;
	const struct estack_pages *ep = &estack_pages[(stk - area) >> PAGE_SHIFT];
	if (!ep->size)
		return false; /* a guard page */

	unsigned long begin = area + ep->offs, end = begin + ep->size;
	struct pt_regs *regs = (struct pt_regs *)end - 1;

	info->type = (enum stack_type)ep->type;
	info->begin = (unsigned long *)begin;
	info->end = (unsigned long *)end;
	/* The interrupted context's stack pointer is in the frame at the top. */
	info->next_sp = (unsigned long *)regs->sp;
	return true;
}

static bool in_exception_stack(unsigned long *stack, struct stack_info *info)
{
	return in_exception_stack_area(stack, (unsigned long)&get_cpu_entry_area(smp_processor_id())->estacks, info);
}

extern "C" bool in_entry_stack(unsigned long *stack, struct stack_info *info)
{
	unsigned long *begin = (unsigned long *)get_cpu_entry_area(0)->entry_stack_page.stack.stack;
	unsigned long *end = begin + PAGE_SIZE / sizeof(long);

	if (stack < begin || stack >= end)
		return false;
	info->type = STACK_TYPE_ENTRY;
	info->begin = begin;
	info->end = end;
	info->next_sp = nullptr;
	return true;
}

/*
 * The interrupt stack: IRQ_STACK_SIZE bytes ending just above the word at hardirq_stack_ptr,
 * which holds the stack pointer of the code the interrupt arrived on.
 */
static bool in_irq_stack(unsigned long *stack, struct stack_info *info)
{
	unsigned long *top = (unsigned long *)this_cpu_read(pcpu_hot.hardirq_stack_ptr);

	if (!top)
		return false;
	unsigned long *end = top + 1;
	unsigned long *begin = end - IRQ_STACK_SIZE / sizeof(long);
	if (stack < begin || stack >= end)
		return false;
	info->type = STACK_TYPE_IRQ;
	info->begin = begin;
	info->end = end;
	info->next_sp = (unsigned long *)READ_ONCE(*top);
	return true;
}

extern "C" bool get_stack_info_noinstr(unsigned long *stack, struct task_struct *task,
                                       struct stack_info *info)
{
	task = task ? task : current;
	if (in_task_stack(stack, task, info))
		return true;
	/* The other stacks are this CPU's: only the running task can be on them. */
	if (task != current)
		return false;
	if (in_exception_stack(stack, info))
		return true;
	if (in_irq_stack(stack, info))
		return true;
	if (in_entry_stack(stack, info))
		return true;
	return false;
}

extern "C" int get_stack_info(unsigned long *stack, struct task_struct *task, struct stack_info *info,
                              unsigned long *visit_mask)
{
	if (!stack)
		goto unknown;
	if (!get_stack_info_noinstr(stack, task, info))
		goto unknown;

	/*
	 * A stack met twice in one walk means the chain loops back: give up rather than walk
	 * forever.
	 */
	if (visit_mask) {
		if (*visit_mask & (1UL << info->type)) {
			static bool warned;
			if ((!task || task == current) && !warned) {
				warned = true;
				_printk_deferred(KERN_WARNING "WARNING: stack recursion on stack type %d\n",
				                 info->type);
			}
			goto unknown;
		}
		*visit_mask |= 1UL << info->type;
	}
	return 0;

unknown:
	info->type = STACK_TYPE_UNKNOWN;
	return -22;
}
