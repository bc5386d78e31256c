// Machine-check architecture: per-CPU set-up and error reporting.
#include "../cpu.h"

// Not built yet: machine-check set-up of a CPU.
extern "C" void mcheck_cpu_init(struct cpuinfo_x86 *)
{
}

