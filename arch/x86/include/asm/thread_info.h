/* The architecture flags word at the start of every task. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

struct thread_info {
	unsigned long flags; /* thread flags; changed with locked bit operations */
	unsigned long syscall_work;
	u32 status;
	u32 cpu;
};
