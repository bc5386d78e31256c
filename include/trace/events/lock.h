/*
 * Trace events of lock contention: where a waiter starts waiting for a contended lock, with what
 * kind of wait, and where it stops, with the result (0 acquired, else a negative error).
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

/* Kinds of wait, in the flag word of contention_begin (0 alone: a counting semaphore). */
#define CONTENTION_SPIN 0x01U
#define CONTENTION_READ 0x02U
#define CONTENTION_WRITE 0x04U
#define CONTENTION_RT 0x08U
#define CONTENTION_PERCPU 0x10U
#define CONTENTION_MUTEX 0x20U

/* Not built yet: tracing; the contention events are not recorded. */
static inline void trace_contention_begin(void *lock_addr, unsigned int flags)
{
	(void)lock_addr;
	(void)flags;
}
static inline void trace_contention_end(void *lock_addr, int ret)
{
	(void)lock_addr;
	(void)ret;
}
