// The queued reader-writer lock under host threads posing as CPUs: readers share, writers
// exclude, a waiting writer holds back task-context readers but not interrupt-context ones, the
// trylocks refuse exactly when they must, and the bottom-half forms balance the counter.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include <zorvo/spinlock.h>
#include <zorvo/preempt.h>

#include "lock_threads.h"

using namespace lock_test;

namespace {

u32 cnts(const rwlock_t &l) { return __atomic_load_n(&l.raw_lock.cnts, __ATOMIC_ACQUIRE); }
u32 wait_word(const rwlock_t &l) { return __atomic_load_n(&l.raw_lock.wait_lock.val, __ATOMIC_ACQUIRE); }

class QrwlockTest : public ::testing::Test {
protected:
	void SetUp() override { fake_percpu_setup(kCpus); }
	void TearDown() override { fake_percpu_reset(); }
	rwlock_t lock = __RW_LOCK_UNLOCKED(lock);
};

TEST_F(QrwlockTest, ReadersShareTheLock)
{
	read_lock(&lock);
	std::thread t = on_cpu(1, [&] {
		read_lock(&lock);
		EXPECT_EQ(cnts(lock), 2 * QRW_READER_UNIT);
		read_unlock(&lock);
	});
	t.join();
	EXPECT_EQ(cnts(lock), QRW_READER_UNIT);
	read_unlock(&lock);
	EXPECT_EQ(cnts(lock), 0u);
	write_lock(&lock);
	EXPECT_EQ(cnts(lock), QRW_WRITER_HELD);
	write_unlock(&lock);
	EXPECT_EQ(cnts(lock), 0u);
}

// A reader holds; a writer announces itself and spins. A reader in softirq context passes the
// waiting writer; a reader in task context withdraws its unit and queues behind the writer, and
// gets in only after the writer has been and gone.
TEST_F(QrwlockTest, WaitingWriterHoldsBackTaskReadersButNotSoftirqReaders)
{
	read_lock(&lock);
	std::atomic<int> order{0};
	std::atomic<int> writer_turn{-1}, task_reader_turn{-1};
	std::atomic<bool> writer_release{false};

	std::thread writer = on_cpu(1, [&] {
		write_lock(&lock);
		writer_turn = order++;
		while (!writer_release)
			std::this_thread::yield();
		write_unlock(&lock);
	});
	ASSERT_TRUE(wait_until([&] { return cnts(lock) == (QRW_READER_UNIT | QRW_WRITER_WAITING); }));

	std::thread softirq_reader = on_cpu(2, [&] {
		__preempt_count_add((int)SOFTIRQ_OFFSET);
		read_lock(&lock);
		EXPECT_EQ(cnts(lock), 2 * QRW_READER_UNIT | QRW_WRITER_WAITING);
		read_unlock(&lock);
		__preempt_count_sub((int)SOFTIRQ_OFFSET);
	});
	softirq_reader.join();

	std::thread task_reader = on_cpu(3, [&] {
		read_lock(&lock);
		task_reader_turn = order++;
		EXPECT_EQ(cnts(lock) & QRW_WRITER_MASK, 0u);
		read_unlock(&lock);
	});
	// The task reader queues on wait_lock, which the writer holds: it becomes the pending waiter
	// there, with its reader unit withdrawn.
	ASSERT_TRUE(wait_until([&] { return wait_word(lock) == (QSPIN_HELD | QSPIN_PENDING_VAL); }));
	EXPECT_EQ(cnts(lock), QRW_READER_UNIT | QRW_WRITER_WAITING);

	read_unlock(&lock);
	ASSERT_TRUE(wait_until([&] { return writer_turn.load() >= 0; }));
	EXPECT_EQ(task_reader_turn.load(), -1);
	writer_release = true;
	writer.join();
	task_reader.join();
	EXPECT_EQ(writer_turn.load(), 0);
	EXPECT_EQ(task_reader_turn.load(), 1);
	EXPECT_EQ(cnts(lock), 0u);
	EXPECT_EQ(wait_word(lock), 0u);
}

TEST_F(QrwlockTest, TrylocksRefuseExactlyWhenTheyMust)
{
	struct Case {
		const char *name;
		u32 before;
		bool write;
		int expect;
		u32 after;
	};
	static const Case cases[] = {
		{"read on free", 0, false, 1, QRW_READER_UNIT},
		{"read beside reader", QRW_READER_UNIT, false, 1, 2 * QRW_READER_UNIT},
		{"read while writer holds", QRW_WRITER_HELD, false, 0, QRW_WRITER_HELD},
		{"read while writer waits", QRW_WRITER_WAITING, false, 0, QRW_WRITER_WAITING},
		{"read while writer waits on a reader", QRW_READER_UNIT | QRW_WRITER_WAITING, false, 0,
		 QRW_READER_UNIT | QRW_WRITER_WAITING},
		{"write on free", 0, true, 1, QRW_WRITER_HELD},
		{"write beside reader", QRW_READER_UNIT, true, 0, QRW_READER_UNIT},
		{"write while writer holds", QRW_WRITER_HELD, true, 0, QRW_WRITER_HELD},
	};
	for (const Case &c : cases) {
		__atomic_store_n(&lock.raw_lock.cnts, c.before, __ATOMIC_RELEASE);
		int got = c.write ? write_trylock(&lock) : read_trylock(&lock);
		EXPECT_EQ(got, c.expect) << c.name;
		EXPECT_EQ(cnts(lock), c.after) << c.name;
	}
}

TEST_F(QrwlockTest, BottomHalfFormsBalanceTheCounter)
{
	read_lock_bh(&lock);
	EXPECT_EQ(preempt_count(), (int)SOFTIRQ_DISABLE_OFFSET);
	EXPECT_TRUE(in_interrupt());
	read_unlock_bh(&lock);
	EXPECT_EQ(preempt_count(), 0);
	write_lock_bh(&lock);
	EXPECT_EQ(preempt_count(), (int)SOFTIRQ_DISABLE_OFFSET);
	EXPECT_EQ(cnts(lock), QRW_WRITER_HELD);
	write_unlock_bh(&lock);
	EXPECT_EQ(preempt_count(), 0);
	EXPECT_EQ(cnts(lock), 0u);
}

// Readers and writers from every CPU at once: a writer is always alone, readers never see a
// half-done write, and the lock ends free.
TEST_F(QrwlockTest, WritersAloneReadersConsistentUnderContention)
{
	constexpr int kIters = 10000;
	long a = 0, b = 0;
	std::atomic<int> readers_inside{0}, writers_inside{0};
	std::atomic<int> violations{0}, torn{0};
	std::vector<std::thread> threads;
	for (unsigned int cpu = 0; cpu < kCpus; cpu++) {
		bool writer = cpu % 3 == 0;
		threads.push_back(on_cpu(cpu, [&, writer, cpu] {
			for (int i = 0; i < kIters; i++) {
				unsigned long flags = 0;
				if (writer) {
					if (i % 2)
						write_lock(&lock);
					else
						write_lock_irqsave(&lock, flags);
					if (writers_inside.fetch_add(1) != 0 || readers_inside.load() != 0)
						violations++;
					a++;
					b++;
					writers_inside--;
					if (i % 2)
						write_unlock(&lock);
					else
						write_unlock_irqrestore(&lock, flags);
				} else {
					if ((i + cpu) % 2)
						read_lock(&lock);
					else
						read_lock_irqsave(&lock, flags);
					readers_inside++;
					if (writers_inside.load() != 0)
						violations++;
					if (a != b)
						torn++;
					readers_inside--;
					if ((i + cpu) % 2)
						read_unlock(&lock);
					else
						read_unlock_irqrestore(&lock, flags);
				}
			}
		}));
	}
	for (auto &t : threads)
		t.join();
	unsigned int writers = (kCpus + 2) / 3;
	EXPECT_EQ(a, (long)writers * kIters);
	EXPECT_EQ(b, a);
	EXPECT_EQ(violations.load(), 0);
	EXPECT_EQ(torn.load(), 0);
	EXPECT_EQ(cnts(lock), 0u);
	EXPECT_EQ(wait_word(lock), 0u);
}

} // namespace
