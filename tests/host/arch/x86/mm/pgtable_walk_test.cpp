// The page-table walker over a simulated pool of table pages: mapping and unmapping ranges across
// table boundaries, large leaves where they fit, refusals, errors and the freeing of tables.
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>
#include <zorvo/errno.h>
#include <asm/pgtable_walk.h>
#include "page_pool.h"

namespace {

constexpr unsigned long K = 1UL << 10, M = 1UL << 20, G = 1UL << 30, T = 1UL << 39; /* T: one top-level slot */
constexpr pt_level PTE = pt_level::pte, PMD = pt_level::pmd, PUD = pt_level::pud, PGD = pt_level::pgd;
constexpr u64 LEAF = _PAGE_PRESENT | _PAGE_RW;

/*
 * Maps [start, end) to phys + (addr - start) the way a kernel mapper uses the walker: tables from
 * the pool, a large leaf wherever one fits at an allowed level, 4 KiB leaves elsewhere; an occupied
 * 4 KiB entry stops the walk with -EEXIST.
 */
struct MapWalk : pt_walk_ops {
	PagePool *pool;
	unsigned long start;
	u64 phys;
	unsigned int large_levels; /* bit L: leaves allowed at level L */
	unsigned long tables_made = 0;

	template <pt_level L> int visit(u64 *slot, unsigned long addr, unsigned long next, u64 **child)
	{
		u64 pa = phys + (addr - start);
		if constexpr (L == PTE) {
			if (!pt_none(L, *slot))
				return -EEXIST;
			pt_set(L, slot, pa | LEAF);
			return PT_NEXT;
		} else {
			if ((large_levels & (1u << int(L))) && pt_leaf_fits(L, addr, next, pa) && !pt_table_entry(L, *slot)) {
				pt_set(L, slot, pa | LEAF | _PAGE_PSE);
				return PT_NEXT;
			}
			bool made;
			int r = pt_descend_or_make(L, slot, _KERNPG_TABLE, [this] { return pool->alloc(); }, child, &made);
			tables_made += made;
			return r;
		}
	}
};

/* Clears the leaves in a range, counting them per level; tables stay. */
struct UnmapWalk : pt_walk_ops {
	unsigned long cleared[5] = {};

	template <pt_level L> int visit(u64 *slot, unsigned long, unsigned long, u64 **child)
	{
		if (pt_none(L, *slot))
			return PT_NEXT;
		if (pt_table_entry(L, *slot)) {
			*child = pt_table(*slot);
			return PT_DESCEND;
		}
		pt_set(L, slot, 0);
		cleared[int(L)]++;
		return PT_NEXT;
	}
};

/* What the processor would find for va: the physical address and the leaf's level. */
struct Found {
	bool mapped;
	u64 phys;
	pt_level level;
};

class PgtableWalk : public testing::Test {
protected:
	PagePool pool{ 64 };
	u64 *top = nullptr;

