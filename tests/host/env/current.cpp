// Host stand-in for the running CPU's hot data: the code under test runs as a boot task named as
// the kernel's (PID 0, "swapper/0") unless a test installs a task of its own as current. Both are
// constant-initialised, so a test's own start-up code may replace them.
#include <zorvo/sched.h>
#include <zorvo/percpu-defs.h>
#include <asm/current.h>

/* Only the fields a report reads. */
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

alignas(16384) static char host_boot_stack[16384];
static struct task_struct host_boot_task = { .stack = host_boot_stack, .comm = "swapper/0" };

__attribute__((weak)) DEFINE_PER_CPU_ALIGNED(struct pcpu_hot, pcpu_hot) = {
	{ { .current_task = &host_boot_task, .preempt_count = 0, .cpu_number = 0,
	    .top_of_stack = (unsigned long)host_boot_stack + sizeof(host_boot_stack), .hardirq_stack_ptr = nullptr,
	    .softirq_pending = 0, .hardirq_stack_inuse = false } },
};
