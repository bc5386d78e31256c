// The vector matrix over simulated CPUs: where allocations land, the managed and global
// reservation books, exhaustion, release, and the counters staying consistent throughout.
#include <gtest/gtest.h>
#include <zorvo/cpumask.h>
#include <zorvo/errno.h>
#include <zorvo/irq_matrix.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/slab.h>
#include <set>
#include "../../env/fake_percpu.h"
#include "../../env/printk_capture.h"

namespace {

constexpr unsigned int kStart = 32, kEnd = 235, kSize = kEnd - kStart;

struct cpus {
	struct cpumask m {};
	cpus(std::initializer_list<unsigned int> l)
	{
		for (unsigned int c : l)
			cpumask_set_cpu(c, &m);
	}
	const struct cpumask *operator&() const { return &m; }
};

class MatrixTest : public ::testing::Test {
protected:
	static constexpr unsigned int kCpus = 4;
	struct irq_matrix *m = nullptr;

	void SetUp() override
	{
		nr_cpu_ids = kCpus;
		fake_percpu_setup(kCpus);
		m = irq_alloc_matrix(256, kStart, kEnd);
		ASSERT_NE(m, nullptr);
		zorvo_host_log.clear();
	}
	void TearDown() override
	{
		kfree(m);
		fake_percpu_reset();
		nr_cpu_ids = 1;
	}
	struct cpumap *row(unsigned int cpu) { return per_cpu_ptr(m->maps, cpu); }
	void online(unsigned int cpu)
	{
		fake_percpu_become(cpu);
		irq_matrix_online(m);
		fake_percpu_become(0);
	}
	void offline(unsigned int cpu)
	{
		fake_percpu_become(cpu);
		irq_matrix_offline(m);
		fake_percpu_become(0);
	}
	// The books of every online row and the global sums agree with the bitmaps.
	void expect_consistent()
	{
		unsigned int global_avl = 0, online_maps = 0;
		for (unsigned int cpu = 0; cpu < kCpus; cpu++) {
			struct cpumap *cm = row(cpu);
			unsigned int allocated = 0, managed = 0, managed_allocated = 0, sys = 0;
			for (unsigned int bit = kStart; bit < kEnd; bit++) {
				bool a = test_bit(bit, cm->alloc_map), mg = test_bit(bit, cm->managed_map);
				allocated += a;
				managed += mg;
				managed_allocated += a && mg;
				sys += test_bit(bit, m->system_map);
				EXPECT_FALSE(a && test_bit(bit, m->system_map)) << "cpu " << cpu << " bit " << bit;
			}
			EXPECT_EQ(sys, m->systembits_inalloc);
			EXPECT_EQ(cm->allocated, allocated) << "cpu " << cpu;
			EXPECT_EQ(cm->managed, managed) << "cpu " << cpu;
			EXPECT_EQ(cm->managed_allocated, managed_allocated) << "cpu " << cpu;
			if (!cm->online)
				continue;
			online_maps++;
			global_avl += cm->available;
			EXPECT_EQ(cm->available, kSize - sys - managed - (allocated - managed_allocated)) << "cpu " << cpu;
		}
		EXPECT_EQ(m->global_available, global_avl);
		EXPECT_EQ(m->online_maps, online_maps);
	}
};

TEST_F(MatrixTest, NormalAllocationGoesToTheCpuWithMostFreeVectorsLowestOnTies)
{
	irq_matrix_assign_system(m, 33, false); // a system vector inside the range is never handed out
	for (unsigned int cpu = 0; cpu < 3; cpu++)
		online(cpu);

	struct step {
		unsigned int cpu;
		int vector;
	} expected[] = { { 0, 32 }, { 1, 32 }, { 2, 32 }, { 0, 34 }, { 1, 34 }, { 2, 34 }, { 0, 35 } };
	for (const step &s : expected) {
		unsigned int cpu = ~0u;
		EXPECT_EQ(irq_matrix_alloc(m, &cpus{ 0, 1, 2, 3 }, false, &cpu), s.vector);
		EXPECT_EQ(cpu, s.cpu);
	}
	// A one-CPU mask lands there whatever the others hold.
	unsigned int cpu = ~0u;
	EXPECT_EQ(irq_matrix_alloc(m, &cpus{ 2 }, false, &cpu), 35);
	EXPECT_EQ(cpu, 2u);
	EXPECT_EQ(m->total_allocated, 8u);
	expect_consistent();
}

TEST_F(MatrixTest, EmptyMaskIsInvalidAndOfflineOnlyMaskHasNoSpace)
{
	online(0);
	unsigned int cpu;
	EXPECT_EQ(irq_matrix_alloc(m, &cpus{}, false, &cpu), -EINVAL);
	EXPECT_EQ(irq_matrix_alloc(m, &cpus{ 1, 2 }, false, &cpu), -ENOSPC);
	EXPECT_EQ(irq_matrix_alloc_managed(m, &cpus{}, &cpu), -EINVAL);
	EXPECT_EQ(irq_matrix_alloc_managed(m, &cpus{ 1, 2 }, &cpu), -ENOSPC);
	expect_consistent();
}

TEST_F(MatrixTest, ExhaustionGivesNoSpaceAndAFreedVectorIsHandedOutAgain)
{
	irq_matrix_assign_system(m, 0x80, false);
	online(0);
	std::set<int> got;
	unsigned int cpu;
	for (;;) {
		int v = irq_matrix_alloc(m, &cpus{ 0, 1 }, false, &cpu);
		if (v < 0) {
			EXPECT_EQ(v, -ENOSPC);
			break;
		}
		EXPECT_TRUE(got.insert(v).second) << "vector " << v << " handed out twice";
		EXPECT_GE(v, (int)kStart);
		EXPECT_LT(v, (int)kEnd);
		EXPECT_NE(v, 0x80);
	}
	EXPECT_EQ(got.size(), kSize - 1);
	EXPECT_EQ(row(0)->available, 0u);
	EXPECT_EQ(irq_matrix_available(m, false), 0u);

	irq_matrix_free(m, 0, 100, false);
	EXPECT_EQ(irq_matrix_available(m, false), 1u);
	EXPECT_EQ(irq_matrix_alloc(m, &cpus{ 0 }, false, &cpu), 100);
	expect_consistent();
}

TEST_F(MatrixTest, ManagedReservationIsTakenFromAvailableAtReserveNotAtAllocation)
{
	online(0);
	online(1);
	unsigned int before = m->global_available;
	ASSERT_EQ(irq_matrix_reserve_managed(m, &cpus{ 0, 1 }), 0);
	EXPECT_EQ(row(0)->managed, 1u);
	EXPECT_EQ(row(1)->managed, 1u);
	EXPECT_EQ(m->global_available, before - 2);

	// Equal managed allocations: the highest CPU wins; then the one with fewer.
	unsigned int cpu = ~0u;
	int v1 = irq_matrix_alloc_managed(m, &cpus{ 0, 1 }, &cpu);
	EXPECT_EQ(v1, 32);
	EXPECT_EQ(cpu, 1u);
	int v0 = irq_matrix_alloc_managed(m, &cpus{ 0, 1 }, &cpu);
	EXPECT_EQ(v0, 32);
	EXPECT_EQ(cpu, 0u);
	EXPECT_EQ(m->global_available, before - 2);
	// Each CPU had one managed vector and it is in use.
	EXPECT_EQ(irq_matrix_alloc_managed(m, &cpus{ 0, 1 }, &cpu), -ENOSPC);
	// A normal allocation does not take a managed vector.
	EXPECT_EQ(irq_matrix_alloc(m, &cpus{ 0 }, false, &cpu), 33);
	expect_consistent();

	// Freeing a managed vector returns it to the reservation, not to the pool.
	irq_matrix_free(m, 1, (unsigned int)v1, true);
	EXPECT_EQ(row(1)->available, kSize - 1);
	EXPECT_EQ(irq_matrix_alloc_managed(m, &cpus{ 1 }, &cpu), v1);
	irq_matrix_free(m, 1, (unsigned int)v1, true);
	irq_matrix_remove_managed(m, &cpus{ 1 });
	EXPECT_EQ(row(1)->available, kSize);
	EXPECT_EQ(row(1)->managed, 0u);
	expect_consistent();
}

TEST_F(MatrixTest, ManagedReservationFailingOnOneCpuUndoesTheEarlierOnes)
{
	for (unsigned int cpu = 0; cpu < 3; cpu++)
		online(cpu);
	unsigned int cpu;
	while (irq_matrix_alloc(m, &cpus{ 2 }, false, &cpu) >= 0)
		;
	unsigned int avl0 = row(0)->available, avl1 = row(1)->available, global = m->global_available;

	EXPECT_EQ(irq_matrix_reserve_managed(m, &cpus{ 0, 1, 2 }), -ENOSPC);
	EXPECT_EQ(row(0)->managed, 0u);
	EXPECT_EQ(row(1)->managed, 0u);
	EXPECT_EQ(row(0)->available, avl0);
	EXPECT_EQ(row(1)->available, avl1);
	EXPECT_EQ(m->global_available, global);
	expect_consistent();
}

TEST_F(MatrixTest, OfflineRowKeepsItsBooksAndComesBackWithThem)
{
	online(0);
	online(1);
	unsigned int cpu;
	ASSERT_EQ(irq_matrix_alloc(m, &cpus{ 1 }, false, &cpu), 32);
	ASSERT_EQ(irq_matrix_alloc(m, &cpus{ 1 }, false, &cpu), 33);
	offline(1);
	EXPECT_EQ(m->global_available, kSize);
	EXPECT_EQ(irq_matrix_alloc(m, &cpus{ 1 }, false, &cpu), -ENOSPC);

	// A normal vector freed on an offline CPU: its row gains, the global count does not.
	irq_matrix_free(m, 1, 33, false);
	EXPECT_EQ(row(1)->available, kSize - 1);
	EXPECT_EQ(m->global_available, kSize);

	online(1);
	EXPECT_EQ(row(1)->available, kSize - 1);
	EXPECT_EQ(m->global_available, 2 * kSize - 1);
	EXPECT_EQ(irq_matrix_alloc(m, &cpus{ 1 }, false, &cpu), 33);
	expect_consistent();
}

TEST_F(MatrixTest, GlobalReservationWarnsWhenOverbookedAndIsConsumedByAllocation)
{
	online(0);
	unsigned int cpu;
	while (irq_matrix_alloc(m, &cpus{ 0 }, false, &cpu) >= 0)
		;
	irq_matrix_free(m, 0, 40, false);
	ASSERT_EQ(irq_matrix_available(m, false), 1u);

	irq_matrix_reserve(m);
	EXPECT_EQ(zorvo_host_log.find("Interrupt reservation exceeds available resources"), std::string::npos);
	irq_matrix_reserve(m);
	EXPECT_NE(zorvo_host_log.find("Interrupt reservation exceeds available resources"), std::string::npos);
	EXPECT_EQ(irq_matrix_reserved(m), 2u);

	EXPECT_EQ(irq_matrix_alloc(m, &cpus{ 0 }, true, &cpu), 40);
	EXPECT_EQ(irq_matrix_reserved(m), 1u);
	irq_matrix_remove_reserved(m);
	EXPECT_EQ(irq_matrix_reserved(m), 0u);
	expect_consistent();
}

TEST_F(MatrixTest, LegacyAssignmentAndItsReplacementBySystemVector)
{
	irq_matrix_assign_system(m, 0xec, false);
	online(0);
	irq_matrix_assign(m, 0x31);
	EXPECT_EQ(row(0)->available, kSize - 1);
	EXPECT_EQ(irq_matrix_allocated(m), 1u);
	expect_consistent();

	irq_matrix_assign_system(m, 0x31, true);
	EXPECT_EQ(row(0)->available, kSize - 1);
	EXPECT_EQ(irq_matrix_allocated(m), 0u);
	EXPECT_EQ(m->systembits_inalloc, 1u);
	expect_consistent();

	// The vector is now the system's: never handed out, and its release is refused.
	unsigned int cpu;
	for (int v; (v = irq_matrix_alloc(m, &cpus{ 0 }, false, &cpu)) >= 0;)
		EXPECT_NE(v, 0x31);
	irq_matrix_free(m, 0, 0x31, false);
	EXPECT_EQ(row(0)->available, 0u);
	expect_consistent();
}

// Each misuse warns (once per site, so not checked here) and must leave the books as they were.
TEST_F(MatrixTest, MisuseLeavesTheBooksUnchanged)
{
	online(0);
	online(1);
	unsigned int cpu;
	ASSERT_EQ(irq_matrix_alloc(m, &cpus{ 0 }, false, &cpu), 32);
	struct cpumap before = *row(0);
	unsigned int global = m->global_available, total = m->total_allocated;

	struct {
		const char *what;
		void (*op)(struct irq_matrix *);
	} cases[] = {
		{ "free of a vector that is not allocated", [](struct irq_matrix *mx) { irq_matrix_free(mx, 0, 50, false); } },
		{ "free below the range", [](struct irq_matrix *mx) { irq_matrix_free(mx, 0, 31, false); } },
		{ "free at the end of the range", [](struct irq_matrix *mx) { irq_matrix_free(mx, 0, kEnd, false); } },
		{ "assign of an allocated vector", [](struct irq_matrix *mx) { irq_matrix_assign(mx, 32); } },
		{ "assign outside the range", [](struct irq_matrix *mx) { irq_matrix_assign(mx, 0xfd); } },
		{ "removal of a managed reservation that does not exist",
		  [](struct irq_matrix *mx) { irq_matrix_remove_managed(mx, &cpus{ 0 }); } },
	};
	for (const auto &c : cases) {
		c.op(m);
		EXPECT_EQ(row(0)->available, before.available) << c.what;
		EXPECT_EQ(row(0)->allocated, before.allocated) << c.what;
		EXPECT_EQ(row(0)->managed, before.managed) << c.what;
		EXPECT_EQ(m->global_available, global) << c.what;
		EXPECT_EQ(m->total_allocated, total) << c.what;
	}
	expect_consistent();
}

TEST_F(MatrixTest, AvailableWithoutThisCpuAndMovableCount)
{
	online(0);
	online(1);
	unsigned int cpu;
	ASSERT_EQ(irq_matrix_reserve_managed(m, &cpus{ 1 }), 0);
	ASSERT_GE(irq_matrix_alloc_managed(m, &cpus{ 1 }, &cpu), 0);
	ASSERT_GE(irq_matrix_alloc(m, &cpus{ 1 }, false, &cpu), 0);
	ASSERT_GE(irq_matrix_alloc(m, &cpus{ 1 }, false, &cpu), 0);

	fake_percpu_become(1);
	// Only the non-managed vectors would have to move off CPU 1.
	EXPECT_EQ(irq_matrix_allocated(m), 2u);
	EXPECT_EQ(irq_matrix_available(m, true), row(0)->available);
	EXPECT_EQ(irq_matrix_available(m, false), row(0)->available + row(1)->available);
	fake_percpu_become(0);
}

TEST(MatrixAlloc, RefusesARangeItCannotHold)
{
	EXPECT_EQ(irq_alloc_matrix(512, 32, 235), nullptr);
	EXPECT_EQ(irq_alloc_matrix(256, 235, 32), nullptr);
	EXPECT_EQ(irq_alloc_matrix(256, 32, 257), nullptr);
}

} // namespace
