// Set-up entry points of this subsystem; the subsystem itself is not built yet.
#include <zorvo/init.h>
#include <zorvo/sched/task.h>
#include <zorvo/sched/task_stack.h>

// Not built yet: task records and their stack-end marker.
extern "C" void __init set_task_stack_end_magic(void *)
{
}

// Empty on this platform: stacks come from the page allocator.
extern "C" void __init thread_stack_cache_init(void)
{
}
