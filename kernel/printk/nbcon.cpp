// Non-blocking consoles.
#include <zorvo/console.h>

#include "internal.h"

// Not built yet: non-blocking consoles (their state, buffers, atomic flushing and printer
// threads). Registration refuses them, so none of the operations below is ever reached for one.
extern "C" bool nbcon_alloc(struct console *con)
{
	(void)con;
	return false;
}

extern "C" void nbcon_free(struct console *con) { (void)con; }
extern "C" void nbcon_seq_force(struct console *con, u64 seq)
{
	(void)con;
	(void)seq;
}
extern "C" void nbcon_atomic_flush_pending(void) {}
extern "C" void nbcon_kthreads_wake(void) {}
extern "C" bool nbcon_kthread_create(struct console *con)
{
	(void)con;
	return false;
}
extern "C" void nbcon_kthread_stop(struct console *con) { (void)con; }
