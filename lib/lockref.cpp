// lockref: reference counts changed by one compare-exchange of the lock-and-count word while the
// lock half is free, falling back to the spinlock when it is held or the exchange keeps failing.
#include <zorvo/lockref.h>
#include <zorvo/bug.h>
#include <zorvo/compiler.h>

static constexpr int LOCKREF_RETRIES = 100;

// The lock half of a word is free when its low 32 bits are zero.
static inline bool lockref_word_unlocked(u64 word)
{
	return (u32)word == 0;
}

static inline int lockref_word_count(u64 word)
{
	return (int)(u32)(word >> 32);
}

static inline u64 lockref_word_with(u64 word, int count)
{
	return (word & 0xffffffffULL) | ((u64)(u32)count << 32);
}

enum cmpxchg_result { CMPXCHG_DONE, CMPXCHG_REFUSED, CMPXCHG_LOCKED };

// The fast path: refuse(count) says whether the change is not allowed, delta the change.
template <typename Refuse>
static inline cmpxchg_result lockref_cmpxchg(struct lockref *lockref, int delta, Refuse refuse,
					     int *newc)
{
	u64 old = __atomic_load_n(&lockref->lock_count, __ATOMIC_RELAXED);

	for (int retry = 0; retry < LOCKREF_RETRIES && lockref_word_unlocked(old); retry++) {
		int c = lockref_word_count(old);
		if (refuse(c))
			return CMPXCHG_REFUSED;
		u64 nw = lockref_word_with(old, c + delta);
		if (__atomic_compare_exchange_n(&lockref->lock_count, &old, nw, false, __ATOMIC_RELAXED,
						__ATOMIC_RELAXED)) {
			if (newc)
				*newc = c + delta;
			return CMPXCHG_DONE;
		}
	}
	return CMPXCHG_LOCKED;
}

extern "C" void lockref_get(struct lockref *lockref)
{
	if (lockref_cmpxchg(lockref, 1, [](int) { return false; }, nullptr) == CMPXCHG_DONE)
		return;
	spin_lock(&lockref->lock);
	lockref->count++;
	spin_unlock(&lockref->lock);
}

// Shared by the "get unless" forms: fast path, then the same test under the lock.
template <typename Refuse>
static int lockref_change_unless(struct lockref *lockref, int delta, Refuse refuse)
{
	switch (lockref_cmpxchg(lockref, delta, refuse, nullptr)) {
	case CMPXCHG_DONE:
		return 1;
	case CMPXCHG_REFUSED:
		return 0;
	case CMPXCHG_LOCKED:
		break;
	}
	int retval = 0;
	spin_lock(&lockref->lock);
	if (!refuse(lockref->count)) {
		lockref->count += delta;
		retval = 1;
	}
	spin_unlock(&lockref->lock);
	return retval;
}

extern "C" int lockref_get_not_zero(struct lockref *lockref)
{
	return lockref_change_unless(lockref, 1, [](int c) { return c <= 0; });
}

extern "C" int lockref_get_not_dead(struct lockref *lockref)
{
	return lockref_change_unless(lockref, 1, [](int c) { return c < 0; });
}

extern "C" int lockref_put_not_zero(struct lockref *lockref)
{
	return lockref_change_unless(lockref, -1, [](int c) { return c <= 1; });
}

// No fallback to the lock: the caller takes it itself when told -1.
extern "C" int lockref_put_return(struct lockref *lockref)
{
	int newc;

	if (lockref_cmpxchg(lockref, -1, [](int c) { return c <= 0; }, &newc) == CMPXCHG_DONE)
		return newc;
	return -1;
}

// Returns 1 when the count was dropped; 0 with the lock held and the count unchanged when this
// would have been the last reference.
extern "C" int lockref_put_or_lock(struct lockref *lockref)
{
	if (lockref_cmpxchg(lockref, -1, [](int c) { return c <= 1; }, nullptr) == CMPXCHG_DONE)
		return 1;
	spin_lock(&lockref->lock);
	if (lockref->count <= 1)
		return 0;
	lockref->count--;
	spin_unlock(&lockref->lock);
	return 1;
}

extern "C" void lockref_mark_dead(struct lockref *lockref)
{
	BUG_ON(!spin_is_locked(&lockref->lock));
	lockref->count = LOCKREF_DEAD_COUNT;
}
