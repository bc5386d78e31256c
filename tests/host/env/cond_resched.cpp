// Host stand-ins for the scheduler's preemption points: a host test is one thread of the kernel's
// view, with no other task to switch to.
#include <zorvo/sched.h>

extern "C" __attribute__((weak)) int __cond_resched(void) { return 0; }
extern "C" __attribute__((weak)) void preempt_schedule(void) {}
