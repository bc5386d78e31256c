/*
 * Memory behind dynamic per-CPU chunks: each chunk is one vmalloc area per CPU group, all at the
 * first chunk's distances from one base, and its pages are allocated and mapped for every CPU's
 * unit as allocations need them.
 */
#define pr_fmt(fmt) "percpu: " fmt
#include <zorvo/bug.h>
#include <zorvo/cpumask.h>
#include <zorvo/gfp.h>
#include <zorvo/kernel.h>
#include <zorvo/mm.h>
#include <zorvo/percpu.h>
#include <zorvo/slab.h>
#include <zorvo/vmalloc.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include "percpu-internal.h"

/* Page of the address in a dynamic chunk (or any vmalloc address). */
extern "C" struct page *pcpu_addr_to_page(void *addr)
{
	return vmalloc_to_page(addr);
}

/* The owning chunk lives in the page descriptor's owner link while the page backs a chunk. */
extern "C" void pcpu_set_page_chunk(struct page *page, struct pcpu_chunk *pcpu)
{
	page->index = (unsigned long)pcpu;
}

extern "C" struct pcpu_chunk *pcpu_get_page_chunk(struct page *page)
{
	return page ? (struct pcpu_chunk *)page->index : nullptr;
}

/* The reusable page array (units x pages per unit), allocated on first use and kept. */
static struct page **pcpu_get_pages(void)
{
	static struct page **pages;
	size_t pages_size = (size_t)pcpu_nr_units * (size_t)pcpu_unit_pages * sizeof(pages[0]);

	if (!pages) {
		if (pages_size <= PAGE_SIZE)
			pages = (struct page **)kzalloc(pages_size, GFP_KERNEL);
		else
			pages = (struct page **)__vmalloc(pages_size, GFP_KERNEL | __GFP_ZERO);
	}
	return pages;
}

static int pcpu_page_idx(unsigned int cpu, int page_idx)
{
	return pcpu_unit_map[cpu] * pcpu_unit_pages + page_idx;
}

static void pcpu_free_pages(struct page **pages, int page_start, int page_end)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		for (int i = page_start; i < page_end; i++) {
			struct page *page = pages[pcpu_page_idx(cpu, i)];
			if (page)
				__free_pages(page, 0);
		}
	}
}

static int pcpu_alloc_pages(struct page **pages, int page_start, int page_end, gfp_t gfp)
{
	unsigned int cpu, tcpu;
	int i;

	gfp |= __GFP_HIGHMEM;
	for_each_possible_cpu(cpu) {
		for (i = page_start; i < page_end; i++) {
			struct page **pagep = &pages[pcpu_page_idx(cpu, i)];

			*pagep = alloc_pages(gfp, 0);
			if (!*pagep)
				goto err;
		}
	}
	return 0;

err:
	/* This CPU's pages so far, backwards, then every earlier CPU's. */
	while (--i >= page_start)
		__free_pages(pages[pcpu_page_idx(cpu, i)], 0);
	for_each_possible_cpu(tcpu) {
		if (tcpu == cpu)
			break;
		for (i = page_start; i < page_end; i++)
			__free_pages(pages[pcpu_page_idx(tcpu, i)], 0);
	}
	return -ENOMEM;
}

static void pcpu_unmap_pages(struct pcpu_chunk *chunk, struct page **pages, int page_start, int page_end)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		for (int i = page_start; i < page_end; i++) {
			struct page *page = pcpu_addr_to_page((void *)pcpu_chunk_addr(chunk, cpu, i));
			WARN_ON(!page);
			pages[pcpu_page_idx(cpu, i)] = page;
		}
		vunmap_range_noflush(pcpu_chunk_addr(chunk, cpu, page_start), pcpu_chunk_addr(chunk, cpu, page_end));
	}
}

extern "C" void pcpu_post_unmap_tlb_flush(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	flush_tlb_kernel_range(pcpu_chunk_addr(chunk, pcpu_low_unit_cpu, page_start),
	                            pcpu_chunk_addr(chunk, pcpu_high_unit_cpu, page_end));
}

static int pcpu_map_pages(struct pcpu_chunk *chunk, struct page **pages, int page_start, int page_end)
{
	unsigned int cpu, tcpu;
	int i, err;

	for_each_possible_cpu(cpu) {
		err = vmap_pages_range_noflush(pcpu_chunk_addr(chunk, cpu, page_start),
		                               pcpu_chunk_addr(chunk, cpu, page_end), PAGE_KERNEL,
		                               &pages[pcpu_page_idx(cpu, page_start)], PAGE_SHIFT);
		if (err < 0)
			goto err;
		for (i = page_start; i < page_end; i++)
			pcpu_set_page_chunk(pages[pcpu_page_idx(cpu, i)], chunk);
	}
	return 0;

err:
	/* Take back every range mapped so far, the failing one included. */
	for_each_possible_cpu(tcpu) {
		vunmap_range_noflush(pcpu_chunk_addr(chunk, tcpu, page_start), pcpu_chunk_addr(chunk, tcpu, page_end));
		if (tcpu == cpu)
			break;
	}
	pcpu_post_unmap_tlb_flush(chunk, page_start, page_end);
	return err;
}

extern "C" int pcpu_populate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end, gfp_t gfp)
{
	struct page **pages = pcpu_get_pages();

	if (!pages)
		return -ENOMEM;
	if (pcpu_alloc_pages(pages, page_start, page_end, gfp))
		return -ENOMEM;
	if (pcpu_map_pages(chunk, pages, page_start, page_end)) {
		pcpu_free_pages(pages, page_start, page_end);
		return -ENOMEM;
	}
	return 0;
}

extern "C" void pcpu_depopulate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	/* The array exists: the chunk was populated through it. */
	struct page **pages = pcpu_get_pages();

	if (WARN_ON(!pages) || WARN_ON(chunk->immutable))
		return;
	pcpu_unmap_pages(chunk, pages, page_start, page_end);
	pcpu_free_pages(pages, page_start, page_end);
}

extern "C" struct pcpu_chunk *pcpu_create_chunk(gfp_t gfp)
{
	struct pcpu_chunk *chunk;
	struct vm_struct **vms;

	chunk = pcpu_alloc_chunk(gfp);
	if (!chunk)
		return nullptr;

	vms = pcpu_get_vm_areas(pcpu_group_offsets, pcpu_group_sizes, pcpu_nr_groups, (size_t)pcpu_atom_size);
	if (!vms) {
		pcpu_free_chunk(chunk);
		return nullptr;
	}

	chunk->data = vms;
	chunk->base_addr = (char *)vms[0]->addr - pcpu_group_offsets[0];
	trace_percpu_create_chunk(chunk->base_addr);
	return chunk;
}

extern "C" void pcpu_destroy_chunk(struct pcpu_chunk *chunk)
{
	if (!chunk)
		return;
	trace_percpu_destroy_chunk(chunk->base_addr);
	if (chunk->data)
		pcpu_free_vm_areas((struct vm_struct **)chunk->data, pcpu_nr_groups);
	pcpu_free_chunk(chunk);
}
