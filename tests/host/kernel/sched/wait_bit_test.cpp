// Bit and variable waits: the hashed table, key matching on shared heads, and the wait loops'
// handling of actions that fail or of a bit that changes under them.
#include <zorvo/wait_bit.h>
#include <vector>
#include "host_sched.h"
#include <zorvo/jiffies.h>

namespace {

struct WaitBit : testing::Test {
	struct task_struct *me;
	void SetUp() override
	{
		host_sched_reset();
		wait_bit_init();
		me = host_task_new();
		host_set_current(me);
	}
};

TEST_F(WaitBit, HashKeepsTheTopByteOfTheGoldenRatioProduct)
{
	auto *word = reinterpret_cast<void *>(0x1000UL);
	const u64 k = 0x61C8864680B583EBull;
	EXPECT_EQ(bit_waitqueue(word, 3), &wait_bit_heads[(((0x1000ULL << 6) | 3) * k) >> 56]);
	EXPECT_EQ(bit_waitqueue(word, -1), &wait_bit_heads[((~0ULL) * k) >> 56]);
	EXPECT_EQ(__var_waitqueue(word), &wait_bit_heads[(0x1000ULL * k) >> 56]);
}

// A sleeper queued on a bit (or variable) by hand, as the wait loops queue it.
struct sleeper {
	struct task_struct *task;
	struct wait_bit_queue_entry e;
};

static void queue_bit_sleeper(sleeper *s, void *word, int bit)
{
	s->task = host_task_new();
	s->e.key = {word, bit, 0};
	init_waitqueue_entry(&s->e.wq_entry, s->task);
	s->e.wq_entry.func = bit < 0 ? var_wake_function : wake_bit_function;
	add_wait_queue(bit < 0 ? __var_waitqueue(word) : bit_waitqueue(word, bit), &s->e.wq_entry);
	s->task->__state = TS_UNINTERRUPTIBLE;
}

TEST_F(WaitBit, WakeUpMatchesWordBitAndClearedBit)
{
	// Two words whose bit 0 hashes to the same head.
	static unsigned long words[4096];
	unsigned long *a = &words[0], *b = nullptr;
	for (auto &w : words)
		if (&w != a && bit_waitqueue(&w, 0) == bit_waitqueue(a, 0)) {
			b = &w;
			break;
		}
	ASSERT_NE(b, nullptr);
	*a = 1;
	*b = 1;
	sleeper sa, sb, sv;
	queue_bit_sleeper(&sb, b, 0);
	queue_bit_sleeper(&sa, a, 0);
	queue_bit_sleeper(&sv, a, -1); /* a variable wait on the same address */

	// Bit still set: nobody wakes.
	wake_up_bit(a, 0);
	EXPECT_TRUE(host_woken.empty());
	// Cleared: only a's bit waiter, and b's declining did not use the budget.
	*a = 0;
	wake_up_bit(a, 0);
	EXPECT_EQ(host_woken, (std::vector<struct task_struct *>{sa.task}));
	EXPECT_TRUE(list_empty(&sa.e.wq_entry.entry));
	// The variable wait is woken by wake_up_var, not by the bit.
	wake_up_var(a);
	EXPECT_EQ(host_woken, (std::vector<struct task_struct *>{sa.task, sv.task}));
	EXPECT_FALSE(list_empty(&sb.e.wq_entry.entry));
	remove_wait_queue(bit_waitqueue(b, 0), &sb.e.wq_entry);
}

TEST_F(WaitBit, WaitOnClearBitNeverCallsTheAction)
{
	static unsigned long word = 0;
	static int actions;
	actions = 0;
	auto action = [](struct wait_bit_key *, int) {
		actions++;
		return 0;
	};
	EXPECT_EQ(out_of_line_wait_on_bit(&word, 5, action, TS_UNINTERRUPTIBLE), 0);
	EXPECT_EQ(actions, 0);
	EXPECT_FALSE(waitqueue_active(bit_waitqueue(&word, 5)));
}

TEST_F(WaitBit, WaitOnBitSleepsUntilClearedAndWoken)
{
	static unsigned long word = 1UL << 2;
	static int sleeps;
	sleeps = 0;
	host_on_schedule = [](long t) {
		if (++sleeps == 2)
			clear_and_wake_up_bit(2, &word);
		return t;
	};
	EXPECT_EQ(wait_on_bit(&word, 2, TS_UNINTERRUPTIBLE), 0);
	EXPECT_EQ(sleeps, 2);
	EXPECT_EQ(host_woken, (std::vector<struct task_struct *>{me}));
	EXPECT_FALSE(waitqueue_active(bit_waitqueue(&word, 2)));
}

TEST_F(WaitBit, InterruptedWaitLeavesTheBitAlone)
{
	static unsigned long word = 1;
	host_on_schedule = [](long t) { return t; };
	host_signal_pending(me, true, false);
	EXPECT_EQ(wait_on_bit(&word, 0, TS_INTERRUPTIBLE), -EINTR);
	EXPECT_EQ(wait_on_bit_lock(&word, 0, TS_INTERRUPTIBLE), -EINTR);
	EXPECT_EQ(word, 1ul);
	// A killable wait goes on past an ordinary signal; the bit is released on the second sleep.
	static int sleeps;
	sleeps = 0;
	host_on_schedule = [](long t) {
		if (++sleeps == 2)
			clear_and_wake_up_bit(0, &word);
		return t;
	};
	EXPECT_EQ(wait_on_bit_lock(&word, 0, TS_KILLABLE), 0);
	EXPECT_EQ(word, 1ul); /* now ours */
	EXPECT_FALSE(waitqueue_active(bit_waitqueue(&word, 0)));
}

TEST_F(WaitBit, BitLockIsOwnedEvenWhenTheActionFailed)
{
	static unsigned long word = 1;
	// The action fails, but the bit was released meanwhile: the test-and-set wins.
	auto action = [](struct wait_bit_key *, int) {
		word = 0;
		return -EINTR;
	};
	EXPECT_EQ(out_of_line_wait_on_bit_lock(&word, 0, action, TS_INTERRUPTIBLE), 0);
	EXPECT_EQ(word, 1ul);
	EXPECT_FALSE(waitqueue_active(bit_waitqueue(&word, 0)));
}

TEST_F(WaitBit, TimedActionWithPastDeadlineFailsAtOnce)
{
	jiffies_64 = 50;
	static unsigned long word = 1;
	struct wait_bit_key key = {&word, 0, 40};
	EXPECT_EQ(bit_wait_timeout(&key, TS_UNINTERRUPTIBLE), -EAGAIN);
	key.timeout = 50;
	EXPECT_EQ(bit_wait_io_timeout(&key, TS_UNINTERRUPTIBLE), -EAGAIN);
	EXPECT_EQ(host_schedule_calls, 0);
	key.timeout = 60;
	host_on_schedule = [](long t) {
		EXPECT_EQ(t, 10);
		return 0L;
	};
	EXPECT_EQ(bit_wait_timeout(&key, TS_UNINTERRUPTIBLE), 0);
	EXPECT_EQ(out_of_line_wait_on_bit_timeout(&word, 0, bit_wait_timeout, TS_UNINTERRUPTIBLE, 0), -EAGAIN);
	jiffies_64 = 0;
}

TEST_F(WaitBit, VarEventSleepsUntilConditionAndWakeUpVar)
{
	static int var = 0;
	static int sleeps;
	sleeps = 0;
	host_on_schedule = [](long t) {
		sleeps++;
		var = 1;
		wake_up_var(&var);
		return t;
	};
	wait_var_event(&var, var == 1);
	EXPECT_EQ(sleeps, 1);
	EXPECT_FALSE(waitqueue_active(__var_waitqueue(&var)));
}

} // namespace
