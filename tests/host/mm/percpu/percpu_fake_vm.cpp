// Dynamic chunks without kernel virtual memory: the whole span of a chunk's units comes from the
// heap at once, and "populating" a page only records the chunk in a stand-in page descriptor.
#include "percpu_fixture.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include <zorvo/mm.h>
#include <zorvo/vmalloc.h>

namespace pcpu_test {
int chunks_created, chunks_destroyed;
bool fail_create, fail_populate;
int pages_populated, pages_depopulated;
static std::map<unsigned long, struct page> fake_pages;

void reset_dynamic_chunks(void)
{
	chunks_created = chunks_destroyed = 0;
	fail_create = fail_populate = false;
	pages_populated = pages_depopulated = 0;
	fake_pages.clear();
}
} // namespace pcpu_test

using namespace pcpu_test;

extern "C" {
/* Page tables are not involved: nothing is mapped. */
struct page *vmalloc_to_page(const void *) { return nullptr; }
int vmap_pages_range_noflush(unsigned long, unsigned long, pgprot_t, struct page **, unsigned int) { abort(); }

struct pcpu_chunk *pcpu_create_chunk(gfp_t gfp)
{
	if (fail_create)
		return nullptr;
	struct pcpu_chunk *chunk = pcpu_alloc_chunk(gfp);
	if (!chunk)
		return nullptr;
	unsigned long span = 0;
	for (int g = 0; g < pcpu_nr_groups; g++)
		span = span > pcpu_group_offsets[g] + pcpu_group_sizes[g] ? span
		                                                          : pcpu_group_offsets[g] + pcpu_group_sizes[g];
	void *mem = aligned_alloc(PAGE_SIZE, span);
	memset(mem, 0x5a, span);
	chunk->data = mem;
	chunk->base_addr = mem;
	chunks_created++;
	return chunk;
}
void pcpu_destroy_chunk(struct pcpu_chunk *chunk)
{
	chunks_destroyed++;
	free(chunk->data);
	pcpu_free_chunk(chunk);
}
int pcpu_populate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end, gfp_t)
{
	if (fail_populate)
		return -ENOMEM;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		for (int i = page_start; i < page_end; i++)
			pcpu_set_page_chunk(pcpu_addr_to_page((void *)pcpu_chunk_addr(chunk, cpu, i)), chunk);
	pages_populated += page_end - page_start;
	return 0;
}
void pcpu_depopulate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		for (int i = page_start; i < page_end; i++)
			pcpu_set_page_chunk(pcpu_addr_to_page((void *)pcpu_chunk_addr(chunk, cpu, i)), nullptr);
	pages_depopulated += page_end - page_start;
}
void pcpu_post_unmap_tlb_flush(struct pcpu_chunk *, int, int) {}
struct page *pcpu_addr_to_page(void *addr)
{
	return &fake_pages[(unsigned long)addr & PAGE_MASK];
}
void pcpu_set_page_chunk(struct page *page, struct pcpu_chunk *pcpu) { page->index = (unsigned long)pcpu; }
struct pcpu_chunk *pcpu_get_page_chunk(struct page *page) { return (struct pcpu_chunk *)page->index; }
}
