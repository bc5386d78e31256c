// irq_work on one host "CPU": the self-interrupt is recorded, and the test runs the work as the
// interrupt would, with interrupts off.
#include <gtest/gtest.h>
#include <vector>
#include <zorvo/irq_work.h>
#include <asm/irq_work.h>
#include <asm/irqflags.h>

namespace {
int raised;
bool has_interrupt = true;
std::vector<int> ran;

struct tagged_work {
	struct irq_work work;
	int tag;
	int requeue;	/* times the callback queues itself again */
};

void record(struct irq_work *w)
{
	auto *t = (tagged_work *)w;
	ran.push_back(t->tag);
	EXPECT_TRUE(irq_work_is_busy(w));
	EXPECT_FALSE(irq_work_is_pending(w));
	if (t->requeue > 0) {
		t->requeue--;
		EXPECT_TRUE(irq_work_queue(w));
	}
}

/* What the interrupt does: run the queue with interrupts off. */
void interrupt(void)
{
	unsigned long flags = arch_local_irq_save();
	irq_work_run();
	arch_local_irq_restore(flags);
}

void tick(void)
{
	unsigned long flags = arch_local_irq_save();
	irq_work_tick();
	arch_local_irq_restore(flags);
}

struct IrqWorkTest : ::testing::Test {
	void SetUp() override
	{
		raised = 0;
		has_interrupt = true;
		ran.clear();
	}
};
} // namespace

extern "C" void arch_irq_work_raise(void) { raised++; }
extern "C" bool arch_irq_work_has_interrupt(void) { return has_interrupt; }

TEST_F(IrqWorkTest, QueuedOnceUntilItRunsAndInOrder)
{
	tagged_work a = { IRQ_WORK_INIT(record), 1, 0 }, b = { IRQ_WORK_INIT(record), 2, 0 };

	EXPECT_TRUE(irq_work_queue(&a.work));
	EXPECT_FALSE(irq_work_queue(&a.work));	/* still pending */
	EXPECT_TRUE(irq_work_queue(&b.work));
	EXPECT_EQ(raised, 1);	/* only the first item of an empty queue interrupts */
	EXPECT_TRUE(irq_work_needs_cpu());
	interrupt();
	EXPECT_EQ(ran, (std::vector<int>{ 1, 2 }));
	EXPECT_FALSE(irq_work_is_busy(&a.work));
	EXPECT_FALSE(irq_work_needs_cpu());
	irq_work_sync(&a.work);	/* returns at once: not busy */

	EXPECT_TRUE(irq_work_queue(&a.work));	/* can be queued again once run */
	EXPECT_EQ(raised, 2);
	interrupt();
	EXPECT_EQ(ran, (std::vector<int>{ 1, 2, 1 }));
}

TEST_F(IrqWorkTest, CallbackMayQueueItselfAgain)
{
	tagged_work a = { IRQ_WORK_INIT(record), 7, 2 };

	irq_work_queue(&a.work);
	interrupt();
	EXPECT_EQ(ran, (std::vector<int>{ 7 }));
	EXPECT_TRUE(irq_work_is_pending(&a.work));	/* re-queued, not lost */
	interrupt();
	interrupt();
	interrupt();
	EXPECT_EQ(ran, (std::vector<int>{ 7, 7, 7 }));
	EXPECT_FALSE(irq_work_is_busy(&a.work));
}

TEST_F(IrqWorkTest, LazyWorkAndCpusWithoutSelfInterruptWaitForTheTick)
{
	tagged_work lazy = { IRQ_WORK_INIT_LAZY(record), 3, 0 };
	irq_work_queue(&lazy.work);
	EXPECT_EQ(raised, 0);
	tick();
	EXPECT_EQ(ran, (std::vector<int>{ 3 }));

	has_interrupt = false;
	tagged_work plain = { IRQ_WORK_INIT(record), 4, 0 };
	irq_work_queue(&plain.work);	/* raising does nothing on such a CPU */
	tick();
	EXPECT_EQ(ran, (std::vector<int>{ 3, 4 }));
}
