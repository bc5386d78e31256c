// Timekeeping: the timekeeper that turns the current clock source's cycles into monotonic, raw,
// real, boot and TAI time, its periodic advance from the tick, the readers (sequence-counter and
// NMI-safe latch), setting the time and switching clock sources.
#include <zorvo/timekeeping.h>
#include <zorvo/timekeeper_internal.h>
#include <zorvo/clocksource.h>
#include <zorvo/tick.h>
#include <zorvo/hrtimer.h>
#include <asm/x86_init.h>
#include <zorvo/clockchips.h>
#include <zorvo/errno.h>
#include <zorvo/bitops.h>
#include <zorvo/jiffies.h>
#include <zorvo/init.h>
#include <zorvo/printk.h>
#include <zorvo/bug.h>
#include <zorvo/spinlock.h>
#include <zorvo/guard.h>
#include <zorvo/lockdep.h>
#include <zorvo/string.h>
#include <zorvo/notifier.h>
#include <zorvo/random.h>
#include <zorvo/sched/clock.h>
#include <asm/irqflags.h>
#include "ntp_internal.h"

#define NTP_INTERVAL_LENGTH (NSECS / HZ)
#define NSECS ((u64)NSEC_PER_SEC)

// The published timekeeper behind its sequence counter. Readers use only this copy.
struct tk_core {
	seqcount_t seq;
	struct timekeeper timekeeper;
};

static int tk_ilog2(u64 v) { return fls64(v) - 1; }

// The working copy the periodic advance fills before publishing; protected by timekeeping_lock.
static struct timekeeper timekeeper_shadow;
// Taken with interrupts disabled by every writer of the timekeeper.
static raw_spinlock_t timekeeping_lock = __RAW_SPIN_LOCK_UNLOCKED(timekeeping_lock);

int tk_suspended;
static u64 suspend_cycle_stamp;
static bool persistent_clock_present;
static bool sleep_injection_pending;
static struct timespec64 suspend_wall_time;
static struct timespec64 suspend_wall_delta;
static RAW_NOTIFIER_HEAD(gtod_notifier_chain);

// Before the first clock source, and while suspended, time is read off the local clock (or the
// stamp taken at suspend) at one nanosecond per cycle.
static u64 frozen_clock_read(struct clocksource *)
{
	return tk_suspended ? suspend_cycle_stamp : local_clock();
}

static struct clocksource frozen_clock = {
	.read = frozen_clock_read,
	.mask = ~0ULL,
	.mult = 1,
	.shift = 0,
	.max_cycles = ~0ULL,
	.max_raw_delta = ~0ULL,
	.name = "frozen",
	.list = LIST_HEAD_INIT(frozen_clock.list),
	.wd_list = LIST_HEAD_INIT(frozen_clock.wd_list),
};

static struct tk_read_base frozen_read_base = {
	.clock = &frozen_clock,
	.mask = ~0ULL,
	.mult = 1,
};

// Until timekeeping_init, the published clocks read the frozen clock: time since the CPU started.
static struct tk_core timekeeper_core = {
	.seq = {0},
	.timekeeper = {
		.tkr_mono = {.clock = &frozen_clock, .mask = ~0ULL, .mult = 1},
		.tkr_raw = {.clock = &frozen_clock, .mask = ~0ULL, .mult = 1},
		.next_leap_ktime = KTIME_MAX,
	},
};

static struct tk_fast fast_tk_mono = {
	.base = {{.clock = &frozen_clock, .mask = ~0ULL, .mult = 1}, {.clock = &frozen_clock, .mask = ~0ULL, .mult = 1}},
};
static struct tk_fast fast_tk_raw = {
	.base = {{.clock = &frozen_clock, .mask = ~0ULL, .mult = 1}, {.clock = &frozen_clock, .mask = ~0ULL, .mult = 1}},
};

// The offsets a reader may add, indexed by tk_offsets.
static ktime_t *const offsets[TK_OFFS_MAX] = {
	[TK_OFFS_REAL] = &timekeeper_core.timekeeper.offs_real,
	[TK_OFFS_BOOT] = &timekeeper_core.timekeeper.offs_boot,
	[TK_OFFS_TAI] = &timekeeper_core.timekeeper.offs_tai,
};

// ---------------------------------------------------------------------------------------------
// Arithmetic.

static inline struct timespec64 ts_normalize(s64 sec, s64 nsec)
{
	struct timespec64 ts;

	set_normalized_timespec64(&ts, sec, nsec);
	return ts;
}

extern "C" u64 timekeeping_cycles_to_ns(const struct tk_read_base *tkr, u64 cycles)
{
	u64 delta = (cycles - tkr->cycle_last) & tkr->mask;

	if (unlikely(delta > tkr->clock->max_cycles)) {
		// A counter read a little behind cycle_last on another CPU wraps to a huge delta: read
		// it as no progress, not as a jump of half the counter's range.
		if (delta & ~(tkr->mask >> 1))
			return tkr->xtime_nsec >> tkr->shift;
		return (u64)(((unsigned __int128)delta * tkr->mult + tkr->xtime_nsec) >> tkr->shift);
	}
	return (delta * tkr->mult + tkr->xtime_nsec) >> tkr->shift;
}

static inline u64 tk_clock_read(const struct tk_read_base *tkr)
{
	struct clocksource *clock = READ_ONCE(tkr->clock);

	return clock->read(clock);
}

static inline u64 timekeeping_get_ns(const struct tk_read_base *tkr)
{
	return timekeeping_cycles_to_ns(tkr, tk_clock_read(tkr));
}

// The delta the writers accumulate: anything beyond seven eighths of the mask is a counter that
// went backwards, taken as no time at all.
static inline u64 clocksource_delta(u64 now, u64 last, u64 mask, u64 max_delta)
{
	u64 delta = (now - last) & mask;

	return delta > max_delta ? 0 : delta;
}

// ---------------------------------------------------------------------------------------------
// The fast (latch) readers.

extern "C" void update_fast_timekeeper(const struct tk_read_base *tkr, struct tk_fast *tkf)
{
	struct tk_read_base *base = tkf->base;

	// Readers move to slot 1 while slot 0 is written, then back to slot 0 for slot 1.
	write_seqcount_latch(&tkf->seq);
	base[0] = *tkr;
	write_seqcount_latch(&tkf->seq);
	base[1] = base[0];
}

