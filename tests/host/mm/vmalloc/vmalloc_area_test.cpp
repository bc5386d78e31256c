// The free-space bookkeeping of kernel virtual areas: random allocation and freeing checked
// against a reference set of intervals, with the augmented tree's invariants verified after every
// step; merging, lazy freeing and purges, the per-node pools, and the per-CPU allocator's
// congruent areas.
//
// The file under test is compiled into this one so that its trees can be inspected.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "vmalloc_area.cpp"

#include <zorvo/memblock.h> /* NUMA_NO_NODE */

#include <zorvo/start_kernel.h>

enum system_states system_state = SYSTEM_RUNNING;

extern "C" {
unsigned long __per_cpu_offset[NR_CPUS];
unsigned int __num_online_cpus = 1;
__weak int __printk_ratelimit(const char *) { return 1; }

/* The flushes a purge asked for. */
static unsigned long flush_calls, flush_start, flush_end;
void flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	flush_calls++;
	flush_start = start;
	flush_end = end;
}
}

namespace {

typedef std::map<unsigned long, unsigned long> interval_map; // start -> end

/* Walks the free tree: checks every augmented value, order and the list against the tree. */
unsigned long check_subtree(const struct rb_node *n, unsigned long lo, unsigned long hi, std::vector<const vmap_area *> &inorder)
{
	if (!n)
		return 0;
	const vmap_area *va = rb_entry(n, struct vmap_area, rb_node);
	EXPECT_LT(va->va_start, va->va_end);
	EXPECT_GE(va->va_start, lo);
	EXPECT_LE(va->va_end, hi);
	unsigned long l = check_subtree(n->rb_left, lo, va->va_start, inorder);
	inorder.push_back(va);
	unsigned long r = check_subtree(n->rb_right, va->va_end, hi, inorder);
	unsigned long expect = std::max({ va->va_end - va->va_start, l, r });
	EXPECT_EQ(va->subtree_max_size, expect) << "stale subtree_max_size at " << std::hex << va->va_start;
	return expect;
}

/* The free space as intervals, after checking the tree and the list agree and never touch. */
interval_map free_space()
{
	std::vector<const vmap_area *> inorder;
	check_subtree(free_vmap_area_root.rb_node, 0, ULONG_MAX, inorder);

	interval_map out;
	size_t i = 0;
	const vmap_area *prev = nullptr;
	const vmap_area *va;
	list_for_each_entry(va, &free_vmap_area_list, list) {
		EXPECT_LT(i, inorder.size());
		if (i < inorder.size()) {
			EXPECT_EQ(va, inorder[i]) << "list and tree disagree at position " << i;
		}
		if (prev) {
			EXPECT_LT(prev->va_end, va->va_start) << "free areas touch or overlap";
		}
		out[va->va_start] = va->va_end;
		prev = va;
		i++;
	}
	EXPECT_EQ(i, inorder.size());
	return out;
}

/* The free space clipped to [lo, hi). */
interval_map free_in(unsigned long lo, unsigned long hi)
{
	interval_map out;
	for (auto [fs, fe] : free_space()) {
		unsigned long s = std::max(fs, lo), e = std::min(fe, hi);
		if (s < e)
			out[s] = e;
	}
	return out;
}

/* [lo, hi) less the given busy intervals. */
interval_map complement(const interval_map &busy, unsigned long lo, unsigned long hi)
{
	interval_map out;
	unsigned long cur = lo;
	for (auto [s, e] : busy) {
		if (s > cur)
			out[cur] = s;
		cur = std::max(cur, e);
	}
	if (cur < hi)
		out[cur] = hi;
	return out;
}

bool is_free(unsigned long start, unsigned long end)
{
	for (auto [s, e] : free_space())
		if (s <= start && end <= e)
			return true;
	return false;
}

/* Frees a busy area at once (it was never mapped). */
void release_now(unsigned long addr)
{
	struct vmap_area *va = find_vmap_area(addr);
	ASSERT_NE(va, nullptr);
	free_vmap_area(va);
}

/* Makes a busy area lazy, as removing a mapping does. */
void release_lazy(unsigned long addr)
{
	struct vmap_area *va = find_unlink_vmap_area(addr);
	ASSERT_NE(va, nullptr);
	free_vmap_area_noflush(va);
}

void purge(bool full)
{
	vmap_purge_lock();
	__purge_vmap_area_lazy(ULONG_MAX, 0, full);
	vmap_purge_unlock();
}

long area_start(struct vmap_area *va)
{
	return IS_ERR(va) ? PTR_ERR(va) : (long)va->va_start;
}

/* Early areas: two placed by the allocator, one at a fixed address; free space goes around them. */
constexpr unsigned long EARLY1 = VMALLOC_START, EARLY1_SIZE = 0x200000;
constexpr unsigned long EARLY2 = VMALLOC_START + 0x200000, EARLY2_SIZE = 0x3000;
constexpr unsigned long EARLY3 = VMALLOC_START + 0x400000, EARLY3_SIZE = 0x3000;
struct vm_struct early1, early2, early3;

class VmapArea : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		early1.size = EARLY1_SIZE;
		vm_area_register_early(&early1, 0x200000);
		early3.addr = (void *)EARLY3;
		early3.size = EARLY3_SIZE;
		vm_area_add_early(&early3);
		early2.size = EARLY2_SIZE;
		vm_area_register_early(&early2, 0x200000);
		vmap_area_setup(4);
	}
	void SetUp() override
	{
		zorvo_host_warn_count = 0;
	}
	void TearDown() override
	{
		/* Every test gives back what it took: only the early areas stay busy. */
		purge(true);
		interval_map expect = { { 1, EARLY1 }, { EARLY2 + EARLY2_SIZE, EARLY3 }, { EARLY3 + EARLY3_SIZE, ULONG_MAX } };
		EXPECT_EQ(free_space(), expect);
		EXPECT_EQ(vmap_lazy_pages(), 0UL);
		EXPECT_EQ(vmap_node_shrink_count_pages(), 0UL);
	}
};

