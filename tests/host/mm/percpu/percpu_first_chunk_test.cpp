// Laying out the first per-CPU chunk: unit sizing and CPU grouping, the embedding in boot memory,
// and the checks that stop the system on an inconsistent layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <zorvo/err.h>
#include "percpu_fixture.h"

using namespace pcpu_test;

namespace {
constexpr unsigned int NONE = NR_CPUS;

int node_of_cpu[NR_CPUS];
int two_node_distance(unsigned int from, unsigned int to)
{
	return node_of_cpu[from] == node_of_cpu[to] ? LOCAL_DISTANCE : 20;
}
int all_local(unsigned int, unsigned int) { return LOCAL_DISTANCE; }
int node0(int) { return 0; }

struct layout_case {
	const char *name;
	std::vector<unsigned int> cpus;
	std::vector<int> nodes; /* per CPU in cpus; empty = no distance function */
	size_t static_size, reserved, dyn, atom;
	/* Expected. */
	size_t dyn_size, unit_size;
	std::vector<std::vector<unsigned int>> groups; /* cpu_map of each group, NONE for empty units */
	std::vector<unsigned long> base_offsets;
};

class BuildAllocInfo : public testing::TestWithParam<layout_case> {};

TEST_P(BuildAllocInfo, SizesUnitsAndGroupsCpus)
{
	const layout_case &c = GetParam();
	reset_allocator();
	set_possible_cpus(c.cpus);
	pcpu_host_static_size = c.static_size;
	for (size_t i = 0; i < c.nodes.size(); i++)
		node_of_cpu[c.cpus[i]] = c.nodes[i];

	struct pcpu_alloc_info *ai =
		pcpu_build_alloc_info(c.reserved, c.dyn, c.atom, c.nodes.empty() ? nullptr : two_node_distance);
	ASSERT_FALSE(IS_ERR_OR_NULL(ai));
	EXPECT_EQ(ai->static_size, c.static_size);
	EXPECT_EQ(ai->reserved_size, c.reserved);
	EXPECT_EQ(ai->dyn_size, c.dyn_size);
	EXPECT_EQ(ai->unit_size, c.unit_size);
	EXPECT_EQ(ai->atom_size, c.atom);
	EXPECT_EQ(ai->alloc_size % c.atom, 0u);
	EXPECT_EQ(ai->__ai_size % PAGE_SIZE, 0u);
	ASSERT_EQ(ai->nr_groups, (int)c.groups.size());
	for (int g = 0; g < ai->nr_groups; g++) {
		std::vector<unsigned int> map(ai->groups[g].cpu_map, ai->groups[g].cpu_map + ai->groups[g].nr_units);
		EXPECT_EQ(map, c.groups[g]) << "group " << g;
		EXPECT_EQ(ai->groups[g].base_offset, c.base_offsets[g]) << "group " << g;
	}
	pcpu_free_alloc_info(ai);
}

INSTANTIATE_TEST_SUITE_P(
	Layouts, BuildAllocInfo,
	testing::Values(
		/* The platform's sizes: 57 pages per CPU, up to 8 units in a 2 MiB atom. */
		layout_case{ "four_cpus", { 0, 1, 2, 3 }, {}, 195096, 8192, 28672, 2UL << 20,
		             233472 - 195096 - 8192, 524288, { { 0, 1, 2, 3 } }, { 0 } },
		layout_case{ "eight_cpus", { 0, 1, 2, 3, 4, 5, 6, 7 }, {}, 195096, 8192, 28672, 2UL << 20,
		             233472 - 195096 - 8192, 262144, { { 0, 1, 2, 3, 4, 5, 6, 7 } }, { 0 } },
		/* Three CPUs: one unit of four stays without a CPU rather than using two allocations. */
		layout_case{ "three_cpus_one_empty_unit", { 0, 1, 2 }, {}, 195096, 8192, 28672, 2UL << 20,
		             233472 - 195096 - 8192, 524288, { { 0, 1, 2, NONE } }, { 0 } },
		/* Holes in the possible set: units follow CPU numbers in order. */
		layout_case{ "sparse_cpu_numbers", { 0, 2, 5 }, {}, 195096, 8192, 28672, 2UL << 20,
		             233472 - 195096 - 8192, 524288, { { 0, 2, 5, NONE } }, { 0 } },
		/* A dynamic size below the minimum is raised before the unit is sized. */
		layout_case{ "dynamic_raised_to_minimum", { 0 }, {}, 4096, 0, 0, PAGE_SIZE, 20480, 32768, { { 0 } },
		             { 0 } },
		layout_case{ "dynamic_rounds_to_pages", { 0 }, {}, 5000, 8192, 28672, PAGE_SIZE,
		             45056 - 5000 - 8192, 45056, { { 0 } }, { 0 } },
		/* CPUs that are not local to each other go to separate groups, laid back to back. */
		layout_case{ "two_nodes", { 0, 1, 2, 3 }, { 0, 1, 0, 1 }, 195096, 8192, 28672, 2UL << 20,
		             233472 - 195096 - 8192, 1UL << 20, { { 0, 2 }, { 1, 3 } }, { 0, 2UL << 20 } }),
	[](const testing::TestParamInfo<layout_case> &info) { return std::string(info.param.name); });

TEST(EmbedFirstChunk, CopiesTheStaticImageAndGivesBackWhatUnitsDoNotUse)
{
	reset_allocator();
	set_possible_cpus({ 0, 1, 2 });
	std::vector<unsigned char> image(12000);
	for (size_t i = 0; i < image.size(); i++)
		image[i] = (unsigned char)(i * 13 + 5);
	pcpu_host_static_size = image.size();
	pcpu_host_static_image = image.data();

	testing::internal::CaptureStderr();
	ASSERT_EQ(pcpu_embed_first_chunk(8192, 28672, 2UL << 20, all_local, node0), 0);
	std::string log = testing::internal::GetCapturedStderr();

	/* size_sum = 12000 + 8192 + 28672 -> 49152 (12 pages); dynamic = the rest. */
	const size_t size_sum = 49152, unit = 524288;
	EXPECT_NE(log.find("percpu: Embedded 12 pages/cpu s12000 r8192 d28960 u524288\n"), std::string::npos) << log;
	ASSERT_NE(pcpu_base_addr, nullptr);
	EXPECT_EQ((unsigned long)pcpu_base_addr % (2UL << 20), 0u);

	unsigned long base = (unsigned long)pcpu_base_addr;
	for (unsigned int cpu = 0; cpu < 3; cpu++) {
		EXPECT_EQ(pcpu_unit_offsets[cpu], cpu * unit);
		EXPECT_EQ(memcmp((void *)(base + pcpu_unit_offsets[cpu]), image.data(), image.size()), 0) << cpu;
	}
	/* Each CPU's unit keeps size_sum; its tail goes back. The unit without a CPU goes back whole. */
	auto given_back = [](unsigned long addr, size_t size) {
		for (auto &f : boot_frees)
			if (f.first == addr && f.second == size)
				return true;
		return false;
	};
	for (unsigned int u = 0; u < 3; u++)
		EXPECT_TRUE(given_back(base + u * unit + size_sum, unit - size_sum)) << "unit " << u;
	EXPECT_TRUE(given_back(base + 3 * unit, unit));
	for (auto &f : boot_frees)
		EXPECT_FALSE(f.first < base + 3 * unit && f.first + f.second > base && (f.first - base) % unit < size_sum)
			<< "a used part of a unit was given back";
}

/* The layout dump, as printed on a failed set-up: level markers removed. */
std::string dump_text(const struct pcpu_alloc_info *ai)
{
	testing::internal::CaptureStderr();
	pcpu_dump_alloc_info("", ai);
	std::string raw = testing::internal::GetCapturedStderr(), text;
	for (size_t i = 0; i < raw.size(); i++) {
		if (raw[i] == '\001')
			i++;
		else
			text += raw[i];
	}
	return text;
}

TEST(DumpAllocInfo, MarksEmptyUnitsAndWrapsLinesByWidth)
{
	reset_allocator();
	pcpu_host_static_size = 195096;

	/* One group of four units, the last without a CPU: one hyphen per CPU digit. */
	set_possible_cpus({ 0, 1, 2 });
	struct pcpu_alloc_info *ai = pcpu_build_alloc_info(8192, 28672, 2UL << 20, nullptr);
	ASSERT_FALSE(IS_ERR_OR_NULL(ai));
	EXPECT_EQ(dump_text(ai), "pcpu-alloc: s195096 r8192 d30184 u524288 alloc=1*2097152\n"
	                         "pcpu-alloc: [0] 0 1 2 - \n");
	pcpu_free_alloc_info(ai);

	/* Sixteen CPUs on sixteen nodes: one unit per allocation, two digits, four allocations a line. */
	std::vector<unsigned int> cpus;
	for (unsigned int c = 0; c < 16; c++) {
		cpus.push_back(c);
		node_of_cpu[c] = (int)c;
	}
	set_possible_cpus(cpus);
	ai = pcpu_build_alloc_info(8192, 28672, 2UL << 20, two_node_distance);
	ASSERT_FALSE(IS_ERR_OR_NULL(ai));
	EXPECT_EQ(dump_text(ai), "pcpu-alloc: s195096 r8192 d30184 u2097152 alloc=1*2097152\n"
	                         "pcpu-alloc: [00] 00 [01] 01 [02] 02 [03] 03 \n"
	                         "pcpu-alloc: [04] 04 [05] 05 [06] 06 [07] 07 \n"
	                         "pcpu-alloc: [08] 08 [09] 09 [10] 10 [11] 11 \n"
	                         "pcpu-alloc: [12] 12 [13] 13 [14] 14 [15] 15 \n");
	pcpu_free_alloc_info(ai);
}

/* A layout handed to pcpu_setup_first_chunk with one group of two units. */
struct bad_map_case {
	const char *name;
	std::vector<unsigned int> possible;
	unsigned int map[2];
	const char *condition;
};

class SetupFirstChunkRefuses : public testing::TestWithParam<bad_map_case> {};

TEST_P(SetupFirstChunkRefuses, InconsistentUnitMaps)
{
	const bad_map_case &c = GetParam();
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_DEATH(
		{
			reset_allocator();
			set_possible_cpus(c.possible);
			pcpu_host_static_size = 4096;
			struct pcpu_alloc_info *ai = pcpu_alloc_alloc_info(1, 2);
			ai->static_size = 4096;
			ai->reserved_size = 0;
			ai->dyn_size = 28672;
			ai->unit_size = 32768;
			ai->atom_size = PAGE_SIZE;
			ai->alloc_size = 2 * 32768;
			ai->groups[0].nr_units = 2;
			ai->groups[0].cpu_map[0] = c.map[0];
			ai->groups[0].cpu_map[1] = c.map[1];
			static char area[2 * 32768] __attribute__((aligned(4096)));
			pcpu_setup_first_chunk(ai, area);
		},
		c.condition);
}

INSTANTIATE_TEST_SUITE_P(
	Maps, SetupFirstChunkRefuses,
	testing::Values(bad_map_case{ "beyond_cpu_ids", { 0, 1, 2, 3 }, { 0, 7 }, "failed to initialize, cpu >= nr_cpu_ids" },
	                bad_map_case{ "not_possible", { 0, 1, 3 }, { 0, 2 }, "failed to initialize, !cpu_possible\\(cpu\\)" },
	                bad_map_case{ "two_units_one_cpu", { 0, 1 }, { 1, 1 },
	                              "failed to initialize, unit_map\\[cpu\\] != UINT_MAX" },
	                bad_map_case{ "possible_cpu_without_unit", { 0, 1, 2 }, { 0, 1 },
	                              "failed to initialize, unit_map\\[cpu\\] == UINT_MAX" }),
	[](const testing::TestParamInfo<bad_map_case> &info) { return std::string(info.param.name); });

TEST(SetupFirstChunk, ReservedAndDynamicRegionsFollowTheStaticOne)
{
	reset_allocator();
	set_possible_cpus({ 0, 1 });
	/* A static size off the allocation granularity: the dynamic region gives up the rounding. */
	setup_first_chunk(5002, 8192, 28672, PAGE_SIZE);

	unsigned long base = (unsigned long)pcpu_base_addr;
	ASSERT_NE(pcpu_reserved_chunk, nullptr);
	/* Reserved region [base + 5004, + 8192): page 1 of the area, 908 bytes in. */
	EXPECT_EQ((unsigned long)pcpu_reserved_chunk->base_addr + pcpu_reserved_chunk->start_offset, base + 5004);
	EXPECT_EQ(pcpu_reserved_chunk->free_bytes, 8192);
	/* Dynamic region [base + 13196, + 45056 - 13196). */
	EXPECT_EQ((unsigned long)pcpu_first_chunk->base_addr + pcpu_first_chunk->start_offset, base + 13196);
	EXPECT_EQ(pcpu_first_chunk->free_bytes, 45056 - 13196);
	EXPECT_EQ(pcpu_first_chunk->start_offset, 13196 - 12288);
	EXPECT_EQ(pcpu_first_chunk->end_offset, 0);
	/* The whole first chunk counts as populated, its regions as never changing. */
	EXPECT_EQ(pcpu_nr_populated, 11u);
	EXPECT_TRUE(pcpu_first_chunk->immutable);
	EXPECT_TRUE(pcpu_reserved_chunk->immutable);
	/* Only the pages of the dynamic region that nothing else touches are empty. */
	EXPECT_EQ(pcpu_nr_empty_pop_pages, pcpu_first_chunk->nr_pages - 1);
}
} // namespace
