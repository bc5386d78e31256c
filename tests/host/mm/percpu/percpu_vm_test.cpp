// The memory behind dynamic per-CPU chunks: one area per CPU group, pages allocated and mapped for
// every CPU's unit, and everything taken back when page allocation or mapping fails part-way.
// The page allocator, page tables and kernel virtual areas are recorded by stand-ins below.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <zorvo/mm.h>
#include <zorvo/vmalloc.h>
#include "percpu_fixture.h"

using namespace pcpu_test;

namespace {
/* Page allocator: descriptors from a pool; the k-th allocation can be made to fail. */
std::vector<struct page> page_pool(4096);
std::set<struct page *> pages_out;
int alloc_calls, fail_alloc_at = -1;
/* Page tables: address -> page; the k-th mapping call can be made to fail. */
std::map<unsigned long, struct page *> mapped;
int map_calls, fail_map_at = -1;
int tlb_flushes;
unsigned long flush_start, flush_end;
/* Kernel virtual areas handed out and given back. */
int vm_areas_out;
const unsigned long vm_base = 0x7f0000000000UL;
} // namespace

namespace pcpu_test {
void reset_dynamic_chunks(void)
{
	pages_out.clear();
	alloc_calls = map_calls = tlb_flushes = 0;
	fail_alloc_at = fail_map_at = -1;
	mapped.clear();
	vm_areas_out = 0;
}
} // namespace pcpu_test

extern "C" {
struct page *alloc_pages_noprof(gfp_t, unsigned int order)
{
	EXPECT_EQ(order, 0u);
	if (alloc_calls++ == fail_alloc_at)
		return nullptr;
	for (auto &p : page_pool)
		if (!pages_out.count(&p)) {
			pages_out.insert(&p);
			return &p;
		}
	return nullptr;
}
void __free_pages(struct page *page, unsigned int)
{
	EXPECT_EQ(pages_out.erase(page), 1u) << "freeing a page that is not allocated";
}
int vmap_pages_range_noflush(unsigned long start, unsigned long end, pgprot_t, struct page **pages, unsigned int shift)
{
	EXPECT_EQ(shift, (unsigned int)PAGE_SHIFT);
	if (map_calls++ == fail_map_at) {
		/* Fail part-way: the first page is already mapped. */
		mapped[start] = pages[0];
		return -ENOMEM;
	}
	for (unsigned long a = start; a < end; a += PAGE_SIZE) {
		EXPECT_FALSE(mapped.count(a)) << "mapping over a mapped page";
		EXPECT_TRUE(pages_out.count(pages[(a - start) >> PAGE_SHIFT]));
		mapped[a] = pages[(a - start) >> PAGE_SHIFT];
	}
	return 0;
}
void vunmap_range_noflush(unsigned long start, unsigned long end)
{
	mapped.erase(mapped.lower_bound(start), mapped.lower_bound(end));
}
void flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	tlb_flushes++;
	flush_start = start;
	flush_end = end;
}
struct page *vmalloc_to_page(const void *addr)
{
	auto it = mapped.find((unsigned long)addr & PAGE_MASK);
	return it == mapped.end() ? nullptr : it->second;
}
/* The groups at their offsets from one base, as the real search would place them. */
struct vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes, int nr_vms, size_t align)
{
	EXPECT_EQ(align, (size_t)pcpu_atom_size);
	auto **vms = new struct vm_struct *[nr_vms];
	for (int i = 0; i < nr_vms; i++) {
		vms[i] = new vm_struct();
		vms[i]->addr = (void *)(vm_base + offsets[i]);
		vms[i]->size = sizes[i];
	}
	vm_areas_out += nr_vms;
	return vms;
}
void pcpu_free_vm_areas(struct vm_struct **vms, int nr_vms)
{
	for (int i = 0; i < nr_vms; i++)
		delete vms[i];
	delete[] vms;
	vm_areas_out -= nr_vms;
}
}