	void SetUp() override
	{
		ASSERT_TRUE(pool.ok());
		top = (u64 *)pool.alloc();
	}
	int map(unsigned long start, unsigned long end, u64 phys, unsigned int large_levels = 0,
	        unsigned long *tables_made = nullptr)
	{
		MapWalk w;
		w.pool = &pool;
		w.start = start;
		w.phys = phys;
		w.large_levels = large_levels;
		int r = pt_walk<PGD>(w, top, start, end);
		if (tables_made)
			*tables_made = w.tables_made;
		return r;
	}
	Found translate(unsigned long va)
	{
		pt_slot s = pt_lookup<PGD>(top, va);
		u64 e = *s.slot;
		if (!pt_present(e) || (s.level != PTE && !pt_large(s.level, e)))
			return { false, 0, s.level };
		return { true, (e & pt_info(s.level).leaf_frame) + (va & ~pt_mask(s.level)), s.level };
	}
};

constexpr unsigned int LARGE = (1u << int(PMD)) | (1u << int(PUD));

TEST_F(PgtableWalk, MapAndUnmapAcrossTableBoundaries)
{
	struct Case {
		const char *name;
		unsigned long start, end;
		u64 phys;
		unsigned int large;
		unsigned long tables;       /* made by the mapping */
		unsigned long leaves[4];    /* per level 1..3, index 0 unused */
	};
	const Case cases[] = {
		{ "inside one 4 KiB table", 4 * M + 8 * K, 4 * M + 40 * K, 0x100000, 0, 3, { 0, 8, 0, 0 } },
		{ "across a 2 MiB boundary", 2 * M - 8 * K, 2 * M + 8 * K, 0x100000, 0, 4, { 0, 4, 0, 0 } },
		{ "across a 1 GiB boundary", G - 4 * K, G + 4 * K, 0x100000, 0, 5, { 0, 2, 0, 0 } },
		{ "across a top-level boundary", T - 4 * K, T + 4 * K, 0x100000, 0, 6, { 0, 2, 0, 0 } },
		{ "large leaves where they fit", G - 4 * M - 4 * K, 2 * G + 2 * M + 4 * K, G - 4 * M - 4 * K, LARGE, 5,
		  { 0, 2, 3, 1 } },
		{ "a misaligned frame keeps 4 KiB leaves", 2 * M, 4 * M, 2 * M + 4 * K, LARGE, 3, { 0, 512, 0, 0 } },
		{ "up to the top of the address space", -4 * M, 0, 0x40000000, 0, 4, { 0, 1024, 0, 0 } },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		unsigned long made = 0;
		ASSERT_EQ(map(c.start, c.end, c.phys, c.large, &made), 0);
		EXPECT_EQ(made, c.tables);
		EXPECT_EQ(pool.in_use(), 1 + c.tables);

		unsigned long size = c.end - c.start;
		unsigned long step = size > 64 * M ? 2 * M : 4 * K;
		for (unsigned long off = 0; off < size; off += step) {
			Found f = translate(c.start + off);
			ASSERT_TRUE(f.mapped) << std::hex << c.start + off;
			EXPECT_EQ(f.phys, c.phys + off) << std::hex << c.start + off;
		}
		EXPECT_FALSE(translate(c.start - 4 * K).mapped);
		if (c.end) {
			EXPECT_FALSE(translate(c.end).mapped);
		}

		UnmapWalk u;
		ASSERT_EQ(pt_walk<PGD>(u, top, c.start, c.end), 0);
		for (int l = 1; l <= 3; l++)
			EXPECT_EQ(u.cleared[l], c.leaves[l]) << "level " << l;
		EXPECT_FALSE(translate(c.start).mapped);
		EXPECT_FALSE(translate(c.end - 4 * K).mapped);

		/* Unmapping leaves the tables; releasing everything below the top gives them all back. */
		EXPECT_EQ(pool.in_use(), 1 + c.tables);
		pt_for_each_table_below<PGD, PTE>(top, [this](u64 *t) { pool.free(t); });
		memset(top, 0, PAGE_SIZE);
		EXPECT_EQ(pool.in_use(), 1u);
	}
}

/* Records each visit of a level and descends into existing tables only. */
struct RecordWalk : pt_walk_ops {
	pt_level record;
	std::vector<std::pair<unsigned long, unsigned long>> spans;
	std::vector<u64 *> slots;
	int ascents = 0;

