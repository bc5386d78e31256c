// Host stand-in for starting kernel threads: none is ever started on the host, creation fails as
// if memory ran out, and no thread is asked to stop. A file of its own, so that tests with their
// own thread stand-ins do not pull it in.
#include <zorvo/kthread.h>
#include <zorvo/err.h>
#include <zorvo/errno.h>

extern "C" bool kthread_should_stop(void) { return false; }

extern "C" struct task_struct *kthread_create_on_node(int (*)(void *), void *, int, const char *, ...)
{
	return (struct task_struct *)ERR_PTR(-ENOMEM);
}

extern "C" struct task_struct *kthread_create_on_cpu(int (*)(void *), void *, unsigned int, const char *)
{
	return (struct task_struct *)ERR_PTR(-ENOMEM);
}
