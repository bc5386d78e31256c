/* The time-stamp counter: its frequency and its conversion to the scheduler clock. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

/* One copy of a CPU's cycles-to-nanoseconds conversion: ns = ((cycles * mul) >> shift) + offset. */
struct cyc2ns_data {
	u32 cyc2ns_mul;
	u32 cyc2ns_shift;
	u64 cyc2ns_offset;
};

/* Two copies under a sequence count, so that a reader (even an NMI) never sees half an update. */
struct cyc2ns {
	struct cyc2ns_data data[2];
	u32 seq;
};

__BEGIN_C
extern unsigned int tsc_khz;
extern unsigned int cpu_khz;

void tsc_early_init(void);
u64 native_sched_clock(void);
u64 native_sched_clock_from_tsc(u64 tsc);
bool using_native_sched_clock(void);
void cyc2ns_read_begin(struct cyc2ns_data *data);
void cyc2ns_read_end(void);
void set_cyc2ns_scale(unsigned long khz, int cpu, u64 tsc_now);
void mark_tsc_unstable(const char *reason);
int check_tsc_unstable(void);
unsigned long native_calibrate_tsc(void);
unsigned long native_calibrate_cpu_early(void);
__END_C