TEST_F(VmapArea, EarlyAreasAreBusyAndLookedUp)
{
	/* Registered with 2 MiB alignment, the first two sit back to back from the window start. */
	EXPECT_EQ((unsigned long)early1.addr, EARLY1);
	EXPECT_EQ((unsigned long)early2.addr, EARLY2);
	EXPECT_EQ(vmlist, &early1);
	EXPECT_EQ(early1.next, &early2);
	EXPECT_EQ(early2.next, &early3);

	EXPECT_EQ(vmap_nr_nodes(), 4u);
	struct {
		unsigned long addr;
		struct vm_struct *vm;
	} cases[] = { { EARLY1, &early1 }, { EARLY2 + EARLY2_SIZE - 1, &early2 }, { EARLY3 + 0x1000, &early3 },
	              { EARLY2 + EARLY2_SIZE, nullptr }, { EARLY1 - 1, nullptr } };
	for (auto c : cases) {
		struct vmap_area *va = find_vmap_area(c.addr);
		EXPECT_EQ(va ? va->vm : nullptr, c.vm) << std::hex << c.addr;
	}
}

TEST_F(VmapArea, BadSizeOrAlignmentIsRejected)
{
	struct {
		unsigned long size, align;
	} cases[] = { { 0, 1 }, { 4095, 1 }, { 4097, 1 }, { 4096, 3 }, { 4096, 0 } };
	for (auto c : cases)
		EXPECT_EQ(area_start(alloc_vmap_area(c.size, c.align, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE,
		                                     GFP_KERNEL, 0, nullptr)),
		          -EINVAL)
			<< c.size << "/" << c.align;
}

TEST_F(VmapArea, FullWindowReportsBusyAndTakesNothing)
{
	const unsigned long lo = 0x10000000, hi = lo + 0x4000;
	struct vmap_area *a = alloc_vmap_area(0x4000, PAGE_SIZE, lo, hi, NUMA_NO_NODE, GFP_KERNEL, 0, nullptr);
	ASSERT_EQ(area_start(a), (long)lo);
	EXPECT_EQ(area_start(alloc_vmap_area(PAGE_SIZE, PAGE_SIZE, lo, hi, NUMA_NO_NODE, GFP_KERNEL | __GFP_NOWARN, 0,
	                                     nullptr)),
	          -EBUSY);
	EXPECT_TRUE(free_in(lo, hi).empty());
	release_now(lo);
}

