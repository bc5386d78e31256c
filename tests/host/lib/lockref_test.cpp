// lockref: each operation's change and refusal at the counts that matter, the lock left held by
// a refused put_or_lock, the fallback while the lock is held, and exact counts under real host
// threads mixing the lock-free path with lock holders.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <zorvo/lockref.h>

#include "fake_percpu.h"

namespace {

struct lockref make(int count)
{
	struct lockref l;
	l.lock_count = 0;
	spin_lock_init(&l.lock);
	l.count = count;
	return l;
}

TEST(Lockref, OperationsAtTheirLimits)
{
	struct Case {
		const char *name;
		int (*op)(struct lockref *);
		int count, result, after;
	} cases[] = {
		{"get_not_zero 0", lockref_get_not_zero, 0, 0, 0},
		{"get_not_zero 1", lockref_get_not_zero, 1, 1, 2},
		{"get_not_zero dead", lockref_get_not_zero, LOCKREF_DEAD_COUNT, 0, LOCKREF_DEAD_COUNT},
		{"get_not_dead 0", lockref_get_not_dead, 0, 1, 1},
		{"get_not_dead dead", lockref_get_not_dead, LOCKREF_DEAD_COUNT, 0, LOCKREF_DEAD_COUNT},
		{"put_not_zero 1", lockref_put_not_zero, 1, 0, 1},
		{"put_not_zero 2", lockref_put_not_zero, 2, 1, 1},
		{"put_return 1", lockref_put_return, 1, 0, 0},
		{"put_return 0", lockref_put_return, 0, -1, 0},
		{"put_return 5", lockref_put_return, 5, 4, 4},
		{"put_or_lock 2", lockref_put_or_lock, 2, 1, 1},
	};
	for (const Case &c : cases) {
		struct lockref l = make(c.count);
		EXPECT_EQ(c.op(&l), c.result) << c.name;
		EXPECT_EQ(l.count, c.after) << c.name;
		EXPECT_FALSE(spin_is_locked(&l.lock)) << c.name;
	}
}

TEST(Lockref, PutOrLockOnLastReferenceReturnsWithLockHeld)
{
	struct lockref l = make(1);
	EXPECT_EQ(lockref_put_or_lock(&l), 0);
	EXPECT_TRUE(spin_is_locked(&l.lock));
	EXPECT_EQ(l.count, 1);
	lockref_mark_dead(&l);
	spin_unlock(&l.lock);
	EXPECT_EQ(l.count, LOCKREF_DEAD_COUNT);
	EXPECT_TRUE(__lockref_is_dead(&l));
	EXPECT_EQ(lockref_get_not_dead(&l), 0);
}

// While another thread holds the lock, put_return refuses at once and get waits for the lock.
TEST(Lockref, HeldLockForcesTheSlowPath)
{
	struct lockref l = make(3);
	spin_lock(&l.lock);
	EXPECT_EQ(lockref_put_return(&l), -1);
	std::atomic<bool> done{false};
	fake_percpu_setup(2);
	std::thread t([&] {
		// The queued lock keeps its waiters' nodes per CPU: each thread poses as its own CPU.
		fake_percpu_become(1);
		lockref_get(&l);
		done = true;
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_FALSE(done.load());
	EXPECT_EQ(l.count, 3);	// stable while held
	spin_unlock(&l.lock);
	t.join();
	EXPECT_EQ(l.count, 4);
	fake_percpu_reset();
}

TEST(Lockref, ConcurrentGetsAndPutsStayExact)
{
	constexpr int kThreads = 4, kRounds = 50000;
	struct lockref l = make(1);
	std::vector<std::thread> threads;
	fake_percpu_setup(kThreads + 1);
	for (int t = 0; t < kThreads; t++)
		threads.emplace_back([&, t] {
			fake_percpu_become(t + 1);
			for (int i = 0; i < kRounds; i++) {
				switch ((i + t) % 4) {
				case 0:
					lockref_get(&l);
					ASSERT_EQ(lockref_put_not_zero(&l), 1);
					break;
				case 1:
					ASSERT_EQ(lockref_get_not_zero(&l), 1);
					if (!lockref_put_or_lock(&l)) {
						// Only our own reference on top of the base one can be here.
						ADD_FAILURE() << "count fell to 1 with a reference outstanding";
						spin_unlock(&l.lock);
					}
					break;
				case 2:
					spin_lock(&l.lock);
					l.count += 2;
					spin_unlock(&l.lock);
					lockref_get_not_dead(&l);
					while (lockref_put_return(&l) < 0) {
					}
					lockref_put_not_zero(&l);
					lockref_put_not_zero(&l);
					break;
				default:
					lockref_get(&l);
					lockref_put_or_lock(&l);
				}
			}
		});
	for (auto &t : threads)
		t.join();
	fake_percpu_reset();
	EXPECT_EQ(l.count, 1);
	EXPECT_FALSE(spin_is_locked(&l.lock));
}

}  // namespace
