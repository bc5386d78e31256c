// The raw clock and monotonic time that a scheduler-clock test moves by hand. Included once by
// each test program (each is a process of its own: the clock's modes are one-way).
#pragma once
#include <zorvo/sched/clock.h>
#include <zorvo/timekeeping.h>
#include <asm/current.h>

DEFINE_PER_CPU_ALIGNED(struct pcpu_hot, pcpu_hot);

namespace {
u64 raw_now;
s64 gtod_now;
} // namespace

extern "C" u64 sched_clock(void) { return raw_now; }
extern "C" ktime_t ktime_get(void) { return gtod_now; }
int tk_suspended;
