// Cutting direct-map requests into 4 KiB / 2 MiB / 1 GiB pieces, and the record of mapped memory.
#include <gtest/gtest.h>
#include <random>
#include <vector>
#include <zorvo/bug.h>
#include <asm/pgtable_types.h>
#include "mm_internal.h"

namespace {

constexpr unsigned long K = 1024, M = K * K, G = K * M;
constexpr unsigned int P4K = 0, P2M = 1 << PG_LEVEL_2M, P1G = 1 << PG_LEVEL_1G, BOTH = P2M | P1G;

struct Piece {
	unsigned long start, end;
	unsigned int mask;
	bool operator==(const Piece &o) const { return start == o.start && end == o.end && mask == o.mask; }
};
std::ostream &operator<<(std::ostream &os, const Piece &p)
{
	return os << std::hex << "[" << p.start << "-" << p.end << " m" << p.mask << "]";
}

std::vector<Piece> cut(unsigned long start, unsigned long end, unsigned int allowed, bool merge = true)
{
	struct map_range mr[NR_RANGE_MR] = {};
	int nr = split_mem_range(mr, start, end, allowed);
	if (merge)
		nr = merge_mem_ranges(mr, nr);
	std::vector<Piece> out;
	for (int i = 0; i < nr; i++)
		out.push_back({ mr[i].start, mr[i].end, mr[i].page_size_mask });
	return out;
}

TEST(SplitMemRange, TableOfRequests)
{
	struct {
		const char *what;
		unsigned long start, end;
		unsigned int allowed;
		std::vector<Piece> expect;
	} cases[] = {
		{ "3 MiB to 5 GiB + 4 KiB, both sizes", 3 * M, 5 * G + 4 * K, BOTH,
		  { { 3 * M, 4 * M, P4K }, { 4 * M, G, P2M }, { G, 5 * G, BOTH }, { 5 * G, 5 * G + 4 * K, P4K } } },
		{ "same without 1 GiB pages: the 2 MiB pieces merge", 3 * M, 5 * G + 4 * K, P2M,
		  { { 3 * M, 4 * M, P4K }, { 4 * M, 5 * G, P2M }, { 5 * G, 5 * G + 4 * K, P4K } } },
		{ "no large pages at all: one 4 KiB piece", 3 * M, 5 * G + 4 * K, P4K,
		  { { 3 * M, 5 * G + 4 * K, P4K } } },
		{ "first MiB", 0, M, BOTH, { { 0, M, P4K } } },
		{ "inside one 2 MiB block", 5 * M + 4 * K, 5 * M + 12 * K, BOTH, { { 5 * M + 4 * K, 5 * M + 12 * K, P4K } } },
		{ "aligned 2 MiB block", 6 * M, 8 * M, BOTH, { { 6 * M, 8 * M, P2M } } },
		{ "aligned GiBs", G, 3 * G, BOTH, { { G, 3 * G, BOTH } } },
		{ "unaligned both ends, all five pieces", G - 2 * M - 4 * K, 3 * G + 2 * M + 4 * K, BOTH,
		  { { G - 2 * M - 4 * K, G - 2 * M, P4K }, { G - 2 * M, G, P2M }, { G, 3 * G, BOTH },
		    { 3 * G, 3 * G + 2 * M, P2M }, { 3 * G + 2 * M, 3 * G + 2 * M + 4 * K, P4K } } },
		{ "RAM below 2 GiB: the 2 MiB pieces on both sides of 1 GiB merge", M, 0x7ffdf000, BOTH,
		  { { M, 2 * M, P4K }, { 2 * M, 0x7fe00000, P2M }, { 0x7fe00000, 0x7ffdf000, P4K } } },
		{ "byte-unaligned end is cut down to the page", 4 * M, 6 * M + 100, BOTH, { { 4 * M, 6 * M, P2M } } },
		{ "empty", 4 * M, 4 * M, BOTH, {} },
	};
	for (auto &c : cases)
		EXPECT_EQ(cut(c.start, c.end, c.allowed), c.expect) << c.what;
}

TEST(SplitMemRange, UnmergedCutOfTheAllFiveCaseKeepsFivePieces)
{
	auto pieces = cut(G - 2 * M - 4 * K, 3 * G + 2 * M + 4 * K, P2M, false);
	ASSERT_EQ(pieces.size(), 5u);
	EXPECT_EQ(pieces[1].mask, P2M);
	EXPECT_EQ(pieces[2].mask, P2M) << "1 GiB middle without 1 GiB pages keeps 2 MiB";
	EXPECT_EQ(cut(G - 2 * M - 4 * K, 3 * G + 2 * M + 4 * K, P2M).size(), 3u);
}

/* Every request: contiguous cover of the page-aligned range, each piece aligned to its leaves. */
TEST(SplitMemRange, RandomRequestsAreCoveredByAlignedPieces)
{
	std::mt19937_64 rng(42);
	const unsigned int masks[] = { P4K, P2M, BOTH };
	for (int n = 0; n < 20000; n++) {
		unsigned long a = rng() % (64 * G), b = rng() % (64 * G);
		if (n % 3 == 0)
			b = a + rng() % (4 * M); /* short ones too */
		if (a > b)
			std::swap(a, b);
		unsigned int allowed = masks[n % 3];
		auto pieces = cut(a, b, allowed);
		/* Frames are what get mapped: from the first byte's page up to the last whole page. */
		unsigned long pos = a & PAGE_MASK, end = b & PAGE_MASK;
		SCOPED_TRACE(testing::Message() << std::hex << a << "-" << b << " allowed " << allowed);
		ASSERT_LE(pieces.size(), (size_t)NR_RANGE_MR);
		for (auto &p : pieces) {
			ASSERT_EQ(p.start, pos);
			ASSERT_LT(p.start, p.end);
			ASSERT_EQ(p.mask & ~allowed, 0u);
			unsigned long align = (p.mask & P1G) ? G : (p.mask & P2M) ? 2 * M : 4 * K;
			ASSERT_EQ(p.start % align, 0u) << p;
			ASSERT_EQ(p.end % align, 0u) << p;
			pos = p.end;
		}
		ASSERT_EQ(pos, pieces.empty() ? pos : end);
	}
}

class MappedRecord : public testing::Test {
protected:
	void SetUp() override
	{
		direct_map_range_count = 0;
		direct_map_top_pfn = direct_map_low_top_pfn = 0;
	}
	std::vector<std::pair<unsigned long, unsigned long>> ranges()
	{
		std::vector<std::pair<unsigned long, unsigned long>> v;
		for (int i = 0; i < direct_map_range_count; i++)
			v.emplace_back(direct_map_ranges[i].start, direct_map_ranges[i].end);
		return v;
	}
};

TEST_F(MappedRecord, RangesStaySortedAndMerged)
{
	add_pfn_range_mapped(0x100, 0x200);
	add_pfn_range_mapped(0x10, 0x20);
	add_pfn_range_mapped(0x300, 0x400);
	using V = std::vector<std::pair<unsigned long, unsigned long>>;
	EXPECT_EQ(ranges(), (V{ { 0x10, 0x20 }, { 0x100, 0x200 }, { 0x300, 0x400 } }));
	add_pfn_range_mapped(0x200, 0x300); /* touches both neighbours */
	EXPECT_EQ(ranges(), (V{ { 0x10, 0x20 }, { 0x100, 0x400 } }));
	add_pfn_range_mapped(0x0, 0x500); /* swallows everything */
	EXPECT_EQ(ranges(), (V{ { 0x0, 0x500 } }));
}

TEST_F(MappedRecord, IsMappedOnlyInsideOneRange)
{
	add_pfn_range_mapped(0x0, 0x9f);
	add_pfn_range_mapped(0x100, 0x7ffdf);
	EXPECT_TRUE(pfn_range_is_mapped(0x100, 0x7ffdf));
	EXPECT_TRUE(pfn_range_is_mapped(0x0, 0x1));
	EXPECT_FALSE(pfn_range_is_mapped(0x90, 0x110)) << "spans the hole";
	EXPECT_FALSE(pfn_range_is_mapped(0x7ffde, 0x7ffe0));
}

TEST_F(MappedRecord, TopFramesFollowTheHighestMappedRange)
{
	const unsigned long pfn_4g = 0x100000;
	add_pfn_range_mapped(0x100, 0x7ffdf);
	EXPECT_EQ(direct_map_top_pfn, 0x7ffdfUL);
	EXPECT_EQ(direct_map_low_top_pfn, 0x7ffdfUL);
	add_pfn_range_mapped(pfn_4g, 0x180000);
	EXPECT_EQ(direct_map_top_pfn, 0x180000UL);
	EXPECT_EQ(direct_map_low_top_pfn, 0x7ffdfUL) << "memory above 4 GiB is not low";
	add_pfn_range_mapped(0xff000, 0x101000);
	EXPECT_EQ(direct_map_low_top_pfn, pfn_4g) << "a range crossing 4 GiB counts up to 4 GiB";
}

TEST_F(MappedRecord, AFullRecordWarnsInsteadOfDroppingSilently)
{
	for (unsigned long i = 0; i < NR_DIRECT_MAP_RANGES; i++)
		add_pfn_range_mapped(i * 4, i * 4 + 1);
	ASSERT_EQ(direct_map_range_count, NR_DIRECT_MAP_RANGES);
	unsigned int warns = zorvo_host_warn_count;
	add_pfn_range_mapped(0x10000, 0x10001);
	EXPECT_EQ(zorvo_host_warn_count, warns + 1);
	/* A range that merges with a recorded one still fits. */
	add_pfn_range_mapped(1, 2);
	EXPECT_EQ(direct_map_range_count, NR_DIRECT_MAP_RANGES);
	EXPECT_TRUE(pfn_range_is_mapped(0, 2));
}

} // namespace
