// In-kernel tests of task records: kernel stacks and their per-CPU cache, and the context switch
// into a task built by the task allocator and copy_thread, and back.
#include <zorvo/err.h>
#include <zorvo/kallsyms.h>
#include <zorvo/ktest.h>
#include <zorvo/kthread.h>
#include <zorvo/memblock.h>
#include <zorvo/mmzone.h>
#include <zorvo/sched.h>
#include <zorvo/sched/task.h>
#include <zorvo/sched/task_stack.h>
#include <zorvo/sched/mm.h>
#include <zorvo/smp.h>
#include <zorvo/string.h>
#include <zorvo/vmalloc.h>
#include <zorvo/vmstat.h>
#include <asm/irqflags.h>
#include <asm/stackprotector.h>
#include <asm/switch_to.h>

/* ---- Kernel stacks ---------------------------------------------------------------------------- */

static unsigned long stack_kb(void)
{
	return node_page_state_snapshot(NODE_DATA(0), NR_KERNEL_STACK);
}

/* A bare record holding only a stack, as the stack code sees a task. */
static struct task_struct *stack_holder(void)
{
	struct task_struct *t = alloc_task_struct_node(NUMA_NO_NODE);
	if (t)
		memset((void *)t, 0, sizeof(*t));
	return t;
}

/* The stack goes the way of a dead task's: its last reference dropped. */
static void drop_stack(struct task_struct *t)
{
	t->__state = TS_DEAD;
	refcount_set(&t->stack_refcount, 1);
	put_task_stack(t);
}

KTEST(task, freed_stacks_come_back_from_the_cpu_cache)
{
	struct task_struct *t[NR_CACHED_STACKS + 1];
	void *stacks[NR_CACHED_STACKS + 1];
	const unsigned int n = NR_CACHED_STACKS + 1;

	free_vm_stack_cache(smp_processor_id());
	for (unsigned int i = 0; i < n; i++) {
		t[i] = stack_holder();
		KASSERT(t[i]);
		KASSERT(alloc_thread_stack_node(t[i], NUMA_NO_NODE) == 0);
		stacks[i] = t[i]->stack;
		/* Aligned to its size, mapped, and zeroed. */
		KEXPECT_EQ((unsigned long)stacks[i] % THREAD_SIZE, 0UL);
		KEXPECT(is_vmalloc_addr(stacks[i]));
		KEXPECT(t[i]->stack_vm_area && t[i]->stack_vm_area->addr == stacks[i]);
		KEXPECT_EQ(((unsigned long *)stacks[i])[THREAD_SIZE / sizeof(long) - 1], 0UL);
		memset(stacks[i], 0xa5, THREAD_SIZE);
	}

	/* Two fit in the cache; the third goes back to the virtual-memory allocator. */
	unsigned long vpages = vmalloc_nr_pages();
	for (unsigned int i = 0; i < n; i++) {
		drop_stack(t[i]);
		KEXPECT(t[i]->stack == nullptr && t[i]->stack_vm_area == nullptr);
	}
	KEXPECT_EQ(vmalloc_nr_pages(), vpages - THREAD_SIZE / PAGE_SIZE);

	/* Taken back without asking that allocator, and cleared of the old task's frames. */
	vpages = vmalloc_nr_pages();
	for (unsigned int i = 0; i < NR_CACHED_STACKS; i++) {
		KASSERT(alloc_thread_stack_node(t[i], NUMA_NO_NODE) == 0);
		KEXPECT(t[i]->stack == stacks[0] || t[i]->stack == stacks[1]);
		bool zero = true;
		for (unsigned int w = 0; w < THREAD_SIZE / sizeof(long); w++)
			zero &= ((unsigned long *)t[i]->stack)[w] == 0;
		KEXPECT(zero);
	}
	KEXPECT(t[0]->stack != t[1]->stack);
	KEXPECT_EQ(vmalloc_nr_pages(), vpages);
	KASSERT(alloc_thread_stack_node(t[2], NUMA_NO_NODE) == 0);
	KEXPECT_EQ(vmalloc_nr_pages(), vpages + THREAD_SIZE / PAGE_SIZE);

	for (unsigned int i = 0; i < n; i++) {
		drop_stack(t[i]);
		free_task_struct(t[i]);
	}
	free_vm_stack_cache(smp_processor_id());
}

