/* The in-guest micro-benchmarks other than the allocators', run from the table in alloc_bench.cpp. */
#pragma once

void bench_completion_handoff(const char *name);
void bench_idle_tick(const char *name);
void bench_ktime_get(const char *name);
void bench_hrtimer_arm_cancel(const char *name);
