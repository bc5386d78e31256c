// Host stand-ins: the plain wake-up calls, through the recording try_to_wake_up.
#include <zorvo/sched.h>

extern "C" int wake_up_process(struct task_struct *p) { return try_to_wake_up(p, TS_NORMAL, 0); }
