// The kernel's first C++ code: fixing up the early page tables for the load address, the early
// page-fault path that builds the direct map on demand, and the hand-over of the boot data.
#include <zorvo/init.h>
#include <zorvo/string.h>
#include <zorvo/start_kernel.h>
#include <asm/bootparam_utils.h>
#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <asm/processor-flags.h>
#include <asm/ptrace.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/special_insns.h>
#include <asm/traps.h>

#define EARLY_DYNAMIC_PAGE_TABLES 64

extern "C" {
extern pgdval_t early_top_table[PTRS_PER_PGD];
extern pgdval_t init_top_table[PTRS_PER_PGD];
extern pudval_t level3_kernel_pgt[PTRS_PER_PUD];
extern pmdval_t level2_kernel_pgt[PTRS_PER_PMD];
extern pmdval_t level2_fixmap_pgt[PTRS_PER_PMD];
extern u64 early_dynamic_tables[EARLY_DYNAMIC_PAGE_TABLES][PTRS_PER_PMD];
extern pmdval_t early_large_page_flags;
extern int early_recursion_flag;

unsigned long phys_base;
unsigned int next_early_table;
struct boot_params boot_params;
}

/*
 * Before the jump to the link address, globals are reached only through RIP-relative addresses:
 * the code runs at its physical load address on the boot image's identity map.
 */
#define RIP_REL_PTR(sym)                                                                            \
	({                                                                                          \
		__typeof__(&(sym)) __p;                                                              \
		asm("leaq %c1(%%rip), %0" : "=r"(__p) : "i"(&(sym)));                                \
		__p;                                                                                \
	})

static __attribute__((noreturn)) void startup_stop(void)
{
	for (;;)
		asm volatile("cli; hlt");
}

extern "C" __section(".head.text") unsigned long __startup_64(unsigned long physaddr, struct boot_params *bp)
{
	(void)bp;
	pgdval_t *top = *RIP_REL_PTR(early_top_table);
	pudval_t *l3k = *RIP_REL_PTR(level3_kernel_pgt);
	pmdval_t *l2k = *RIP_REL_PTR(level2_kernel_pgt);
	pmdval_t *l2f = *RIP_REL_PTR(level2_fixmap_pgt);
	u64 (*dyn)[PTRS_PER_PMD] = *RIP_REL_PTR(early_dynamic_tables);
	unsigned long image_size = (unsigned long)*RIP_REL_PTR(_end) - (unsigned long)*RIP_REL_PTR(_text);

	/* No output is possible yet: an unusable load address can only stop. */
	if (physaddr >> MAX_PHYSMEM_BITS)
		startup_stop();
	unsigned long load_delta = physaddr - __PHYSICAL_START;
	if (load_delta & ~PMD_MASK)
		startup_stop();

	top[PTRS_PER_PGD - 1] += load_delta;
	l3k[510] += load_delta;
	l3k[511] += load_delta;
	l2f[506] += load_delta;
	l2f[507] += load_delta;

	/* Identity map of the image through two early tables; the bss they live in is not clear yet. */
	*RIP_REL_PTR(next_early_table) = 2;
	u64 *pud = dyn[0], *pmd = dyn[1];
	for (int i = 0; i < PTRS_PER_PMD; i++) {
		pud[i] = 0;
		pmd[i] = 0;
	}
	unsigned long i = (physaddr >> PGDIR_SHIFT) % PTRS_PER_PGD;
	top[i] = (unsigned long)pud + _KERNPG_TABLE;
	top[(i + 1) % PTRS_PER_PGD] = (unsigned long)pud + _KERNPG_TABLE;
	i = (physaddr >> PUD_SHIFT) % PTRS_PER_PUD;
	pud[i] = (unsigned long)pmd + _KERNPG_TABLE;
	pud[(i + 1) % PTRS_PER_PUD] = (unsigned long)pmd + _KERNPG_TABLE;
	pmdval_t large = *RIP_REL_PTR(early_large_page_flags);
	unsigned long npages = (image_size + PMD_SIZE - 1) / PMD_SIZE;
	for (unsigned long n = 0; n < npages; n++) {
		unsigned long idx = ((physaddr >> PMD_SHIFT) + n) % PTRS_PER_PMD;
		pmd[idx] = (physaddr & PMD_MASK) + n * PMD_SIZE + large;
	}

	/* The kernel-image map covers the image only, moved by the load offset. */
	/* Link-time addresses used as values, not dereferenced. */
	unsigned long first = ((unsigned long)_text - __START_KERNEL_map) >> PMD_SHIFT;
	unsigned long last = ((unsigned long)_end - __START_KERNEL_map - 1) >> PMD_SHIFT;
	for (unsigned long n = 0; n < PTRS_PER_PMD; n++) {
		if (n < first || n > last)
			l2k[n] &= ~_PAGE_PRESENT;
		else if (l2k[n] & _PAGE_PRESENT)
			l2k[n] += load_delta;
	}

	*RIP_REL_PTR(phys_base) = load_delta;
	return 0;
}

extern "C" void reset_early_page_tables(void)
{
	memset(early_top_table, 0, sizeof(early_top_table[0]) * (PTRS_PER_PGD - 1));
	next_early_table = 0;
	write_cr3(__pa_symbol(early_top_table));
}