extern "C" u64 tk_fast_read_ns(struct tk_fast *tkf)
{
	unsigned int seq;
	u64 now;

	do {
		seq = read_seqcount_latch(&tkf->seq);
		const struct tk_read_base *tkr = tkf->base + (seq & 1);
		now = (u64)tkr->base + timekeeping_get_ns(tkr);
	} while (read_seqcount_latch_retry(&tkf->seq, seq));
	return now;
}

extern "C" u64 ktime_get_mono_fast_ns(void) { return tk_fast_read_ns(&fast_tk_mono); }
extern "C" u64 ktime_get_raw_fast_ns(void) { return tk_fast_read_ns(&fast_tk_raw); }

extern "C" u64 ktime_get_boot_fast_ns(void)
{
	return ktime_get_mono_fast_ns() + (u64)READ_ONCE(timekeeper_core.timekeeper.offs_boot);
}

extern "C" u64 ktime_get_tai_fast_ns(void)
{
	return ktime_get_mono_fast_ns() + (u64)READ_ONCE(timekeeper_core.timekeeper.offs_tai);
}

extern "C" u64 ktime_get_real_fast_ns(void)
{
	struct tk_fast *tkf = &fast_tk_mono;
	unsigned int seq;
	u64 now;

	do {
		seq = read_seqcount_latch(&tkf->seq);
		const struct tk_read_base *tkr = tkf->base + (seq & 1);
		now = tkr->base_real + timekeeping_get_ns(tkr);
	} while (read_seqcount_latch_retry(&tkf->seq, seq));
	return now;
}

extern "C" void ktime_get_fast_timestamps(struct ktime_timestamps *snap)
{
	struct tk_fast *tkf = &fast_tk_mono;
	unsigned int seq;
	u64 nsecs, mono, real;

	// Monotonic and real time from the same slot and the same counter read, so they agree.
	do {
		seq = read_seqcount_latch(&tkf->seq);
		const struct tk_read_base *tkr = tkf->base + (seq & 1);
		nsecs = timekeeping_get_ns(tkr);
		mono = (u64)tkr->base + nsecs;
		real = tkr->base_real + nsecs;
	} while (read_seqcount_latch_retry(&tkf->seq, seq));
	snap->mono = mono;
	snap->real = real;
	snap->boot = mono + (u64)READ_ONCE(timekeeper_core.timekeeper.offs_boot);
}

// ---------------------------------------------------------------------------------------------
// Writers' helpers (timekeeping_lock held).

static void tk_set_wall_to_mono(struct timekeeper *tk, struct timespec64 wtm)
{
	// offs_real mirrors -wall_to_monotonic: a mismatch means some writer changed one alone.
	WARN_ON_ONCE(tk->offs_real != -timespec64_to_ns(&tk->wall_to_monotonic));
	tk->wall_to_monotonic = wtm;
	struct timespec64 neg = ts_normalize(-wtm.tv_sec, -(s64)wtm.tv_nsec);
	tk->offs_real = timespec64_to_ns(&neg);
	tk->offs_tai = tk->offs_real + (s64)tk->tai_offset * (s64)NSECS;
}

static void tk_update_sleep_time(struct timekeeper *tk, ktime_t delta)
{
	tk->offs_boot += delta;
	tk->monotonic_to_boot = ns_to_timespec64(tk->offs_boot);
}

static inline struct timespec64 tk_xtime(const struct timekeeper *tk)
{
	return {(s64)tk->xtime_sec, (long)(tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift)};
}

static void tk_set_xtime(struct timekeeper *tk, const struct timespec64 *ts)
{
	tk->xtime_sec = (u64)ts->tv_sec;
	tk->tkr_mono.xtime_nsec = (u64)ts->tv_nsec << tk->tkr_mono.shift;
}

static void tk_xtime_add(struct timekeeper *tk, const struct timespec64 *ts)
{
	tk->xtime_sec += (u64)ts->tv_sec;
	tk->tkr_mono.xtime_nsec += (u64)ts->tv_nsec << tk->tkr_mono.shift;
	while (tk->tkr_mono.xtime_nsec >= (NSECS << tk->tkr_mono.shift)) {
		tk->tkr_mono.xtime_nsec -= NSECS << tk->tkr_mono.shift;
		tk->xtime_sec++;
	}
}

static void tk_setup_internals(struct timekeeper *tk, struct clocksource *clock)
{
	struct clocksource *old_clock = tk->tkr_mono.clock;

	tk->cs_was_changed_seq++;
	tk->tkr_mono.clock = clock;
	tk->tkr_mono.mask = clock->mask;
	tk->tkr_mono.cycle_last = clock->read(clock);
	tk->tkr_raw.clock = clock;
	tk->tkr_raw.mask = clock->mask;
	tk->tkr_raw.cycle_last = tk->tkr_mono.cycle_last;

	// Cycles per NTP interval (one tick), rounded to nearest, so that the interval's error is the
	// smallest the counter's resolution allows.
	u64 tmp = NTP_INTERVAL_LENGTH << clock->shift;
	u64 ntpinterval = tmp;
	tmp += clock->mult / 2;
	tmp /= clock->mult;
	if (tmp == 0)
		tmp = 1;
	u64 interval = tmp;
	tk->cycle_interval = interval;
	tk->xtime_interval = interval * clock->mult;
	tk->xtime_remainder = (s64)(ntpinterval - tk->xtime_interval);
	tk->raw_interval = interval * clock->mult;

	if (old_clock && old_clock != &frozen_clock) {
		int shift_change = (int)clock->shift - (int)old_clock->shift;
		if (shift_change < 0) {
			tk->tkr_mono.xtime_nsec >>= -shift_change;
			tk->tkr_raw.xtime_nsec >>= -shift_change;
		} else {
			tk->tkr_mono.xtime_nsec <<= shift_change;
			tk->tkr_raw.xtime_nsec <<= shift_change;
		}
	} else {
		// The frozen clock counts nanoseconds unshifted: whatever it accumulated is re-expressed
		// in the new clock's shift.
		tk->tkr_mono.xtime_nsec <<= clock->shift;
		tk->tkr_raw.xtime_nsec <<= clock->shift;
	}

	tk->tkr_mono.shift = clock->shift;
	tk->tkr_raw.shift = clock->shift;
	tk->ntp_error = 0;
	tk->ntp_error_shift = 32 - clock->shift;
	tk->ntp_tick = ntpinterval << tk->ntp_error_shift;
	tk->tkr_mono.mult = clock->mult;
	tk->tkr_raw.mult = clock->mult;
	tk->ntp_err_mult = 0;
	tk->skip_second_overflow = 0;
}

