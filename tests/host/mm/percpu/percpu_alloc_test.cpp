// The per-CPU allocator's bookkeeping: allocation and boundary maps, block and chunk hints, slots,
// the reserved chunk, dynamic chunks and the balance work, checked against a plain model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "percpu_fixture.h"

using namespace pcpu_test;

namespace {
constexpr int BLOCK_BITS = PCPU_BITMAP_BLOCK_BITS;
const std::vector<unsigned int> four_cpus = { 0, 1, 2, 3 };

/* A chunk's allocation map as plain booleans. */
std::vector<bool> map_of(const struct pcpu_chunk *chunk)
{
	int bits = pcpu_chunk_map_bits(chunk);
	std::vector<bool> m(bits);
	for (int i = 0; i < bits; i++)
		m[i] = test_bit(i, chunk->alloc_map);
	return m;
}

/* Maximal free runs of m within [lo, hi), as (start, length) relative to lo. */
std::vector<std::pair<int, int>> free_runs(const std::vector<bool> &m, int lo, int hi)
{
	std::vector<std::pair<int, int>> runs;
	for (int i = lo; i < hi;) {
		if (m[i]) {
			i++;
			continue;
		}
		int s = i;
		while (i < hi && !m[i])
			i++;
		runs.emplace_back(s - lo, i - s);
	}
	return runs;
}

bool all_free(const std::vector<bool> &m, int start, int len)
{
	for (int i = start; i < start + len; i++)
		if (m[i])
			return false;
	return true;
}

/* Every hint of every block, and the chunk's, against a scan of the map. */
void check_hints(const struct pcpu_chunk *chunk)
{
	std::vector<bool> m = map_of(chunk);
	int largest_in_block = 0, empty_blocks = 0;

	for (int b = 0; b < pcpu_chunk_nr_blocks(chunk); b++) {
		const struct pcpu_block_md *md = &chunk->md_blocks[b];
		int lo = b * BLOCK_BITS;
		auto runs = free_runs(m, lo, lo + BLOCK_BITS);
		int left = 0, right = 0, largest = 0, first = BLOCK_BITS;
		for (auto &r : runs) {
			if (r.first == 0)
				left = r.second;
			if (r.first + r.second == BLOCK_BITS)
				right = r.second;
			largest = std::max(largest, r.second);
			first = std::min(first, r.first);
		}
		std::string runs_text;
		for (auto &r : runs)
			runs_text += " " + std::to_string(r.first) + "+" + std::to_string(r.second);
		SCOPED_TRACE("block " + std::to_string(b) + ": scan " + std::to_string(md->scan_hint_start) + "+" +
		             std::to_string(md->scan_hint) + " contig " + std::to_string(md->contig_hint_start) + "+" +
		             std::to_string(md->contig_hint) + " first " + std::to_string(md->first_free) +
		             "; free runs" + runs_text);
		ASSERT_EQ(md->left_free, left);
		ASSERT_EQ(md->right_free, right);
		ASSERT_EQ(md->contig_hint, largest);
		if (largest) {
			ASSERT_TRUE(all_free(m, lo + md->contig_hint_start, md->contig_hint));
		}
		ASSERT_LE(md->first_free, first);
		/* A scan hint is only a known free run: searches may start past it, the contig hint stays exact. */
		if (md->scan_hint) {
			ASSERT_TRUE(all_free(m, lo + md->scan_hint_start, md->scan_hint));
		}
		largest_in_block = std::max(largest_in_block, largest);
		if (largest == BLOCK_BITS && test_bit(b, chunk->populated))
			empty_blocks++;
	}

	const struct pcpu_block_md *cmd = &chunk->chunk_md;
	ASSERT_TRUE(all_free(m, cmd->contig_hint_start, cmd->contig_hint)) << "chunk contig hint over used bits";
	ASSERT_GE(cmd->contig_hint, largest_in_block)
		<< "chunk contig hint misses a block's run: chunk scan " << cmd->scan_hint_start << "+" << cmd->scan_hint
		<< " contig " << cmd->contig_hint_start << "+" << cmd->contig_hint << " first " << cmd->first_free;
	int first = (int)(std::find(m.begin(), m.end(), false) - m.begin());
	ASSERT_LE(cmd->first_free, first);
	if (cmd->scan_hint) {
		ASSERT_TRUE(all_free(m, cmd->scan_hint_start, cmd->scan_hint));
	}
	ASSERT_EQ(chunk->nr_empty_pop_pages, empty_blocks);
}

struct live_area {
	void __percpu *ptr;
	size_t size;
	unsigned char tag;
};

/* Offset of an allocation in its chunk (through CPU 0's copy). */
int offset_in(const struct pcpu_chunk *chunk, void __percpu *p)
{
	return (int)((unsigned long)cpu_copy(p, 0) - pcpu_unit_offsets[0] - (unsigned long)chunk->base_addr);
}

class PercpuAlloc : public testing::Test {
protected:
	void SetUp() override
	{
		reset_allocator();
		set_possible_cpus(four_cpus);
		/* Static section off the allocation granularity; dynamic region 908 bytes into a page. */
		setup_first_chunk(5002, 8192, 28672, PAGE_SIZE);
		fail_create = true; /* the first chunk alone, unless a test says otherwise */
	}
};

TEST_F(PercpuAlloc, RandomSequencesKeepMapsAndHintsExact)
{
	static const size_t sizes[] = { 1, 4, 6, 8, 12, 16, 60, 64, 100, 256, 1000, 2048, 4096, 5000, 8192 };
	static const size_t aligns[] = { 1, 4, 8, 16, 64, 256, 1024, 4096 };
	std::mt19937 rng(1234);
	std::vector<live_area> live;
	struct pcpu_chunk *chunk = pcpu_first_chunk;
	std::vector<bool> model = map_of(chunk);
	unsigned char next_tag = 1;
	int failures = 0;

	for (int step = 0; step < 6000; step++) {
		bool do_alloc = live.empty() || rng() % 100 < 55;
		if (do_alloc) {
			size_t size = sizes[rng() % std::size(sizes)], align = aligns[rng() % std::size(aligns)];
			int bits = (int)((size + 3) / 4);
			void __percpu *p = pcpu_alloc_noprof(size, align, false, GFP_KERNEL | __GFP_NOWARN);
			if (!p) {
				/* Failing is right only when no block holds such a run (no chunk-level lag for small alignments). */
				if (align <= 4) {
					for (int b = 0; b < pcpu_chunk_nr_blocks(chunk); b++) {
						for (auto &r : free_runs(model, b * BLOCK_BITS, (b + 1) * BLOCK_BITS)) {
							ASSERT_LT(r.second, bits) << "step " << step << ": a fit existed";
						}
					}
				}
				failures++;
				continue;
			}
			int off = offset_in(chunk, p);
			ASSERT_EQ(off % (int)std::max(align, (size_t)4), 0) << "step " << step;
			ASSERT_GE(off, chunk->start_offset);
			ASSERT_TRUE(all_free(model, off / 4, bits)) << "step " << step << ": overlapping area";
			for (int i = 0; i < bits; i++)
				model[off / 4 + i] = true;
			unsigned char tag = next_tag++ ? next_tag : next_tag++;
			for (unsigned int cpu : four_cpus) {
				unsigned char *copy = cpu_copy(p, cpu);
				for (size_t i = 0; i < size; i++)
					ASSERT_EQ(copy[i], 0) << "copy of cpu " << cpu << " not zeroed";
				memset(copy, tag ^ (unsigned char)cpu, size);
			}
			live.push_back({ p, size, tag });
		} else {
			size_t idx = rng() % live.size();
			live_area a = live[idx];
			live.erase(live.begin() + (long)idx);
			for (unsigned int cpu : four_cpus) {
				unsigned char *copy = cpu_copy(a.ptr, cpu);
				for (size_t i = 0; i < a.size; i++)
					ASSERT_EQ(copy[i], (unsigned char)(a.tag ^ cpu)) << "area clobbered";
			}
			int off = offset_in(chunk, a.ptr), bits = (int)((a.size + 3) / 4);
			int before = chunk->free_bytes;
			free_percpu(a.ptr);
			ASSERT_EQ(chunk->free_bytes - before, bits * 4) << "freed bytes differ from the area's";
			for (int i = 0; i < bits; i++)
				model[off / 4 + i] = false;
		}
		ASSERT_EQ(map_of(chunk), model) << "step " << step;
		ASSERT_NO_FATAL_FAILURE(check_hints(chunk)) << "step " << step;
	}
	EXPECT_GT(failures, 0) << "the sequence never filled the chunk";
	for (auto &a : live)
		free_percpu(a.ptr);
	EXPECT_EQ(chunk->free_bytes, 45056 - 13196);
	ASSERT_NO_FATAL_FAILURE(check_hints(chunk));
}

/*
 * Which of several free runs a block's hints name, where sizes tie or the order of frees matters:
 * the random sequences above only check that the hints name free runs of the right size. Each
 * case fills block 1 of the first chunk with areas (the planned runs, 4 bits everywhere else),
 * frees the planned runs in order, each a free run of its own, and reads the block's hints.
 */
struct hint_case {
	const char *name;
	std::vector<std::pair<int, int>> frees; /* (block offset, bits), in the order freed */
	int contig_start, contig, scan_start, scan; /* scan_start is not checked when scan is 0 */
};

TEST_F(PercpuAlloc, BlockHintTieBreaks)
{
	const hint_case cases[] = {
		{"equal run, better aligned, becomes the contig hint", {{4, 4}, {16, 4}}, 16, 4, 0, 0},
		{"equal run, worse aligned, becomes the scan hint", {{16, 4}, {4, 4}}, 16, 4, 4, 4},
		{"and replaces an equal scan hint it follows", {{16, 4}, {4, 4}, {24, 4}}, 16, 4, 24, 4},
		{"a run at 0 is the best aligned; the equal scan hint stays", {{16, 4}, {8, 4}, {0, 4}}, 0, 4, 8, 4},
		{"a contig hint at 0 is never replaced by an equal run", {{0, 4}, {16, 4}}, 0, 4, 16, 4},
		{"of equal smaller runs before the contig hint the later is kept, none after it",
		 {{512, 128}, {8, 4}, {100, 4}, {40, 4}, {700, 4}}, 512, 128, 100, 4},
		{"a larger run after: the old contig hint becomes the scan hint if larger",
		 {{8, 4}, {100, 8}, {200, 12}}, 200, 12, 100, 8},
		{"a larger run at or before the contig hint clears the scan hint",
		 {{8, 4}, {100, 8}, {200, 12}, {48, 16}}, 48, 16, 0, 0},
		{"a larger run after, the old contig hint no larger: the scan hint stays",
		 {{16, 4}, {4, 4}, {32, 8}}, 32, 8, 4, 4},
		{"a larger run after, but before the scan hint: the scan hint goes",
		 {{32, 4}, {48, 4}, {0, 4}, {8, 8}}, 8, 8, 0, 0},
	};
	struct pcpu_chunk *chunk = pcpu_first_chunk;
	const int block = 1, base = block * BLOCK_BITS;
	const struct pcpu_block_md *md = &chunk->md_blocks[block];
	ASSERT_EQ(md->contig_hint, BLOCK_BITS) << "block 1 starts free";

	for (const hint_case &c : cases) {
		SCOPED_TRACE(c.name);
		std::map<int, int> planned(c.frees.begin(), c.frees.end());
		std::vector<int> held; /* areas left allocated, by bit */
		for (int pos = 0; pos < BLOCK_BITS;) {
			auto it = planned.find(pos);
			int bits = it == planned.end() ? 4 : it->second;
			ASSERT_EQ(pcpu_alloc_area(chunk, bits, 1, base + pos), (base + pos) * 4) << "at " << pos;
			if (it == planned.end())
				held.push_back(pos);
			pos += bits;
		}
		ASSERT_EQ(md->contig_hint, 0);
		for (auto &f : c.frees)
			ASSERT_EQ(pcpu_free_area(chunk, (base + f.first) * 4), f.second * 4);
		EXPECT_EQ(md->contig_hint_start, c.contig_start);
		EXPECT_EQ(md->contig_hint, c.contig);
		EXPECT_EQ(md->scan_hint, c.scan);
		if (c.scan) {
			EXPECT_EQ(md->scan_hint_start, c.scan_start);
		}
		ASSERT_NO_FATAL_FAILURE(check_hints(chunk));
		for (int pos : held)
			pcpu_free_area(chunk, (base + pos) * 4);
		ASSERT_EQ(md->contig_hint, BLOCK_BITS);
	}
}

TEST_F(PercpuAlloc, FirstAllocationStartsTheDynamicRegionAndSmallOnesTakeFourBytes)
{
	void __percpu *a = __alloc_percpu(1, 1);
	void __percpu *b = __alloc_percpu(1, 1);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	/* The dynamic region begins after the static (rounded to 4) and reserved regions. */
	EXPECT_EQ((unsigned long)cpu_copy(a, 0) - __per_cpu_offset[0], 5004u + 8192u);
	EXPECT_EQ((unsigned long)b - (unsigned long)a, 4u);
	EXPECT_EQ(pcpu_first_chunk->free_bytes, 45056 - 13196 - 8);
	free_percpu(a);
	free_percpu(b);
}

TEST_F(PercpuAlloc, EveryCpuHasItsOwnCopy)
{
	unsigned long __percpu *p = alloc_percpu(unsigned long);
	ASSERT_NE(p, nullptr);
	for (unsigned int cpu : four_cpus)
		*(unsigned long *)cpu_copy(p, cpu) = 0x1000 + cpu;
	for (unsigned int cpu : four_cpus)
		EXPECT_EQ(*(unsigned long *)cpu_copy(p, cpu), 0x1000u + cpu);
	/* Copies lie a unit apart, inside each CPU's own unit. */
	EXPECT_EQ(cpu_copy(p, 1) - cpu_copy(p, 0), (long)pcpu_unit_size);
	free_percpu(p);
}

struct request_case {
	size_t size, align;
	bool served;
};

class PercpuRequests : public PercpuAlloc, public testing::WithParamInterface<request_case> {};

TEST_P(PercpuRequests, SizeAndAlignmentLimits)
{
	const request_case &c = GetParam();
	fail_create = false; /* a 32 KiB request needs a chunk of its own */
	unsigned int warns = zorvo_host_warn_count;
	testing::internal::CaptureStderr();
	void __percpu *p = pcpu_alloc_noprof(c.size, c.align, false, GFP_KERNEL);
	std::string log = testing::internal::GetCapturedStderr();
	if (c.served) {
		ASSERT_NE(p, nullptr);
		EXPECT_EQ((unsigned long)cpu_copy(p, 0) % std::max(c.align, (size_t)4), 0u);
		EXPECT_EQ(zorvo_host_warn_count, warns);
		free_percpu(p);
	} else {
		EXPECT_EQ(p, nullptr);
		EXPECT_EQ(zorvo_host_warn_count, warns + 1);
		EXPECT_NE(log.find("illegal size (" + std::to_string((c.size + 3) & ~3UL) + ") or align (" +
		                   std::to_string(std::max(c.align, (size_t)4)) + ") for percpu allocation"),
		          std::string::npos)
			<< log;
	}
}

INSTANTIATE_TEST_SUITE_P(Limits, PercpuRequests,
                         testing::Values(request_case{ 0, 4, false }, request_case{ 32772, 4, false },
                                         request_case{ 32768, 4096, true }, request_case{ 16, 3, true },
                                         request_case{ 16, 12, false }, request_case{ 16, 8192, false }));

TEST_F(PercpuAlloc, NoWarnSilencesIllegalRequests)
{
	unsigned int warns = zorvo_host_warn_count;
	EXPECT_EQ(pcpu_alloc_noprof(0, 4, false, GFP_KERNEL | __GFP_NOWARN), nullptr);
	EXPECT_EQ(zorvo_host_warn_count, warns);
}

TEST_F(PercpuAlloc, ReservedRequestsUseOnlyTheReservedChunk)
{
	struct pcpu_chunk *rc = pcpu_reserved_chunk;
	unsigned long reserved_lo = (unsigned long)pcpu_base_addr + 5004, reserved_hi = reserved_lo + 8192;
	std::vector<void __percpu *> got;

	for (;;) {
		testing::internal::CaptureStderr();
		void __percpu *p = __alloc_reserved_percpu(1000, 8);
		std::string log = testing::internal::GetCapturedStderr();
		if (!p) {
			EXPECT_NE(log.find("percpu: allocation failed, size=1000 align=8 atomic=0, alloc from reserved chunk failed"),
			          std::string::npos)
				<< log;
			break;
		}
		unsigned long a = (unsigned long)cpu_copy(p, 0) - pcpu_unit_offsets[0];
		EXPECT_GE(a, reserved_lo);
		EXPECT_LE(a + 1000, reserved_hi);
		got.push_back(p);
		ASSERT_LT(got.size(), 9u);
	}
	EXPECT_EQ(got.size(), 8u); /* 8192 bytes, 1000-byte areas at 8-byte steps */
	ASSERT_NO_FATAL_FAILURE(check_hints(rc));
	/* The reserved chunk never counts towards the stock of empty pages, nor joins the slots. */
	int before = pcpu_nr_empty_pop_pages;
	for (auto p : got)
		free_percpu(p);
	EXPECT_EQ(pcpu_nr_empty_pop_pages, before);
	EXPECT_EQ(rc->free_bytes, 8192);
	for (int s = 0; s < pcpu_nr_slots; s++) {
		struct pcpu_chunk *pos;
		list_for_each_entry(pos, &pcpu_chunk_lists[s], list)
			EXPECT_NE(pos, rc);
	}
}

/* Fills the first chunk with 4 KiB areas; the next one comes from a new chunk. */
TEST_F(PercpuAlloc, NewChunkWhenTheFirstIsFullAndPagesPopulatedOnDemand)
{
	fail_create = false;
	std::vector<void __percpu *> first;
	void __percpu *p;
	struct pcpu_chunk *dyn = nullptr;

	while ((p = __alloc_percpu(4096, 4096))) {
		struct pcpu_chunk *c = pcpu_get_page_chunk(pcpu_addr_to_page(cpu_copy(p, 0)));
		if (c) {
			dyn = c;
			break;
		}
		first.push_back(p);
		ASSERT_LT(first.size(), 20u);
	}
	ASSERT_NE(dyn, nullptr);
	EXPECT_EQ(chunks_created, 1);
	EXPECT_FALSE(dyn->immutable);
	/* Only the touched page was populated, in every CPU's unit. */
	int page = offset_in(dyn, p) / (int)PAGE_SIZE;
	EXPECT_EQ(dyn->nr_populated, 1);
	EXPECT_TRUE(test_bit(page, dyn->populated));
	EXPECT_EQ(pages_populated, 1);
	ASSERT_NO_FATAL_FAILURE(check_hints(dyn));

	/* Freed, the chunk is entirely free; as the only one, the balance work keeps it. */
	free_percpu(p);
	EXPECT_EQ(dyn->free_bytes, pcpu_unit_size);
	pcpu_balance_workfn(nullptr);
	EXPECT_EQ(chunks_destroyed, 0);

	/* A second entirely free chunk: the next balance run destroys one of the two. */
	/* Each of these needs most of a unit: the second one gets a chunk of its own. */
	p = __alloc_percpu(32768, 4096);
	ASSERT_NE(p, nullptr);
	void __percpu *q = __alloc_percpu(32768, 4096);
	ASSERT_NE(q, nullptr);
	EXPECT_EQ(chunks_created, 2);
	free_percpu(p);
	free_percpu(q);
	pcpu_balance_workfn(nullptr);
	EXPECT_EQ(chunks_destroyed, 1);
	EXPECT_EQ(pcpu_nr_populated, 11u + (unsigned long)(pages_populated - pages_depopulated));
	for (auto a : first)
		free_percpu(a);
}

TEST_F(PercpuAlloc, AtomicRequestsOnlyTakePopulatedSpaceAndTheBalanceWorkRefills)
{
	fail_create = false;
	std::vector<void __percpu *> first;
	void __percpu *p;
	/* Exhaust the first chunk. */
	while ((p = __alloc_percpu_gfp(4096, 4096, GFP_KERNEL | __GFP_NOWARN))) {
		if (pcpu_get_page_chunk(pcpu_addr_to_page(cpu_copy(p, 0))))
			break;
		first.push_back(p);
	}
	ASSERT_NE(p, nullptr);
	free_percpu(p); /* one dynamic chunk with one populated, empty page */
	EXPECT_EQ(pcpu_nr_empty_pop_pages, 1);

	/* Two pages do not fit in the one populated page: the atomic request fails. */
	testing::internal::CaptureStderr();
	EXPECT_EQ(__alloc_percpu_gfp(8192, 4096, GFP_ATOMIC), nullptr);
	std::string log = testing::internal::GetCapturedStderr();
	EXPECT_NE(log.find("percpu: allocation failed, size=8192 align=4096 atomic=1, atomic alloc failed, no space left"),
	          std::string::npos)
		<< log;
	EXPECT_TRUE(pcpu_atomic_alloc_failed);

	/* The balance run populates four pages after an atomic failure. */
	int before = pages_populated;
	pcpu_balance_workfn(nullptr);
	EXPECT_FALSE(pcpu_atomic_alloc_failed);
	EXPECT_EQ(pages_populated - before, 4);
	EXPECT_EQ(pcpu_nr_empty_pop_pages, 5);
	p = __alloc_percpu_gfp(8192, 4096, GFP_ATOMIC);
	EXPECT_NE(p, nullptr);
	free_percpu(p);
	for (auto a : first)
		free_percpu(a);
}

TEST_F(PercpuAlloc, FailedPopulationGivesTheAreaBack)
{
	fail_create = false;
	std::vector<void __percpu *> first;
	void __percpu *p;
	while ((p = __alloc_percpu_gfp(4096, 4096, GFP_KERNEL | __GFP_NOWARN))) {
		if (pcpu_get_page_chunk(pcpu_addr_to_page(cpu_copy(p, 0))))
			break;
		first.push_back(p);
	}
	ASSERT_NE(p, nullptr);
	struct pcpu_chunk *dyn = pcpu_get_page_chunk(pcpu_addr_to_page(cpu_copy(p, 0)));
	int free_before = dyn->free_bytes;
	fail_populate = true;
	testing::internal::CaptureStderr();
	EXPECT_EQ(__alloc_percpu(8192, 4096), nullptr);
	std::string log = testing::internal::GetCapturedStderr();
	EXPECT_NE(log.find("failed to populate"), std::string::npos) << log;
	EXPECT_EQ(dyn->free_bytes, free_before);
	ASSERT_NO_FATAL_FAILURE(check_hints(dyn));
	free_percpu(p);
	for (auto a : first)
		free_percpu(a);
}

TEST_F(PercpuAlloc, SparseChunkIsIsolatedAndReturnedByTheNextAllocationInIt)
{
	fail_create = false;
	std::vector<void __percpu *> first, dyn_areas;
	void __percpu *p;
	struct pcpu_chunk *dyn = nullptr;
	while ((p = __alloc_percpu_gfp(4096, 4096, GFP_KERNEL | __GFP_NOWARN))) {
		if ((dyn = pcpu_get_page_chunk(pcpu_addr_to_page(cpu_copy(p, 0))))) {
			dyn_areas.push_back(p);
			break;
		}
		first.push_back(p);
	}
	ASSERT_NE(dyn, nullptr);
	/* Fill the dynamic chunk page by page (every page populated). */
	for (int i = 1; i < dyn->nr_pages; i++) {
		p = __alloc_percpu(4096, 4096);
		ASSERT_EQ(pcpu_get_page_chunk(pcpu_addr_to_page(cpu_copy(p, 0))), dyn);
		dyn_areas.push_back(p);
	}
	/* Free the first chunk's areas: its 7 whole pages become the system's stock. */
	for (auto a : first)
		free_percpu(a);
	ASSERT_EQ(pcpu_nr_empty_pop_pages, 7);
	/* One empty page is not yet sparse; two (a quarter of 11) with 9 > 4 + 2 elsewhere are. */
	free_percpu(dyn_areas[0]);
	EXPECT_FALSE(dyn->isolated);
	free_percpu(dyn_areas[1]);
	EXPECT_TRUE(dyn->isolated);
	EXPECT_EQ(list_first_entry(&pcpu_chunk_lists[pcpu_to_depopulate_slot], struct pcpu_chunk, list), dyn);
	EXPECT_EQ(pcpu_nr_empty_pop_pages, 7) << "an isolated chunk's empty pages leave the stock";

	/* Reclaim gives its two empty pages back and sidelines it. */
	pcpu_balance_workfn(nullptr);
	EXPECT_EQ(pages_depopulated, 2);
	EXPECT_EQ(dyn->nr_populated, dyn->nr_pages - 2);
	EXPECT_FALSE(test_bit(0, dyn->populated));
	EXPECT_TRUE(dyn->isolated);
	EXPECT_EQ(list_first_entry(&pcpu_chunk_lists[pcpu_sidelined_slot], struct pcpu_chunk, list), dyn);
	ASSERT_NO_FATAL_FAILURE(check_hints(dyn));

	/* Allocations fill the first chunk, then land in the sidelined chunk and return it to service. */
	std::vector<void __percpu *> more;
	while ((p = __alloc_percpu(4096, 4096))) {
		more.push_back(p);
		if (pcpu_get_page_chunk(pcpu_addr_to_page(cpu_copy(p, 0))) == dyn)
			break;
		ASSERT_LT(more.size(), 8u);
	}
	EXPECT_EQ(more.size(), 8u);
	EXPECT_FALSE(dyn->isolated);
	EXPECT_EQ(chunks_created, 1);
	EXPECT_EQ(pcpu_nr_empty_pop_pages, 0);
	for (auto a : more)
		free_percpu(a);
	for (size_t i = 2; i < dyn_areas.size(); i++)
		free_percpu(dyn_areas[i]);
}
} // namespace