TEST_F(VmapArea, WindowExactlyTheSizeWithLargeAlignment)
{
	/* The search length is not enlarged by the alignment when the window is the size. */
	const unsigned long lo = 0x40000000, size = 0x200000;
	struct vmap_area *a = alloc_vmap_area(size, size, lo, lo + size, NUMA_NO_NODE, GFP_KERNEL, 0, nullptr);
	EXPECT_EQ(area_start(a), (long)lo);
	if (!IS_ERR(a))
		release_now(lo);
}

TEST_F(VmapArea, FreeingLeftRightMiddleMergesIntoOne)
{
	const unsigned long lo = 0x20000000, hi = lo + 0x3000;
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(area_start(alloc_vmap_area(PAGE_SIZE, PAGE_SIZE, lo, hi, NUMA_NO_NODE, GFP_KERNEL, 0, nullptr)),
		          (long)(lo + i * PAGE_SIZE));
	release_now(lo);
	release_now(lo + 0x2000);
	EXPECT_EQ(free_in(lo, hi), (interval_map{ { lo, lo + 0x1000 }, { lo + 0x2000, hi } }));
	release_now(lo + 0x1000);
	/* One free area again, reaching beyond the window on both sides. */
	EXPECT_TRUE(is_free(lo - PAGE_SIZE, hi + PAGE_SIZE));
}

TEST_F(VmapArea, OverlappingInsertIsRefusedWithAWarning)
{
	/* A record covering space that is already free must not be linked a second time. */
	struct vmap_area *va = (struct vmap_area *)kmem_cache_zalloc(vmap_area_cachep, GFP_KERNEL);
	va->va_start = 0x30000000;
	va->va_end = 0x30001000;
	interval_map before = free_space();
	spin_lock(&free_vmap_area_lock);
	EXPECT_EQ(merge_or_add_vmap_area_augment(va, &free_vmap_area_root, &free_vmap_area_list), nullptr);
	spin_unlock(&free_vmap_area_lock);
	EXPECT_EQ(zorvo_host_warn_count, 1u);
	EXPECT_EQ(free_space(), before);
}

/*
 * Random requests in a private window. Lazily freed areas stay reserved until a purge; a request
 * that finds no room purges and retries, so the reference does the same.
 */
