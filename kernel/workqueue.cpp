// Workqueues.
#include <zorvo/init.h>
#include <zorvo/workqueue.h>

// Not built yet: workqueues.
extern "C" void __init workqueue_init_early(void)
{
}