extern "C" void clear_bss(void)
{
	memset(__bss_start, 0, (unsigned long)__bss_stop - (unsigned long)__bss_start);
	memset(__brk_base, 0, (unsigned long)__brk_limit - (unsigned long)__brk_base);
}

/* Builds the second-level entry for a direct-map address, taking tables from the early pool. */
extern "C" bool __early_make_pgtable(unsigned long address, pmdval_t pmd)
{
	unsigned long physaddr = address - __PAGE_OFFSET;
	if (physaddr >= (1UL << MAX_PHYSMEM_BITS) || address < __PAGE_OFFSET ||
	    (__read_cr3() & PAGE_MASK & PTE_PFN_MASK) != __pa_symbol(early_top_table))
		return false;
again:
	pgdval_t *pgd_p = &early_top_table[(address >> PGDIR_SHIFT) % PTRS_PER_PGD];
	pudval_t *pud_p;
	if (*pgd_p) {
		/* Early tables live in the image: reach them there, not through the map being built. */
		pud_p = (pudval_t *)((*pgd_p & PTE_PFN_MASK) - phys_base + __START_KERNEL_map);
	} else {
		if (next_early_table >= EARLY_DYNAMIC_PAGE_TABLES) {
			reset_early_page_tables();
			goto again;
		}
		pud_p = (pudval_t *)early_dynamic_tables[next_early_table++];
		memset(pud_p, 0, PAGE_SIZE);
		*pgd_p = __pa_symbol(pud_p) + _KERNPG_TABLE;
	}
	pud_p += (address >> PUD_SHIFT) % PTRS_PER_PUD;
	pmdval_t *pmd_p;
	if (*pud_p) {
		pmd_p = (pmdval_t *)((*pud_p & PTE_PFN_MASK) - phys_base + __START_KERNEL_map);
	} else {
		if (next_early_table >= EARLY_DYNAMIC_PAGE_TABLES) {
			reset_early_page_tables();
			goto again;
		}
		pmd_p = (pmdval_t *)early_dynamic_tables[next_early_table++];
		memset(pmd_p, 0, PAGE_SIZE);
		*pud_p = __pa_symbol(pmd_p) + _KERNPG_TABLE;
	}
	pmd_p[(address >> PMD_SHIFT) % PTRS_PER_PMD] = pmd;
	return true;
}

static bool early_make_pgtable(unsigned long address)
{
	unsigned long physaddr = address - __PAGE_OFFSET;
	pmdval_t pmd = (physaddr & PMD_MASK) + early_large_page_flags;
	return __early_make_pgtable(address, pmd);
}

/*
 * Page-fault error-code bits saying the translation exists (present) or holds a bit the processor
 * rejects (reserved): building the same 2 MiB entry again cannot cure either, and retrying would
 * fault for ever.
 */
#define EARLY_PF_PROT 0x1UL
#define EARLY_PF_RSVD 0x8UL

extern "C" void do_early_exception(struct pt_regs *regs, int trapnr)
{
	if (trapnr == X86_TRAP_PF && !(regs->orig_ax & (EARLY_PF_PROT | EARLY_PF_RSVD)) &&
	    early_make_pgtable(read_cr2()))
		return;
	if (trapnr == X86_TRAP_VE && tdx_early_handle_ve(regs))
		return;
	early_fixup_exception(regs, trapnr);
}

static bool bootdata_copied;

extern "C" void __init copy_bootdata(const struct boot_params *real_mode_data)
{
	/* Start-up may call this twice; the second call must not redo the sanitised copy. */
	if (bootdata_copied)
		return;
	bootdata_copied = true;
	memcpy(&boot_params, real_mode_data, sizeof(boot_params));
	sanitize_boot_params(&boot_params);
	unsigned long cmd_line_ptr = boot_params.hdr.cmd_line_ptr | ((u64)boot_params.ext_cmd_line_ptr << 32);
	if (cmd_line_ptr) {
		memcpy(boot_cmdline, __va(cmd_line_ptr), COMMAND_LINE_SIZE);
		boot_cmdline[COMMAND_LINE_SIZE - 1] = '\0';
	}
}

extern "C" void sanitize_boot_params(struct boot_params *bp)
{
	static struct boot_params scratch;
	if (!bp->sentinel)
		return;
	sanitize_boot_params_into(bp, &scratch);
	memcpy(bp, &scratch, sizeof(*bp));
}

extern "C" __noreturn void __init x86_64_start_reservations(struct boot_params *real_mode_data)
{
	if (!boot_params.hdr.version)
		copy_bootdata((const struct boot_params *)__va(real_mode_data));
	x86_early_init_platform_quirks();
	start_kernel();
}

extern "C" __noreturn void __init x86_64_start_kernel(struct boot_params *real_mode_data)
{
	cr4_init_shadow();
	reset_early_page_tables();
	clear_bss();
	memset(init_top_table, 0, sizeof(init_top_table));
	__flush_tlb_all_pge();
	idt_setup_early_handler();
	tdx_early_init();
	copy_bootdata((const struct boot_params *)__va(real_mode_data));
	load_ucode_bsp();
	init_top_table[PTRS_PER_PGD - 1] = early_top_table[PTRS_PER_PGD - 1];
	x86_64_start_reservations(real_mode_data);
}
