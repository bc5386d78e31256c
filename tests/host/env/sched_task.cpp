// Host stand-ins: task records for tests, the current task, pending signals, and the shared
// record of wake-ups and sleeps (see host_sched.h).
#include <zorvo/sched.h>
#include <zorvo/sched/signal.h>
#include <asm/current.h>
#include <deque>
#include <memory>
#include "host_sched.h"

std::vector<struct task_struct *> host_woken;
std::vector<int> host_wake_flags;
std::function<long(long)> host_on_schedule;
int host_schedule_calls;

static std::deque<std::unique_ptr<struct task_struct>> host_tasks;

struct task_struct *host_task_new()
{
	host_tasks.push_back(std::make_unique<struct task_struct>());
	struct task_struct *t = host_tasks.back().get();
	t->__state = TS_RUNNING;
	t->prio = t->static_prio = t->normal_prio = 120;
	refcount_set(&t->usage, 1);
	INIT_LIST_HEAD(&t->pending.list);
	return t;
}

void host_set_current(struct task_struct *t) { this_cpu_write(pcpu_hot.current_task, t); }

struct task_struct *host_current() { return this_cpu_read(pcpu_hot.current_task); }

void host_signal_pending(struct task_struct *t, bool pending, bool sigkill)
{
	if (pending)
		set_tsk_thread_flag(t, TF_SIGNAL_PENDING);
	else
		clear_tsk_thread_flag(t, TF_SIGNAL_PENDING);
	if (sigkill)
		sigaddset(&t->pending.signal, SIGKILL);
	else
		sigdelset(&t->pending.signal, SIGKILL);
}

void host_sched_reset()
{
	host_woken.clear();
	host_wake_flags.clear();
	host_on_schedule = nullptr;
	host_schedule_calls = 0;
	host_set_current(nullptr);
	host_tasks.clear();
	host_set_current(host_task_new());
}