TEST_F(VmapArea, RandomAllocAndFreeMatchReference)
{
	const unsigned long lo = 0x100000000UL, hi = lo + (16UL << 20);
	std::mt19937_64 rng(12345);
	interval_map busy, lazy;

	for (int step = 0; step < 3000; step++) {
		unsigned long op = rng() % 10;
		if (op < 6) {
			unsigned long size = ((rng() % 64) + 1) * PAGE_SIZE;
			unsigned long align = 1UL << (rng() % 17); /* 1 byte .. 64 KiB */
			if (rng() % 4 == 0)
				size = ((rng() % 1024) + 1) * PAGE_SIZE;
			unsigned long a = align < PAGE_SIZE ? PAGE_SIZE : align;

			/* The lowest fit with lazy areas still reserved, else after they are returned. */
			auto lowest_fit = [&](const interval_map &taken) -> unsigned long {
				for (auto [fs, e] : complement(taken, lo, hi)) {
					unsigned long s = fs, c = ALIGN(s, a);
					if (c >= s && c + size <= e)
						return c;
				}
				return 0;
			};
			interval_map taken = busy;
			taken.insert(lazy.begin(), lazy.end());
			unsigned long expect = lowest_fit(taken);
			bool purges = !expect;
			if (purges)
				expect = lowest_fit(busy);

			struct vmap_area *va = alloc_vmap_area(size, align, lo, hi, NUMA_NO_NODE, GFP_KERNEL | __GFP_NOWARN, 0,
			                                       nullptr);
			/* A failed search purges every lazy area before it retries. */
			bool had_lazy = !lazy.empty();
			bool purged = had_lazy && vmap_lazy_pages() == 0;
			if (purged)
				lazy.clear();
			if (align <= PAGE_SIZE) {
				EXPECT_EQ(purged, purges && had_lazy) << "step " << step;
				ASSERT_EQ(area_start(va), expect ? (long)expect : -EBUSY) << "step " << step;
			} else if (!IS_ERR(va)) {
				/* Large alignments may skip a tight fit, never produce a bad one. */
				EXPECT_TRUE(IS_ALIGNED(va->va_start, align));
				EXPECT_NE(expect, 0UL);
			} else {
				/* A free stretch of size + align - 1 always holds an aligned block. */
				for (auto [s, e] : complement(busy, lo, hi))
					ASSERT_LT(e - s, size + align - 1) << "step " << step;
			}
			if (!IS_ERR(va)) {
				ASSERT_GE(va->va_start, lo);
				ASSERT_LE(va->va_end, hi);
				for (auto [s, e] : busy)
					ASSERT_TRUE(e <= va->va_start || va->va_end <= s) << "overlap at step " << step;
				busy[va->va_start] = va->va_end;
			}
		} else if (!busy.empty()) {
			auto it = busy.begin();
			std::advance(it, rng() % busy.size());
			unsigned long inside = it->first + rng() % (it->second - it->first);
			if (op < 8) {
				release_now(inside);
			} else {
				release_lazy(inside);
				lazy[it->first] = it->second;
			}
			busy.erase(it);
		}
		if (step % 500 == 499) {
			purge(step % 1000 == 999);
			lazy.clear();
		}

		interval_map taken = busy;
		taken.insert(lazy.begin(), lazy.end());
		ASSERT_EQ(free_in(lo, hi), complement(taken, lo, hi)) << "step " << step;

		/* The lowest busy area ending above a random address, over all nodes. */
		unsigned long probe = lo + rng() % (hi - lo);
		struct vmap_area *found = nullptr;
		struct vmap_node *vn = find_vmap_area_exceed_addr_lock(probe, &found);
		auto ref = std::find_if(busy.begin(), busy.end(), [&](auto &p) { return p.second > probe; });
		/* Above the window only the early areas are busy. */
		unsigned long expect_start = ref != busy.end() ? ref->first : EARLY1;
		ASSERT_NE(vn, nullptr);
		spin_unlock(&vn->busy.lock);
		EXPECT_EQ(found->va_start, expect_start) << "step " << step;
	}
	for (auto [s, e] : busy)
		release_now(s);
}

TEST_F(VmapArea, PurgeFlushesOnceOverTheWholeBatch)
{
	const unsigned long lo = 0x200000000UL, hi = lo + 0x100000;
	unsigned long addrs[3];
	for (auto &a : addrs)
		a = area_start(alloc_vmap_area(2 * PAGE_SIZE, PAGE_SIZE, lo, hi, NUMA_NO_NODE, GFP_KERNEL, 0, nullptr));
	release_lazy(addrs[2]);
	release_lazy(addrs[0]);
	EXPECT_EQ(vmap_lazy_pages(), 4UL);
	EXPECT_FALSE(is_free(addrs[0], addrs[0] + PAGE_SIZE)); /* reserved until the flush */

	unsigned long calls = flush_calls;
	purge(false);
	EXPECT_EQ(flush_calls, calls + 1);
	EXPECT_EQ(flush_start, addrs[0]);
	EXPECT_EQ(flush_end, addrs[2] + 2 * PAGE_SIZE);
	EXPECT_EQ(vmap_lazy_pages(), 0UL);
	EXPECT_TRUE(is_free(addrs[2], hi));

	/* Nothing lazy: no flush at all. */
	vmap_purge_lock();
	EXPECT_FALSE(__purge_vmap_area_lazy(ULONG_MAX, 0, false));
	vmap_purge_unlock();
	EXPECT_EQ(flush_calls, calls + 1);
	release_now(addrs[1]);
}

