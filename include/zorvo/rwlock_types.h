/* The reader-writer spinning lock type: a queued reader-writer lock. */
#pragma once
#include <zorvo/compiler.h>
#include <asm/qrwlock_types.h>

typedef struct {
	arch_rwlock_t raw_lock;
} rwlock_t;

#define __RW_LOCK_UNLOCKED(name) { __ARCH_RW_LOCK_UNLOCKED }
#define DEFINE_RWLOCK(name) rwlock_t name = __RW_LOCK_UNLOCKED(name)
