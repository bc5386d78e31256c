/*
 * Identity-style maps (virtual = physical + offset) built into page tables whose pages the caller
 * supplies: the kernel's for special page tables (kexec, hibernation and the like), and the
 * decompressor's own, which compiles the same source.
 */
#pragma once
#include <zorvo/compiler.h>
#include <asm/pgtable_types.h>

struct x86_mapping_info {
	void *(*alloc_pgt_page)(void *context); /* a zeroed page, or NULL */
	void (*free_pgt_page)(void *page, void *context);
	void *context;
	unsigned long page_flag;   /* flags of the 2 MiB and 1 GiB leaves */
	unsigned long offset;      /* virtual minus physical */
	bool direct_gbpages;       /* 1 GiB leaves wanted */
	unsigned long kernpg_flag; /* flags of table entries; 0 means _KERNPG_TABLE */
};

__BEGIN_C
int kernel_ident_mapping_init(struct x86_mapping_info *info, pgd_t *pgd_page, unsigned long pstart,
                              unsigned long pend);
void kernel_ident_mapping_free(struct x86_mapping_info *info, pgd_t *pgd);
__END_C
