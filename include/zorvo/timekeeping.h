/*
 * Timekeeping: the system clocks (monotonic, raw, real, boot and TAI time) read off the current
 * clock source, and the tick's advance of jiffies and wall time.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

#include <zorvo/ktime.h>
#include <zorvo/time64.h>
#include <zorvo/clocksource.h>

struct notifier_block;

enum tk_offsets {
	TK_OFFS_REAL = 0,
	TK_OFFS_BOOT = 1,
	TK_OFFS_TAI = 2,
	TK_OFFS_MAX,
};

/* One counter read converted to real and raw time, with what identifies the clock it came from. */
struct system_time_snapshot {
	u64 cycles;
	ktime_t real;
	ktime_t raw;
	enum clocksource_ids cs_id;
	unsigned int clock_was_set_seq;
	u8 cs_was_changed_seq;
};

/* A system counter value captured by a device together with its own time. */
struct system_counterval_t {
	u64 cycles;
	enum clocksource_ids cs_id;
	bool use_nsecs; /* cycles are nanoseconds of the base clock */
};

/* A device time and the system times at the same instant. */
struct system_device_crosststamp {
	ktime_t device;
	ktime_t sys_realtime;
	ktime_t sys_monoraw;
};

/* Monotonic, boot and real time from one read of the fast copy. */
struct ktime_timestamps {
	u64 mono;
	u64 boot;
	u64 real;
};

__BEGIN_C
void timekeeping_init(void);

/* Non-zero while timekeeping is suspended (across a system sleep). */
extern int tk_suspended;

/* Sequence-counter readers: they retry while a writer is active and never block. */
ktime_t ktime_get(void);
ktime_t ktime_get_with_offset(enum tk_offsets offs);
ktime_t ktime_get_coarse_with_offset(enum tk_offsets offs);
ktime_t ktime_mono_to_any(ktime_t tmono, enum tk_offsets offs);
ktime_t ktime_get_raw(void);
void ktime_get_real_ts64(struct timespec64 *ts);
void ktime_get_ts64(struct timespec64 *ts);
void ktime_get_raw_ts64(struct timespec64 *ts);
void ktime_get_coarse_real_ts64(struct timespec64 *ts);
void ktime_get_coarse_ts64(struct timespec64 *ts);
s64 ktime_get_seconds(void);
s64 ktime_get_real_seconds(void);
s64 __ktime_get_real_seconds(void);
u32 ktime_get_resolution_ns(void);
void getboottime64(struct timespec64 *ts);
int timekeeping_valid_for_hres(void);
u64 timekeeping_max_deferment(void);
ktime_t ktime_get_update_offsets_now(unsigned int *cwsseq, ktime_t *offs_real, ktime_t *offs_boot,
				     ktime_t *offs_tai);
u64 random_get_entropy_fallback(void);
void ktime_get_snapshot(struct system_time_snapshot *systime_snapshot);
/* Device and system time at one instant: -19 for a foreign counter, -22 for an unusable history,
 * -75 when interpolating from the history would overflow. */
int get_device_system_crosststamp(int (*get_time_fn)(ktime_t *device_time,
						     struct system_counterval_t *system_counterval, void *ctx),
				  void *ctx, struct system_time_snapshot *history_begin,
				  struct system_device_crosststamp *xtstamp);
/* A future real time as a count of the current clock source's base clock `base_id`. */
bool ktime_real_to_base_clock(ktime_t treal, enum clocksource_ids base_id, u64 *cycles);
bool timekeeping_clocksource_has_base(enum clocksource_ids id);

/* Readers that never wait: usable from NMIs and while suspended. */
u64 ktime_get_mono_fast_ns(void);
u64 ktime_get_raw_fast_ns(void);
u64 ktime_get_real_fast_ns(void);
u64 ktime_get_boot_fast_ns(void);
u64 ktime_get_tai_fast_ns(void);
void ktime_get_fast_timestamps(struct ktime_timestamps *snap);

/* Writers. */
int do_settimeofday64(const struct timespec64 *ts);
int timekeeping_inject_offset(const struct timespec64 *ts);
void timekeeping_inject_sleeptime64(const struct timespec64 *delta);
int timekeeping_notify(struct clocksource *clock);
void update_wall_time(void);
void do_timer(unsigned long ticks);
int timekeeping_suspend(void);
void timekeeping_resume(void);
bool timekeeping_rtc_skipsuspend(void);
bool timekeeping_rtc_skipresume(void);
int pvclock_gtod_register_notifier(struct notifier_block *nb);
int pvclock_gtod_unregister_notifier(struct notifier_block *nb);

/* The battery-backed clock's wall time, whole seconds; zero when it cannot be read (architecture). */
void read_persistent_clock64(struct timespec64 *ts);
__END_C

static inline ktime_t ktime_get_real(void) { return ktime_get_with_offset(TK_OFFS_REAL); }
static inline ktime_t ktime_get_boottime(void) { return ktime_get_with_offset(TK_OFFS_BOOT); }
static inline ktime_t ktime_get_clocktai(void) { return ktime_get_with_offset(TK_OFFS_TAI); }
static inline ktime_t ktime_get_coarse_real(void) { return ktime_get_coarse_with_offset(TK_OFFS_REAL); }
static inline ktime_t ktime_get_coarse_boottime(void) { return ktime_get_coarse_with_offset(TK_OFFS_BOOT); }
static inline ktime_t ktime_get_coarse_clocktai(void) { return ktime_get_coarse_with_offset(TK_OFFS_TAI); }
static inline ktime_t ktime_mono_to_real(ktime_t mono) { return ktime_mono_to_any(mono, TK_OFFS_REAL); }

static inline u64 ktime_get_ns(void) { return (u64)ktime_get(); }
static inline u64 ktime_get_real_ns(void) { return (u64)ktime_get_real(); }
static inline u64 ktime_get_boottime_ns(void) { return (u64)ktime_get_boottime(); }
static inline u64 ktime_get_clocktai_ns(void) { return (u64)ktime_get_clocktai(); }
static inline u64 ktime_get_raw_ns(void) { return (u64)ktime_get_raw(); }
