// Early I/O remapping: boot-time mappings of physical ranges through the fixmap's temporary
// slots, before the regular ioremap exists.
#include <zorvo/bug.h>
#include <zorvo/early_ioremap.h>
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/printk.h>
#include <zorvo/start_kernel.h>
#include <zorvo/string.h>
#include <asm/early_ioremap.h>
#include <asm/fixmap.h>

static int early_ioremap_debug __initdata;

static int __init early_ioremap_debug_setup(char *)
{
	early_ioremap_debug = 1;
	return 0;
}
early_param("early_ioremap_debug", early_ioremap_debug_setup);

/* Per slot: the address handed out for the current mapping (NULL: free) and its requested size. */
static void *prev_map[FIX_BTMAPS_SLOTS] __initdata;
static unsigned long prev_size[FIX_BTMAPS_SLOTS] __initdata;
static unsigned long slot_virt[FIX_BTMAPS_SLOTS] __initdata;

/* First fixmap index of a slot; its later pages use the indices below it. */
static unsigned int slot_first_idx(int slot)
{
	return FIX_BTMAP_BEGIN - NR_FIX_BTMAPS * slot;
}

extern "C" void __init early_ioremap_setup(void)
{
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++) {
		WARN_ON_ONCE(prev_map[i]);
		slot_virt[i] = __fix_to_virt(slot_first_idx(i));
	}
}

static void *__init __early_ioremap(resource_size_t phys_addr, unsigned long size, pgprot_t prot)
{
	WARN_ON(system_state != SYSTEM_BOOTING);

	int slot = -1;
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++) {
		if (!prev_map[i]) {
			slot = i;
			break;
		}
	}
	if (WARN(slot < 0, "%s(%pa, %08lx) not found slot\n", __func__, &phys_addr, size))
		return nullptr;

	/* An empty range or one that wraps past the top of the physical address space. */
	resource_size_t last_addr = phys_addr + size - 1;
	if (WARN_ON(!size || last_addr < phys_addr))
		return nullptr;

	prev_size[slot] = size;
	unsigned long offset = offset_in_page(phys_addr);
	resource_size_t phys = phys_addr & PAGE_MASK;
	/* Whole pages from the first to the last byte; a range ending at the very top counts too. */
	unsigned long nrpages = ((last_addr >> PAGE_SHIFT) - (phys >> PAGE_SHIFT)) + 1;
	if (WARN_ON(nrpages > NR_FIX_BTMAPS))
		return nullptr;

	unsigned int idx = slot_first_idx(slot);
	for (unsigned long n = 0; n < nrpages; n++, idx--, phys += PAGE_SIZE)
		__early_set_fixmap(idx, phys, prot);

	WARN(early_ioremap_debug, "%s(%pa, %08lx) [%d] => %08lx + %08lx\n", __func__, &phys_addr, size,
	     slot, offset, slot_virt[slot]);

	prev_map[slot] = (void *)(offset + slot_virt[slot]);
	return prev_map[slot];
}

extern "C" void __init early_iounmap(void *addr, unsigned long size)
{
	int slot = -1;
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++) {
		/* Free slots hold NULL: a NULL address must not match one of them. */
		if (prev_map[i] && prev_map[i] == addr) {
			slot = i;
			break;
		}
	}
	if (WARN(slot < 0, "%s(%p, %08lx) not found slot\n", __func__, addr, size))
		return;
	if (WARN(prev_size[slot] != size, "%s(%p, %08lx) [%d] size not consistent %08lx\n", __func__,
	         addr, size, slot, prev_size[slot]))
		return;
	WARN(early_ioremap_debug, "%s(%p, %08lx) [%d]\n", __func__, addr, size, slot);

	unsigned long virt_addr = (unsigned long)addr;
	if (WARN_ON(virt_addr < __fix_to_virt(FIX_BTMAP_BEGIN)))
		return;

	unsigned long nrpages = PAGE_ALIGN(offset_in_page(virt_addr) + size) >> PAGE_SHIFT;
	unsigned int idx = slot_first_idx(slot);
	for (unsigned long n = 0; n < nrpages; n++, idx--)
		__early_set_fixmap(idx, 0, FIXMAP_PAGE_CLEAR);
	prev_map[slot] = nullptr;
}

extern "C" void *__init early_ioremap(resource_size_t phys_addr, unsigned long size)
{
	return __early_ioremap(phys_addr, size, FIXMAP_PAGE_IO);
}

extern "C" void *__init early_memremap(resource_size_t phys_addr, unsigned long size)
{
	pgprot_t prot = early_memremap_pgprot_adjust(phys_addr, size, FIXMAP_PAGE_NORMAL);
	return __early_ioremap(phys_addr, size, prot);
}

extern "C" void *__init early_memremap_ro(resource_size_t phys_addr, unsigned long size)
{
	return __early_ioremap(phys_addr, size, FIXMAP_PAGE_RO);
}

extern "C" void *__init early_memremap_prot(resource_size_t phys_addr, unsigned long size,
                                            unsigned long prot_val)
{
	return __early_ioremap(phys_addr, size, __pgprot(prot_val));
}

extern "C" void __init early_memunmap(void *addr, unsigned long size)
{
	early_iounmap(addr, size);
}

/* Largest piece one mapping can carry: a whole slot. */
#define MAX_MAP_CHUNK (NR_FIX_BTMAPS << PAGE_SHIFT)

extern "C" void __init copy_from_early_mem(void *dest, phys_addr_t src, unsigned long size)
{
	char *d = (char *)dest;
	while (size) {
		unsigned long slop = offset_in_page(src);
		unsigned long clen = min(size, MAX_MAP_CHUNK - slop);
		char *p = (char *)early_memremap(src & PAGE_MASK, clen + slop);
		/* A failed mapping has already been reported; copying through NULL would only crash. */
		if (!p)
			return;
		memcpy(d, p + slop, clen);
		early_memunmap(p, clen + slop);
		d += clen;
		src += clen;
		size -= clen;
	}
}

extern "C" int __init check_early_ioremap_leak(void)
{
	int count = 0;
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++)
		if (prev_map[i])
			count++;
	if (WARN(count, "Debug warning: early ioremap leak of %d areas detected.\n"
	                "please boot with early_ioremap_debug and report the dmesg.\n", count))
		return 1;
	return 0;
}
late_initcall(check_early_ioremap_leak);
