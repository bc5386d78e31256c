// Host stand-in for the wake-up: a task whose state matches becomes running and is recorded;
// there is no runqueue. (The other wake-up calls sit in files of their own, so that a test that
// brings its own version of one of them still links.)
#include <zorvo/sched.h>
#include "host_sched.h"

extern "C" int try_to_wake_up(struct task_struct *p, unsigned int state, int wake_flags)
{
	if (!(READ_ONCE(p->__state) & state))
		return 0;
	WRITE_ONCE(p->__state, TS_RUNNING);
	host_woken.push_back(p);
	host_wake_flags.push_back(wake_flags);
	return 1;
}
