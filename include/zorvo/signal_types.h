/* Signal sets, signal records and the per-task and per-process pending queues. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/list.h>
#include <uapi/asm/signal.h>
#include <uapi/asm-generic/siginfo.h>

/*
 * Spelled as the C library spells its own (larger) set type, which host builds have already
 * seen: there the kernel's set is renamed so both can stand in one program.
 */
#ifdef ZORVO_HOST
#define sigset_t zorvo_sigset_t
#define sigaction zorvo_sigaction
#undef sa_handler
#undef sa_sigaction
#endif
/* Signal n is bit n - 1. */
typedef struct {
	unsigned long sig[_NSIG_WORDS];
} sigset_t;
static_assert(sizeof(sigset_t) == 8, "a signal set is one 64-bit word");

/* The kernel's signal record: the first 48 bytes of the user-space siginfo. */
typedef struct kernel_siginfo {
	__SIGINFO;
} kernel_siginfo_t;
static_assert(sizeof(kernel_siginfo_t) == 48, "kernel_siginfo is 48 bytes");
static_assert(offsetof(kernel_siginfo_t, _sifields) == 16, "the union starts at byte 16");

/* One queued signal. */
struct sigqueue {
	struct list_head list; /* links to itself while in no queue */
	int flags;
	kernel_siginfo_t info;
	struct ucounts *ucounts; /* charged for this entry, or null */
};

/* Owned by a POSIX timer: unlinked, never freed, when dequeued or flushed. */
#define SQ_PREALLOC 1

/* Queued signals of a task (pending) or of its thread group (shared_pending). */
struct sigpending {
	struct list_head list; /* entries in arrival order */
	sigset_t signal;       /* signals pending here, with or without an entry */
};

struct sigaction {
	__sighandler_t sa_handler;
	unsigned long sa_flags;
	__sigrestore_t sa_restorer;
	sigset_t sa_mask; /* signals blocked while the handler runs */
};

struct k_sigaction {
	struct sigaction sa;
};

/* A fork in progress: signals sent to its group meanwhile are collected here for the child. */
struct multiprocess_signals {
	sigset_t signal;
	struct hlist_node node;
};

/* Which union member a record uses. */
enum siginfo_layout {
	SIL_KILL,
	SIL_TIMER,
	SIL_POLL,
	SIL_FAULT,
	SIL_FAULT_TRAPNO,
	SIL_FAULT_MCEERR,
	SIL_FAULT_BNDERR,
	SIL_FAULT_PKUERR,
	SIL_FAULT_PERF_EVENT,
	SIL_CHLD,
	SIL_RT,
	SIL_SYS,
};
