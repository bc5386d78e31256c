// Identity maps built over a simulated pool of page-table pages, checked by walking them back.
#include <gtest/gtest.h>
#include <map>
#include <zorvo/errno.h>
#include <asm/pgtable.h>
#include <asm/pgtable_ident.h>
#include "page_pool.h"

namespace {

constexpr unsigned long M = 1UL << 20, G = 1UL << 30;
constexpr unsigned long LEAF = __PAGE_KERNEL_LARGE_EXEC; /* present, rw, accessed, dirty, large */

/* Walks a table like the processor: the physical address a virtual one maps to and the leaf size. */
struct Translation {
	bool mapped;
	unsigned long phys;
	unsigned long size;
};
Translation walk(pgd_t *pgd_page, unsigned long va)
{
	pgd_t pgd = pgd_page[pgd_index(va)];
	if (!pgd_present(pgd))
		return { false, 0, 0 };
	pud_t pud = p4d_pgtable(__p4d(pgd_val(pgd)))[pud_index(va)];
	if (!pud_present(pud))
		return { false, 0, 0 };
	if (pud_leaf(pud))
		return { true, (pud_pfn(pud) << PAGE_SHIFT) + (va & ~PUD_MASK), PUD_SIZE };
	pmd_t pmd = pud_pgtable(pud)[pmd_index(va)];
	if (!pmd_present(pmd))
		return { false, 0, 0 };
	EXPECT_TRUE(pmd_leaf(pmd)) << "identity maps use no 4 KiB pages";
	return { true, (pmd_pfn(pmd) << PAGE_SHIFT) + (va & ~PMD_MASK), PMD_SIZE };
}

class IdentMap : public testing::Test {
protected:
	PagePool pool{ 256 };
	struct x86_mapping_info info = {};
	pgd_t *pgd = nullptr;

	void SetUp() override
	{
		ASSERT_TRUE(pool.ok());
		info.alloc_pgt_page = PagePool::alloc_cb;
		info.free_pgt_page = PagePool::free_cb;
		info.context = &pool;
		info.page_flag = LEAF;
		pgd = (pgd_t *)pool.alloc();
	}
	/* Every 2 MiB step of [pstart, pend) translates to itself plus the offset. */
	void expect_mapped(unsigned long pstart, unsigned long pend, unsigned long leaf_size_at_start)
	{
		for (unsigned long pa = pstart & PMD_MASK; pa < pend; pa += PMD_SIZE) {
			Translation t = walk(pgd, pa + info.offset);
			ASSERT_TRUE(t.mapped) << std::hex << pa;
			EXPECT_EQ(t.phys, pa) << std::hex << pa;
		}
		EXPECT_EQ(walk(pgd, pstart + info.offset).size, leaf_size_at_start);
	}
};

TEST_F(IdentMap, OneGigabyteWithGbpagesIsOneLeaf)
{
	info.direct_gbpages = true;
	ASSERT_EQ(kernel_ident_mapping_init(&info, pgd, 0, G), 0);
	expect_mapped(0, G, G);
	EXPECT_EQ(pool.in_use(), 2u) << "top-level table and one PUD table only";
	EXPECT_FALSE(walk(pgd, G).mapped);
}

TEST_F(IdentMap, PastTheGigabyteTwoMegabyteLeavesFollow)
{
	info.direct_gbpages = true;
	ASSERT_EQ(kernel_ident_mapping_init(&info, pgd, 0, G + 2 * M), 0);
	expect_mapped(0, G + 2 * M, G);
	EXPECT_EQ(walk(pgd, G).size, PMD_SIZE);
	EXPECT_FALSE(walk(pgd, G + 2 * M).mapped);
}

TEST_F(IdentMap, GigabyteLeafOverPartialGigabyte)
{
	/* 1 GiB leaves only for whole, aligned GiBs: a partial one gets 2 MiB leaves, nothing beyond. */
	info.direct_gbpages = true;
	ASSERT_EQ(kernel_ident_mapping_init(&info, pgd, 2 * M, G + 4 * M), 0);
	expect_mapped(2 * M, G + 4 * M, PMD_SIZE);
	EXPECT_EQ(walk(pgd, G).size, PMD_SIZE);
	EXPECT_FALSE(walk(pgd, 0).mapped) << "below the range";
	EXPECT_FALSE(walk(pgd, G + 4 * M).mapped) << "past the range";
}

TEST_F(IdentMap, WithoutGbpagesOnlyTwoMegabyteLeaves)
{
	ASSERT_EQ(kernel_ident_mapping_init(&info, pgd, 0, 2 * G), 0);
	expect_mapped(0, 2 * G, PMD_SIZE);
	EXPECT_EQ(pool.in_use(), 4u) << "top, PUD and two PMD tables";
}

TEST_F(IdentMap, OffsetRangesAcrossTopLevelSlotsAndTableFlags)
{
	info.offset = 0xffff888000000000UL;
	info.kernpg_flag = 0; /* the default table flags */
	unsigned long start = 512 * G - 4 * M, end = 512 * G + 6 * M; /* crosses a 512 GiB slot */
	ASSERT_EQ(kernel_ident_mapping_init(&info, pgd, start, end), 0);
	expect_mapped(start, end, PMD_SIZE);
	pgd_t e = pgd[pgd_index(start + info.offset)];
	EXPECT_EQ(pgd_flags(e), _KERNPG_TABLE | _PAGE_NOPTISHADOW);
	EXPECT_FALSE(walk(pgd, start).mapped) << "nothing at the physical address itself";
}

TEST_F(IdentMap, ExistingEntriesAreKept)
{
	/* A 2 MiB slot already mapped elsewhere is not overwritten; the rest is filled. */
	ASSERT_EQ(kernel_ident_mapping_init(&info, pgd, 4 * M, 6 * M), 0);
	pmd_t *pmd = pud_pgtable(p4d_pgtable(__p4d(pgd_val(pgd[0])))[0]);
	set_pmd(&pmd[2], __pmd(0x40000000UL | LEAF));
	ASSERT_EQ(kernel_ident_mapping_init(&info, pgd, 0, 8 * M), 0);
	EXPECT_EQ(walk(pgd, 4 * M).phys, 0x40000000UL);
	EXPECT_EQ(walk(pgd, 6 * M).phys, 6 * M);
	EXPECT_EQ(pool.in_use(), 3u) << "no second PUD or PMD table";
}

TEST_F(IdentMap, AllocationFailureReturnsEnomemAndFreeReleasesEverything)
{
	pool.limit(4); /* top table plus three more: not enough for 4 GiB in 2 MiB leaves */
	EXPECT_EQ(kernel_ident_mapping_init(&info, pgd, 0, 4 * G), -ENOMEM);
	EXPECT_EQ(pool.in_use(), 4u);
	kernel_ident_mapping_free(&info, pgd);
	EXPECT_EQ(pool.in_use(), 0u) << "tables built before the failure are reachable and freed";
}

TEST_F(IdentMap, FreeSkipsLeavesAndReleasesTables)
{
	info.direct_gbpages = true;
	ASSERT_EQ(kernel_ident_mapping_init(&info, pgd, 0, 3 * G + 2 * M), 0);
	ASSERT_EQ(kernel_ident_mapping_init(&info, pgd, 600 * G, 600 * G + 2 * M), 0);
	EXPECT_EQ(pool.in_use(), 5u); /* top, 2 PUDs, 1 PMD per 2 MiB tail */
	kernel_ident_mapping_free(&info, pgd);
	EXPECT_EQ(pool.in_use(), 0u);
}

} // namespace