	template <pt_level L> int visit(u64 *slot, unsigned long addr, unsigned long next, u64 **child)
	{
		if (L == record) {
			spans.push_back({ addr, next });
			slots.push_back(slot);
		}
		if (!pt_table_entry(L, *slot))
			return PT_NEXT;
		*child = pt_table(*slot);
		return PT_DESCEND;
	}
	template <pt_level L> int ascend(u64 *, unsigned long, unsigned long, u64 *, int r)
	{
		ascents++;
		return r;
	}
};

struct WholeRecordWalk : RecordWalk {
	static constexpr bool whole_entries = true;
};

TEST_F(PgtableWalk, SpansAreTheRangeCutAtEntryBoundaries)
{
	ASSERT_EQ(map(0, 8 * M, 0x100000), 0);
	RecordWalk w;
	w.record = PMD;
	ASSERT_EQ(pt_walk<PGD>(w, top, 2 * M - 4 * K, 6 * M + 4 * K), 0);
	std::vector<std::pair<unsigned long, unsigned long>> want = {
		{ 2 * M - 4 * K, 2 * M }, { 2 * M, 4 * M }, { 4 * M, 6 * M }, { 6 * M, 6 * M + 4 * K }
	};
	EXPECT_EQ(w.spans, want);
	/* Each visit is handed the entry its span starts in. */
	u64 *pmd_table = pt_table(pt_table(top[0])[0]);
	for (size_t i = 0; i < w.slots.size(); i++)
		EXPECT_EQ(w.slots[i], pmd_table + pt_index(PMD, w.spans[i].first));
	EXPECT_EQ(w.ascents, 2 + 4) << "one ascent per descent: top and 1 GiB entry, four 2 MiB entries";

	/* Whole entries: the lower tables are walked to their end, past the range. */
	WholeRecordWalk whole;
	whole.record = PTE;
	ASSERT_EQ(pt_walk<PGD>(whole, top, 2 * M + 8 * K, 2 * M + 16 * K), 0);
	ASSERT_EQ(whole.spans.size(), 510u * 1 + 512u * 2) << "the rest of the first table, then two more";
	EXPECT_EQ(whole.spans.front().first, 2 * M + 8 * K);
	EXPECT_EQ(whole.spans.back().second, 8 * M);
	for (size_t i = 1; i < whole.spans.size(); i++)
		ASSERT_EQ(whole.spans[i].first, whole.spans[i - 1].second) << i;
}

TEST_F(PgtableWalk, LargeLeavesAreNeverSplit)
{
	for (pt_level l : { PMD, PUD }) {
		SCOPED_TRACE(int(l));
		unsigned long base = l == PMD ? 4 * M : 4 * G;
		ASSERT_EQ(map(base, base + pt_size(l), 0x80000000, 1u << int(l)), 0);
		ASSERT_EQ(translate(base).level, l);
		size_t tables = pool.in_use();

		EXPECT_EQ(map(base + 8 * K, base + 12 * K, 0x100000), -EBUSY);
		Found f = translate(base + 8 * K);
		EXPECT_TRUE(f.mapped);
		EXPECT_EQ(f.level, l);
		EXPECT_EQ(f.phys, 0x80000000 + 8 * K) << "the leaf is untouched";
		EXPECT_EQ(pool.in_use(), tables) << "no table made for the refused part";
	}
}

TEST_F(PgtableWalk, ErrorsStopTheWalkAndComeBack)
{
	/* A visit's error: the entries before it are done, the ones after it are not visited. */
	ASSERT_EQ(map(8 * K, 12 * K, 0x200000), 0);
	EXPECT_EQ(map(0, 16 * K, 0x100000), -EEXIST);
	EXPECT_EQ(translate(4 * K).phys, 0x100000 + 4 * K);
	EXPECT_EQ(translate(8 * K).phys, 0x200000u) << "the occupied entry keeps its frame";
	EXPECT_FALSE(translate(12 * K).mapped);

	/* A table that cannot be had: -ENOMEM, and what was built is linked and can be released. */
	pool.limit(pool.in_use() + 2);
	EXPECT_EQ(map(G, 3 * G, 0x100000), -ENOMEM);
	EXPECT_TRUE(translate(G).mapped);
	pt_for_each_table_below<PGD, PTE>(top, [this](u64 *t) { pool.free(t); });
	EXPECT_EQ(pool.in_use(), 1u) << "only the top-level table is left";
}

TEST_F(PgtableWalk, ReleasingTablesGoesBottomUpAndStopsAtTheLevelAsked)
{
	ASSERT_EQ(map(2 * M - 4 * K, 2 * M + 4 * K, 0x100000), 0); /* two 4 KiB tables under one 2 MiB table */
	ASSERT_EQ(map(G, 2 * G, 0x40000000, LARGE), 0);            /* a 1 GiB leaf beside them */
	ASSERT_EQ(pool.in_use(), 5u);
	u64 *pud = pt_table(top[0]), *pmd = pt_table(pud[0]);

	std::vector<u64 *> order;
	pt_for_each_table_below<PGD, PMD>(top, [&](u64 *t) { order.push_back(t); });
	std::vector<u64 *> want = { pmd, pud };
	EXPECT_EQ(order, want) << "4 KiB tables are below the level asked; the leaf is no table";

	order.clear();
	pt_for_each_table_below<PGD, PTE>(top, [&](u64 *t) { order.push_back(t); });
	ASSERT_EQ(order.size(), 4u);
	EXPECT_EQ(order[2], pmd);
	EXPECT_EQ(order[3], pud);
	EXPECT_TRUE(std::find(order.begin(), order.end(), pt_table(pmd[0])) < order.begin() + 2);
	EXPECT_TRUE(std::find(order.begin(), order.end(), pt_table(pmd[1])) < order.begin() + 2);
}

TEST(PgtableLevels, EntryKindsAndSpans)
{
	const u64 AD = _PAGE_ACCESSED | _PAGE_DIRTY, P = _PAGE_PRESENT, PSE = _PAGE_PSE;
	struct Case {
		pt_level l;
		u64 e;
		bool none, large, table;
	} cases[] = {
		{ PTE, 0, true, false, false },      { PTE, AD, false, false, false }, /* a 4 KiB entry is empty only at 0 */
		{ PTE, P | PSE, false, false, false }, /* bit 7 is the PAT bit there, never a table */
		{ PMD, AD, true, false, false },     { PMD, P, false, false, true },
		{ PMD, P | PSE, false, true, false }, { PUD, PSE, false, true, false }, /* a non-present leaf */
		{ PUD, 0x1000 | P, false, false, true },
		{ PGD, AD, true, false, false },     { PGD, P | PSE, false, false, false }, /* reserved at the top */
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "level " << int(c.l) << " entry " << std::hex << c.e);
		EXPECT_EQ(pt_none(c.l, c.e), c.none);
		EXPECT_EQ(pt_large(c.l, c.e), c.large);
		EXPECT_EQ(pt_table_entry(c.l, c.e), c.table);
	}

	EXPECT_EQ(pt_span_end(PMD, 2 * M - 4 * K, 8 * M), 2 * M);
	EXPECT_EQ(pt_span_end(PMD, 2 * M, 3 * M), 3 * M);
	EXPECT_EQ(pt_span_end(PGD, -T, 0), 0UL) << "the last top-level entry ends at the top of memory";
	EXPECT_EQ(pt_span_end(PUD, -2 * G, 0), -G);
	EXPECT_EQ(pt_index(PGD, -1UL), 511u);
	EXPECT_EQ(pt_index(PUD, 5 * G + 7), 5u);

	EXPECT_TRUE(pt_leaf_fits(PUD, G, 2 * G, 3 * G));
	EXPECT_FALSE(pt_leaf_fits(PUD, G, 2 * G, 3 * G + 2 * M)) << "frame not aligned";
	EXPECT_FALSE(pt_leaf_fits(PMD, 2 * M + 4 * K, 4 * M, 0)) << "part of an entry";
	EXPECT_TRUE(pt_leaf_fits(PMD, -2 * M, 0, 0)) << "the last entry of the address space";
}

} // namespace
