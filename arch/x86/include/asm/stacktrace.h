/*
 * The kernel's stacks and how to tell which one an address is on: the task stack, the per-CPU
 * interrupt stack, the entry stack and the exception (IST) stacks of the CPU entry area.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/sched.h>
#include <zorvo/sched/task_stack.h>

struct task_struct;
struct pt_regs;

enum stack_type {
	STACK_TYPE_UNKNOWN = 0,
	STACK_TYPE_TASK = 1,
	STACK_TYPE_IRQ = 2,
	STACK_TYPE_SOFTIRQ = 3,
	STACK_TYPE_ENTRY = 4,
	STACK_TYPE_EXCEPTION = 5,
	STACK_TYPE_EXCEPTION_LAST = STACK_TYPE_EXCEPTION + 5, /* #DF, NMI, #DB, #MC, #VC, #VC2 */
};

struct stack_info {
	enum stack_type type;
	unsigned long *begin, *end, *next_sp;
};

/*
 * One entry per page of the exception-stack area: where that page's stack starts (offset in the
 * area), how long it is (0 for a guard page) and its type.
 */
struct estack_pages {
	u32 offs;
	u16 size;
	u16 type;
};
#define N_EXCEPTION_STACK_PAGES 19

__BEGIN_C
extern const struct estack_pages estack_pages[N_EXCEPTION_STACK_PAGES];

bool in_task_stack(unsigned long *stack, struct task_struct *task, struct stack_info *info);
bool in_entry_stack(unsigned long *stack, struct stack_info *info);
/* Looks addr up in an exception-stack area whose first byte is at area. */
bool in_exception_stack_area(unsigned long *stack, unsigned long area, struct stack_info *info);
bool get_stack_info_noinstr(unsigned long *stack, struct task_struct *task, struct stack_info *info);
int get_stack_info(unsigned long *stack, struct task_struct *task, struct stack_info *info,
                   unsigned long *visit_mask);
const char *stack_type_name(enum stack_type type);

void show_stack(struct task_struct *task, unsigned long *sp, const char *loglvl);
void show_stack_regs(struct pt_regs *regs);
void show_trace_log_lvl(struct task_struct *task, struct pt_regs *regs, unsigned long *stack,
                        const char *log_lvl);
unsigned long profile_pc(struct pt_regs *regs);
__END_C

/* The frame pointer of the caller's frame. */
static __always_inline unsigned long *get_frame_pointer_here(void)
{
	return (unsigned long *)__builtin_frame_address(0);
}

static __always_inline unsigned long *get_stack_pointer_here(void)
{
	unsigned long *sp;
	asm volatile("movq %%rsp, %0" : "=r"(sp));
	return sp;
}