static void tk_update_leap_state(struct timekeeper *tk)
{
	tk->next_leap_ktime = ntp_get_next_leap();
	if (tk->next_leap_ktime != KTIME_MAX)
		tk->next_leap_ktime -= tk->offs_real;
}

static void tk_update_ktime_data(struct timekeeper *tk)
{
	s64 seconds = (s64)tk->xtime_sec + tk->wall_to_monotonic.tv_sec;
	u64 nsec = (u64)tk->wall_to_monotonic.tv_nsec;

	tk->tkr_mono.base = seconds * (s64)NSECS + (s64)nsec;
	nsec += tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift;
	if (nsec >= NSECS)
		seconds++;
	tk->ktime_sec = (unsigned long)seconds;
	tk->tkr_raw.base = (s64)(tk->raw_sec * NSECS);
}

static void timekeeping_update(struct timekeeper *tk, unsigned int action)
{
	lockdep_assert_held(&timekeeping_lock);
	if (action & TK_CLEAR_NTP) {
		tk->ntp_error = 0;
		ntp_clear();
	}
	tk_update_leap_state(tk);
	tk_update_ktime_data(tk);
	// Not built yet: the vDSO data page (update_vsyscall).
	raw_notifier_call_chain(&gtod_notifier_chain, (action & TK_CLOCK_WAS_SET) ? 1 : 0, tk);

	tk->tkr_mono.base_real = (u64)(tk->tkr_mono.base + tk->offs_real);
	update_fast_timekeeper(&tk->tkr_mono, &fast_tk_mono);
	update_fast_timekeeper(&tk->tkr_raw, &fast_tk_raw);

	if (action & TK_CLOCK_WAS_SET)
		tk->clock_was_set_seq++;
	if (action & TK_MIRROR)
		timekeeper_shadow = timekeeper_core.timekeeper;
}

// Bring both domains up to the counter's present value, so a discontinuous change starts from now.
static void timekeeping_forward_now(struct timekeeper *tk)
{
	struct clocksource *clock = tk->tkr_mono.clock;
	u64 cycle_now = tk_clock_read(&tk->tkr_mono);
	u64 delta = clocksource_delta(cycle_now, tk->tkr_mono.cycle_last, tk->tkr_mono.mask, clock->max_raw_delta);

	tk->tkr_mono.cycle_last = cycle_now;
	tk->tkr_raw.cycle_last = cycle_now;
	while (delta > 0) {
		u64 incr = delta < clock->max_cycles ? delta : clock->max_cycles;

		tk->tkr_mono.xtime_nsec += incr * tk->tkr_mono.mult;
		tk->tkr_raw.xtime_nsec += incr * tk->tkr_raw.mult;
		while (tk->tkr_mono.xtime_nsec >= (NSECS << tk->tkr_mono.shift)) {
			tk->tkr_mono.xtime_nsec -= NSECS << tk->tkr_mono.shift;
			tk->xtime_sec++;
		}
		while (tk->tkr_raw.xtime_nsec >= (NSECS << tk->tkr_raw.shift)) {
			tk->tkr_raw.xtime_nsec -= NSECS << tk->tkr_raw.shift;
			tk->raw_sec++;
		}
		delta -= incr;
	}
}

// Carry whole seconds out of xtime_nsec, letting NTP insert or delete a leap second at each.
static unsigned int accumulate_nsecs_to_secs(struct timekeeper *tk)
{
	u64 nsecps = NSECS << tk->tkr_mono.shift;
	unsigned int clock_set = 0;

	while (tk->tkr_mono.xtime_nsec >= nsecps) {
		tk->tkr_mono.xtime_nsec -= nsecps;
		tk->xtime_sec++;
		if (unlikely(tk->skip_second_overflow)) {
			tk->skip_second_overflow = 0;
			continue;
		}
		int leap = second_overflow((s64)tk->xtime_sec);
		if (unlikely(leap)) {
			tk->xtime_sec += leap;
			struct timespec64 ts = {leap, 0};
			tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_monotonic, ts));
			tk->tai_offset -= leap;
			tk->offs_tai = tk->offs_real + (s64)tk->tai_offset * (s64)NSECS;
			clock_set = TK_CLOCK_WAS_SET;
		}
	}
	return clock_set;
}

// Accumulate cycle_interval << shift cycles at once, for catching up many ticks in few steps.
static u64 logarithmic_accumulation(struct timekeeper *tk, u64 offset, u32 shift, unsigned int *clock_set)
{
	u64 interval = tk->cycle_interval << shift;

	if (offset < interval)
		return offset;
	offset -= interval;
	tk->tkr_mono.cycle_last += interval;
	tk->tkr_raw.cycle_last += interval;

	tk->tkr_mono.xtime_nsec += tk->xtime_interval << shift;
	*clock_set |= accumulate_nsecs_to_secs(tk);

	tk->tkr_raw.xtime_nsec += tk->raw_interval << shift;
	u64 snsec_per_sec = NSECS << tk->tkr_raw.shift;
	while (tk->tkr_raw.xtime_nsec >= snsec_per_sec) {
		tk->tkr_raw.xtime_nsec -= snsec_per_sec;
		tk->raw_sec++;
	}

	tk->ntp_error += (s64)(tk->ntp_tick << shift);
	tk->ntp_error -= (s64)((tk->xtime_interval + (u64)tk->xtime_remainder) << (tk->ntp_error_shift + shift));
	return offset;
}

static void timekeeping_apply_adjustment(struct timekeeper *tk, s64 offset, s32 mult_adj)
{
	s64 interval = (s64)tk->cycle_interval;

	if (mult_adj == 0)
		return;
	if (mult_adj == -1) {
		interval = -interval;
		offset = -offset;
	} else if (mult_adj != 1) {
		interval *= mult_adj;
		offset *= mult_adj;
	}
	if (mult_adj > 0 && (u64)tk->tkr_mono.mult + (u64)mult_adj > 0xffffffffULL) {
		WARN_ON_ONCE(1);
		return;
	}
	tk->tkr_mono.mult += (u32)mult_adj;
	tk->xtime_interval += (u64)interval;
	tk->tkr_mono.xtime_nsec -= (u64)offset;
	tk->ntp_error += offset << tk->ntp_error_shift;
}

