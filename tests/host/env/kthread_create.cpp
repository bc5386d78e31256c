// Host stand-ins for creating and stopping kernel threads: the host runs no kernel threads, so
// creation always fails (callers take their error path) and nothing is ever asked to stop.
#include <zorvo/err.h>
#include <zorvo/errno.h>
#include <zorvo/kthread.h>

extern "C" struct task_struct *kthread_create_on_node(int (*)(void *), void *, int, const char *, ...)
{
	return static_cast<struct task_struct *>(ERR_PTR(-EAGAIN));
}
extern "C" bool kthread_should_stop(void) { return false; }
extern "C" int kthread_stop_put(struct task_struct *) { return -EINTR; }
