/* Signals. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void signals_init(void);
__END_C

struct task_struct;

/* Not built yet: signals; no task can have a fatal one pending. */
static inline bool fatal_signal_pending(struct task_struct *) { return false; }