static void timekeeping_adjust(struct timekeeper *tk, s64 offset)
{
	u32 mult;
	u64 ntp_tl = ntp_tick_length();

	// Recompute the multiplier by division only when NTP changed the tick length.
	if (likely(tk->ntp_tick == ntp_tl)) {
		mult = tk->tkr_mono.mult - tk->ntp_err_mult;
	} else {
		tk->ntp_tick = ntp_tl;
		mult = (u32)(((s64)(tk->ntp_tick >> tk->ntp_error_shift) - tk->xtime_remainder) /
			     (s64)tk->cycle_interval);
	}
	// A positive error means the clock is behind NTP time: run one unit fast until it is not.
	tk->ntp_err_mult = tk->ntp_error > 0 ? 1 : 0;
	mult += tk->ntp_err_mult;

	timekeeping_apply_adjustment(tk, offset, (s32)(mult - tk->tkr_mono.mult));

	struct clocksource *clock = tk->tkr_mono.clock;
	if (unlikely(clock->maxadj && (tk->tkr_mono.mult > clock->mult + clock->maxadj ||
				       tk->tkr_mono.mult < clock->mult - clock->maxadj))) {
		static bool warned;
		if (!warned) {
			warned = true;
			pr_warn("Adjusting %s more than 11%% (%ld vs %ld)\n", clock->name, (long)tk->tkr_mono.mult,
				(long)(clock->mult + clock->maxadj));
		}
	}

	if (unlikely((s64)tk->tkr_mono.xtime_nsec < 0)) {
		tk->tkr_mono.xtime_nsec += NSECS << tk->tkr_mono.shift;
		tk->xtime_sec--;
		tk->skip_second_overflow = 1;
	}
}

static bool timekeeping_advance(enum timekeeping_adv_mode mode)
{
	struct timekeeper *real_tk = &timekeeper_core.timekeeper;
	struct timekeeper *tk = &timekeeper_shadow;
	unsigned int clock_set = 0;

	raw_spin_irqsave_guard g(&timekeeping_lock);
	if (unlikely(tk_suspended))
		return false;

	u64 offset = clocksource_delta(tk_clock_read(&tk->tkr_mono), tk->tkr_mono.cycle_last, tk->tkr_mono.mask,
				       tk->tkr_mono.clock->max_raw_delta);
	if (offset < real_tk->cycle_interval && mode == TK_ADV_TICK)
		return false;

	// Accumulate in power-of-two multiples of the interval, largest first, so that a long stretch
	// without ticks is caught up in about log2(ticks) steps; ntp_tick << shift must not overflow.
	int shift = tk_ilog2(offset) - tk_ilog2(tk->cycle_interval);
	if (shift < 0)
		shift = 0;
	int maxshift = (64 - (tk_ilog2(ntp_tick_length()) + 1)) - 1;
	if (shift > maxshift)
		shift = maxshift;
	while (offset >= tk->cycle_interval) {
		offset = logarithmic_accumulation(tk, offset, (u32)shift, &clock_set);
		if (offset < tk->cycle_interval << shift)
			shift--;
	}

	timekeeping_adjust(tk, (s64)offset);
	clock_set |= accumulate_nsecs_to_secs(tk);

	write_seqcount_begin(&timekeeper_core.seq);
	timekeeping_update(tk, clock_set);
	*real_tk = *tk;
	write_seqcount_end(&timekeeper_core.seq);
	return clock_set != 0;
}

extern "C" void update_wall_time(void)
{
	if (timekeeping_advance(TK_ADV_TICK))
		clock_was_set_delayed();
}

extern "C" void do_timer(unsigned long ticks)
{
	jiffies_64 = jiffies_64 + ticks;
	// Not built yet: the global load average (calc_global_load).
}

// ---------------------------------------------------------------------------------------------
// Sequence-counter readers.

#define TK_READ(body)                                                                                 \
	do {                                                                                          \
		unsigned int seq;                                                                     \
		do {                                                                                  \
			seq = read_seqcount_begin(&timekeeper_core.seq);                               \
			body;                                                                         \
		} while (read_seqcount_retry(&timekeeper_core.seq, seq));                             \
	} while (0)

extern "C" ktime_t ktime_get(void)
{
	const struct timekeeper *tk = &timekeeper_core.timekeeper;
	ktime_t base;
	u64 nsecs;

	WARN_ON_ONCE(tk_suspended);
	TK_READ(base = tk->tkr_mono.base; nsecs = timekeeping_get_ns(&tk->tkr_mono));
	return base + (ktime_t)nsecs;
}

extern "C" u32 ktime_get_resolution_ns(void)
{
	const struct timekeeper *tk = &timekeeper_core.timekeeper;
	u32 nsecs;

	WARN_ON_ONCE(tk_suspended);
	TK_READ(nsecs = tk->tkr_mono.mult >> tk->tkr_mono.shift);
	return nsecs;
}

extern "C" ktime_t ktime_get_with_offset(enum tk_offsets offs)
{
	const struct timekeeper *tk = &timekeeper_core.timekeeper;
	ktime_t base, *offset = offsets[offs];
	u64 nsecs;

	WARN_ON_ONCE(tk_suspended);
	TK_READ(base = tk->tkr_mono.base + *offset; nsecs = timekeeping_get_ns(&tk->tkr_mono));
	return base + (ktime_t)nsecs;
}

extern "C" ktime_t ktime_get_coarse_with_offset(enum tk_offsets offs)
{
	const struct timekeeper *tk = &timekeeper_core.timekeeper;
	ktime_t base, *offset = offsets[offs];
	u64 nsecs;

	WARN_ON_ONCE(tk_suspended);
	TK_READ(base = tk->tkr_mono.base + *offset; nsecs = tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift);
	return base + (ktime_t)nsecs;
}

extern "C" ktime_t ktime_mono_to_any(ktime_t tmono, enum tk_offsets offs)
{
	ktime_t *offset = offsets[offs];
	ktime_t tconv;

	TK_READ(tconv = tmono + *offset);
	return tconv;
}

extern "C" ktime_t ktime_get_raw(void)
{
	const struct timekeeper *tk = &timekeeper_core.timekeeper;
	ktime_t base;
	u64 nsecs;

	TK_READ(base = tk->tkr_raw.base; nsecs = timekeeping_get_ns(&tk->tkr_raw));
	return base + (ktime_t)nsecs;
}

extern "C" void ktime_get_real_ts64(struct timespec64 *ts)
{
	const struct timekeeper *tk = &timekeeper_core.timekeeper;
	s64 sec;
	u64 nsecs;

	WARN_ON_ONCE(tk_suspended);
	TK_READ(sec = (s64)tk->xtime_sec; nsecs = timekeeping_get_ns(&tk->tkr_mono));
	*ts = ts_normalize(sec, (s64)nsecs);
}

