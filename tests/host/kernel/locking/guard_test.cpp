// Lock guards hold their lock exactly for their scope, whichever way the scope is left, and
// restore saved interrupt state; lock-held assertions warn when, and only when, the lock is not
// held in the asserted way.
#include <gtest/gtest.h>

#include <zorvo/guard.h>
#include <zorvo/lockdep.h>
#include <zorvo/preempt.h>

extern "C" unsigned int zorvo_host_warn_count;

namespace {

spinlock_t slock = __SPIN_LOCK_UNLOCKED(slock);
raw_spinlock_t rlock = __RAW_SPIN_LOCK_UNLOCKED(rlock);
rwlock_t rwlock = __RW_LOCK_UNLOCKED(rwlock);

// Leaves through one of three exits with the guard in scope; reports what it saw inside.
template <typename Guard, typename L> int leave_by(L *lock, int exit, bool (*held)(L *))
{
	Guard g(lock);
	if (!held(lock))
		return -1;
	if (exit == 0)
		return 0;
	for (int i = 0;; i++)
		if (i == exit)
			return i;
}

bool spin_held(spinlock_t *l) { return spin_is_locked(l); }
bool raw_held(raw_spinlock_t *l) { return raw_spin_is_locked(l); }
bool write_held(rwlock_t *l) { return rwlock_is_write_locked(l); }
bool read_held(rwlock_t *l) { return rwlock_is_read_locked(l); }

TEST(LockGuard, HoldsForTheScopeAndReleasesOnEveryExit)
{
	for (int exit = 0; exit < 3; exit++) {
		EXPECT_EQ((leave_by<spin_guard>(&slock, exit, spin_held)), exit);
		EXPECT_EQ((leave_by<spin_irq_guard>(&slock, exit, spin_held)), exit);
		EXPECT_EQ((leave_by<spin_irqsave_guard>(&slock, exit, spin_held)), exit);
		EXPECT_EQ((leave_by<raw_spin_guard>(&rlock, exit, raw_held)), exit);
		EXPECT_EQ((leave_by<raw_spin_irqsave_guard>(&rlock, exit, raw_held)), exit);
		EXPECT_EQ((leave_by<write_guard>(&rwlock, exit, write_held)), exit);
		EXPECT_EQ((leave_by<write_irqsave_guard>(&rwlock, exit, write_held)), exit);
		EXPECT_EQ((leave_by<read_guard>(&rwlock, exit, read_held)), exit);
		EXPECT_EQ((leave_by<read_irqsave_guard>(&rwlock, exit, read_held)), exit);
		EXPECT_FALSE(spin_is_locked(&slock));
		EXPECT_FALSE(raw_spin_is_locked(&rlock));
		EXPECT_FALSE(rwlock_is_locked(&rwlock));
	}
}

TEST(LockGuard, BottomHalfGuardsBalanceTheCounter)
{
	{
		spin_bh_guard g(&slock);
		EXPECT_TRUE(spin_is_locked(&slock));
		EXPECT_EQ(preempt_count(), (int)SOFTIRQ_DISABLE_OFFSET);
		{
			bh_guard nested;
			EXPECT_EQ(preempt_count(), 2 * (int)SOFTIRQ_DISABLE_OFFSET);
		}
		EXPECT_EQ(preempt_count(), (int)SOFTIRQ_DISABLE_OFFSET);
	}
	EXPECT_FALSE(spin_is_locked(&slock));
	EXPECT_EQ(preempt_count(), 0);
}

TEST(LockdepAssert, WarnsExactlyWhenTheLockIsNotHeldAsAsserted)
{
	struct Case {
		const char *name;
		void (*setup)();
		void (*check)();
		void (*undo)();
		bool warns;
	};
	static const Case cases[] = {
		{"spin free", [] {}, [] { lockdep_assert_held(&slock); }, [] {}, true},
		{"spin held", [] { spin_lock(&slock); }, [] { lockdep_assert_held(&slock); },
		 [] { spin_unlock(&slock); }, false},
		{"raw free", [] {}, [] { lockdep_assert_held(&rlock); }, [] {}, true},
		{"raw held", [] { raw_spin_lock(&rlock); }, [] { lockdep_assert_held(&rlock); },
		 [] { raw_spin_unlock(&rlock); }, false},
		{"rw free", [] {}, [] { lockdep_assert_held(&rwlock); }, [] {}, true},
		{"rw read-held, any", [] { read_lock(&rwlock); }, [] { lockdep_assert_held(&rwlock); },
		 [] { read_unlock(&rwlock); }, false},
		{"rw read-held, write asserted", [] { read_lock(&rwlock); },
		 [] { lockdep_assert_held_write(&rwlock); }, [] { read_unlock(&rwlock); }, true},
		{"rw write-held, write asserted", [] { write_lock(&rwlock); },
		 [] { lockdep_assert_held_write(&rwlock); }, [] { write_unlock(&rwlock); }, false},
		{"rw write-held, read asserted", [] { write_lock(&rwlock); },
		 [] { lockdep_assert_held_read(&rwlock); }, [] { write_unlock(&rwlock); }, true},
		{"spin free, once-form", [] {}, [] { lockdep_assert_held_once(&slock); }, [] {}, true},
		{"rw writer only waiting", [] { __atomic_store_n(&rwlock.raw_lock.cnts, QRW_WRITER_WAITING, __ATOMIC_RELAXED); },
		 [] { lockdep_assert_held(&rwlock); }, [] { __atomic_store_n(&rwlock.raw_lock.cnts, 0u, __ATOMIC_RELAXED); },
		 true},
	};
	for (const Case &c : cases) {
		c.setup();
		unsigned int before = zorvo_host_warn_count;
		c.check();
		EXPECT_EQ(zorvo_host_warn_count - before, c.warns ? 1u : 0u) << c.name;
		c.undo();
	}
}

TEST(SpinTrylockIrqsave, TakesTheLockOrLeavesEverythingAsItWas)
{
	unsigned long flags = 0;
	ASSERT_EQ(spin_trylock_irqsave(&slock, flags), 1);
	EXPECT_TRUE(flags & X86_EFLAGS_IF);
	EXPECT_TRUE(spin_is_locked(&slock));
	unsigned long flags2 = 0;
	EXPECT_EQ(spin_trylock_irqsave(&slock, flags2), 0);
	EXPECT_TRUE(spin_is_locked(&slock));
	spin_unlock_irqrestore(&slock, flags);
	EXPECT_FALSE(spin_is_locked(&slock));
}

} // namespace
