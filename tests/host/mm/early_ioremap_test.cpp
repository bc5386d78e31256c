// Early I/O remapping over a simulated fixmap: the slot pages are really mapped (onto a memory
// file standing for physical memory), so data read through a mapping can be checked.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>
#include <zorvo/bug.h>
#include <zorvo/early_ioremap.h>
#include <zorvo/start_kernel.h>
#include <asm/fixmap.h>

extern "C" {
enum system_states system_state = SYSTEM_BOOTING;
}

namespace {

constexpr unsigned long PHYS_SIZE = 4UL << 20;
int phys_fd = -1;
unsigned char *phys_view; /* the "physical memory", for comparisons */

struct SetCall {
	unsigned int idx;
	phys_addr_t phys;
	pgprotval_t prot;
};
std::vector<SetCall> calls;

unsigned long slot_base(int slot)
{
	return __fix_to_virt(FIX_BTMAP_BEGIN - NR_FIX_BTMAPS * slot);
}

class Env : public testing::Environment {
	void SetUp() override
	{
		/* Reserve the whole fixmap window so that nothing else lands there. */
		void *w = mmap((void *)FIXADDR_START, FIXADDR_SIZE, PROT_NONE,
		               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
		ASSERT_EQ(w, (void *)FIXADDR_START);
		phys_fd = memfd_create("phys", 0);
		ASSERT_GE(phys_fd, 0);
		ASSERT_EQ(ftruncate(phys_fd, PHYS_SIZE), 0);
		phys_view = (unsigned char *)mmap(nullptr, PHYS_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, phys_fd, 0);
		ASSERT_NE(phys_view, MAP_FAILED);
		for (unsigned long i = 0; i < PHYS_SIZE; i++)
			phys_view[i] = (unsigned char)((i * 2654435761UL) >> 13);
		early_ioremap_setup();
	}
};
const auto *env = testing::AddGlobalTestEnvironment(new Env);

} // namespace

/* The platform's slot update, here a real mapping of one page of the memory file. */
extern "C" void __early_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t flags)
{
	ASSERT_LT(idx, (unsigned int)__end_of_fixed_addresses);
	calls.push_back({ idx, phys, pgprot_val(flags) });
	void *va = (void *)__fix_to_virt(idx);
	void *r;
	if (pgprot_val(flags)) {
		ASSERT_LT(phys, PHYS_SIZE);
		r = mmap(va, PAGE_SIZE, PROT_READ, MAP_SHARED | MAP_FIXED, phys_fd, phys);
	} else {
		r = mmap(va, PAGE_SIZE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
	}
	ASSERT_EQ(r, va);
}

namespace {

class EarlyIoremap : public testing::Test {
protected:
	unsigned int warns0 = 0;
	void SetUp() override
	{
		calls.clear();
		warns0 = zorvo_host_warn_count;
		system_state = SYSTEM_BOOTING;
	}
	void TearDown() override { EXPECT_EQ(check_early_ioremap_leak(), 0) << "a test left a slot in use"; }
	unsigned int warnings() const { return zorvo_host_warn_count - warns0; }
};

TEST_F(EarlyIoremap, MappingShowsThePhysicalBytesAndUnmapClearsItsPages)
{
	const phys_addr_t phys = 0x12345;
	const unsigned long size = 10000;
	auto *p = (unsigned char *)early_memremap(phys, size);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ((unsigned long)p, slot_base(0) + 0x345);
	EXPECT_EQ(memcmp(p, phys_view + phys, size), 0);
	ASSERT_EQ(calls.size(), 3u) << "pages 0x12000-0x14fff";
	for (unsigned int i = 0; i < 3; i++) {
		EXPECT_EQ(calls[i].idx, (unsigned int)FIX_BTMAP_BEGIN - i);
		EXPECT_EQ(calls[i].phys, 0x12000 + i * PAGE_SIZE);
		EXPECT_NE(calls[i].prot, 0u);
	}
	calls.clear();
	early_memunmap(p, size);
	ASSERT_EQ(calls.size(), 3u);
	for (unsigned int i = 0; i < 3; i++) {
		EXPECT_EQ(calls[i].idx, (unsigned int)FIX_BTMAP_BEGIN - i);
		EXPECT_EQ(calls[i].prot, 0u);
	}
	EXPECT_EQ(warnings(), 0u);
	/* The slot is free again. */
	void *q = early_ioremap(0x1000, 8);
	EXPECT_EQ((unsigned long)q, slot_base(0));
	early_iounmap(q, 8);
}

TEST_F(EarlyIoremap, EightSlotsThenNoneAndTheLowestFreeIsReused)
{
	void *maps[FIX_BTMAPS_SLOTS];
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++) {
		maps[i] = early_memremap(i * PAGE_SIZE, 16);
		ASSERT_EQ((unsigned long)maps[i], slot_base(i));
		EXPECT_EQ(*(unsigned char *)maps[i], phys_view[i * PAGE_SIZE]);
	}
	EXPECT_EQ(early_memremap(0, 16), nullptr);
	EXPECT_EQ(warnings(), 1u) << "not found slot";

	early_memunmap(maps[3], 16);
	void *again = early_memremap(0x20010, 16);
	EXPECT_EQ((unsigned long)again, slot_base(3) + 0x10);
	EXPECT_EQ(memcmp(again, phys_view + 0x20010, 16), 0);
	maps[3] = again;
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++)
		early_memunmap(maps[i], 16);
	EXPECT_EQ(warnings(), 1u);
}