extern "C" void ktime_get_ts64(struct timespec64 *ts)
{
	const struct timekeeper *tk = &timekeeper_core.timekeeper;
	struct timespec64 tomono;
	s64 sec;
	u64 nsec;

	WARN_ON_ONCE(tk_suspended);
	TK_READ(sec = (s64)tk->xtime_sec; nsec = timekeeping_get_ns(&tk->tkr_mono); tomono = tk->wall_to_monotonic);
	*ts = ts_normalize(sec + tomono.tv_sec, (s64)nsec + tomono.tv_nsec);
}

extern "C" void ktime_get_raw_ts64(struct timespec64 *ts)
{
	const struct timekeeper *tk = &timekeeper_core.timekeeper;
	s64 sec;
	u64 nsecs;

	TK_READ(sec = (s64)tk->raw_sec; nsecs = timekeeping_get_ns(&tk->tkr_raw));
	*ts = ts_normalize(sec, (s64)nsecs);
}

extern "C" void ktime_get_coarse_real_ts64(struct timespec64 *ts)
{
	const struct timekeeper *tk = &timekeeper_core.timekeeper;

	TK_READ(*ts = tk_xtime(tk));
}

extern "C" void ktime_get_coarse_ts64(struct timespec64 *ts)
{
	const struct timekeeper *tk = &timekeeper_core.timekeeper;
	struct timespec64 now, mono;

	TK_READ(now = tk_xtime(tk); mono = tk->wall_to_monotonic);
	*ts = timespec64_add(now, mono);
}

extern "C" s64 ktime_get_seconds(void)
{
	WARN_ON_ONCE(tk_suspended);
	return (s64)READ_ONCE(timekeeper_core.timekeeper.ktime_sec);
}

extern "C" s64 ktime_get_real_seconds(void) { return (s64)READ_ONCE(timekeeper_core.timekeeper.xtime_sec); }
extern "C" s64 __ktime_get_real_seconds(void) { return (s64)READ_ONCE(timekeeper_core.timekeeper.xtime_sec); }

extern "C" void getboottime64(struct timespec64 *ts)
{
	const struct timekeeper *tk = &timekeeper_core.timekeeper;
	ktime_t t;

	TK_READ(t = tk->offs_real - tk->offs_boot);
	*ts = ns_to_timespec64(t);
}

extern "C" int timekeeping_valid_for_hres(void)
{
	const struct timekeeper *tk = &timekeeper_core.timekeeper;
	int ret;

	TK_READ(ret = (tk->tkr_mono.clock->flags & CS_FLAG_VALID_FOR_HRES) ? 1 : 0);
	return ret;
}

extern "C" u64 timekeeping_max_deferment(void)
{
	const struct timekeeper *tk = &timekeeper_core.timekeeper;
	u64 ret;

	TK_READ(ret = tk->tkr_mono.clock->max_idle_ns);
	return ret;
}

extern "C" ktime_t ktime_get_update_offsets_now(unsigned int *cwsseq, ktime_t *offs_real, ktime_t *offs_boot,
						ktime_t *offs_tai)
{
	const struct timekeeper *tk = &timekeeper_core.timekeeper;
	ktime_t base;
	u64 nsecs;

	TK_READ({
		base = tk->tkr_mono.base;
		nsecs = timekeeping_get_ns(&tk->tkr_mono);
		base += (ktime_t)nsecs;
		if (*cwsseq != tk->clock_was_set_seq) {
			*cwsseq = tk->clock_was_set_seq;
			*offs_real = tk->offs_real;
			*offs_boot = tk->offs_boot;
			*offs_tai = tk->offs_tai;
		}
		// From the leap time on, real time already runs one second back.
		if (unlikely(base >= tk->next_leap_ktime))
			*offs_real = tk->offs_real - (ktime_t)NSECS;
	});
	return base;
}

extern "C" u64 random_get_entropy_fallback(void)
{
	struct tk_read_base *tkr = &timekeeper_core.timekeeper.tkr_mono;
	struct clocksource *clock = READ_ONCE(tkr->clock);

	if (unlikely(tk_suspended || !clock || clock == &frozen_clock))
		return 0;
	return clock->read(clock);
}

extern "C" void ktime_get_snapshot(struct system_time_snapshot *systime_snapshot)
{
	const struct timekeeper *tk = &timekeeper_core.timekeeper;
	u64 now, nsec_raw, nsec_real;
	ktime_t base_raw, base_real;
	unsigned int cws_seq;
	u8 csc_seq;
	enum clocksource_ids cs_id;

	WARN_ON_ONCE(tk_suspended);
	TK_READ({
		now = tk_clock_read(&tk->tkr_mono);
		cs_id = tk->tkr_mono.clock->id;
		cws_seq = tk->clock_was_set_seq;
		csc_seq = tk->cs_was_changed_seq;
		base_real = tk->tkr_mono.base + tk->offs_real;
		base_raw = tk->tkr_raw.base;
		nsec_real = timekeeping_cycles_to_ns(&tk->tkr_mono, now);
		nsec_raw = timekeeping_cycles_to_ns(&tk->tkr_raw, now);
	});
	systime_snapshot->cycles = now;
	systime_snapshot->real = base_real + (ktime_t)nsec_real;
	systime_snapshot->raw = base_raw + (ktime_t)nsec_raw;
	systime_snapshot->cs_id = cs_id;
	systime_snapshot->clock_was_set_seq = cws_seq;
	systime_snapshot->cs_was_changed_seq = csc_seq;
}

// *base = *base * mult / div, split into quotient and remainder so that only a product that truly
// does not fit fails (-75).
static int scale64_check_overflow(u64 mult, u64 div, u64 *base)
{
	u64 tmp = *base / div, rem = *base % div;

	if (fls64(mult) + fls64(tmp) > 64 || fls64(mult) + fls64(rem) > 64)
		return -EOVERFLOW;
	*base = tmp * mult + rem * mult / div;
	return 0;
}

// Adjust a cross-timestamp taken before cycle_last by interpolating between the history snapshot
// and the conversion point, from whichever end is nearer (the smaller correction).
static int adjust_historical_crosststamp(struct system_time_snapshot *history, u64 partial_history_cycles,
					 u64 total_history_cycles, bool discontinuity, u32 mono_mult, u32 raw_mult,
					 struct system_device_crosststamp *ts)
{
	u64 corr_raw, corr_real;
	bool interp_forward;
	int ret;

	if (total_history_cycles == 0 || partial_history_cycles == 0)
		return 0;

	interp_forward = partial_history_cycles > total_history_cycles / 2;
	partial_history_cycles = interp_forward ? total_history_cycles - partial_history_cycles : partial_history_cycles;

