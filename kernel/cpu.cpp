// The system's CPU masks and the boot CPU's place in them.
#include <zorvo/cmdline.h>
#include <zorvo/cpumask.h>
#include <zorvo/errno.h>
#include <zorvo/init.h>
#include <zorvo/kstrtox.h>
#include <zorvo/smp.h>
#include <zorvo/cpu.h>
#include <zorvo/percpu-rwsem.h>

// Readers are the callers that must not see a CPU come or go; the hot-plug operations write.
DEFINE_STATIC_PERCPU_RWSEM(cpu_hotplug_lock);

void cpus_read_lock(void)
{
	percpu_down_read(&cpu_hotplug_lock);
}

void cpus_read_unlock(void)
{
	percpu_up_read(&cpu_hotplug_lock);
}

unsigned int nr_cpu_ids = NR_CPUS;
struct cpumask __cpu_possible_mask;

#define CPU_BIT_ROW(n) { 1UL << (n) }
#define CPU_BIT_ROWS_4(n) CPU_BIT_ROW(n), CPU_BIT_ROW(n + 1), CPU_BIT_ROW(n + 2), CPU_BIT_ROW(n + 3)
#define CPU_BIT_ROWS_16(n) CPU_BIT_ROWS_4(n), CPU_BIT_ROWS_4(n + 4), CPU_BIT_ROWS_4(n + 8), CPU_BIT_ROWS_4(n + 12)
const unsigned long cpu_bit_bitmap[BITS_PER_LONG + 1][BITS_TO_LONGS(NR_CPUS)] = {
	{},
	CPU_BIT_ROWS_16(0), CPU_BIT_ROWS_16(16), CPU_BIT_ROWS_16(32), CPU_BIT_ROWS_16(48),
};
static_assert(BITS_PER_LONG == 64, "cpu_bit_bitmap has a row for each bit of a 64-bit word");
struct cpumask __cpu_present_mask;
struct cpumask __cpu_online_mask;
struct cpumask __cpu_active_mask;
unsigned int __num_online_cpus;
static unsigned int boot_cpu_number;

extern "C" void set_cpu_online(unsigned int cpu, bool online)
{
	if (online) {
		if (!test_and_set_bit(cpu, __cpu_online_mask.bits))
			__atomic_add_fetch(&__num_online_cpus, 1, __ATOMIC_SEQ_CST);
	} else if (test_and_clear_bit(cpu, __cpu_online_mask.bits)) {
		__atomic_sub_fetch(&__num_online_cpus, 1, __ATOMIC_SEQ_CST);
	}
}

extern "C" void init_cpu_possible(const struct cpumask *src) { cpumask_copy(&__cpu_possible_mask, src); }
extern "C" void init_cpu_present(const struct cpumask *src) { cpumask_copy(&__cpu_present_mask, src); }
extern "C" void init_cpu_online(const struct cpumask *src)
{
	cpumask_copy(&__cpu_online_mask, src);
	__num_online_cpus = bitmap_weight(src->bits, NR_CPUS);
}

extern "C" void __init boot_cpu_init(void)
{
	unsigned int cpu = smp_processor_id();

	set_cpu_online(cpu, true);
	set_cpu_active(cpu, true);
	set_cpu_present(cpu, true);
	set_cpu_possible(cpu, true);
	boot_cpu_number = cpu;
}

extern "C" void __init setup_nr_cpu_ids(void)
{
	unsigned int last = 0, cpu;

	for (cpu = 0; (cpu = find_next_bit(__cpu_possible_mask.bits, NR_CPUS, cpu)) < NR_CPUS; cpu++)
		last = cpu;
	nr_cpu_ids = last + 1;
}

/* "nr_cpus=N" lowers the CPU-id limit; 0 or a value at or above it changes nothing. */
static int __init nrcpus(char *str)
{
	unsigned int n;

	if (!str || kstrtouint(str, 0, &n))
		return -EINVAL;
	if (n > 0 && n < nr_cpu_ids)
		nr_cpu_ids = n;
	return 0;
}
early_param("nr_cpus", nrcpus);

// Not built yet: the hotplug state machine.
extern "C" void __init boot_cpu_hotplug_init(void)
{
}
