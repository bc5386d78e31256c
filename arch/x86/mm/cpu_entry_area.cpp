// The CPU entry area: each CPU's GDT, entry stack, TSS and exception stacks at fixed addresses.
#include <zorvo/init.h>
#include <zorvo/string.h>
#include <asm/cpu_entry_area.h>
#include <asm/cpufeature.h>
#include <asm/desc.h>
#include <asm/pgtable.h>
#include <asm/processor.h>

/*
 * Not built yet: entry areas for the other possible CPUs, which are not brought up; the boot CPU
 * is the only one, and its offsets and stacks are the plain variables below.
 */
#define CEA_NR_CPUS 1
static unsigned int _cea_offset[CEA_NR_CPUS];
static struct cea_exception_stacks *cea_exception_stacks[CEA_NR_CPUS];

extern "C" struct cpu_entry_area *get_cpu_entry_area(int cpu)
{
	unsigned long va = CPU_ENTRY_AREA_PER_CPU + (unsigned long)_cea_offset[cpu] * CPU_ENTRY_AREA_SIZE;
	return (struct cpu_entry_area *)va;
}

extern "C" void cea_set_pte(void *cea_vaddr, phys_addr_t pa, pgprot_t flags)
{
	unsigned long va = (unsigned long)cea_vaddr;
	pgprotval_t prot = pgprot_val(flags);
	/* Present entries are global where the CPU has global pages (kernel-wide, every table). */
	if ((prot & _PAGE_PRESENT) && boot_cpu_has(X86_FEATURE_PGE))
		prot |= _PAGE_GLOBAL;
	set_pte_vaddr(va, pfn_pte(pa >> PAGE_SHIFT, __pgprot(prot)));
}

static void __init cea_map_percpu_pages(void *cea_vaddr, void *ptr, int pages, pgprot_t prot)
{
	for (; pages; pages--, cea_vaddr = (char *)cea_vaddr + PAGE_SIZE, ptr = (char *)ptr + PAGE_SIZE)
		cea_set_pte(cea_vaddr, __pa(ptr), prot);
}

static void __init setup_cpu_entry_area(int cpu)
{
	struct cpu_entry_area *cea = get_cpu_entry_area(cpu);
	pgprot_t gdt_prot = PAGE_KERNEL_RO;

	cea_map_percpu_pages(cea->gdt, gdt_page, 1, gdt_prot);
	cea_exception_stacks[cpu] = &cea->estacks;
	/*
	 * Not built yet: the entry stack, the TSS, the exception stacks and (on Intel) the debug
	 * store with its buffer slots. Their slots stay unmapped until the per-CPU data behind them
	 * exists; mapping them then goes through cea_map_percpu_pages like the GDT.
	 */
}

extern "C" void __init setup_cpu_entry_areas(void)
{
	for (int cpu = 0; cpu < CEA_NR_CPUS; cpu++)
		_cea_offset[cpu] = cpu;
	for (int cpu = 0; cpu < CEA_NR_CPUS; cpu++)
		setup_cpu_entry_area(cpu);
}
