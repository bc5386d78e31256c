// High-resolution timers.
#include <zorvo/init.h>
#include <zorvo/hrtimer.h>

// Not built yet: high-resolution timers.
extern "C" void __init hrtimers_init(void)
{
}

extern "C" ktime_t ktime_add_safe(const ktime_t lhs, const ktime_t rhs)
{
	ktime_t res = (ktime_t)ktime_add_unsafe(lhs, rhs);

	if (res < 0 || res < lhs || res < rhs)
		res = KTIME_MAX;
	return res;
}
