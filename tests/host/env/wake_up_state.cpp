// Host stand-in: a wake-up with a state mask, through the recording try_to_wake_up.
#include <zorvo/sched.h>

extern "C" int wake_up_state(struct task_struct *p, unsigned int state) { return try_to_wake_up(p, state, 0); }