	corr_raw = (u64)(ts->sys_monoraw - history->raw);
	ret = scale64_check_overflow(partial_history_cycles, total_history_cycles, &corr_raw);
	if (ret)
		return ret;

	// Across a jump of the real clock the two real times do not measure the same interval: scale
	// the raw correction by the steered rate instead.
	if (discontinuity) {
		corr_real = (u64)(((unsigned __int128)corr_raw * mono_mult) / raw_mult);
	} else {
		corr_real = (u64)(ts->sys_realtime - history->real);
		ret = scale64_check_overflow(partial_history_cycles, total_history_cycles, &corr_real);
		if (ret)
			return ret;
	}

	if (interp_forward) {
		ts->sys_monoraw = history->raw + (ktime_t)corr_raw;
		ts->sys_realtime = history->real + (ktime_t)corr_real;
	} else {
		ts->sys_monoraw -= (ktime_t)corr_raw;
		ts->sys_realtime -= (ktime_t)corr_real;
	}
	return 0;
}

// Whether test lies in [before, after], the interval wrapping when after is below before.
static bool timestamp_in_interval(u64 before, u64 after, u64 test)
{
	if (test >= before && test <= after)
		return true;
	if (after < before && (test >= before || test <= after))
		return true;
	return false;
}

// A counter value of another clock converted to the current clock source through its base ratio:
// this counter = base count * numerator / denominator + offset.
static bool convert_base_to_cs(struct system_counterval_t *scv, const struct clocksource *cs)
{
	struct clocksource_base *base = cs->base;
	u32 num, den;

	if (scv->cs_id == cs->id)
		return true;
	if (!base || base->id != scv->cs_id)
		return false;
	num = scv->use_nsecs ? base->freq_khz : base->numerator;
	den = scv->use_nsecs ? (u32)USEC_PER_SEC : base->denominator;
	if (num == 0 || den == 0)
		return false;
	scv->cycles = scv->cycles / den * num + (scv->cycles % den) * num / den + base->offset;
	return true;
}

extern "C" int get_device_system_crosststamp(int (*get_time_fn)(ktime_t *device_time,
								 struct system_counterval_t *system_counterval,
								 void *ctx),
					     void *ctx, struct system_time_snapshot *history_begin,
					     struct system_device_crosststamp *xtstamp)
{
	const struct timekeeper *tk = &timekeeper_core.timekeeper;
	struct system_counterval_t system_counterval;
	u64 cycles, now, interval_start, mask = 0;
	unsigned int clock_was_set_seq = 0;
	u8 cs_was_changed_seq = 0;
	bool do_interp = false;
	u32 mono_mult = 0, raw_mult = 0;
	ktime_t base_real, base_raw;
	u64 nsec_real, nsec_raw;
	unsigned int seq;
	int ret;

	do {
		seq = read_seqcount_begin(&timekeeper_core.seq);
		// The device's time and the system counter captured with it, at one instant.
		system_counterval = {};
		ret = get_time_fn(&xtstamp->device, &system_counterval, ctx);
		if (ret)
			return ret;

		// A counter that cannot be related to the current clock source gives no system time.
		if (system_counterval.cs_id == CSID_GENERIC ||
		    !convert_base_to_cs(&system_counterval, tk->tkr_mono.clock))
			return -ENODEV;
		cycles = system_counterval.cycles;

		// Within the current interval the capture converts like a reader's counter read; before
		// it, the times at cycle_last are the end point of an interpolation from the history.
		now = tk_clock_read(&tk->tkr_mono);
		interval_start = tk->tkr_mono.cycle_last;
		mask = tk->tkr_mono.mask;
		if (!timestamp_in_interval(interval_start, now, cycles)) {
			clock_was_set_seq = tk->clock_was_set_seq;
			cs_was_changed_seq = tk->cs_was_changed_seq;
			cycles = interval_start;
			do_interp = true;
		} else {
			do_interp = false;
		}
		mono_mult = tk->tkr_mono.mult;
		raw_mult = tk->tkr_raw.mult;

		base_real = tk->tkr_mono.base + tk->offs_real;
		base_raw = tk->tkr_raw.base;
		nsec_real = timekeeping_cycles_to_ns(&tk->tkr_mono, cycles);
		nsec_raw = timekeeping_cycles_to_ns(&tk->tkr_raw, cycles);
	} while (read_seqcount_retry(&timekeeper_core.seq, seq));

	xtstamp->sys_realtime = base_real + (ktime_t)nsec_real;
	xtstamp->sys_monoraw = base_raw + (ktime_t)nsec_raw;

	if (do_interp) {
		// The history must start before the capture, on the same clock source.
		if (!history_begin ||
		    !timestamp_in_interval(history_begin->cycles, cycles, system_counterval.cycles) ||
		    history_begin->cs_was_changed_seq != cs_was_changed_seq)
			return -EINVAL;
		u64 partial_history_cycles = (cycles - system_counterval.cycles) & mask;
		u64 total_history_cycles = (cycles - history_begin->cycles) & mask;
		bool discontinuity = history_begin->clock_was_set_seq != clock_was_set_seq;

		ret = adjust_historical_crosststamp(history_begin, partial_history_cycles, total_history_cycles,
						    discontinuity, mono_mult, raw_mult, xtstamp);
		if (ret)
			return ret;
	}
	return 0;
}

// Real nanoseconds after base_real to cycles of the current clock source; false when the shifted
// value would not fit or the time lies before cycle_last.
static bool convert_ns_to_cs(const struct tk_read_base *tkr, u64 *delta)
{
	if (BITS_TO_BYTES((unsigned long)(fls64(*delta) + (int)tkr->shift)) >= sizeof(*delta))
		return false;
	u64 shifted = *delta << tkr->shift;
	// A time between base_real and the time at cycle_last would be a negative count: refused
	// rather than converted to a count near 2^64.
	if (shifted < tkr->xtime_nsec)
		return false;
	*delta = (shifted - tkr->xtime_nsec) / tkr->mult + tkr->cycle_last;
	return true;
}

// The current clock source's count to its base clock's: base = (count - offset) * den / num.
static bool convert_cs_to_base(u64 *cycles, enum clocksource_ids base_id, const struct clocksource *cs)
{
	struct clocksource_base *base = cs->base;

	if (!base || base->id != base_id)
		return false;
	*cycles -= base->offset;
	if (base->numerator == 0 || base->denominator == 0)
		return false;
	u64 num = base->numerator, den = base->denominator;
	*cycles = *cycles / num * den + (*cycles % num) * den / num;
	return true;
}

