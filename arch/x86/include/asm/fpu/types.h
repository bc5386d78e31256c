/* The per-task FPU record. */
#pragma once
#include <zorvo/types.h>

struct fpstate;

/*
 * Not built yet: FPU and extended-state management (saving, restoring, the dynamically sized
 * register buffer). Kernel threads own no FPU state, so the record holds only where the
 * registers last lived and the pointer to the buffer that will hold them.
 */
struct fpu {
	unsigned int last_cpu;    /* the CPU whose registers hold this state, or -1 */
	struct fpstate *fpstate;  /* the buffer the registers are saved to */
};
