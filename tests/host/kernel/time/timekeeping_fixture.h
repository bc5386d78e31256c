// A counter the test moves by hand, registered as a clock source, and the few services around the
// clock code that the host does not have (timekeeping_fixture.cpp).
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zorvo/hrtimer.h>
#include <zorvo/clocksource.h>
#include <zorvo/clockchips.h>
#include <zorvo/timekeeping.h>
#include <zorvo/timekeeper_internal.h>
#include <zorvo/tick.h>
#include <zorvo/jiffies.h>
#include <zorvo/start_kernel.h>
#include <zorvo/kthread.h>
#include <zorvo/sched.h>
#include <zorvo/err.h>
#include "printk_capture.h"
#include "host_sched.h"

extern "C" unsigned int zorvo_host_warn_count;

// The hrtimer bases told of each jump (~0 for a deferred notice), and the battery clock's time.
extern std::vector<unsigned int> clock_was_set_calls;
extern struct timespec64 persistent_clock;

// The per-CPU part of the tick: counted, so a test sees that each tick reached it.
extern unsigned int process_ticks;

// The watchdog's timer once queued (null otherwise), and a run of its callback, as its expiry would.
extern struct timer_list *queued_timer;
extern int queued_timer_cpu;
void run_queued_timer(void);

// A counter of `bits` bits running at `hz`, moved by the test.
struct fake_counter {
	struct clocksource cs;
	u64 now = 0;
};

inline u64 fake_counter_read(struct clocksource *cs)
{
	return reinterpret_cast<fake_counter *>(cs)->now & cs->mask;
}

inline void fake_counter_init(fake_counter *fc, const char *name, int rating, u64 mask)
{
	fc->cs.read = fake_counter_read;
	fc->cs.mask = mask;
	fc->cs.name = name;
	fc->cs.rating = rating;
	fc->cs.flags = CS_FLAG_CONTINUOUS;
	INIT_LIST_HEAD(&fc->cs.list);
	INIT_LIST_HEAD(&fc->cs.wd_list);
}

inline size_t log_count(const std::string &needle)
{
	size_t n = 0;
	for (size_t pos = zorvo_host_log.find(needle); pos != std::string::npos;
	     pos = zorvo_host_log.find(needle, pos + 1))
		n++;
	return n;
}