TEST_F(EarlyIoremap, SizeLimitsAndInvalidRanges)
{
	const struct {
		phys_addr_t phys;
		unsigned long size;
		bool ok;
	} cases[] = {
		{ 0x40000, 262144, true },                /* 64 pages from a page boundary */
		{ 0x40001, 262144, false },               /* offset 1: 65 pages */
		{ 0x40001, 262143, true },                /* ends on the 64th page */
		{ 0x40fff, 2, true },                     /* straddles two pages */
		{ 0x40000, 0, false },                    /* empty */
		{ ~(phys_addr_t)0 - 10, 100, false },     /* wraps past the top */
	};
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.phys << " size " << c.size);
		unsigned int w = zorvo_host_warn_count;
		calls.clear();
		void *p = early_memremap(c.phys, c.size);
		if (c.ok) {
			ASSERT_NE(p, nullptr);
			EXPECT_EQ(memcmp(p, phys_view + c.phys, c.size), 0);
			early_memunmap(p, c.size);
			EXPECT_EQ(zorvo_host_warn_count, w);
		} else {
			EXPECT_EQ(p, nullptr);
			EXPECT_EQ(zorvo_host_warn_count, w + 1);
			EXPECT_TRUE(calls.empty()) << "nothing half-mapped";
		}
	}
	/* Failures left slot 0 free. */
	void *p = early_ioremap(0, 1);
	EXPECT_EQ((unsigned long)p, slot_base(0));
	early_iounmap(p, 1);
}

TEST_F(EarlyIoremap, MismatchedUnmapKeepsTheSlotAndTheLeakCheckReportsIt)
{
	void *p = early_memremap(0x3000, 100);
	ASSERT_NE(p, nullptr);
	calls.clear();
	early_memunmap(p, 200);
	EXPECT_EQ(warnings(), 1u) << "size not consistent";
	EXPECT_TRUE(calls.empty());
	EXPECT_EQ(check_early_ioremap_leak(), 1);
	EXPECT_EQ(warnings(), 2u);

	early_memunmap((void *)(slot_base(5) + 12), 100); /* never handed out */
	early_memunmap(nullptr, 100);
	EXPECT_EQ(warnings(), 4u) << "not found slot, twice";
	EXPECT_EQ(check_early_ioremap_leak(), 1) << "still in use";

	early_memunmap(p, 100);
	EXPECT_EQ(check_early_ioremap_leak(), 0);
}

TEST_F(EarlyIoremap, CopyFromEarlyMemUsesWholeSlotsAcrossChunks)
{
	const phys_addr_t src = 2 * PAGE_SIZE + 100;
	const unsigned long size = 600000;
	std::vector<unsigned char> buf(size);
	copy_from_early_mem(buf.data(), src, size);
	EXPECT_EQ(memcmp(buf.data(), phys_view + src, size), 0);

	/* Three mappings of 262044, 262144 and 75812 bytes: 64, 64 and 19 pages. */
	std::vector<unsigned int> pages_per_map;
	for (auto &c : calls)
		if (c.prot) {
			if (c.idx == (unsigned int)FIX_BTMAP_BEGIN)
				pages_per_map.push_back(0);
			pages_per_map.back()++;
		}
	EXPECT_EQ(pages_per_map, (std::vector<unsigned int>{ 64, 64, 19 }));
	EXPECT_EQ(warnings(), 0u);
}

TEST_F(EarlyIoremap, ProtectionsOfEachKind)
{
	struct {
		void *(*map)(resource_size_t, unsigned long);
		pgprotval_t prot;
	} cases[] = {
		{ early_ioremap, __PAGE_KERNEL },
		{ early_memremap, __PAGE_KERNEL },
		{ early_memremap_ro, __PAGE_KERNEL_RO },
		{ [](resource_size_t phys, unsigned long size) { return early_memremap_prot(phys, size, 0x8000000000000173UL); },
		  0x8000000000000173UL },
	};
	for (auto &c : cases) {
		calls.clear();
		void *p = c.map(0x5000, 8);
		ASSERT_NE(p, nullptr);
		ASSERT_EQ(calls.size(), 1u);
		EXPECT_EQ(calls[0].prot, c.prot);
		early_iounmap(p, 8);
	}
}

TEST_F(EarlyIoremap, MappingAfterBootWarnsButStillWorks)
{
	system_state = SYSTEM_RUNNING;
	void *p = early_memremap(0x6000, 8);
	EXPECT_EQ(warnings(), 1u);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(memcmp(p, phys_view + 0x6000, 8), 0);
	early_memunmap(p, 8);
}

} // namespace
