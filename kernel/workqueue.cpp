// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/workqueue.h>

// Not built yet: workqueues.
extern "C" void __init workqueue_init_early(void)
{
}