namespace {
class PercpuVm : public testing::Test {
protected:
	void SetUp() override
	{
		reset_allocator();
		set_possible_cpus({ 0, 1, 2 });
		setup_first_chunk(4096, 8192, 28672, PAGE_SIZE);
		chunk = pcpu_create_chunk(GFP_KERNEL);
		ASSERT_NE(chunk, nullptr);
	}
	void TearDown() override
	{
		pcpu_destroy_chunk(chunk);
		EXPECT_EQ(vm_areas_out, 0);
	}
	/* Pages [s, e) are mapped in every CPU's unit, each recording the chunk. */
	bool all_mapped(int s, int e)
	{
		for (unsigned int cpu = 0; cpu < 3; cpu++)
			for (int i = s; i < e; i++) {
				struct page *p = vmalloc_to_page((void *)pcpu_chunk_addr(chunk, cpu, i));
				if (!p || pcpu_get_page_chunk(p) != chunk)
					return false;
			}
		return true;
	}
	struct pcpu_chunk *chunk = nullptr;
};

TEST_F(PercpuVm, NewChunkLiesAtTheGroupOffsetsFromItsBase)
{
	EXPECT_EQ((unsigned long)chunk->base_addr, vm_base - pcpu_group_offsets[0]);
	EXPECT_NE(chunk->data, nullptr);
	EXPECT_EQ(chunk->free_bytes, pcpu_unit_size);
	EXPECT_EQ(chunk->nr_pages, pcpu_unit_pages);
	EXPECT_EQ(chunk->nr_populated, 0);
	EXPECT_EQ(vm_areas_out, pcpu_nr_groups);
}

TEST_F(PercpuVm, PopulateMapsEveryUnitAndDepopulateGivesAllBack)
{
	ASSERT_EQ(pcpu_populate_chunk(chunk, 1, 4, GFP_KERNEL), 0);
	EXPECT_EQ(pages_out.size(), 3u * 3u);
	EXPECT_TRUE(all_mapped(1, 4));
	EXPECT_EQ(mapped.size(), 9u);

	pcpu_depopulate_chunk(chunk, 1, 4);
	EXPECT_TRUE(pages_out.empty());
	EXPECT_TRUE(mapped.empty());
	/* The flush is the reclaim step's, once per chunk. */
	EXPECT_EQ(tlb_flushes, 0);
	pcpu_post_unmap_tlb_flush(chunk, 1, 4);
	EXPECT_EQ(flush_start, pcpu_chunk_addr(chunk, pcpu_low_unit_cpu, 1));
	EXPECT_EQ(flush_end, pcpu_chunk_addr(chunk, pcpu_high_unit_cpu, 4));
}

/* Failing the k-th page allocation or the k-th CPU's mapping leaves nothing behind. */
class PercpuVmFailure : public PercpuVm, public testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(PercpuVmFailure, LeavesNoPageAllocatedOrMapped)
{
	fail_alloc_at = GetParam().first;
	fail_map_at = GetParam().second;
	EXPECT_EQ(pcpu_populate_chunk(chunk, 2, 5, GFP_KERNEL), -ENOMEM);
	EXPECT_TRUE(pages_out.empty()) << pages_out.size() << " pages leaked";
	EXPECT_TRUE(mapped.empty()) << mapped.size() << " pages left mapped";
	if (fail_map_at >= 0) {
		EXPECT_EQ(tlb_flushes, 1);
	}

	/* And the same range populates cleanly afterwards. */
	fail_alloc_at = fail_map_at = -1;
	ASSERT_EQ(pcpu_populate_chunk(chunk, 2, 5, GFP_KERNEL), 0);
	EXPECT_TRUE(all_mapped(2, 5));
	pcpu_depopulate_chunk(chunk, 2, 5);
}

INSTANTIATE_TEST_SUITE_P(Points, PercpuVmFailure,
                         testing::Values(std::make_pair(0, -1), /* first page of the first CPU */
                                         std::make_pair(2, -1), /* last page of the first CPU */
                                         std::make_pair(4, -1), /* inside the second CPU */
                                         std::make_pair(8, -1), /* the very last page */
                                         std::make_pair(-1, 0), /* mapping the first CPU */
                                         std::make_pair(-1, 2)  /* mapping the last CPU */));
} // namespace
