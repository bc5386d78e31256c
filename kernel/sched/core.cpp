// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/sched.h>

// Not built yet: the scheduler.
extern "C" void __init sched_init(void)
{
}

// Not built yet: the scheduler; no task sleeps, so there is never anyone to wake.
extern "C" int wake_up_state(struct task_struct *, unsigned int)
{
	return 0;
}
