// The tick count, the timer wheel and timed sleeps.
#include <zorvo/init.h>
#include <zorvo/timer.h>
#include <zorvo/jiffies.h>
#include <zorvo/sched.h>

// Not built yet: the timer tick; jiffies stands at its boot value until the tick advances it.
volatile u64 jiffies_64 = INITIAL_JIFFIES;

// Not built yet: the timer wheel.
extern "C" void __init init_timers(void)
{
}

// Not built yet: timers; a sleep with a timeout is not woken when the time is up, so it gives the
// CPU away once and returns as if the time had passed. Sleeps without a timeout are real.
extern "C" long schedule_timeout(long timeout)
{
	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		schedule();
		return timeout;
	}
	__set_current_state(TS_RUNNING);
	schedule();
	return 0;
}

extern "C" long schedule_timeout_uninterruptible(long timeout)
{
	__set_current_state(TS_UNINTERRUPTIBLE);
	return schedule_timeout(timeout);
}
