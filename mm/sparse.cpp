// The sectioned memory map: a two-level table of memory sections, each present section with its
// own 2 MiB block of page descriptors, so frame-to-descriptor lookups skip the holes for free.
#include <zorvo/bug.h>
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/memblock.h>
#include <zorvo/mm.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>

extern "C" {
struct mem_section **mem_section;
}

static unsigned long __highest_present_section_nr;
static char *sparsemap_buf;
static char *sparsemap_buf_end;

#define SECTION_MAP_BYTES (PAGES_PER_SECTION * sizeof(struct page))
#define MAX_SECTION_PFN (1UL << (MAX_PHYSMEM_BITS - PAGE_SHIFT))

static void __init memory_present_init(void)
{
	size_t size = NR_SECTION_ROOTS * sizeof(struct mem_section *);

	if (mem_section)
		return;
	mem_section = (struct mem_section **)memblock_alloc(size, 64);
	if (!mem_section)
		panic("%s: Failed to allocate %lu bytes align=0x%lx\n", "memory_present", (unsigned long)size, 0x40UL);
}

/* The root page holding a section's descriptor: made on first use. */
extern "C" int sparse_index_init(unsigned long section_nr, int nid)
{
	unsigned long root = section_nr / SECTIONS_PER_ROOT;
	void *page;

	if (mem_section[root])
		return 0;
	page = memblock_alloc(PAGE_SIZE, 64);
	if (!page)
		panic("%s: Failed to allocate %lu bytes nid=%d\n", __func__, PAGE_SIZE, nid);
	mem_section[root] = (struct mem_section *)page;
	return 0;
}

extern "C" long next_present_section_nr(unsigned long section_nr)
{
	while (++section_nr <= __highest_present_section_nr) {
		struct mem_section *ms = __nr_to_section(section_nr);

		if (ms && (ms->section_mem_map & SECTION_MARKED_PRESENT))
			return (long)section_nr;
	}
	return -1;
}

static void __init memory_present(int nid, unsigned long start, unsigned long end)
{
	if (start >= MAX_SECTION_PFN || end > MAX_SECTION_PFN) {
		WARN_ONCE(1, "memory beyond the section limit ignored\n");
		start = min(start, MAX_SECTION_PFN);
		end = min(end, MAX_SECTION_PFN);
	}
	start &= ~(PAGES_PER_SECTION - 1);
	for (unsigned long pfn = start; pfn < end; pfn += PAGES_PER_SECTION) {
		unsigned long nr = pfn >> PFN_SECTION_SHIFT;
		struct mem_section *ms;

		sparse_index_init(nr, nid);
		ms = __nr_to_section(nr);
		if (!ms->section_mem_map) {
			ms->section_mem_map = ((unsigned long)nid << SECTION_NID_SHIFT) | SECTION_IS_ONLINE;
			if (nr > __highest_present_section_nr)
				__highest_present_section_nr = nr;
			ms->section_mem_map |= SECTION_MARKED_PRESENT;
		}
	}
}

/* Installs a section's memory map: the word keeps the flags and holds map minus the first frame. */
extern "C" void sparse_init_one_section(unsigned long section_nr, struct page *map,
                                        struct mem_section_usage *usage)
{
	struct mem_section *ms = __nr_to_section(section_nr);
	unsigned long coded = (unsigned long)map - (section_nr << PFN_SECTION_SHIFT) * sizeof(struct page);

	ms->section_mem_map &= ~SECTION_MAP_MASK;
	ms->section_mem_map |= coded | SECTION_HAS_MEM_MAP | SECTION_IS_EARLY | SECTION_MARKED_PRESENT;
	ms->usage = usage;
}

static void *__init sparse_buffer_alloc(unsigned long size)
{
	char *ptr;

	if (!sparsemap_buf)
		return nullptr;
	ptr = (char *)ALIGN((unsigned long)sparsemap_buf, size);
	if (ptr + size > sparsemap_buf_end)
		return nullptr;
	if (ptr > sparsemap_buf)
		memblock_free(sparsemap_buf, (size_t)(ptr - sparsemap_buf));
	sparsemap_buf = ptr + size;
	return ptr;
}

static void __init sparse_buffer_fini(void)
{
	if (sparsemap_buf && sparsemap_buf_end > sparsemap_buf)
		memblock_free(sparsemap_buf, (size_t)(sparsemap_buf_end - sparsemap_buf));
	sparsemap_buf = nullptr;
	sparsemap_buf_end = nullptr;
}

static void __init sparse_init_nid(int nid, unsigned long first, unsigned long end, unsigned long count)
{
	struct mem_section_usage *usage;

	usage = (struct mem_section_usage *)memblock_alloc(count * sizeof(*usage), 64);
	if (!usage) {
		pr_err("%s: node[%d] usemap allocation failed", __func__, nid);
		for (long nr = (long)first; nr >= 0 && (unsigned long)nr < end;
		     nr = next_present_section_nr((unsigned long)nr))
			__nr_to_section((unsigned long)nr)->section_mem_map = 0;
		return;
	}
	WARN_ON(sparsemap_buf);
	sparsemap_buf = (char *)memblock_alloc_try_nid_raw(count * SECTION_MAP_BYTES, SECTION_MAP_BYTES,
	                                                    16UL << 20, MEMBLOCK_ALLOC_ACCESSIBLE, nid);
	sparsemap_buf_end = sparsemap_buf ? sparsemap_buf + count * SECTION_MAP_BYTES : nullptr;

	for (long nr = (long)first; nr >= 0 && (unsigned long)nr < end;
	     nr = next_present_section_nr((unsigned long)nr)) {
		void *map = sparse_buffer_alloc(SECTION_MAP_BYTES);

		if (!map)
			map = memblock_alloc_try_nid_raw(SECTION_MAP_BYTES, SECTION_MAP_BYTES, 16UL << 20,
			                                 MEMBLOCK_ALLOC_ACCESSIBLE, nid);
		if (!map)
			panic("%s: Failed to allocate %lu bytes align=0x%lx nid=%d from=%#lx\n", __func__,
			      SECTION_MAP_BYTES, PAGE_SIZE, nid, 16UL << 20);
		sparse_init_one_section((unsigned long)nr, (struct page *)map, usage++);
	}
	sparse_buffer_fini();
}

extern "C" void __init sparse_init(void)
{
	unsigned long start, end, count = 0;
	long first, nr;
	int i, nid;

	memory_present_init();
	for_each_mem_pfn_range(i, MAX_NUMNODES, &start, &end, &nid)
		memory_present(nid, start, end);

	/* Section 0 may be absent: search from "before" it. */
	struct mem_section *ms0 = __nr_to_section(0);
	first = ms0 && (ms0->section_mem_map & SECTION_MARKED_PRESENT) ? 0 : next_present_section_nr(~0UL);
	if (first < 0)
		return;
	for (nr = first; nr >= 0; nr = next_present_section_nr((unsigned long)nr))
		count++;
	/* One node: a single run over every present section. */
	sparse_init_nid(0, (unsigned long)first, __highest_present_section_nr + 1, count);
}
