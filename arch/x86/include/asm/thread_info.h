/*
 * The architecture's flags word at the start of every task (thread_info) and its bits. The bits
 * are numbers for the atomic bit operations; every change of another task's word uses them.
 */
#pragma once

/* Thread-flag bit numbers (also used by the entry code's assembly). */
#define TF_RESUME_WORK 1        /* work to do before the return to user mode */
#define TF_SIGNAL_PENDING 2
#define TF_RESCHED_REQUEST 3
#define TF_SINGLE_STEP 4        /* single-stepping requested by a tracer */
#define TF_SSB_DISABLE 5        /* speculative store bypass disabled for the task */
#define TF_BRANCH_ISOLATE 9     /* single-thread indirect-branch isolation wanted */
#define TF_RETURN_NOTIFY 11     /* user-return notifiers registered on this CPU */
#define TF_UPROBE_WORK 12
#define TF_PATCH_SWITCH 13
#define TF_FPU_RELOAD 14        /* FPU registers must be reloaded before the return to user mode */
#define TF_CPUID_FAULTING 15    /* user-mode CPUID faults */
#define TF_TSC_FAULTING 16      /* user-mode RDTSC faults */
#define TF_SIGNAL_NOTIFY 17     /* handled like a pending signal */
#define TF_POLLING_IDLE 21      /* the idle loop polls the resched bit instead of sleeping */
#define TF_PORT_BITMAP 22       /* the task has an I/O permission bitmap or emulated IOPL */
#define TF_SPEC_RESYNC 23       /* re-derive bits 5 and 9 from the speculation attributes */
#define TF_TRAP_FLAG_FORCED 24  /* the user frame's trap flag was set by single-step */
#define TF_BRANCH_STEP 25       /* block-stepping: trap on branches */
#define TF_32BIT_ADDRESSES 29   /* 32-bit address-space layout */

#define _TF(bit) (1UL << (bit))

/* The switch's rare-case work: incoming task's bits, and the outgoing task's (two more). */
#define _TF_WORK_CTXSW                                                                                \
	(_TF(TF_SSB_DISABLE) | _TF(TF_BRANCH_ISOLATE) | _TF(TF_CPUID_FAULTING) | _TF(TF_TSC_FAULTING) | \
	 _TF(TF_SPEC_RESYNC) | _TF(TF_BRANCH_STEP))
#define _TF_WORK_CTXSW_PREV (_TF_WORK_CTXSW | _TF(TF_RETURN_NOTIFY) | _TF(TF_PORT_BITMAP))
#define _TF_WORK_CTXSW_NEXT _TF_WORK_CTXSW

/* status of thread_info: bit 1 marks a task in a 32-bit compatibility system call. */
#define TIS_COMPAT 0x0002

#ifndef __ASSEMBLY__
#include <zorvo/compiler.h>
#include <zorvo/types.h>

struct thread_info {
	unsigned long flags;        /* TF_* bits; every change is atomic */
	unsigned long syscall_work; /* system-call work bits (seccomp, tracing, audit) */
	u32 status;                 /* TIS_* bits, changed only by the task itself */
	u32 cpu;                    /* the CPU the task runs or last ran on */
};
static_assert(__builtin_offsetof(struct thread_info, flags) == 0);
#endif