KTEST(task, a_copied_record_has_its_own_stack_canary_and_counts)
{
	unsigned long kb = stack_kb();
	struct task_struct *t = dup_task_struct(current, NUMA_NO_NODE);

	KASSERT(t);
	KEXPECT(t->stack != current->stack);
	KEXPECT_EQ(*end_of_stack(t), STACK_END_MAGIC);
	KEXPECT(!task_stack_end_corrupted(t));
	KEXPECT_EQ(t->stack_canary & 0xff, 0UL);
	KEXPECT(t->stack_canary != current->stack_canary);
	KEXPECT(t->cpus_ptr == &t->cpus_mask);
	KEXPECT_EQ(refcount_read(&t->usage), 1U);
	KEXPECT_EQ(refcount_read(&t->rcu_users), 2U);
	KEXPECT_EQ(refcount_read(&t->stack_refcount), 1U);
	KEXPECT_EQ(stack_kb(), kb + THREAD_SIZE / 1024);

	/* Overwriting the lowest word is what an overflow does. */
	*end_of_stack(t) = 0;
	KEXPECT(task_stack_end_corrupted(t));

	exit_task_stack_account(t);
	KEXPECT_EQ(stack_kb(), kb);
	t->__state = TS_DEAD;
	put_task_stack(t);
	free_task(t);
}

/* ---- Switching -------------------------------------------------------------------------------- */

/* What the hand-made task saw while it ran. */
static struct {
	struct task_struct *self;
	unsigned long top_of_stack;
	unsigned long frame;
	unsigned long canary;
	bool fpu_reload;
	void *arg;
	struct task_struct *resumed_from;
	int runs;
} seen;

static struct task_struct *switch_origin;

extern "C" {
/* The task its first switch-in came from, as __switch_to returned it. */
struct task_struct *ktest_first_prev;
void ktest_task_entry(void);
}

/*
 * The hand-made task's first code in place of ret_from_fork_asm (which would go on into the
 * scheduler): it keeps prev, then calls the function copy_thread left in bx with r12's argument.
 */
asm(".pushsection .text\n"
    ".globl ktest_task_entry\n"
    ".type ktest_task_entry, @function\n"
    "ktest_task_entry:\n"
    "	movq %rax, ktest_first_prev(%rip)\n"
    "	movq %r12, %rdi\n"
    "	call *%rbx\n"
    "	ud2\n"
    ".size ktest_task_entry, . - ktest_task_entry\n"
    ".popsection\n");

static int switched_task_body(void *arg)
{
	unsigned long canary;

	asm volatile("movq %%gs:" __stringify(FIXED_PERCPU_stack_canary) ", %0" : "=r"(canary));
	seen.self = current;
	seen.top_of_stack = this_cpu_read(pcpu_hot.top_of_stack);
	seen.frame = (unsigned long)__builtin_frame_address(0);
	seen.canary = canary;
	seen.fpu_reload = test_tsk_thread_flag(current, TF_FPU_RELOAD);
	seen.arg = arg;
	for (;;) {
		struct task_struct *last;
		seen.runs++;
		switch_to(current, switch_origin, last);
		seen.resumed_from = last;
	}
	return 0;
}

KTEST(task, switch_to_a_new_task_and_back)
{
	struct task_struct *me = current;
	struct task_struct *t = dup_task_struct(me, NUMA_NO_NODE);
	struct kernel_clone_args args = {};
	struct task_struct *last;
	unsigned long flags, my_canary;

	KASSERT(t);
	t->flags = TF_KERNEL_THREAD;
	args.fn = switched_task_body;
	args.fn_arg = &seen;
	KASSERT(copy_thread(t, &args) == 0);

	/* The first frame: a switch frame returning to ret_from_fork_asm above a zeroed register frame. */
	struct pt_regs *regs = task_pt_regs(t);
	auto *ff = (struct fork_frame *)t->thread.sp;
	KEXPECT(&ff->regs == regs);
	KEXPECT_EQ((unsigned long)regs + sizeof(*regs), (unsigned long)t->stack + THREAD_SIZE);
	KEXPECT_EQ(ff->frame.ret_addr, (unsigned long)ret_from_fork_asm);
	KEXPECT_EQ(ff->frame.bp, (unsigned long)regs + 1);
	KEXPECT_EQ(ff->frame.bx, (unsigned long)switched_task_body);
	KEXPECT_EQ(ff->frame.r12, (unsigned long)&seen);
	KEXPECT(regs->ip == 0 && regs->cs == 0 && regs->sp == 0 && regs->flags == 0);

	ff->frame.ret_addr = (unsigned long)ktest_task_entry;
	memset(&seen, 0, sizeof(seen));
	switch_origin = me;
	asm volatile("movq %%gs:" __stringify(FIXED_PERCPU_stack_canary) ", %0" : "=r"(my_canary));

	local_irq_save(flags);
	switch_to(me, t, last);
	local_irq_restore(flags);

	/* Back here: the task ran on its own stack as the current task, and came back. */
	KEXPECT(last == t);
	KEXPECT(current == me);
	KEXPECT_EQ(this_cpu_read(pcpu_hot.top_of_stack), task_top_of_stack(me));
	KEXPECT_EQ(seen.runs, 1);
	KEXPECT(seen.self == t);
	KEXPECT(ktest_first_prev == me);
	KEXPECT(seen.arg == &seen);
	KEXPECT_EQ(seen.top_of_stack, task_top_of_stack(t));
	KEXPECT(seen.frame > (unsigned long)t->stack && seen.frame < task_top_of_stack(t));
	KEXPECT_EQ(seen.canary, t->stack_canary);
	KEXPECT(seen.fpu_reload);
	unsigned long canary_now;
	asm volatile("movq %%gs:" __stringify(FIXED_PERCPU_stack_canary) ", %0" : "=r"(canary_now));
	KEXPECT_EQ(canary_now, my_canary);

	/* A second round resumes the task where it switched away. */
	local_irq_save(flags);
	switch_to(me, t, last);
	local_irq_restore(flags);
	KEXPECT(last == t);
	KEXPECT_EQ(seen.runs, 2);
	KEXPECT(seen.resumed_from == me);

	/* Its stack, seen from here, starts at its saved switch frame inside its own stack. */
	KEXPECT(t->thread.sp > (unsigned long)t->stack && t->thread.sp < task_top_of_stack(t));

	/* Never to run again. */
	exit_task_stack_account(t);
	t->__state = TS_DEAD;
	put_task_stack(t);
	free_task(t);
}

