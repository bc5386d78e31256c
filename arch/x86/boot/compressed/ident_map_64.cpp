/*
 * The decompressor's identity-mapped page tables: built once for everything it knows it will
 * touch, grown on demand by the page-fault handler, 2 MiB pages from a fixed pool.
 */
#include <asm/pgtable_ident.h>
#include "misc.h"

#define BOOT_LEAF_FLAGS	0x1e3UL		/* present, writable, accessed, dirty, large, global */
#define BOOT_TABLE_FLAGS 0x063UL	/* present, writable, accessed, dirty */

extern "C" {

/* Every entry bit is allowed here: nothing has narrowed the kernel's set yet. */
pteval_t __default_kernel_pte_mask = ~0UL;

struct alloc_pgt_data {
	u8 *pgt_buf;
	unsigned long pgt_buf_size;
	unsigned long pgt_buf_offset;
};

static struct alloc_pgt_data pgt_data;
static struct x86_mapping_info mapping_info;
static pgd_t *top_level_pgt;

static void put_pool_state(const struct alloc_pgt_data *pages)
{
	__putstr("pages->pgt_buf_offset: 0x");
	__puthex(pages->pgt_buf_offset);
	__putstr("\n");
	__putstr("pages->pgt_buf_size: 0x");
	__puthex(pages->pgt_buf_size);
	__putstr("\n");
}

static void *alloc_pgt_page(void *context)
{
	struct alloc_pgt_data *pages = (struct alloc_pgt_data *)context;
	u8 *entry;

	if (pages->pgt_buf_offset >= pages->pgt_buf_size) {
		__putstr("out of pgt_buf in arch/x86/boot/compressed/ident_map_64!?\n");
		put_pool_state(pages);
		return NULL;
	}

	if (pages->pgt_buf_offset == BOOT_PGT_SIZE - 4 * PAGE_SIZE) {
		__putstr("pgt_buf running low in arch/x86/boot/compressed/ident_map_64\n");
		__putstr("Need to raise BOOT_PGT_SIZE?\n");
		put_pool_state(pages);
	}

	/* The pool was zeroed as a whole at set-up. */
	entry = pages->pgt_buf + pages->pgt_buf_offset;
	pages->pgt_buf_offset += PAGE_SIZE;
	return entry;
}

static void add_identity_map(unsigned long start, unsigned long end)
{
	start &= ~(PMD_SIZE - 1);
	end = (end + PMD_SIZE - 1) & ~(PMD_SIZE - 1);
	if (start >= end)
		return;

	if (kernel_ident_mapping_init(&mapping_info, top_level_pgt, start, end))
		error("Error: kernel_ident_mapping_init() failed\n");
}

static unsigned long read_cr3(void)
{
	unsigned long v;
	asm volatile("movq %%cr3,%0" : "=r"(v));
	return v;
}

static void write_cr3(unsigned long v)
{
	asm volatile("movq %0,%%cr3" : : "r"(v) : "memory");
}

void initialize_identity_maps(struct boot_params *bp)
{
	unsigned long cmdline;
	struct setup_data *sd;

	mapping_info.alloc_pgt_page = alloc_pgt_page;
	mapping_info.context = &pgt_data;
	mapping_info.page_flag = BOOT_LEAF_FLAGS;
	mapping_info.kernpg_flag = BOOT_TABLE_FLAGS;
	mapping_info.offset = 0;
	mapping_info.direct_gbpages = false;

	top_level_pgt = (pgd_t *)(read_cr3() & PTE_PFN_MASK);
	pgt_data.pgt_buf_offset = 0;
	if (top_level_pgt == (pgd_t *)_pgtable) {
		/* The 32-bit entry's 4 GiB map: keep it, hand out the rest of the pool. */
		pgt_data.pgt_buf = (u8 *)_pgtable + BOOT_INIT_PGT_SIZE;
		pgt_data.pgt_buf_size = BOOT_PGT_SIZE - BOOT_INIT_PGT_SIZE;
		memset(pgt_data.pgt_buf, 0, pgt_data.pgt_buf_size);
	} else {
		/* The loader's tables: start afresh. */
		pgt_data.pgt_buf = (u8 *)_pgtable;
		pgt_data.pgt_buf_size = BOOT_PGT_SIZE;
		memset(pgt_data.pgt_buf, 0, pgt_data.pgt_buf_size);
		top_level_pgt = (pgd_t *)alloc_pgt_page(&pgt_data);
	}

	boot_params_ptr = bp;

	add_identity_map((unsigned long)startup_32, (unsigned long)_end);
	add_identity_map((unsigned long)bp, (unsigned long)bp + PAGE_SIZE);

	cmdline = get_cmd_line_ptr();
	add_identity_map(cmdline, cmdline + 0x800);

	for (sd = (struct setup_data *)bp->hdr.setup_data; sd; sd = (struct setup_data *)sd->next)
		add_identity_map((unsigned long)sd, (unsigned long)sd + sizeof(*sd) + sd->len);

	write_cr3((unsigned long)top_level_pgt);
}

static unsigned long read_cr2(void)
{
	unsigned long v;
	asm volatile("movq %%cr2,%0" : "=r"(v));
	return v;
}

static void do_pf_error(const char *msg, unsigned long error_code, unsigned long address,
			unsigned long ip)
{
	__putstr(msg);
	__putstr("\nError Code: ");
	__puthex(error_code);
	__putstr("\nCR2: 0x");
	__puthex(address);
	__putstr("\nRIP relative to _head: 0x");
	__puthex(ip - (unsigned long)startup_32);
	__putstr("\n");

	error("Stopping.\n");
}

void do_boot_page_fault(struct boot_regs *regs, unsigned long error_code)
{
	unsigned long address = read_cr2() & ~(PMD_SIZE - 1);
	unsigned long end = address + PMD_SIZE;

	/* Protection violation, user mode or reserved bits: not a missing mapping. */
	if (error_code & 0xd)
		do_pf_error("Unexpected page-fault:", error_code, address, regs->ip);

	if (kernel_ident_mapping_init(&mapping_info, top_level_pgt, address, end))
		error("Error: kernel_ident_mapping_init() failed\n");
}

}
