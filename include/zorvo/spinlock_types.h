/*
 * Spinning lock types and their static initialisers. A spinlock_t is exactly a raw_spinlock_t
 * (spinning locks never sleep here, and carry no debugging state); both wrap the queued
 * spinlock word.
 */
#pragma once
#include <zorvo/compiler.h>
#include <asm/qspinlock_types.h>

typedef struct raw_spinlock {
	arch_spinlock_t raw_lock;
} raw_spinlock_t;

typedef struct spinlock {
	union {
		struct raw_spinlock rlock;
	};
} spinlock_t;
static_assert(sizeof(spinlock_t) == 4);

#define __RAW_SPIN_LOCK_UNLOCKED(name) { __ARCH_SPIN_LOCK_UNLOCKED }
#define __SPIN_LOCK_UNLOCKED(name) { { __RAW_SPIN_LOCK_UNLOCKED(name) } }
#define DEFINE_RAW_SPINLOCK(name) raw_spinlock_t name = __RAW_SPIN_LOCK_UNLOCKED(name)
#define DEFINE_SPINLOCK(name) spinlock_t name = __SPIN_LOCK_UNLOCKED(name)

#include <zorvo/rwlock_types.h>
