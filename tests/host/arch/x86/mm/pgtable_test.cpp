// Page-table entry encodings and the fixed kernel address-space layout.
#include <gtest/gtest.h>
#include <asm/fixmap.h>
#include <asm/pgtable.h>

namespace {

/* Restores the boot-time masks after a test narrowed them. */
struct MaskGuard {
	pteval_t supported = __supported_pte_mask, kernel = __default_kernel_pte_mask;
	~MaskGuard()
	{
		__supported_pte_mask = supported;
		__default_kernel_pte_mask = kernel;
	}
};

TEST(PgtableEntry, NonPresentEntriesStoreTheFrameInvertedAndReadItBack)
{
	const unsigned long pfns[] = { 0x1, 0x1234, 0x3fffffffe, 0x80000 };
	const pgprotval_t prots[] = { _PAGE_PROTNONE | _PAGE_ACCESSED, _PAGE_PROTNONE, _PAGE_RW, 0 };
	for (unsigned long pfn : pfns) {
		for (pgprotval_t prot : prots) {
			SCOPED_TRACE(testing::Message() << "pfn " << std::hex << pfn << " prot " << prot);
			pte_t pte = pfn_pte(pfn, __pgprot(prot));
			EXPECT_EQ(pte_pfn(pte), pfn);
			EXPECT_NE(pte_val(pte) & PTE_PFN_MASK, pfn << PAGE_SHIFT) << "frame stored as given";
			EXPECT_EQ(pte_flags(pte), prot);
			EXPECT_FALSE(pte_val(pte) & _PAGE_PRESENT);
		}
	}
}

TEST(PgtableEntry, PresentEntriesStoreTheFrameAsGiven)
{
	pte_t pte = pfn_pte(0x1234, __pgprot(__PAGE_KERNEL));
	EXPECT_EQ(pte_val(pte), 0x8000000001234163UL);
	EXPECT_EQ(pte_pfn(pte), 0x1234UL);
	EXPECT_TRUE(pte_present(pte));
	/* The all-zero entry stays zero. */
	EXPECT_EQ(pte_val(pfn_pte(0, __pgprot(0))), 0UL);
}

TEST(PgtableEntry, LargeLeavesKeepTheirFrameThroughInversion)
{
	/* A non-present 2 MiB leaf (PSE without PRESENT): the PAT bit 12 is not part of the frame. */
	pmd_t pmd = pfn_pmd(0x40200, __pgprot(_PAGE_PSE | _PAGE_PROTNONE | _PAGE_PAT_LARGE));
	EXPECT_EQ(pmd_pfn(pmd), 0x40200UL);
	EXPECT_TRUE(pmd_val(pmd) & _PAGE_PAT_LARGE);
	EXPECT_TRUE(pmd_leaf(pmd));

	pud_t pud = pfn_pud(0x40000, __pgprot(__PAGE_KERNEL_LARGE));
	EXPECT_EQ(pud_val(pud), 0x8000000040000000UL | 0x1e3);
	EXPECT_EQ(pud_pfn(pud), 0x40000UL);
}

TEST(PgtableEntry, UpperEntriesWithOnlyAccessedAndDirtyAreEmpty)
{
	const u64 vals[] = { 0, _PAGE_ACCESSED, _PAGE_DIRTY, _PAGE_ACCESSED | _PAGE_DIRTY };
	for (u64 v : vals) {
		EXPECT_TRUE(pmd_none(__pmd(v))) << v;
		EXPECT_TRUE(pud_none(__pud(v))) << v;
		EXPECT_TRUE(pgd_none(__pgd(v))) << v;
	}
	const u64 not_empty[] = { _PAGE_PRESENT, _PAGE_RW | _PAGE_ACCESSED, 0x1000 | _PAGE_DIRTY };
	for (u64 v : not_empty) {
		EXPECT_FALSE(pmd_none(__pmd(v))) << v;
		EXPECT_FALSE(pud_none(__pud(v))) << v;
		EXPECT_FALSE(pgd_none(__pgd(v))) << v;
	}
}

TEST(PgtableEntry, KernelProtectionsFollowTheBootMasks)
{
	MaskGuard guard;
	struct {
		pteval_t supported, kernel;
		pgprot_t (*prot)();
		pteval_t expect;
	} cases[] = {
		{ ~0UL, ~0UL, [] { return PAGE_KERNEL; }, 0x8000000000000163UL },
		{ ~0UL, ~0UL, [] { return PAGE_KERNEL_RO; }, 0x8000000000000121UL },
		/* No NX on the processor: a read-write kernel entry is 0x163. */
		{ ~_PAGE_NX, ~_PAGE_NX, [] { return PAGE_KERNEL; }, 0x163UL },
		/* Page-table isolation: kernel mappings lose the global bit. */
		{ ~0UL, ~_PAGE_GLOBAL, [] { return PAGE_KERNEL; }, 0x8000000000000063UL },
		/* No global pages at all. */
		{ ~_PAGE_GLOBAL, ~0UL, [] { return PAGE_KERNEL_RO; }, 0x8000000000000021UL },
	};
	for (auto &c : cases) {
		__supported_pte_mask = c.supported;
		__default_kernel_pte_mask = c.kernel;
		EXPECT_EQ(pte_val(pfn_pte(0, c.prot())), c.expect);
	}
	/* Non-present protections are not restricted to the supported bits. */
	__supported_pte_mask = ~_PAGE_GLOBAL;
	EXPECT_EQ(pte_flags(pfn_pte(5, __pgprot(_PAGE_PROTNONE))), _PAGE_PROTNONE);
}

TEST(PgtableEntry, PatBitMovesBetweenSmallAndLargePositions)
{
	EXPECT_EQ(protval_4k_2_large(_PAGE_PAT | _PAGE_PWT), _PAGE_PAT_LARGE | _PAGE_PWT);
	EXPECT_EQ(protval_large_2_4k(_PAGE_PAT_LARGE | _PAGE_PSE | _PAGE_PCD), _PAGE_PAT | _PAGE_PCD);
	EXPECT_EQ(protval_large_2_4k(_PAGE_PSE | _PAGE_RW), _PAGE_RW);
}

TEST(KernelLayout, RegionsSitInTheirTopLevelSlots)
{
	EXPECT_EQ(pgd_index(PAGE_OFFSET), 273UL);
	EXPECT_EQ(PAGE_OFFSET & ~PGDIR_MASK, 0UL) << "direct map starts on a 512 GiB boundary";
	EXPECT_EQ(pgd_index(CPU_ENTRY_AREA_BASE), (unsigned long)CPU_ENTRY_AREA_PGD);
	EXPECT_EQ((VMALLOC_END + 1 - VMALLOC_START) / PGDIR_SIZE, 64UL);
	EXPECT_EQ(pgd_index(__START_KERNEL_map), 511UL);
	EXPECT_EQ(pud_index(__START_KERNEL_map), 510UL);
	EXPECT_EQ(MODULES_VADDR, 0xffffffffa0000000UL);
	EXPECT_LT(MODULES_END, FIXADDR_START);
}

TEST(KernelLayout, FixmapSlotsCountDownAndTheBootSlotsShareOnePmd)
{
	EXPECT_EQ(fix_to_virt(0), 0xffffffffff7ff000UL);
	EXPECT_EQ(fix_to_virt(1), 0xffffffffff7fe000UL);
	EXPECT_EQ(fix_to_virt(FIX_BTMAP_BEGIN), 0xffffffffff400000UL);
	EXPECT_EQ(fix_to_virt(FIX_BTMAP_END), 0xffffffffff5ff000UL);
	EXPECT_EQ(fix_to_virt(FIX_BTMAP_BEGIN) & PMD_MASK, fix_to_virt(FIX_BTMAP_END) & PMD_MASK);
	EXPECT_EQ(virt_to_fix(0xffffffffff400123UL), (unsigned long)FIX_BTMAP_BEGIN);
	EXPECT_DEATH(fix_to_virt(__end_of_fixed_addresses), "BUG");
}

TEST(KernelLayout, KernelAddressesStartAtTheEndOfUserSpaceExceptTheVsyscallPage)
{
	struct {
		unsigned long addr;
		bool kernel;
	} cases[] = {
		{ 0, false },
		{ 0x7fffffffefffUL, false },
		{ 0x7ffffffff000UL, true },
		{ PAGE_OFFSET, true },
		{ 0xffffffffff600000UL, false },
		{ 0xffffffffff600fffUL, false },
		{ 0xffffffffff601000UL, true },
	};
	for (auto &c : cases)
		EXPECT_EQ(is_kernel_address(c.addr), c.kernel) << std::hex << c.addr;
}

} // namespace
