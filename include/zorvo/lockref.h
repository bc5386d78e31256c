/*
 * lockref: a spinlock and a reference count in one 64-bit word, so the count changes with one
 * compare-exchange while the lock is free, and lock holders see a stable count. A count of -128
 * marks the object dead.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/spinlock.h>

struct lockref {
	union {
		u64 lock_count;	/* the whole word, for the compare-exchange */
		struct {
			spinlock_t lock;	/* low half */
			int count;		/* high half; protected by lock when not changed by CAS */
		};
	};
};
static_assert(sizeof(struct lockref) == 8);

#define LOCKREF_DEAD_COUNT (-128)

static inline int __lockref_is_dead(const struct lockref *l)
{
	return ((int)l->count < 0);
}

__BEGIN_C
void lockref_get(struct lockref *lockref);
int lockref_put_return(struct lockref *lockref);
int lockref_get_not_zero(struct lockref *lockref);
int lockref_put_not_zero(struct lockref *lockref);
int lockref_put_or_lock(struct lockref *lockref);
void lockref_mark_dead(struct lockref *lockref);
int lockref_get_not_dead(struct lockref *lockref);
__END_C
