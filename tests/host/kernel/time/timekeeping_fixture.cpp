// The services around the clock code that the host does not have.
#include "timekeeping_fixture.h"

enum system_states system_state = SYSTEM_RUNNING;

unsigned int sched_ticks;
extern "C" void sched_tick(void) { sched_ticks++; }

// No kernel thread runs on the host: the watchdog's helper thread is never started.
extern "C" struct task_struct *kthread_create_on_node(int (*)(void *), void *, int, const char *, ...)
{
	return (struct task_struct *)ERR_PTR(-ENOMEM);
}
