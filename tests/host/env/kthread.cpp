// Host stand-in for the kernel-thread state that sleeping code asks about: no test task is a
// kernel thread asked to stop or park.
#include <zorvo/kthread.h>

extern "C" bool kthread_should_stop_or_park(void) { return false; }
