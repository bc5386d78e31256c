/*
 * Clock sources: free-running counters that the timekeeping core reads as time. Drivers register
 * them with a rating; the best usable one (or the one named by "clocksource=") is handed to the
 * timekeeping core, and counters that must be verified are watched against a trusted reference.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/list.h>

struct module;

enum clocksource_ids {
	CSID_GENERIC = 0,
	CSID_ARM_ARCH_COUNTER = 1,
	CSID_X86_TSC_EARLY = 2,
	CSID_X86_TSC = 3,
	CSID_X86_KVM_CLK = 4,
	CSID_X86_ART = 5,
	CSID_MAX = 6,
};

enum vdso_clock_mode {
	VDSO_CLOCKMODE_NONE = 0,
	VDSO_CLOCKMODE_TSC = 1,
	VDSO_CLOCKMODE_PVCLOCK = 2,
	VDSO_CLOCKMODE_HVCLOCK = 3,
	VDSO_CLOCKMODE_MAX = 4,
};

/* This counter's count = base count * numerator / denominator + offset. */
struct clocksource_base {
	enum clocksource_ids id{};
	u32 freq_khz{};
	u64 offset{};
	u32 numerator{};
	u32 denominator{};
};

struct clocksource {
	u64 (*read)(struct clocksource *cs){};
	u64 mask{};
	u32 mult{};
	u32 shift{};
	u64 max_idle_ns{};
	u32 maxadj{};
	u32 uncertainty_margin{};
	u64 max_cycles{};
	u64 max_raw_delta{};
	const char *name{};
	struct list_head list{}; /* in the registry; protected by the registry mutex and watchdog lock */
	u32 freq_khz{};
	int rating{};
	enum clocksource_ids id{};
	enum vdso_clock_mode vdso_clock_mode{};
	unsigned long flags{};
	struct clocksource_base *base{};
	int (*enable)(struct clocksource *cs){};
	void (*disable)(struct clocksource *cs){};
	void (*suspend)(struct clocksource *cs){};
	void (*resume)(struct clocksource *cs){};
	void (*mark_unstable)(struct clocksource *cs){};
	void (*tick_stable)(struct clocksource *cs){};
	struct list_head wd_list{}; /* in the watched list; protected by the watchdog lock */
	u64 cs_last{};
	u64 wd_last{};
	struct module *owner{};
};

#define CS_FLAG_CONTINUOUS 0x01
#define CS_FLAG_MUST_VERIFY 0x02
#define CS_FLAG_WATCHDOG 0x10
#define CS_FLAG_VALID_FOR_HRES 0x20
#define CS_FLAG_UNSTABLE 0x40
#define CS_FLAG_SUSPEND_NONSTOP 0x80
#define CS_FLAG_RESELECT 0x100
#define CS_FLAG_VERIFY_PERCPU 0x200

#define CLOCKSOURCE_MASK(bits) ((u64)((bits) < 64 ? ((1ULL << (bits)) - 1) : ~0ULL))

/* Watchdog constants. */
#define WATCHDOG_INTERVAL 50		   /* jiffies */
#define WATCHDOG_MAX_INTERVAL_NS 1000000000LL
#define WATCHDOG_OVERLOAD_PAUSE 30000	   /* jiffies */
#define WATCHDOG_MAX_SKEW 100000	   /* ns */
#define WATCHDOG_DEFAULT_MARGIN 31250000U  /* ns */
#define WATCHDOG_MIN_MARGIN 200000U	   /* ns */

/* Cycles to nanoseconds with a conversion pair; the caller keeps cycles * mult within 64 bits. */
static inline s64 clocksource_cyc2ns(u64 cycles, u32 mult, u32 shift)
{
	return (s64)((cycles * mult) >> shift);
}

__BEGIN_C
/* The pair (mult, shift) with to = (from_cycles * mult) >> shift, accurate over maxsec seconds. */
void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec);
u64 clocks_calc_max_nsecs(u32 mult, u32 shift, u32 maxadj, u64 mask, u64 *max_cyc);

int __clocksource_register_scale(struct clocksource *cs, u32 scale, u32 freq);
void __clocksource_update_freq_scale(struct clocksource *cs, u32 scale, u32 freq);
int clocksource_unregister(struct clocksource *cs);
void clocksource_change_rating(struct clocksource *cs, int rating);
void clocksource_mark_unstable(struct clocksource *cs);
void clocksource_touch_watchdog(void);
void clocksource_suspend(void);
void clocksource_resume(void);
void clocksource_start_suspend_timing(struct clocksource *cs, u64 start_cycles);
u64 clocksource_stop_suspend_timing(struct clocksource *cs, u64 cycle_now);
void clocksource_verify_percpu(struct clocksource *cs);
struct clocksource *clocksource_default_clock(void);
int register_refined_jiffies(long cycles_per_second);

/* Boot steps: the end of boot, from which selection runs, and the "clocksource=" option. */
int clocksource_done_booting(void);
int boot_override_clocksource(char *str);

/* The architecture's check of a clock source being registered (x86 time code). */
void clocksource_arch_init(struct clocksource *cs);
__END_C

static inline int clocksource_register_hz(struct clocksource *cs, u32 hz)
{
	return __clocksource_register_scale(cs, 1, hz);
}

static inline int clocksource_register_khz(struct clocksource *cs, u32 khz)
{
	return __clocksource_register_scale(cs, 1000, khz);
}

static inline int clocksource_register(struct clocksource *cs)
{
	return __clocksource_register_scale(cs, 1, 0);
}

static inline void __clocksource_update_freq_hz(struct clocksource *cs, u32 hz)
{
	__clocksource_update_freq_scale(cs, 1, hz);
}

static inline void __clocksource_update_freq_khz(struct clocksource *cs, u32 khz)
{
	__clocksource_update_freq_scale(cs, 1000, khz);
}
