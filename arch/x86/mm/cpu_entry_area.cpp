// The CPU entry area: each CPU's GDT, entry stack, TSS and exception stacks at fixed addresses.
#include <zorvo/cpumask.h>
#include <zorvo/init.h>
#include <zorvo/percpu.h>
#include <zorvo/smp.h>
#include <zorvo/string.h>
#include <asm/cpu_entry_area.h>
#include <asm/cpufeature.h>
#include <asm/desc.h>
#include <asm/pgtable.h>
#include <asm/processor.h>

DEFINE_PER_CPU_PAGE_ALIGNED(struct entry_stack_page, entry_stack_storage);
DEFINE_PER_CPU_PAGE_ALIGNED(struct exception_stacks, exception_stacks);
DEFINE_PER_CPU(struct cea_exception_stacks *, cea_exception_stacks);
DEFINE_PER_CPU(unsigned int, _cea_offset);

extern "C" struct cpu_entry_area *get_cpu_entry_area(int cpu)
{
	unsigned long va = CPU_ENTRY_AREA_PER_CPU + (unsigned long)per_cpu(_cea_offset, cpu) * CPU_ENTRY_AREA_SIZE;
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

/* One page at a time: per-CPU backing need not be physically contiguous. */
static void __init cea_map_percpu_pages(void *cea_vaddr, void *ptr, int pages, pgprot_t prot)
{
	for (; pages; pages--, cea_vaddr = (char *)cea_vaddr + PAGE_SIZE, ptr = (char *)ptr + PAGE_SIZE)
		cea_set_pte(cea_vaddr, per_cpu_ptr_to_phys(ptr), prot);
}

/*
 * The mapped exception stacks; each guard page below them stays unmapped, so running off a stack
 * faults instead of overwriting its neighbour.
 */
static void __init percpu_setup_exception_stacks(unsigned int cpu)
{
	struct exception_stacks *estacks = per_cpu_ptr(&exception_stacks, cpu);
	struct cpu_entry_area *cea = get_cpu_entry_area((int)cpu);

	per_cpu(cea_exception_stacks, cpu) = &cea->estacks;
	cea_map_percpu_pages(cea->estacks.DF_stack, estacks->DF_stack, ESTACK_SIZE / PAGE_SIZE, PAGE_KERNEL);
	cea_map_percpu_pages(cea->estacks.NMI_stack, estacks->NMI_stack, ESTACK_SIZE / PAGE_SIZE, PAGE_KERNEL);
	cea_map_percpu_pages(cea->estacks.DB_stack, estacks->DB_stack, ESTACK_SIZE / PAGE_SIZE, PAGE_KERNEL);
	cea_map_percpu_pages(cea->estacks.MCE_stack, estacks->MCE_stack, ESTACK_SIZE / PAGE_SIZE, PAGE_KERNEL);
}

static void __init setup_cpu_entry_area(unsigned int cpu)
{
	struct cpu_entry_area *cea = get_cpu_entry_area((int)cpu);

	/*
	 * Not built yet: a GDT and a TSS for each CPU (one table and one segment serve the boot CPU
	 * alone); only the boot CPU's area maps them, the other areas' slots stay unmapped.
	 */
	if (cpu == 0) {
		cea_set_pte(cea->gdt, __pa_symbol(gdt_page), PAGE_KERNEL_RO);
		for (int i = 0; i < CEA_TSS_PAGES; i++)
			cea_set_pte(cea->tss + i * PAGE_SIZE, __pa_symbol((char *)&cpu_tss_rw + i * PAGE_SIZE),
			            PAGE_KERNEL_RO);
	}
	cea_map_percpu_pages(&cea->entry_stack_page, per_cpu_ptr(&entry_stack_storage, cpu), 1, PAGE_KERNEL);
	percpu_setup_exception_stacks(cpu);

	if (boot_cpu_data.x86_vendor == X86_VENDOR_INTEL) {
		/*
		 * Not built yet: the debug store of the performance-event code; its page stays unmapped.
		 * The buffer slots get empty entries now so that their page tables exist.
		 */
		for (int i = 0; i < CEA_DEBUG_BUFFER_PAGES; i++)
			cea_set_pte(cea->cpu_debug_buffers + i * PAGE_SIZE, 0, __pgprot(_PAGE_GLOBAL | _PAGE_ACCESSED));
	}
}

extern "C" void __init setup_cpu_entry_areas(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		per_cpu(_cea_offset, cpu) = cpu;
	for_each_possible_cpu(cpu)
		setup_cpu_entry_area(cpu);
}
