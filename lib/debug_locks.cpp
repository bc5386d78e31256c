// The lock-debugging switch: on from boot until something (a taint, an oops) makes the lock
// checks' view of the system unreliable.
#include <zorvo/panic.h>

extern "C" {
int debug_locks = 1;
int debug_locks_silent;
}

// 1 for the one caller that turned it off, 0 if it was already off.
extern "C" int debug_locks_off(void)
{
	if (debug_locks && __atomic_exchange_n(&debug_locks, 0, __ATOMIC_SEQ_CST))
		return 1;
	return 0;
}
