/*
 * The timekeeper record: the state behind the system clocks, its per-domain read bases and the
 * NMI-safe fast copies. Only the timekeeping core and the vDSO update read these directly.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/seqlock.h>
#include <zorvo/time64.h>
#include <zorvo/timekeeping.h>

struct clocksource;

/* One clock domain's conversion from counter cycles; written only under the timekeeping lock. */
struct tk_read_base {
	struct clocksource *clock{};
	u64 mask{};
	u64 cycle_last{};
	u32 mult{};
	u32 shift{};
	u64 xtime_nsec{}; /* nanoseconds within the second, shifted left by shift */
	ktime_t base{};	/* the domain's time at cycle_last, without xtime_nsec */
	u64 base_real{};	/* base plus the real-time offset (monotonic domain only) */
};

struct timekeeper {
	struct tk_read_base tkr_mono{};
	struct tk_read_base tkr_raw{};
	u64 xtime_sec{};
	unsigned long ktime_sec{};
	struct timespec64 wall_to_monotonic{};
	ktime_t offs_real{};
	ktime_t offs_boot{};
	ktime_t offs_tai{};
	s32 tai_offset{};
	unsigned int clock_was_set_seq{};
	u8 cs_was_changed_seq{};
	ktime_t next_leap_ktime{};
	u64 raw_sec{};
	struct timespec64 monotonic_to_boot{};
	u64 cycle_interval{};
	u64 xtime_interval{};
	s64 xtime_remainder{};
	u64 raw_interval{};
	u64 ntp_tick{};
	s64 ntp_error{};
	u32 ntp_error_shift{};
	u32 ntp_err_mult{};
	u32 skip_second_overflow{};
};

/* A read base kept in two slots under a latch, for readers that must never wait. */
struct tk_fast {
	seqcount_latch_t seq{};
	struct tk_read_base base[2]{};
};

/* The periodic advance's modes: a tick, or a re-steer after a frequency change. */
enum timekeeping_adv_mode {
	TK_ADV_TICK,
	TK_ADV_FREQ,
};

/* Actions of the publishing step. */
#define TK_CLEAR_NTP (1 << 0)
#define TK_MIRROR (1 << 1)
#define TK_CLOCK_WAS_SET (1 << 2)

__BEGIN_C
/* Elapsed nanoseconds of a read base at counter value `cycles` (the 128-bit path past max_cycles). */
u64 timekeeping_cycles_to_ns(const struct tk_read_base *tkr, u64 cycles);
/* Copy a read base into a latch's two slots, switching readers away from each as it is written. */
void update_fast_timekeeper(const struct tk_read_base *tkr, struct tk_fast *tkf);
/* The latch reader: base + elapsed nanoseconds of the slot not being written. */
u64 tk_fast_read_ns(struct tk_fast *tkf);
__END_C