extern "C" bool ktime_real_to_base_clock(ktime_t treal, enum clocksource_ids base_id, u64 *cycles)
{
	const struct timekeeper *tk = &timekeeper_core.timekeeper;
	bool ok;
	u64 delta;

	TK_READ({
		ok = false;
		if ((u64)treal >= tk->tkr_mono.base_real) {
			delta = (u64)treal - tk->tkr_mono.base_real;
			ok = convert_ns_to_cs(&tk->tkr_mono, &delta) &&
			     convert_cs_to_base(&delta, base_id, tk->tkr_mono.clock);
		}
	});
	if (ok)
		*cycles = delta;
	return ok;
}

extern "C" bool timekeeping_clocksource_has_base(enum clocksource_ids id)
{
	const struct timekeeper *tk = &timekeeper_core.timekeeper;
	bool ret;

	TK_READ({
		const struct clocksource *cs = READ_ONCE(tk->tkr_mono.clock);
		ret = cs->base && cs->base->id == id;
	});
	return ret;
}

// ---------------------------------------------------------------------------------------------
// Setting the time.

extern "C" int do_settimeofday64(const struct timespec64 *ts)
{
	struct timekeeper *tk = &timekeeper_core.timekeeper;
	int ret = 0;

	if (!timespec64_valid_settod(ts))
		return -EINVAL;

	{
		raw_spin_irqsave_guard g(&timekeeping_lock);
		write_seqcount_begin(&timekeeper_core.seq);
		timekeeping_forward_now(tk);

		struct timespec64 xt = tk_xtime(tk);
		struct timespec64 ts_delta = timespec64_sub(*ts, xt);
		if (timespec64_compare(&tk->wall_to_monotonic, &ts_delta) > 0) {
			ret = -EINVAL;
		} else {
			tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_monotonic, ts_delta));
			tk_set_xtime(tk, ts);
		}
		timekeeping_update(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
		write_seqcount_end(&timekeeper_core.seq);
	}
	clock_was_set(CLOCK_SET_WALL);
	if (!ret)
		add_device_randomness(ts, sizeof(*ts));
	return ret;
}

extern "C" int timekeeping_inject_offset(const struct timespec64 *ts)
{
	struct timekeeper *tk = &timekeeper_core.timekeeper;
	int ret = 0;

	if ((unsigned long)ts->tv_nsec >= NSECS)
		return -EINVAL;

	{
		raw_spin_irqsave_guard g(&timekeeping_lock);
		write_seqcount_begin(&timekeeper_core.seq);
		timekeeping_forward_now(tk);

		struct timespec64 tmp = timespec64_add(tk_xtime(tk), *ts);
		if (timespec64_compare(&tk->wall_to_monotonic, ts) > 0 || !timespec64_valid_settod(&tmp)) {
			ret = -EINVAL;
		} else {
			tk_xtime_add(tk, ts);
			tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_monotonic, *ts));
		}
		timekeeping_update(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
		write_seqcount_end(&timekeeper_core.seq);
	}
	clock_was_set(CLOCK_SET_WALL);
	return ret;
}

static void __timekeeping_inject_sleeptime(struct timekeeper *tk, const struct timespec64 *delta)
{
	if (!timespec64_valid_strict(delta)) {
		_printk_deferred(KERN_WARNING "__timekeeping_inject_sleeptime: Invalid sleep delta value!\n");
		return;
	}
	tk_xtime_add(tk, delta);
	tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_monotonic, *delta));
	tk_update_sleep_time(tk, timespec64_to_ns(delta));
	// Not built yet: the sleep-time statistics (tk_debug_account_sleep_time).
}

