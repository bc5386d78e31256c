/*
 * The frame-pointer unwinder: walks a task's kernel stacks through the chain of saved frame
 * pointers, crossing the register frames left by exceptions and interrupts.
 *
 *	struct unwind_state state;
 *	for (unwind_start(&state, task, regs, NULL); !unwind_done(&state); unwind_next_frame(&state))
 *		addr = unwind_get_return_address(&state);
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/ptrace.h>
#include <asm/stacktrace.h>

struct unwind_state {
	struct stack_info stack_info;
	unsigned long stack_mask; /* stack types already visited */
	struct task_struct *task;
	int graph_idx;
	void *kr_cur;              /* position in the task's return-hook list */
	bool error;
	bool got_irq;              /* a register frame was crossed */
	unsigned long *bp, *orig_sp, ip;
	unsigned long *next_bp;    /* a frame pointer to use next instead of reading one */
	struct pt_regs *regs;      /* the current register frame, or none */
};

__BEGIN_C
void __unwind_start(struct unwind_state *state, struct task_struct *task, struct pt_regs *regs,
                    unsigned long *first_frame);
bool unwind_next_frame(struct unwind_state *state);
unsigned long unwind_get_return_address(struct unwind_state *state);
unsigned long *unwind_get_return_address_ptr(struct unwind_state *state);
void unwind_dump(struct unwind_state *state);
bool update_stack_state(struct unwind_state *state, unsigned long *next_bp);
__END_C

static inline bool unwind_done(struct unwind_state *state)
{
	return state->stack_info.type == STACK_TYPE_UNKNOWN;
}

static inline bool unwind_error(struct unwind_state *state)
{
	return state->error;
}

/* The stack pointer a walk of task starts from when the caller gives none. */
static __always_inline unsigned long *unwind_stack_pointer(struct task_struct *task, struct pt_regs *regs)
{
	if (regs)
		return (unsigned long *)regs->sp;
	if (task && task != current)
		return (unsigned long *)task->thread.sp;
	return (unsigned long *)__builtin_frame_address(0);
}

static __always_inline void unwind_start(struct unwind_state *state, struct task_struct *task,
                                         struct pt_regs *regs, unsigned long *first_frame)
{
	first_frame = first_frame ? first_frame : unwind_stack_pointer(task, regs);
	__unwind_start(state, task, regs, first_frame);
}

/* The register frame the walk is at, if any; the frame unwinder always sees complete frames. */
static inline struct pt_regs *unwind_get_entry_regs(struct unwind_state *state, bool *partial)
{
	if (unwind_done(state))
		return nullptr;
	if (partial)
		*partial = false;
	return state->regs;
}