/* ---- Address-space records -------------------------------------------------------------------- */

KTEST(task, address_space_references_and_inherited_flags)
{
	struct mm_struct *parent = mm_alloc();
	KASSERT(parent);
	KEXPECT_EQ(atomic_read(&parent->mm_users), 1);
	KEXPECT_EQ(atomic_read(&parent->mm_count), 1);
	KEXPECT(parent->owner == current);
	KEXPECT(parent->context.ctx_id != init_mm.context.ctx_id);

	/* A child of a task with a space inherits the inheritable flags, and loses bits 28-29 when
	 * bit 29 (do not inherit the write-execute denial) is set. */
	const struct {
		unsigned long parent_flags, def_flags, child_flags, child_def;
	} cases[] = {
		{ 0x3UL | (1UL << 28), 0, 0x3UL | (1UL << 28), 0 },
		{ 0x3UL | (1UL << 28) | (1UL << 29), 0, 0x3UL, 0 },
		{ ~0UL & ~((1UL << 28) | (1UL << 29)), ~0UL, 0xd10007ffUL & ~(1UL << 28), 0x40000000UL },
	};
	struct mm_struct *saved = current->mm;
	for (const auto &c : cases) {
		parent->flags = c.parent_flags;
		parent->def_flags = c.def_flags;
		current->mm = parent;
		struct mm_struct *child = mm_alloc();
		current->mm = saved;
		KASSERT(child);
		KEXPECT_EQ(child->flags, c.child_flags);
		KEXPECT_EQ(child->def_flags, c.child_def);
		mmput(child);
	}

	/* The record outlives its last user while someone still holds it. */
	mmgrab(parent);
	mmput(parent);
	KEXPECT_EQ(atomic_read(&parent->mm_users), 0);
	KEXPECT_EQ(atomic_read(&parent->mm_count), 1);
	KEXPECT(!mmget_not_zero(parent));
	mmdrop(parent);

	/* Kernel threads own no space. */
	KEXPECT(get_task_mm(current) == nullptr);
}

/* ---- A sleeping task's wait address ------------------------------------------------------------ */

static bool wchan_sleeper_asleep;

/* Sleeps in its own function (outside the scheduler's text) until stopped. */
static noinline int wchan_sleeper(void *)
{
	while (!kthread_should_stop()) {
		set_current_state(TS_INTERRUPTIBLE);
		WRITE_ONCE(wchan_sleeper_asleep, true);
		if (!kthread_should_stop())
			schedule();
		__set_current_state(TS_RUNNING);
	}
	return 0;
}

KTEST(task, a_sleeping_kernel_thread_waits_in_its_own_function)
{
	wchan_sleeper_asleep = false;
	struct task_struct *t = kthread_run(wchan_sleeper, nullptr, "ktest-wchan");
	KASSERT(!IS_ERR(t));
	get_task_struct(t);
	for (int i = 0; i < 100 && !(READ_ONCE(wchan_sleeper_asleep) && !t->on_rq); i++)
		yield();
	KASSERT(READ_ONCE(wchan_sleeper_asleep) && !t->on_rq);

	/* Its stack, walked from its saved switch frame, leads out of the scheduler into its function. */
	unsigned long wchan = get_wchan(t), size = 0, offset = 0;
	KEXPECT(wchan != 0);
	KEXPECT(!in_sched_functions(wchan));
	KASSERT(kallsyms_lookup_size_offset((unsigned long)wchan_sleeper, &size, &offset));
	KEXPECT(wchan > (unsigned long)wchan_sleeper && wchan < (unsigned long)wchan_sleeper + size);
	/* The running task has none. */
	KEXPECT_EQ(get_wchan(current), 0UL);

	KEXPECT_EQ(kthread_stop(t), 0);
	put_task_struct(t);
}
