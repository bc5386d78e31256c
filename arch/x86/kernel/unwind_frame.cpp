// The frame-pointer unwinder. Every kernel function saves the caller's frame pointer and sets up
// its own, so each frame is two words: the saved frame pointer and the return address. Entry code
// marks a register frame by a frame pointer with bit 0 set (the frame's address + 1).
#include <zorvo/extable.h>
#include <zorvo/printk.h>
#include <zorvo/string.h>
#include <zorvo/sched.h>
#include <zorvo/sched/task_stack.h>
#include <asm/processor.h>
#include <asm/traps.h>
#include <asm/unwind.h>

#define FRAME_HEADER_SIZE (2 * sizeof(long))

extern "C" unsigned long unwind_get_return_address(struct unwind_state *state)
{
	if (unwind_done(state))
		return 0;
	return __kernel_text_address(state->ip) ? state->ip : 0;
}

extern "C" unsigned long *unwind_get_return_address_ptr(struct unwind_state *state)
{
	if (unwind_done(state))
		return nullptr;
	return state->regs ? &state->regs->ip : state->bp + 1;
}

static bool on_stack(const struct stack_info *info, const void *addr, size_t len)
{
	const char *begin = (const char *)info->begin, *end = (const char *)info->end;
	const char *a = (const char *)addr;

	return info->type != STACK_TYPE_UNKNOWN && a >= begin && a < end && a + len > a && a + len <= end;
}

extern "C" void unwind_dump(struct unwind_state *state)
{
	static bool dumped_before;
	unsigned long word, *sp;
	struct stack_info stack_info = {};
	unsigned long visit_mask = 0;

	if (dumped_before)
		return;
	dumped_before = true;

	_printk_deferred("unwind stack type:%d next_sp:%p mask:0x%lx graph_idx:%d\n",
	                 state->stack_info.type, state->stack_info.next_sp, state->stack_mask,
	                 state->graph_idx);

	for (sp = (unsigned long *)(((unsigned long)state->orig_sp + 7) & ~7UL); sp; sp = stack_info.next_sp) {
		if (get_stack_info(sp, state->task, &stack_info, &visit_mask))
			break;
		bool zero_run = false;
		for (; sp < stack_info.end; sp++) {
			word = READ_ONCE(*sp);
			if (!word) {
				if (!zero_run)
					_printk_deferred("%p: %0*x ...\n", sp, 16, 0);
				zero_run = true;
				continue;
			}
			zero_run = false;
			_printk_deferred("%p: %0*lx (%pB)\n", sp, 16, word, (void *)word);
		}
	}
}

static bool in_entry_code(unsigned long ip)
{
	return ip >= (unsigned long)__entry_text_start && ip < (unsigned long)__entry_text_end;
}

static inline unsigned long *last_frame(struct unwind_state *state)
{
	return (unsigned long *)task_pt_regs(state->task) - 2;
}

// A function called by entry code that realigned its stack leaves one more word below.
static inline unsigned long *last_aligned_frame(struct unwind_state *state)
{
	return last_frame(state) - 1;
}

/*
 * Every task's outermost frame lies right below its register frame: the boot task's first C
 * function was called with the stack pointer there, and a new task's ret_from_fork is called from
 * ret_from_fork_asm with the stack pointer at the frame.
 */
static bool is_last_task_frame(struct unwind_state *state)
{
	unsigned long *last_bp = last_frame(state);
	unsigned long *aligned_bp = last_aligned_frame(state);

	if (state->regs)
		return false;
	if (state->bp == last_bp)
		return true;
	/* A realigned stack: a duplicate of the last return address one word lower. */
	if (state->bp == aligned_bp && aligned_bp[1] == last_bp[1])
		return true;
	/* A tracing handler's frame three words lower, repeating the frame it interrupted. */
	unsigned long *traced_bp = last_bp - 3;
	if (state->bp == traced_bp && traced_bp[0] == traced_bp[2] && traced_bp[1] == traced_bp[4])
		return true;
	return false;
}

/* A frame pointer with bit 0 set points one byte past a register frame. */
static struct pt_regs *decode_frame_pointer(unsigned long *bp)
{
	unsigned long regs = (unsigned long)bp;

	if (!(regs & 1))
		return nullptr;
	return (struct pt_regs *)(regs - 1);
}