TEST_F(VmapArea, LazyTotalPastTheLimitDrainsAtOnce)
{
	/* One online CPU: the limit is 8192 pages; reaching it is not enough, passing it is. */
	ASSERT_EQ(lazy_max_pages(), 8192UL);
	const unsigned long lo = 0x300000000UL, hi = lo + (64UL << 20);
	unsigned long big = area_start(alloc_vmap_area(8191 * PAGE_SIZE, PAGE_SIZE, lo, hi, NUMA_NO_NODE, GFP_KERNEL, 0, nullptr));
	unsigned long one = area_start(alloc_vmap_area(PAGE_SIZE, PAGE_SIZE, lo, hi, NUMA_NO_NODE, GFP_KERNEL, 0, nullptr));
	unsigned long two = area_start(alloc_vmap_area(PAGE_SIZE, PAGE_SIZE, lo, hi, NUMA_NO_NODE, GFP_KERNEL, 0, nullptr));
	release_lazy(big);
	release_lazy(one);
	EXPECT_EQ(vmap_lazy_pages(), 8192UL);
	release_lazy(two);
	EXPECT_EQ(vmap_lazy_pages(), 0UL);
	EXPECT_TRUE(is_free(lo, hi));
}

/* Areas of the vmalloc window carry their node and return to a pool of that size when purged. */
TEST_F(VmapArea, PooledAreasAreReusedAndDecay)
{
	const unsigned long size = 3 * PAGE_SIZE;
	std::vector<unsigned long> addrs;
	for (int i = 0; i < 8; i++) {
		struct vmap_area *va = alloc_vmap_area(size, PAGE_SIZE, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE,
		                                       GFP_KERNEL, 0, nullptr);
		ASSERT_FALSE(IS_ERR(va));
		EXPECT_EQ(decode_vn_id(va->flags), 0u); /* this CPU's node */
		addrs.push_back(va->va_start);
	}
	for (unsigned long a : addrs)
		release_lazy(a);
	purge(false);
	EXPECT_EQ(vmap_node_shrink_count_pages(), 8UL);
	EXPECT_EQ(vmap_lazy_pages(), 0UL);
	for (unsigned long a : addrs)
		EXPECT_FALSE(is_free(a, a + size)) << "pooled areas stay out of free space";

	/* A quarter decays, most recently pooled first (the highest addresses went in last). */
	purge(false);
	EXPECT_EQ(vmap_node_shrink_count_pages(), 6UL);
	EXPECT_TRUE(is_free(addrs[7], addrs[7] + size));
	EXPECT_TRUE(is_free(addrs[6], addrs[6] + size));
	EXPECT_FALSE(is_free(addrs[5], addrs[5] + size));

	/* A pool hit hands out the head entry without touching free space. */
	interval_map before = free_space();
	struct vmap_area *va = alloc_vmap_area(size, PAGE_SIZE, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE, GFP_KERNEL, 0,
	                                       nullptr);
	ASSERT_FALSE(IS_ERR(va));
	EXPECT_EQ(va->va_start, addrs[5]);
	EXPECT_EQ(free_space(), before);
	EXPECT_EQ(vmap_node_shrink_count_pages(), 5UL);
	release_now(addrs[5]);

	/* With 3 or fewer left a partial decay drains the pool; here 5 - 1 = 4 then 3 then 0. */
	purge(false);
	EXPECT_EQ(vmap_node_shrink_count_pages(), 4UL);
	purge(false);
	EXPECT_EQ(vmap_node_shrink_count_pages(), 3UL);
	purge(false);
	EXPECT_EQ(vmap_node_shrink_count_pages(), 0UL);
}

