/*
 * The decompressor's identity-mapped page tables: built once for everything it knows it will
 * touch, grown on demand by the page-fault handler, 2 MiB pages from a fixed pool.
 */
#include "misc.h"

#define PAGE_SIZE	4096UL
#define PMD_SIZE	(1UL << 21)
#define PUD_SIZE	(1UL << 30)
#define PGDIR_SIZE	(1UL << 39)
#define PTE_ADDR_MASK	0x000ffffffffff000UL
#define _PAGE_PRESENT	0x001UL
#define _PAGE_PSE	0x080UL
#define _PAGE_NOPTISHADOW (1UL << 58)	/* top-level entry without an isolation copy */

#define BOOT_LEAF_FLAGS	0x1e3UL		/* present, writable, accessed, dirty, large, global */
#define BOOT_TABLE_FLAGS 0x063UL	/* present, writable, accessed, dirty */

extern "C" {

struct alloc_pgt_data {
	u8 *pgt_buf;
	unsigned long pgt_buf_size;
	unsigned long pgt_buf_offset;
};

struct x86_mapping_info {
	void *(*alloc_pgt_page)(void *context);
	void *context;
	unsigned long page_flag;	/* leaf entries */
	unsigned long offset;		/* virtual = physical + offset */
	bool direct_gbpages;		/* 1 GiB leaves allowed */
	unsigned long kernpg_flag;	/* table entries */
};

int kernel_ident_mapping_init(struct x86_mapping_info *info, u64 *pgd_page, unsigned long pstart,
			      unsigned long pend);

static struct alloc_pgt_data pgt_data;
static struct x86_mapping_info mapping_info;
static u64 *top_level_pgt;

static void *alloc_pgt_page(void *context)
{
	struct alloc_pgt_data *pages = (struct alloc_pgt_data *)context;
	u8 *entry;

	if (pages->pgt_buf_offset >= pages->pgt_buf_size) {
		__putstr("out of pgt_buf in arch/x86/boot/compressed/ident_map_64!?\n");
		__putstr("pages->pgt_buf_offset: 0x");
		__puthex(pages->pgt_buf_offset);
		__putstr("\n");
		__putstr("pages->pgt_buf_size: 0x");
		__puthex(pages->pgt_buf_size);
		__putstr("\n");
		return NULL;
	}

	if (pages->pgt_buf_offset == BOOT_PGT_SIZE - 4 * PAGE_SIZE) {
		__putstr("pgt_buf running low in arch/x86/boot/compressed/ident_map_64\n");
		__putstr("Need to raise BOOT_PGT_SIZE?\n");
		__putstr("pages->pgt_buf_offset: 0x");
		__puthex(pages->pgt_buf_offset);
		__putstr("\n");
		__putstr("pages->pgt_buf_size: 0x");
		__puthex(pages->pgt_buf_size);
		__putstr("\n");
	}

	/* The pool was zeroed as a whole at set-up. */
	entry = pages->pgt_buf + pages->pgt_buf_offset;
	pages->pgt_buf_offset += PAGE_SIZE;
	return entry;
}

static void ident_pmd_init(struct x86_mapping_info *info, u64 *pmd_page, unsigned long addr,
			   unsigned long end)
{
	addr &= ~(PMD_SIZE - 1);
	for (; addr < end; addr += PMD_SIZE) {
		u64 *pmd = pmd_page + ((addr >> 21) & 511);

		if (*pmd & _PAGE_PRESENT)
			continue;
		*pmd = (addr - info->offset) | info->page_flag;
	}
}

static int ident_pud_init(struct x86_mapping_info *info, u64 *pud_page, unsigned long addr,
			  unsigned long end)
{
	unsigned long next;

	for (; addr < end; addr = next) {
		u64 *pud = pud_page + ((addr >> 30) & 511);
		u64 *pmd;

		next = (addr & ~(PUD_SIZE - 1)) + PUD_SIZE;
		if (next > end)
			next = end;

		if (info->direct_gbpages) {
			if (!(*pud & _PAGE_PRESENT))
				*pud = ((addr & ~(PUD_SIZE - 1)) - info->offset) | info->page_flag;
			continue;
		}

		if (*pud & _PAGE_PRESENT) {
			if (*pud & _PAGE_PSE)
				continue; /* a 1 GiB page already covers it */
			pmd = (u64 *)(*pud & PTE_ADDR_MASK);
			ident_pmd_init(info, pmd, addr, next);
			continue;
		}
		pmd = (u64 *)info->alloc_pgt_page(info->context);
		if (!pmd)
			return -12; /* -ENOMEM */
		ident_pmd_init(info, pmd, addr, next);
		*pud = (u64)pmd | info->kernpg_flag;
	}
	return 0;
}

int kernel_ident_mapping_init(struct x86_mapping_info *info, u64 *pgd_page, unsigned long pstart,
			      unsigned long pend)
{
	unsigned long addr = pstart + info->offset;
	unsigned long end = pend + info->offset;
	unsigned long next;
	int result;

	for (; addr < end; addr = next) {
		u64 *pgd = pgd_page + ((addr >> 39) & 511);
		u64 *pud;

		next = (addr & ~(PGDIR_SIZE - 1)) + PGDIR_SIZE;
		if (next > end)
			next = end;

		if (*pgd & _PAGE_PRESENT) {
			pud = (u64 *)(*pgd & PTE_ADDR_MASK);
			result = ident_pud_init(info, pud, addr, next);
			if (result)
				return result;
			continue;
		}

		pud = (u64 *)info->alloc_pgt_page(info->context);
		if (!pud)
			return -12; /* -ENOMEM */
		result = ident_pud_init(info, pud, addr, next);
		if (result)
			return result;
		*pgd = (u64)pud | info->kernpg_flag | _PAGE_NOPTISHADOW;
	}
	return 0;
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

	top_level_pgt = (u64 *)(read_cr3() & PTE_ADDR_MASK);
	pgt_data.pgt_buf_offset = 0;
	if (top_level_pgt == (u64 *)_pgtable) {
		/* The 32-bit entry's 4 GiB map: keep it, hand out the rest of the pool. */
		pgt_data.pgt_buf = (u8 *)_pgtable + BOOT_INIT_PGT_SIZE;
		pgt_data.pgt_buf_size = BOOT_PGT_SIZE - BOOT_INIT_PGT_SIZE;
		memset(pgt_data.pgt_buf, 0, pgt_data.pgt_buf_size);
	} else {
		/* The loader's tables: start afresh. */
		pgt_data.pgt_buf = (u8 *)_pgtable;
		pgt_data.pgt_buf_size = BOOT_PGT_SIZE;
		memset(pgt_data.pgt_buf, 0, pgt_data.pgt_buf_size);
		top_level_pgt = (u64 *)alloc_pgt_page(&pgt_data);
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
