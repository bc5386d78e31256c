// The boot-time allocator with mirrored (reliable) memory: marking, preference and fallback. A
// program of its own, since the allocator remembers for good that the system has mirrored memory.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include <zorvo/memblock.h>
#include <asm/setup.h>

extern "C" {
unsigned long max_pfn, possible_pfn_limit, low_pfn_limit;
/* The zone set-up was asked to keep kernel memory in mirrored ranges. */
bool mirrored_kernelcore = true;
}

namespace {

using Region = std::tuple<u64, u64, int>;
constexpr u64 M = 1 << 20;
const struct memblock pristine = memblock;

std::vector<Region> regions_of(const struct memblock_type &t)
{
	std::vector<Region> v;
	for (unsigned long i = 0; i < t.cnt; i++)
		v.emplace_back(t.regions[i].base, t.regions[i].size, (int)t.regions[i].flags);
	return v;
}

class MemblockMirror : public ::testing::Test {
protected:
	void SetUp() override
	{
		memblock = pristine;
		memset(pristine.memory.regions, 0, pristine.memory.max * sizeof(memblock_region));
		memset(pristine.reserved.regions, 0, pristine.reserved.max * sizeof(memblock_region));
	}
};

TEST_F(MemblockMirror, MarkingSplitsAndMerges)
{
	ASSERT_EQ(memblock_add(0x1000, 0x8000), 0);
	ASSERT_EQ(memblock_mark_mirror(0x3000, 0x2000), 0);
	EXPECT_TRUE(memblock_has_mirror());
	EXPECT_EQ(regions_of(memblock.memory), (std::vector<Region>{ { 0x1000, 0x2000, 0 },
	                                                            { 0x3000, 0x2000, MEMBLOCK_MIRROR },
	                                                            { 0x5000, 0x4000, 0 } }));
	/* A neighbouring mark joins the mirrored region; totals stay exact through the splits. */
	ASSERT_EQ(memblock_mark_mirror(0x5000, 0x1000), 0);
	EXPECT_EQ(regions_of(memblock.memory), (std::vector<Region>{ { 0x1000, 0x2000, 0 },
	                                                            { 0x3000, 0x3000, MEMBLOCK_MIRROR },
	                                                            { 0x6000, 0x3000, 0 } }));
	EXPECT_EQ(memblock.memory.total_size, 0x8000u);
	/* Marking everything leaves one region. */
	ASSERT_EQ(memblock_mark_mirror(0, 0x10000), 0);
	EXPECT_EQ(regions_of(memblock.memory), (std::vector<Region>{ { 0x1000, 0x8000, MEMBLOCK_MIRROR } }));
}

TEST_F(MemblockMirror, FreeRangesCanBeLimitedToMirroredMemory)
{
	ASSERT_EQ(memblock_add(M, 3 * M), 0);
	ASSERT_EQ(memblock_mark_mirror(2 * M, M), 0);
	std::vector<std::pair<u64, u64>> got;
	phys_addr_t s, e;
	u64 i;
	for_each_free_mem_range(i, NUMA_NO_NODE, MEMBLOCK_MIRROR, &s, &e, NULL)
		got.push_back({ s, e });
	EXPECT_EQ(got, (std::vector<std::pair<u64, u64>>{ { 2 * M, 3 * M } }));
}

TEST_F(MemblockMirror, AllocationPrefersMirroredMemoryThenFallsBack)
{
	ASSERT_EQ(memblock_add(M, 3 * M), 0);
	ASSERT_EQ(memblock_mark_mirror(M, M), 0);
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 2 * M - 0x1000);

	/* Mirrored memory used up: ordinary memory serves, with a warning. */
	ASSERT_EQ(memblock_reserve(M, M), 0);
	testing::internal::CaptureStderr();
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 4 * M - 0x1000);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("Could not allocate"), std::string::npos) << err;
}

} // namespace
