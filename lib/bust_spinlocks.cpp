// Oops mode: while an oops is being reported, printing code stops waiting for locks that the
// dying context may hold.
#include <zorvo/console.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>

extern "C" {
int oops_in_progress;
}

extern "C" void bust_spinlocks(int yes)
{
	if (yes) {
		++oops_in_progress;
	} else {
		console_unblank();
		if (--oops_in_progress == 0)
			wake_up_klogd();
	}
}
