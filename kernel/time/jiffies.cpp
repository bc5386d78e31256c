// The jiffies clock source: the tick count read as a counter, the clock of last resort that the
// timekeeping core starts on and falls back to.
#include <zorvo/clocksource.h>
#include <zorvo/jiffies.h>
#include <zorvo/init.h>
#include <zorvo/string.h>

// One jiffy is 10,000,000 ns; the shift of 8 leaves room for NTP to steer mult by a fraction.
#define JIFFIES_SHIFT 8
#define NSEC_PER_JIFFY (NSEC_PER_SEC / HZ)

static u64 jiffies_read(struct clocksource *) { return (u64)jiffies; }

static struct clocksource clocksource_jiffies = {
	.read = jiffies_read,
	.mask = CLOCKSOURCE_MASK(32),
	.mult = (u32)(NSEC_PER_JIFFY << JIFFIES_SHIFT),
	.shift = JIFFIES_SHIFT,
	.uncertainty_margin = 32 * 1000000, /* 32 ms: a tick's jitter and then some */
	.max_cycles = 10,
	.name = "jiffies",
	.list = LIST_HEAD_INIT(clocksource_jiffies.list),
	.rating = 1, /* the lowest valid rating: anything else is better */
	.wd_list = LIST_HEAD_INIT(clocksource_jiffies.wd_list),
};

static struct clocksource refined_jiffies;
static bool jiffies_registered;

extern "C" struct clocksource *clocksource_default_clock(void)
{
	if (!jiffies_registered) {
		jiffies_registered = true;
		__clocksource_register_scale(&clocksource_jiffies, 1, 0);
	}
	return &clocksource_jiffies;
}

extern "C" int register_refined_jiffies(long cycles_per_second)
{
	u64 nsec_per_tick, shift_hz;
	long cycles_per_tick;

	refined_jiffies = clocksource_jiffies;
	refined_jiffies.name = "refined-jiffies";
	refined_jiffies.rating++;
	INIT_LIST_HEAD(&refined_jiffies.list);
	INIT_LIST_HEAD(&refined_jiffies.wd_list);

	// The tick source's real rate, say the PIT's, gives the true length of a tick.
	cycles_per_tick = (cycles_per_second + HZ / 2) / HZ;
	shift_hz = (u64)cycles_per_second << 8;
	shift_hz += (u64)cycles_per_tick / 2;
	shift_hz /= (u64)cycles_per_tick;
	nsec_per_tick = (u64)NSEC_PER_SEC << 8;
	nsec_per_tick += (u32)shift_hz / 2;
	nsec_per_tick /= (u32)shift_hz;

	refined_jiffies.mult = (u32)(nsec_per_tick << JIFFIES_SHIFT);
	__clocksource_register_scale(&refined_jiffies, 1, 0);
	return 0;
}