TEST_F(VmapArea, PooledAreaWithWrongAlignmentMovesToTheTail)
{
	const unsigned long size = 2 * PAGE_SIZE;
	/* Two pooled areas: the head one unaligned for 16 KiB. */
	unsigned long a[2];
	for (auto &x : a)
		x = area_start(alloc_vmap_area(size, PAGE_SIZE, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE, GFP_KERNEL, 0, nullptr));
	ASSERT_EQ(a[1], a[0] + size);
	release_lazy(a[0]);
	release_lazy(a[1]);
	purge(false);
	ASSERT_EQ(vmap_node_shrink_count_pages(), 2UL);
	struct vmap_pool *vp = &vmap_nodes[0].pool[1];
	unsigned long head = list_first_entry(&vp->head, struct vmap_area, list)->va_start;
	unsigned long align = IS_ALIGNED(a[0], 4 * PAGE_SIZE) ? 8 * PAGE_SIZE : 4 * PAGE_SIZE;
	if (IS_ALIGNED(head, align))
		align *= 2; /* make sure the head entry does not qualify */
	ASSERT_FALSE(IS_ALIGNED(head, align));

	struct vmap_area *va = alloc_vmap_area(size, align, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE, GFP_KERNEL, 0, nullptr);
	ASSERT_FALSE(IS_ERR(va));
	EXPECT_TRUE(IS_ALIGNED(va->va_start, align));
	EXPECT_EQ(vmap_node_shrink_count_pages(), 2UL) << "served from free space";
	EXPECT_EQ(list_last_entry(&vp->head, struct vmap_area, list)->va_start, head);
	release_now(va->va_start);

	/* The pool shrinker gives everything back. */
	vmap_node_shrink_scan_all();
	EXPECT_EQ(vmap_node_shrink_count_pages(), 0UL);
	EXPECT_TRUE(is_free(a[0], a[1] + size));
}

/* ---- Congruent areas ---- */

void free_pcpu_areas(struct vm_struct **vms, int n)
{
	for (int i = 0; i < n; i++) {
		release_now((unsigned long)vms[i]->addr);
		kfree(vms[i]);
	}
	kfree(vms);
}

TEST_F(VmapArea, CongruentAreasSitAtTheTopOfTheWindow)
{
	const unsigned long offsets[] = { 0, 8UL << 20 };
	const size_t sizes[] = { 2UL << 20, 2UL << 20 };
	const size_t align = 2UL << 20;

	struct vm_struct **vms = pcpu_get_vm_areas(offsets, sizes, 2, align);
	ASSERT_NE(vms, nullptr);
	unsigned long a0 = (unsigned long)vms[0]->addr, a1 = (unsigned long)vms[1]->addr;
	EXPECT_EQ(a1 + (2UL << 20), ALIGN_DOWN(VMALLOC_END, align));
	EXPECT_EQ(a1 - a0, 8UL << 20);
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(vms[i]->size, 2UL << 20);
		EXPECT_EQ(vms[i]->requested_size, 2UL << 20);
		EXPECT_EQ(vms[i]->flags, VM_VMALLOC);
		EXPECT_EQ(find_vmap_area((unsigned long)vms[i]->addr)->vm, vms[i]);
	}
	/* The gap between the two ranges stays free. */
	EXPECT_TRUE(is_free(a0 + (2UL << 20), a1));

	/* With the top taken, the next set goes below what is busy. */
	struct vm_struct **below = pcpu_get_vm_areas(offsets, sizes, 2, align);
	ASSERT_NE(below, nullptr);
	unsigned long b0 = (unsigned long)below[0]->addr, b1 = (unsigned long)below[1]->addr;
	EXPECT_EQ(b1 - b0, 8UL << 20);
	EXPECT_TRUE(b1 + (2UL << 20) <= a0 || (b1 >= a0 + (2UL << 20) && b1 + (2UL << 20) <= a1));
	EXPECT_TRUE(IS_ALIGNED(b0, align));

	free_pcpu_areas(below, 2);
	free_pcpu_areas(vms, 2);
}

TEST_F(VmapArea, CongruentAreasTooLargeForTheWindowFail)
{
	const unsigned long offsets[] = { 0, 32UL << 40 }; /* the window is one byte short of 32 TiB */
	const size_t sizes[] = { 2UL << 20, 2UL << 20 };
	EXPECT_EQ(pcpu_get_vm_areas(offsets, sizes, 2, 2UL << 20), nullptr);
	EXPECT_EQ(zorvo_host_warn_count, 1u);
}

} // namespace
