// Host stand-ins for the sleeping calls: each runs the test's hook in place of the other tasks.
#include <gtest/gtest.h> /* before the kernel's headers, whose signal names it must not see */
#include <zorvo/sched.h>
#include "host_sched.h"

static long host_sleep(long timeout)
{
	host_schedule_calls++;
	if (host_on_schedule)
		return host_on_schedule(timeout);
	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		ADD_FAILURE() << "a task slept with nothing to wake it";
		abort();
	}
	return 0;
}

extern "C" void schedule(void) { host_sleep(MAX_SCHEDULE_TIMEOUT); }
extern "C" void schedule_preempt_disabled(void) { host_sleep(MAX_SCHEDULE_TIMEOUT); }
extern "C" void io_schedule(void) { host_sleep(MAX_SCHEDULE_TIMEOUT); }
extern "C" long schedule_timeout(long timeout) { return host_sleep(timeout); }
extern "C" long io_schedule_timeout(long timeout) { return host_sleep(timeout); }
extern "C" int io_schedule_prepare(void) { return 0; }
extern "C" void io_schedule_finish(int token) { (void)token; }
