// The boot task: the task start-up runs in, on the image's initial stack. It has PID 0, owns no
// address space, and becomes the boot CPU's idle task once the scheduler runs.
#include <zorvo/cpumask.h>
#include <zorvo/cred.h>
#include <zorvo/list.h>
#include <zorvo/pid.h>
#include <zorvo/sched.h>
#include <zorvo/sched/signal.h>
#include <zorvo/sched/task.h>
#include <zorvo/sched/task_stack.h>
#include <zorvo/mm_types.h>

/* Every CPU: the boot task may run anywhere until it becomes the boot CPU's idle task. */
static constexpr cpumask_t all_cpus()
{
	cpumask_t m = {};
	for (unsigned int i = 0; i < NR_CPUS; i++)
		m.bits[i / BITS_PER_LONG] |= 1UL << (i % BITS_PER_LONG);
	return m;
}

/* Fields not named below start at zero; the record is far too long to spell out whole. */
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

extern "C" {
/* The boot task's signal actions: every signal at its default. */
struct sighand_struct init_sighand = {
	.siglock = __SPIN_LOCK_UNLOCKED(init_sighand.siglock),
	.count = REFCOUNT_INIT(1),
	.signalfd_wqh = __WAIT_QUEUE_HEAD_INITIALIZER(init_sighand.signalfd_wqh),
	.action = {},
};

/* The boot task's thread group: itself alone. */
struct signal_struct init_signals = {
	.sigcnt = REFCOUNT_INIT(1),
	.live = ATOMIC_INIT(1),
	.nr_threads = 1,
	.thread_head = { &init_task.thread_node, &init_task.thread_node },
	.wait_chldexit = __WAIT_QUEUE_HEAD_INITIALIZER(init_signals.wait_chldexit),
	.shared_pending = { .list = LIST_HEAD_INIT(init_signals.shared_pending.list), .signal = {} },
	.multiprocess = HLIST_HEAD_INIT,
	.posix_timers = LIST_HEAD_INIT(init_signals.posix_timers),
	.pids = { &init_struct_pid, &init_struct_pid, &init_struct_pid, &init_struct_pid },
	/*
	 * Limits the start-up code did not set: unlimited, except an 8 MiB stack, no core files,
	 * 1,024 (at most 4,096) open files, 8 MiB of locked memory, 800 KiB of message queues, and no
	 * raised nice or real-time priority. The process and pending-signal limits follow from
	 * thread_limit at boot.
	 */
	.rlim = {
		[RLIMIT_CPU] = { RLIM_INFINITY, RLIM_INFINITY },
		[RLIMIT_FSIZE] = { RLIM_INFINITY, RLIM_INFINITY },
		[RLIMIT_DATA] = { RLIM_INFINITY, RLIM_INFINITY },
		[RLIMIT_STACK] = { 8UL << 20, RLIM_INFINITY },
		[RLIMIT_CORE] = { 0, RLIM_INFINITY },
		[RLIMIT_RSS] = { RLIM_INFINITY, RLIM_INFINITY },
		[RLIMIT_NPROC] = { 0, 0 },
		[RLIMIT_NOFILE] = { 1024, 4096 },
		[RLIMIT_MEMLOCK] = { 8UL << 20, 8UL << 20 },
		[RLIMIT_AS] = { RLIM_INFINITY, RLIM_INFINITY },
		[RLIMIT_LOCKS] = { RLIM_INFINITY, RLIM_INFINITY },
		[RLIMIT_SIGPENDING] = { 0, 0 },
		[RLIMIT_MSGQUEUE] = { 819200, 819200 },
		[RLIMIT_NICE] = { 0, 0 },
		[RLIMIT_RTPRIO] = { 0, 0 },
		[RLIMIT_RTTIME] = { RLIM_INFINITY, RLIM_INFINITY },
	},
	.cred_guard_mutex = __MUTEX_INITIALIZER(init_signals.cred_guard_mutex),
	.exec_update_lock = __RWSEM_INITIALIZER(init_signals.exec_update_lock),
};

struct task_struct init_task __aligned(64) = {
	.thread_info = { .flags = 0, .syscall_work = 0, .status = 0, .cpu = 0 },
	.__state = TS_RUNNING,
	.stack = init_thread_union,
	/* One reference of its own and one for the scheduler: it is never freed. */
	.usage = REFCOUNT_INIT(2),
	.flags = TF_KERNEL_THREAD,
	.prio = DEFAULT_PRIO,
	.static_prio = DEFAULT_PRIO,
	.normal_prio = DEFAULT_PRIO,
	.policy = 0,
	.nr_cpus_allowed = NR_CPUS,
	.cpus_ptr = &init_task.cpus_mask,
	.cpus_mask = all_cpus(),
	.tasks = LIST_HEAD_INIT(init_task.tasks),
	.active_mm = &init_mm,
	.exit_signal = 0,
	.pid = 0,
	.tgid = 0,
	.real_parent = &init_task,
	.parent = &init_task,
	.children = LIST_HEAD_INIT(init_task.children),
	.sibling = LIST_HEAD_INIT(init_task.sibling),
	.group_leader = &init_task,
	.ptraced = LIST_HEAD_INIT(init_task.ptraced),
	.ptrace_entry = LIST_HEAD_INIT(init_task.ptrace_entry),
	.thread_pid = &init_struct_pid,
	.thread_node = { &init_signals.thread_head, &init_signals.thread_head },
	.real_cred = &init_cred,
	.cred = &init_cred,
	.comm = "swapper/0",
	.sysvshm = LIST_HEAD_INIT(init_task.sysvshm),
	// Not built yet: file-system context, open-file table and namespaces of the boot task.
	.signal = &init_signals,
	.sighand = &init_sighand,
	.pending = { .list = LIST_HEAD_INIT(init_task.pending.list), .signal = {} },
	.alloc_lock = __SPIN_LOCK_UNLOCKED(init_task.alloc_lock),
	.pi_lock = __RAW_SPIN_LOCK_UNLOCKED(init_task.pi_lock),
	.pi_state_list = LIST_HEAD_INIT(init_task.pi_state_list),
	/* 128 KiB of dirtied pages before the first throttling check. */
	.nr_dirtied_pause = 128 >> (PAGE_SHIFT - 10),
	.rcu_users = REFCOUNT_INIT(2),
	.stack_refcount = REFCOUNT_INIT(1),
	.thread = { .fpu = { .last_cpu = (unsigned int)-1, .fpstate = nullptr } },
};
}
