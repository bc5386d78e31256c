// Host stand-in for the per-CPU block that names the running task: a task record of its own from
// the start, as the boot task is in the kernel (host_set_current changes it).
#include <zorvo/sched.h>
#include <asm/current.h>
#include "host_sched.h"

DEFINE_PER_CPU_ALIGNED(struct pcpu_hot, pcpu_hot) = {{{&host_boot_task, 0, 0, 0, nullptr, 0, false}}};
