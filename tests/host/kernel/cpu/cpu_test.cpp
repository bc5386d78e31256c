// The single-CPU masks: cpumask_of steps back through a table of one-bit rows, so every CPU number
// must land on a mask with exactly its own bit, whichever word the bit falls in.
#include <gtest/gtest.h>
#include <zorvo/cpumask.h>

TEST(CpumaskOf, HoldsExactlyThatCpuForEveryNumber)
{
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		const struct cpumask *m = cpumask_of(cpu);
		for (unsigned int w = 0; w < BITS_TO_LONGS(NR_CPUS); w++) {
			unsigned long want = w == cpu / BITS_PER_LONG ? 1UL << (cpu % BITS_PER_LONG) : 0;
			ASSERT_EQ(m->bits[w], want) << "cpu " << cpu << " word " << w;
		}
	}
}

TEST(CpumaskOf, EqualityComparesOnlyTheCpusThatExist)
{
	struct cpumask a = {}, b = {};
	cpumask_set_cpu(3, &a);
	cpumask_set_cpu(3, &b);
	EXPECT_TRUE(cpumask_equal(&a, &b));
	EXPECT_TRUE(cpumask_equal(cpumask_of(3), &a));
	cpumask_set_cpu(4, &b);
	EXPECT_FALSE(cpumask_equal(&a, &b));
	EXPECT_FALSE(cpumask_equal(cpumask_of(4), &a));
}
