// Host stand-in for the running CPU's hot data: no task runs until a test installs one as
// pcpu_hot.current_task.
#include <zorvo/percpu-defs.h>
#include <asm/current.h>

__attribute__((weak)) DEFINE_PER_CPU_ALIGNED(struct pcpu_hot, pcpu_hot);
