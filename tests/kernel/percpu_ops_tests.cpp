// The this-CPU operations on static per-CPU variables, and the 16-byte exchange with and
// without the processor instruction.
#include <zorvo/ktest.h>
#include <zorvo/cpumask.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/smp.h>

namespace {
struct pair16 {
	u64 lo, hi;
} __aligned(16);
}

static DEFINE_PER_CPU(u8, pcpu_test_u8);
static DEFINE_PER_CPU(u16, pcpu_test_u16);
static DEFINE_PER_CPU(u32, pcpu_test_u32);
static DEFINE_PER_CPU(unsigned long, pcpu_test_ul);
static DEFINE_PER_CPU(u128, pcpu_test_pair) __aligned(16);

KTEST(percpu_ops, read_write_add_cmpxchg_every_width)
{
	this_cpu_write(pcpu_test_u8, 0xfe);
	this_cpu_inc(pcpu_test_u8);
	KEXPECT_EQ(this_cpu_read(pcpu_test_u8), 0xff);
	this_cpu_inc(pcpu_test_u8);
	KEXPECT_EQ(this_cpu_read(pcpu_test_u8), 0);

	this_cpu_write(pcpu_test_u16, 1000);
	this_cpu_sub(pcpu_test_u16, 1001);
	KEXPECT_EQ(this_cpu_read(pcpu_test_u16), 0xffff);

	this_cpu_write(pcpu_test_u32, 7);
	KEXPECT_EQ(this_cpu_cmpxchg(pcpu_test_u32, 6, 9), 7U);
	KEXPECT_EQ(this_cpu_read(pcpu_test_u32), 7U);
	KEXPECT_EQ(this_cpu_cmpxchg(pcpu_test_u32, 7, 9), 7U);
	KEXPECT_EQ(this_cpu_read(pcpu_test_u32), 9U);

	this_cpu_write(pcpu_test_ul, 1UL << 40);
	this_cpu_add(pcpu_test_ul, 5);
	KEXPECT_EQ(this_cpu_xchg(pcpu_test_ul, 3), (1UL << 40) + 5);
	KEXPECT_EQ(this_cpu_read(pcpu_test_ul), 3UL);
}

KTEST(percpu_ops, this_cpu_ops_reach_the_running_cpus_copy)
{
	unsigned int cpu = smp_processor_id();
	KEXPECT(cpu_online(cpu));
	KEXPECT_EQ((unsigned long)this_cpu_ptr(&pcpu_test_ul), (unsigned long)per_cpu_ptr(&pcpu_test_ul, cpu));
	this_cpu_write(pcpu_test_ul, 0x1234);
	KEXPECT_EQ(per_cpu(pcpu_test_ul, cpu), 0x1234UL);
	per_cpu(pcpu_test_ul, cpu) = 0x4321;
	KEXPECT_EQ(this_cpu_read(pcpu_test_ul), 0x4321UL);
}

KTEST(percpu_ops, cmpxchg128_instruction_and_emulation_agree)
{
	for (int emu = 0; emu < 2; emu++) {
		this_cpu_write(pcpu_test_ul, 0);
		*this_cpu_ptr(&pcpu_test_pair) = ((u128)2 << 64) | 1;
		u128 expect = ((u128)2 << 64) | 5, nval = ((u128)4 << 64) | 3;
		bool ok = emu ? this_cpu_try_cmpxchg128_emu(&pcpu_test_pair, &expect, nval)
		              : this_cpu_try_cmpxchg128(pcpu_test_pair, &expect, nval);
		/* A mismatch in one word stores nothing and hands back the current value. */
		KEXPECT(!ok);
		KEXPECT(expect == (((u128)2 << 64) | 1));
		KEXPECT(*this_cpu_ptr(&pcpu_test_pair) == (((u128)2 << 64) | 1));
		ok = emu ? this_cpu_try_cmpxchg128_emu(&pcpu_test_pair, &expect, nval)
		         : this_cpu_try_cmpxchg128(pcpu_test_pair, &expect, nval);
		KEXPECT(ok);
		KEXPECT(*this_cpu_ptr(&pcpu_test_pair) == nval);
	}
}

KTEST(percpu_ops, possible_cpus_follow_the_machine)
{
	/* The scenario boots with four processors. */
	KEXPECT_EQ(num_possible_cpus(), 4U);
	KEXPECT_EQ(nr_cpu_ids, 4U);
	KEXPECT(cpu_online(0));
	KEXPECT_EQ(num_online_cpus(), 1U);
}
