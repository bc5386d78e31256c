/* Signal sets and the per-task and per-process pending lists. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/list.h>

#define _NSIG 64
#define _NSIG_BPW 64
#define _NSIG_WORDS (_NSIG / _NSIG_BPW)

/*
 * Spelled as the C library spells its own (larger) set type, which host builds have already
 * seen: there the kernel's set is renamed so both can stand in one program.
 */
#ifdef ZORVO_HOST
#define sigset_t zorvo_sigset_t
#endif
typedef struct {
	unsigned long sig[_NSIG_WORDS];
} sigset_t;

/* Queued signals of a task (pending) or of its thread group (shared_pending). */
struct sigpending {
	struct list_head list;
	sigset_t signal;
};
