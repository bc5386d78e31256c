// The queued spinlock's word under real host threads posing as CPUs: the pending waiter, the
// queue's arrival order, the bounded wait on a pending hand-over, the test-and-set fall-back when a
// CPU's nodes are all busy, mutual exclusion under load, and the bottom-half accounting of the
// lock API.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include <zorvo/spinlock.h>
#include <zorvo/preempt.h>
#include <asm/current.h>

#include "../../../../kernel/locking/qspinlock.h"
#include "lock_threads.h"

using namespace lock_test;

namespace {

u32 word(const spinlock_t &l) { return __atomic_load_n(&l.rlock.raw_lock.val, __ATOMIC_ACQUIRE); }
u32 tail_of(unsigned int cpu, unsigned int idx) { return qspin_encode_tail(cpu, idx); }
int levels_in_use(unsigned int cpu) { return __atomic_load_n(&per_cpu_ptr(&qnodes[0], cpu)->mcs.count, __ATOMIC_ACQUIRE); }
int preempt_count_of(unsigned int cpu) { return per_cpu(pcpu_hot, cpu).preempt_count; }

class QspinlockTest : public ::testing::Test {
protected:
	void SetUp() override { fake_percpu_setup(kCpus); }
	void TearDown() override { fake_percpu_reset(); }
	spinlock_t lock = __SPIN_LOCK_UNLOCKED(lock);
};

TEST_F(QspinlockTest, UncontendedLockIsOneWordValue)
{
	spin_lock(&lock);
	EXPECT_EQ(word(lock), QSPIN_HELD);
	EXPECT_TRUE(spin_is_locked(&lock));
	EXPECT_FALSE(spin_is_contended(&lock));
	EXPECT_EQ(spin_trylock(&lock), 0);
	EXPECT_EQ(word(lock), QSPIN_HELD);
	spin_unlock(&lock);
	EXPECT_EQ(word(lock), 0u);
	EXPECT_EQ(spin_trylock(&lock), 1);
	EXPECT_EQ(word(lock), QSPIN_HELD);
	spin_unlock(&lock);
	EXPECT_EQ(levels_in_use(0), 0);
}

// The second contender sets pending, waits on the locked byte without touching its node, and
// takes over with one store that leaves exactly "locked".
TEST_F(QspinlockTest, SecondContenderWaitsAsPendingWithoutANode)
{
	spin_lock(&lock);
	std::atomic<u32> seen_on_entry{0};
	std::atomic<int> node_levels_while_waiting{-1};
	std::thread t = on_cpu(1, [&] {
		spin_lock(&lock);
		seen_on_entry = word(lock);
		spin_unlock(&lock);
	});
	ASSERT_TRUE(wait_until([&] { return word(lock) == (QSPIN_HELD | QSPIN_PENDING_VAL); }));
	node_levels_while_waiting = levels_in_use(1);
	EXPECT_TRUE(spin_is_contended(&lock));
	spin_unlock(&lock);
	t.join();
	EXPECT_EQ(node_levels_while_waiting.load(), 0);
	EXPECT_EQ(seen_on_entry.load(), QSPIN_HELD);
	EXPECT_EQ(word(lock), 0u);
}

// Holder on CPU 0; CPU 1 becomes the pending waiter, CPUs 2 and 3 queue in that order. Release
// serves the pending waiter first, then the queue in arrival order; the queue head that is not
// the tail sets the locked byte and leaves the tail, the last one clears it.
TEST_F(QspinlockTest, QueueIsServedInArrivalOrderAfterThePendingWaiter)
{
	spin_lock(&lock);
	std::atomic<int> next_turn{0};
	int turn[4] = {-1, -1, -1, -1};
	u32 word_on_entry[4] = {};
	std::vector<std::thread> threads;
	auto contender = [&](unsigned int cpu) {
		return on_cpu(cpu, [&, cpu] {
			spin_lock(&lock);
			word_on_entry[cpu] = word(lock);
			turn[cpu] = next_turn++;
			spin_unlock(&lock);
		});
	};
	threads.push_back(contender(1));
	ASSERT_TRUE(wait_until([&] { return word(lock) == (QSPIN_HELD | QSPIN_PENDING_VAL); }));
	threads.push_back(contender(2));
	ASSERT_TRUE(wait_until([&] { return (word(lock) & QSPIN_TAIL_MASK) == tail_of(2, 0); }));
	threads.push_back(contender(3));
	ASSERT_TRUE(wait_until([&] { return (word(lock) & QSPIN_TAIL_MASK) == tail_of(3, 0); }));
	EXPECT_EQ(word(lock), tail_of(3, 0) | QSPIN_PENDING_VAL | QSPIN_HELD);
	EXPECT_EQ(levels_in_use(2), 1);
	EXPECT_EQ(levels_in_use(3), 1);

	spin_unlock(&lock);
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(turn[1], 0);
	EXPECT_EQ(turn[2], 1);
	EXPECT_EQ(turn[3], 2);
	// CPU 2 took the lock with CPU 3 still queued behind it; CPU 3 was head and tail at once.
	EXPECT_EQ(word_on_entry[2], tail_of(3, 0) | QSPIN_HELD);
	EXPECT_EQ(word_on_entry[3], QSPIN_HELD);
	EXPECT_EQ(word(lock), 0u);
	for (unsigned int cpu = 0; cpu < 4; cpu++)
		EXPECT_EQ(levels_in_use(cpu), 0) << "cpu " << cpu;
}

// A waiter that finds "pending only" waits a bounded time for the hand-over, then queues; it
// takes the lock once the pending waiter has come and gone.
TEST_F(QspinlockTest, StuckPendingHandOverIsWaitedForBoundedThenQueued)
{
	raw_spinlock_t *rl = &lock.rlock;
	__atomic_store_n(&rl->raw_lock.val, QSPIN_PENDING_ONLY, __ATOMIC_RELEASE);
	std::thread t = on_cpu(1, [&] {
		native_queued_spin_lock_slowpath(&rl->raw_lock, QSPIN_PENDING_ONLY);
		spin_unlock(&lock);
	});
	ASSERT_TRUE(wait_until([&] { return (word(lock) & QSPIN_TAIL_MASK) == tail_of(1, 0); }));
	EXPECT_EQ(word(lock) & QSPIN_LOCKED_PENDING_MASK, QSPIN_PENDING_ONLY);
	// The pending waiter takes the lock (one 16-bit store) and later releases it.
	__atomic_store_n(&rl->raw_lock.locked_pending, (u16)QSPIN_HELD, __ATOMIC_RELEASE);
	EXPECT_TRUE(holds_for(std::chrono::milliseconds(20), [&] { return word(lock) == (tail_of(1, 0) | QSPIN_HELD); }));
	__atomic_store_n(&rl->raw_lock.locked, (u8)0, __ATOMIC_RELEASE);
	t.join();
	EXPECT_EQ(word(lock), 0u);
	EXPECT_EQ(levels_in_use(1), 0);
}

// With all four nodes of its CPU in use (nested contexts), a contender does not queue: it spins
// with test-and-set, and gives its level back afterwards.
TEST_F(QspinlockTest, FifthNestedContenderSpinsWithoutQueueing)
{
	per_cpu_ptr(&qnodes[0], 1)->mcs.count = QSPIN_NODE_LEVELS;
	// Held, with another CPU pending: the contender has to take the queueing branch.
	__atomic_store_n(&lock.rlock.raw_lock.val, QSPIN_HELD | QSPIN_PENDING_VAL, __ATOMIC_RELEASE);
	std::atomic<bool> got{false};
	std::thread t = on_cpu(1, [&] {
		spin_lock(&lock);
		got = true;
	});
	EXPECT_TRUE(holds_for(std::chrono::milliseconds(50), [&] {
		return !got && word(lock) == (QSPIN_HELD | QSPIN_PENDING_VAL);
	}));
	__atomic_store_n(&lock.rlock.raw_lock.val, 0u, __ATOMIC_RELEASE);
	t.join();
	EXPECT_TRUE(got);
	EXPECT_EQ(word(lock), QSPIN_HELD);
	EXPECT_EQ(levels_in_use(1), QSPIN_NODE_LEVELS);
	spin_unlock(&lock);
}

// Every way in and out of the lock, by every CPU at once: the critical section is never shared,
// the word is sane whenever a holder looks at it, and afterwards the word, the node levels and
// the preemption counters are all back to zero.
TEST_F(QspinlockTest, MutualExclusionUnderContention)
{
	constexpr int kIters = 20000;
	long counter = 0;
	std::atomic<int> inside{0};
	std::atomic<int> bad_word{0}, overlap{0};
	std::vector<std::thread> threads;
	for (unsigned int cpu = 0; cpu < kCpus; cpu++) {
		threads.push_back(on_cpu(cpu, [&, cpu] {
			for (int i = 0; i < kIters; i++) {
				unsigned long flags = 0;
				switch ((i + cpu) % 4) {
				case 0: spin_lock(&lock); break;
				case 1: spin_lock_irqsave(&lock, flags); break;
				case 2: spin_lock_bh(&lock); break;
				case 3: while (!spin_trylock(&lock)) cpu_relax(); break;
				}
				if (inside.fetch_add(1) != 0)
					overlap++;
				u32 w = word(lock);
				u32 tail_cpu = w >> QSPIN_TAIL_CPU_SHIFT;
				if ((w & QSPIN_LOCKED_MASK) != QSPIN_HELD || ((w & QSPIN_PENDING_MASK) >> 8) > 1 || tail_cpu > kCpus)
					bad_word++;
				counter++;
				inside--;
				switch ((i + cpu) % 4) {
				case 1: spin_unlock_irqrestore(&lock, flags); break;
				case 2: spin_unlock_bh(&lock); break;
				default: spin_unlock(&lock); break;
				}
			}
		}));
	}
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(counter, (long)kCpus * kIters);
	EXPECT_EQ(overlap.load(), 0);
	EXPECT_EQ(bad_word.load(), 0);
	EXPECT_EQ(word(lock), 0u);
	for (unsigned int cpu = 0; cpu < kCpus; cpu++) {
		EXPECT_EQ(levels_in_use(cpu), 0) << "cpu " << cpu;
		EXPECT_EQ(preempt_count_of(cpu), 0) << "cpu " << cpu;
	}
}

// Plain, _irq and _irqsave forms leave the preemption counter alone; _bh forms hold one
// bottom-half disable from lock to unlock, and a failed _bh trylock gives it back.
TEST_F(QspinlockTest, OnlyBottomHalfFormsTouchThePreemptionCounter)
{
	struct Case {
		const char *name;
		void (*lock)(spinlock_t *);
		void (*unlock)(spinlock_t *);
		int held_count;
	};
	static const Case cases[] = {
		{"plain", spin_lock, spin_unlock, 0},
		{"irq", spin_lock_irq, spin_unlock_irq, 0},
		{"bh", spin_lock_bh, spin_unlock_bh, (int)SOFTIRQ_DISABLE_OFFSET},
		{"irqsave", [](spinlock_t *l) { unsigned long f; spin_lock_irqsave(l, f); (void)f; },
		 [](spinlock_t *l) { spin_unlock_irqrestore(l, X86_EFLAGS_IF); }, 0},
	};
	for (const Case &c : cases) {
		c.lock(&lock);
		EXPECT_EQ(preempt_count(), c.held_count) << c.name;
		EXPECT_EQ(in_softirq(), c.held_count != 0) << c.name;
		EXPECT_EQ(word(lock), QSPIN_HELD) << c.name;
		c.unlock(&lock);
		EXPECT_EQ(preempt_count(), 0) << c.name;
		EXPECT_EQ(word(lock), 0u) << c.name;
	}

	ASSERT_EQ(spin_trylock_bh(&lock), 1);
	EXPECT_EQ(preempt_count(), (int)SOFTIRQ_DISABLE_OFFSET);
	std::thread t = on_cpu(1, [&] {
		EXPECT_EQ(spin_trylock_bh(&lock), 0);
		EXPECT_EQ(preempt_count(), 0);
	});
	t.join();
	spin_unlock_bh(&lock);
	EXPECT_EQ(preempt_count(), 0);
}

} // namespace