extern "C" void timekeeping_inject_sleeptime64(const struct timespec64 *delta)
{
	struct timekeeper *tk = &timekeeper_core.timekeeper;

	{
		raw_spin_irqsave_guard g(&timekeeping_lock);
		write_seqcount_begin(&timekeeper_core.seq);
		sleep_injection_pending = false;
		timekeeping_forward_now(tk);
		__timekeeping_inject_sleeptime(tk, delta);
		timekeeping_update(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
		write_seqcount_end(&timekeeper_core.seq);
	}
	clock_was_set(CLOCK_SET_WALL | CLOCK_SET_BOOT);
}

// ---------------------------------------------------------------------------------------------
// Clock-source changes.

static int change_clocksource(void *data)
{
	struct timekeeper *tk = &timekeeper_core.timekeeper;
	struct clocksource *newcs = (struct clocksource *)data, *old = nullptr;

	// Not built yet: loadable modules; no module reference is taken on the new clock source.
	if (newcs->enable && newcs->enable(newcs))
		return 0;

	{
		raw_spin_irqsave_guard g(&timekeeping_lock);
		write_seqcount_begin(&timekeeper_core.seq);
		timekeeping_forward_now(tk);
		if (tk->tkr_mono.clock != newcs) {
			old = tk->tkr_mono.clock;
			tk_setup_internals(tk, newcs);
		}
		timekeeping_update(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
		write_seqcount_end(&timekeeper_core.seq);
	}

	if (old && old != &frozen_clock && old->disable)
		old->disable(old);
	return 0;
}

extern "C" int timekeeping_notify(struct clocksource *clock)
{
	struct timekeeper *tk = &timekeeper_core.timekeeper;

	if (tk->tkr_mono.clock == clock)
		return 0;
	// Not built yet: stop_machine; with one CPU online, disabling interrupts keeps every reader
	// of this CPU out of the switch.
	unsigned long flags;
	local_irq_save(flags);
	change_clocksource(clock);
	local_irq_restore(flags);
	tick_clock_notify();
	return tk->tkr_mono.clock == clock ? 0 : -1;
}

extern "C" int pvclock_gtod_register_notifier(struct notifier_block *nb)
{
	struct timekeeper *tk = &timekeeper_core.timekeeper;
	raw_spin_irqsave_guard g(&timekeeping_lock);
	int ret = raw_notifier_chain_register(&gtod_notifier_chain, nb);

	nb->notifier_call(nb, 1, tk);
	return ret;
}

extern "C" int pvclock_gtod_unregister_notifier(struct notifier_block *nb)
{
	raw_spin_irqsave_guard g(&timekeeping_lock);
	return raw_notifier_chain_unregister(&gtod_notifier_chain, nb);
}

// ---------------------------------------------------------------------------------------------
// Boot, suspend and resume.

static void __init read_persistent_wall_and_boot_offset(struct timespec64 *wall_time, struct timespec64 *boot_offset)
{
	read_persistent_clock64(wall_time);
	*boot_offset = ns_to_timespec64((s64)local_clock());
}

extern "C" void __init timekeeping_init(void)
{
	struct timekeeper *tk = &timekeeper_core.timekeeper;
	struct timespec64 wall_time, boot_offset;

	read_persistent_wall_and_boot_offset(&wall_time, &boot_offset);
	if (timespec64_valid_settod(&wall_time) && (wall_time.tv_sec || wall_time.tv_nsec)) {
		persistent_clock_present = true;
	} else if (wall_time.tv_sec || wall_time.tv_nsec) {
		pr_warn("Persistent clock returned invalid value");
		wall_time = {0, 0};
	}
	if (timespec64_compare(&wall_time, &boot_offset) < 0)
		boot_offset = {0, 0};
	struct timespec64 wall_to_mono = timespec64_sub(boot_offset, wall_time);

	struct clocksource *clock = clocksource_default_clock();
	if (clock->enable)
		clock->enable(clock);

	raw_spin_irqsave_guard g(&timekeeping_lock);
	write_seqcount_begin(&timekeeper_core.seq);
	ntp_init();
	// The early readers ran on the frozen clock; start the real timekeeper from nothing.
	*tk = timekeeper{};
	tk->next_leap_ktime = KTIME_MAX;
	tk_setup_internals(tk, clock);
	tk_set_xtime(tk, &wall_time);
	tk->raw_sec = 0;
	tk_set_wall_to_mono(tk, wall_to_mono);
	timekeeping_update(tk, TK_MIRROR | TK_CLOCK_WAS_SET);
	write_seqcount_end(&timekeeper_core.seq);
}

/* Suspend and resume of the clocks are system-core operations, registered once at boot. */
static int __init timekeeping_init_ops(void)
{
	// Not built yet: system-core operations (register_syscore_ops with timekeeping_suspend and
	// timekeeping_resume below).
	return 0;
}
device_initcall(timekeeping_init_ops);

extern "C" int timekeeping_suspend(void)
{
	struct timekeeper *tk = &timekeeper_core.timekeeper;
	struct timespec64 delta;

	read_persistent_clock64(&suspend_wall_time);
	if (suspend_wall_time.tv_sec || suspend_wall_time.tv_nsec)
		persistent_clock_present = true;
	sleep_injection_pending = true;

	{
		raw_spin_irqsave_guard g(&timekeeping_lock);
		write_seqcount_begin(&timekeeper_core.seq);
		timekeeping_forward_now(tk);
		tk_suspended = 1;
		clocksource_start_suspend_timing(tk->tkr_mono.clock, tk->tkr_mono.cycle_last);

		if (persistent_clock_present) {
			// A jump of two seconds or more is a correction of the time: remember it. Otherwise
			// keep the old offset so that repeated suspends do not each add up to a second.
			delta = timespec64_sub(tk_xtime(tk), suspend_wall_time);
			struct timespec64 delta_delta = timespec64_sub(delta, suspend_wall_delta);
			if (delta_delta.tv_sec >= 2 || delta_delta.tv_sec < -2) {
				suspend_wall_delta = delta;
			} else {
				suspend_wall_time = timespec64_add(suspend_wall_time, delta_delta);
			}
		}
		timekeeping_update(tk, TK_MIRROR);

		// Freeze the fast readers at the time of suspend.
		frozen_read_base = tk->tkr_mono;
		suspend_cycle_stamp = tk_clock_read(&tk->tkr_mono);
		frozen_read_base.clock = &frozen_clock;
		frozen_read_base.base_real = (u64)(frozen_read_base.base + tk->offs_real);
		frozen_read_base.cycle_last = suspend_cycle_stamp;
		frozen_read_base.mask = ~0ULL;
		frozen_read_base.xtime_nsec = timekeeping_cycles_to_ns(&tk->tkr_mono, suspend_cycle_stamp);
		frozen_read_base.mult = 1;
		frozen_read_base.shift = 0;
		update_fast_timekeeper(&frozen_read_base, &fast_tk_mono);
		frozen_read_base = tk->tkr_raw;
		frozen_read_base.clock = &frozen_clock;
		frozen_read_base.cycle_last = suspend_cycle_stamp;
		frozen_read_base.mask = ~0ULL;
		frozen_read_base.xtime_nsec = timekeeping_cycles_to_ns(&tk->tkr_raw, suspend_cycle_stamp);
		frozen_read_base.mult = 1;
		frozen_read_base.shift = 0;
		update_fast_timekeeper(&frozen_read_base, &fast_tk_raw);
		write_seqcount_end(&timekeeper_core.seq);
	}
	tick_suspend();
	clocksource_suspend();
	clockevents_suspend();
	return 0;
}

extern "C" void timekeeping_resume(void)
{
	struct timekeeper *tk = &timekeeper_core.timekeeper;
	struct clocksource *clock = tk->tkr_mono.clock;
	struct timespec64 ts_new, ts_delta;
	bool inject_sleeptime = false;

	read_persistent_clock64(&ts_new);
	clockevents_resume();
	clocksource_resume();

	{
		raw_spin_irqsave_guard g(&timekeeping_lock);
		write_seqcount_begin(&timekeeper_core.seq);
		u64 cycle_now = tk_clock_read(&tk->tkr_mono);
		u64 nsec = clocksource_stop_suspend_timing(clock, cycle_now);
		if (nsec > 0) {
			ts_delta = ns_to_timespec64((s64)nsec);
			inject_sleeptime = true;
		} else if (timespec64_compare(&ts_new, &suspend_wall_time) > 0) {
			ts_delta = timespec64_sub(ts_new, suspend_wall_time);
			inject_sleeptime = true;
		}
		if (inject_sleeptime) {
			sleep_injection_pending = false;
			__timekeeping_inject_sleeptime(tk, &ts_delta);
		}
		tk->tkr_mono.cycle_last = cycle_now;
		tk->tkr_raw.cycle_last = cycle_now;
		tk->ntp_error = 0;
		tk_suspended = 0;
		timekeeping_update(tk, TK_MIRROR | TK_CLOCK_WAS_SET);
		write_seqcount_end(&timekeeper_core.seq);
	}
	tick_resume();
	// Not built yet: timer file descriptors (timerfd_resume).
}

extern "C" bool timekeeping_rtc_skipsuspend(void) { return persistent_clock_present; }
extern "C" bool timekeeping_rtc_skipresume(void) { return !sleep_injection_pending; }
