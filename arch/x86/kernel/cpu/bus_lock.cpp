// Split-lock and bus-lock detection.
#include "cpu.h"

// Not built yet: split-lock detection set-up; nothing is detected.
extern "C" void sld_setup(struct cpuinfo_x86 *)
{
}
