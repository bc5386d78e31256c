/* Reboot, halt and power-off. */
#pragma once
#include <zorvo/compiler.h>

__BEGIN_C
__noreturn void machine_restart(char *cmd);
__noreturn void machine_emergency_restart(void);
__END_C
