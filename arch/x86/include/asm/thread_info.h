/* The architecture flags word at the start of every task. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

/* Thread-flag bit numbers (also used by the entry code's assembly). */
#define TF_SIGNAL_PENDING 2
#define TF_SIGNAL_NOTIFY 17     /* handled like a pending signal */

struct thread_info {
	unsigned long flags; /* thread flags; changed with locked bit operations */
	unsigned long syscall_work;
	u32 status;
	u32 cpu;
};
