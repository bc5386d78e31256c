// Host stand-in for the per-CPU block that names the running task (host_set_current sets it).
#include <asm/current.h>

DEFINE_PER_CPU_ALIGNED(struct pcpu_hot, pcpu_hot);
