// Host stand-in: the standard wake function of wait queues, through the recording try_to_wake_up.
#include <zorvo/sched.h>
#include <zorvo/wait.h>

extern "C" int default_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int wake_flags, void *key)
{
	(void)key;
	return try_to_wake_up(static_cast<struct task_struct *>(wq_entry->private_), mode, wake_flags);
}
