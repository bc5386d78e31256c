// Host stand-in for the scheduler entry taken when preemption is re-enabled with a reschedule
// pending: host threads never have one.
extern "C" __attribute__((weak)) void preempt_schedule(void) {}
