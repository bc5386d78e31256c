/* Spinning lock types and their static initialisers. */
#pragma once
#include <zorvo/compiler.h>

/* Not built yet: spinning on SMP; one CPU runs, so a lock only records that it is held. */
typedef struct raw_spinlock {
	unsigned int locked;
} raw_spinlock_t;

typedef struct spinlock {
	struct raw_spinlock rlock;
} spinlock_t;

#define __RAW_SPIN_LOCK_UNLOCKED(name) {0}
#define __SPIN_LOCK_UNLOCKED(name) {__RAW_SPIN_LOCK_UNLOCKED(name)}
#define DEFINE_RAW_SPINLOCK(name) raw_spinlock_t name = __RAW_SPIN_LOCK_UNLOCKED(name)
#define DEFINE_SPINLOCK(name) spinlock_t name = __SPIN_LOCK_UNLOCKED(name)
