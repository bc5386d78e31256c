/*
 * Paging-mode adjustment before the image moves: the kernel runs with 4-level paging, so a
 * loader that entered with 5-level paging on is switched back, through a trampoline in two
 * borrowed pages below 1 MiB.
 */
#include "misc.h"

#define PAGE_SIZE		4096UL
#define PTE_ADDR_MASK		0x000ffffffffff000UL
#define BIOS_START_MIN		0x20000U	/* 128K, less than this is insane */
#define BIOS_START_MAX		0x9f000U	/* 640K, absolute maximum */
#define E820_TYPE_RAM		1
#define EFI32_LOADER_SIGNATURE	0x32334c45	/* "EL32" */
#define EFI64_LOADER_SIGNATURE	0x34364c45	/* "EL64" */

/* Physical memory below 1 MiB, read through a laundered pointer. */
template <typename T>
static inline T read_low(unsigned long addr)
{
	const volatile T *p;

	asm("" : "=r"(p) : "0"(addr));
	return *p;
}

extern "C" {

extern const char trampoline_32bit_src[];
extern const char trampoline_32bit_end[];

/* Where the switch borrowed its pages (0 when no switch happened); moves with the image. */
__attribute__((section(".data"))) unsigned long trampoline_32bit;


static unsigned long find_trampoline_placement(struct boot_params *bp)
{
	unsigned long bios_start = 0, ebda_start = 0;
	int i;

	u32 sig = bp->efi_info.efi_loader_signature;
	if (sig == EFI32_LOADER_SIGNATURE || sig == EFI64_LOADER_SIGNATURE) {
		/* No BIOS data area to trust under EFI. */
		bios_start = BIOS_START_MAX;
	} else {
		ebda_start = (unsigned long)read_low<u16>(0x40e) << 4;
		bios_start = (unsigned long)read_low<u16>(0x413) << 10;

		if (bios_start < BIOS_START_MIN || bios_start > BIOS_START_MAX)
			bios_start = BIOS_START_MAX;
		if (ebda_start > BIOS_START_MIN && ebda_start < bios_start)
			bios_start = ebda_start;
	}
	bios_start &= ~(PAGE_SIZE - 1);

	/* The highest RAM below that limit with room for both pages. */
	int n = bp->e820_entries;
	if (n > E820_MAX_ENTRIES_ZEROPAGE)
		n = E820_MAX_ENTRIES_ZEROPAGE;
	for (i = n - 1; i >= 0; i--) {
		const struct boot_e820_entry *entry = &bp->e820_table[i];
		unsigned long end;

		if (bios_start <= entry->addr)
			continue;
		if (entry->type != E820_TYPE_RAM)
			continue;

		end = entry->addr + entry->size;
		if (end > bios_start)
			end = bios_start;
		end &= ~(PAGE_SIZE - 1);
		if (end >= entry->addr + TRAMPOLINE_32BIT_SIZE)
			return end - TRAMPOLINE_32BIT_SIZE;
	}

	return bios_start - TRAMPOLINE_32BIT_SIZE;
}

static unsigned long read_cr3(void)
{
	unsigned long v;
	asm volatile("movq %%cr3,%0" : "=r"(v));
	return v;
}

static unsigned long read_cr4(void)
{
	unsigned long v;
	asm volatile("movq %%cr4,%0" : "=r"(v));
	return v;
}

void configure_5level_paging(struct boot_params *bp, void *pgtable)
{
	u8 backup[TRAMPOLINE_32BIT_SIZE];
	u8 *trampoline;

	/* The clean-up must come before anything reads the loader's fields. */
	sanitize_boot_params(bp);

	if (!(read_cr4() & X86_CR4_LA57))
		return;

	trampoline_32bit = find_trampoline_placement(bp);
	trampoline = (u8 *)trampoline_32bit;

	memcpy(backup, trampoline, TRAMPOLINE_32BIT_SIZE);
	memset(trampoline, 0, TRAMPOLINE_32BIT_SIZE);

	memcpy(trampoline + TRAMPOLINE_32BIT_CODE_OFFSET, trampoline_32bit_src,
	       trampoline_32bit_end - trampoline_32bit_src);

	/* The 4-level table is what entry 0 of the 5-level table points to. */
	const u64 *pgd5 = (const u64 *)(read_cr3() & PTE_ADDR_MASK);
	memcpy(trampoline, (const void *)(pgd5[0] & PTE_ADDR_MASK), PAGE_SIZE);

	((void (*)(unsigned long))(trampoline + TRAMPOLINE_32BIT_CODE_OFFSET))(trampoline_32bit);

	/* Off the borrowed page: the image's own top-level page takes over. */
	memcpy(pgtable, trampoline, PAGE_SIZE);
	asm volatile("movq %0,%%cr3" : : "r"((unsigned long)pgtable) : "memory");

	memcpy(trampoline, backup, TRAMPOLINE_32BIT_SIZE);
}

}