extern "C" bool update_stack_state(struct unwind_state *state, unsigned long *next_bp)
{
	struct stack_info *info = &state->stack_info;
	enum stack_type prev_type = info->type;
	unsigned long *frame, *prev_frame_end;
	struct pt_regs *regs;
	size_t len;

	if (state->regs)
		prev_frame_end = (unsigned long *)(state->regs + 1);
	else
		prev_frame_end = (unsigned long *)((char *)state->bp + FRAME_HEADER_SIZE);

	regs = decode_frame_pointer(next_bp);
	if (regs) {
		frame = (unsigned long *)regs;
		len = sizeof(*regs);
		state->got_irq = true;
	} else {
		frame = next_bp;
		len = FRAME_HEADER_SIZE;
	}

	/* The frame may be on the stack the current one continues on. */
	while (!on_stack(info, frame, len))
		if (get_stack_info(info->next_sp, state->task, info, &state->stack_mask))
			return false;

	/* Frames go upward on one stack and never overlap. */
	if (state->orig_sp && info->type == prev_type && frame < prev_frame_end)
		return false;

	if (regs) {
		state->regs = regs;
		state->bp = nullptr;
	} else {
		state->bp = next_bp;
		state->regs = nullptr;
	}

	if (state->regs && user_mode(state->regs))
		state->ip = 0;
	else
		/* Not built yet: return hooks (kretprobes, graph tracing) that replace return addresses. */
		state->ip = READ_ONCE(*unwind_get_return_address_ptr(state));

	if (!state->orig_sp)
		state->orig_sp = frame;
	return true;
}

extern "C" bool unwind_next_frame(struct unwind_state *state)
{
	struct pt_regs *regs;
	unsigned long *next_bp;

	if (unwind_done(state))
		return false;

	/* A user-mode register frame is the end of the kernel's part. */
	if (state->regs && user_mode(state->regs))
		goto the_end;

	/*
	 * A kernel thread's register frame at the top of its stack (a new task's first frame, or
	 * the boot task's) is the end: copy_thread left it zeroed.
	 */
	if (state->regs && state->regs == task_pt_regs(state->task))
		goto the_end;

	if (is_last_task_frame(state)) {
		regs = task_pt_regs(state->task);
		/*
		 * A kernel thread's register frame at the top of its stack is a partial one with
		 * nothing to report; a user task's is its system-call frame, the last one to show.
		 */
		if (!user_mode(regs))
			goto the_end;
		state->regs = regs;
		state->bp = nullptr;
		state->ip = 0;
		return true;
	}

	if (state->next_bp) {
		next_bp = state->next_bp;
		state->next_bp = nullptr;
	} else if (state->regs) {
		next_bp = (unsigned long *)state->regs->bp;
	} else {
		next_bp = (unsigned long *)READ_ONCE(*state->bp);
	}

	if (!update_stack_state(state, next_bp))
		goto bad_address;
	return true;

bad_address:
	state->error = true;

	/* Another task may be running and changing its stack under us. */
	if (state->task != current)
		goto the_end;
	/* Interrupted in entry code, or before the handler set up its first frame. */
	if (state->got_irq && in_entry_code(state->ip))
		goto the_end;
	if (state->regs && state->regs->sp >= (unsigned long)last_aligned_frame(state) &&
	    state->regs->sp < (unsigned long)task_pt_regs(state->task))
		goto the_end;

	{
		static bool warned;
		if (!warned) {
			warned = true;
			if (state->regs)
				_printk_deferred(KERN_WARNING "WARNING: kernel stack regs at %p in %s:%d has bad 'bp' value %p\n",
				                 state->regs, state->task->comm, task_pid_nr(state->task), next_bp);
			else
				_printk_deferred(KERN_WARNING "WARNING: kernel stack frame pointer at %p in %s:%d has bad value %p\n",
				                 state->bp, state->task->comm, task_pid_nr(state->task), next_bp);
		}
	}
	unwind_dump(state);
the_end:
	state->stack_info.type = STACK_TYPE_UNKNOWN;
	return false;
}

extern "C" void __unwind_start(struct unwind_state *state, struct task_struct *task,
                               struct pt_regs *regs, unsigned long *first_frame)
{
	unsigned long *bp;

	memset(state, 0, sizeof(*state));
	task = task ? task : current;
	state->task = task;
	state->got_irq = regs != nullptr;

	/* A walk never starts in user mode. */
	if (regs && user_mode(regs)) {
		state->stack_info.type = STACK_TYPE_UNKNOWN;
		return;
	}

	if (regs)
		bp = (unsigned long *)regs->bp;
	else if (task == current)
		bp = (unsigned long *)*(unsigned long *)__builtin_frame_address(0);
	else
		/* A switched-out task: the frame pointer it saved in its switch frame. */
		bp = (unsigned long *)((struct inactive_task_frame *)task->thread.sp)->bp;

	/*
	 * ip 0 means a call through a null pointer: sp points at the return address the call
	 * pushed, and the word below is where the callee would have saved the frame pointer.
	 */
	if (regs && regs->ip == 0 && (unsigned long *)regs->sp >= first_frame) {
		state->next_bp = bp;
		bp = (unsigned long *)regs->sp - 1;
	}

	get_stack_info(bp, state->task, &state->stack_info, &state->stack_mask);
	if (!update_stack_state(state, bp)) {
		state->stack_info.type = STACK_TYPE_UNKNOWN;
		return;
	}

	/* Skip the frames below the one the caller asked to start from. */
	while (!unwind_done(state) &&
	       (!on_stack(&state->stack_info, first_frame, sizeof(long)) ||
	        (state->next_bp == nullptr && state->bp < first_frame)))
		unwind_next_frame(state);
}
