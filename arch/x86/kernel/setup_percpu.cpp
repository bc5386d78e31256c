// Per-CPU areas of the x86 kernel: building them at boot and handing each CPU its offset.
#define pr_fmt(fmt) "setup_percpu: " fmt
#include <zorvo/cpumask.h>
#include <zorvo/init.h>
#include <zorvo/memblock.h>
#include <zorvo/panic.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/percpu.h>
#include <zorvo/printk.h>
#include <zorvo/random.h>
#include <asm/stackprotector.h>
#include <asm/current.h>
#include <asm/page_types.h>
#include <asm/percpu.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <zorvo/sched.h>
#include <zorvo/sched/task.h>

/* The first bytes of every CPU's area: the compiler's stack-protector slot sits at offset 40. */
struct fixed_percpu_data {
	char gs_base[40];
	unsigned long stack_canary;
};
DEFINE_PER_CPU_FIRST(struct fixed_percpu_data, fixed_percpu_data) __aligned(4096);
static_assert(__builtin_offsetof(struct fixed_percpu_data, stack_canary) == FIXED_PERCPU_stack_canary);

/* One memory node: every CPU is on node 0, and all CPUs are local to one another. */
#define PCPU_NR_NODE_IDS 1U

extern "C" {

/* Until the areas exist, the boot CPU works on the initial image of the static section. */
unsigned long __per_cpu_offset[NR_CPUS] = { (unsigned long)__per_cpu_load };
DEFINE_PER_CPU_READ_MOSTLY(unsigned long, this_cpu_off) = (unsigned long)__per_cpu_load;
/* Top of the stack each CPU starts on in common_startup_64. */
unsigned long initial_stack[NR_CPUS] = { (unsigned long)init_thread_union + THREAD_SIZE - sizeof(struct pt_regs) };
}

static int __init pcpu_cpu_distance(unsigned int, unsigned int)
{
	return LOCAL_DISTANCE;
}

static int __init pcpu_cpu_to_node(int)
{
	return 0;
}

/* Page tables for an address of the page-mapped first chunk, from boot memory. */
extern "C" void __init pcpu_populate_pte(unsigned long addr)
{
	populate_extra_pte(addr);
}

extern "C" void __init setup_per_cpu_areas(void)
{
	unsigned int cpu;
	unsigned long delta;
	int rc;

	pr_info("NR_CPUS:%d nr_cpumask_bits:%d nr_cpu_ids:%u nr_node_ids:%u\n", NR_CPUS, nr_cpumask_bits,
	        nr_cpu_ids, PCPU_NR_NODE_IDS);

	/* Embedding in the direct map is tried first; pages mapped one by one are the fallback. */
	rc = -EINVAL;
	if (pcpu_chosen_fc != PCPU_FC_PAGE) {
		rc = pcpu_embed_first_chunk(PERCPU_MODULE_RESERVE, PERCPU_DYNAMIC_RESERVE, PMD_SIZE, pcpu_cpu_distance,
		                            pcpu_cpu_to_node);
		if (rc < 0)
			pr_warn("%s allocator failed (%d), falling back to page size\n", pcpu_fc_names[pcpu_chosen_fc],
			        rc);
	}
	if (rc < 0)
		rc = pcpu_page_first_chunk(PERCPU_MODULE_RESERVE, pcpu_cpu_to_node);
	if (rc < 0)
		panic("cannot initialize percpu area (err=%d)", rc);

	/* The static section is linked at 0: a CPU's offset is where its unit lies. */
	delta = (unsigned long)pcpu_base_addr - (unsigned long)__per_cpu_start;
	for_each_possible_cpu(cpu) {
		per_cpu_offset(cpu) = delta + pcpu_unit_offsets[cpu];
		per_cpu(this_cpu_off, cpu) = per_cpu_offset(cpu);
		per_cpu(pcpu_hot.cpu_number, cpu) = (int)cpu;
		/* Not built yet: the early APIC-ID and ACPI-ID tables; nothing to copy. */

		/* The boot CPU moves onto its new area at once. */
		if (!cpu)
			switch_gdt_and_percpu_base((int)cpu);
	}
}

/* The stack-protector canary: this CPU's slot at offset 40 of its per-CPU area. */
extern "C" void __init boot_init_stack_canary(void)
{
	u64 canary = get_random_u64() & ~0xffULL;
	current->stack_canary = canary;
	this_cpu_write(fixed_percpu_data.stack_canary, canary);
}
