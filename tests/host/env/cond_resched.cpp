// Host stand-in for the scheduler's preemption point: a host test is one thread of the kernel's
// view, with no other task to switch to.
#include <zorvo/sched.h>

extern "C" __attribute__((weak)) int __cond_resched(void) { return 0; }
