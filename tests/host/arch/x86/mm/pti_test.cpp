// Page-table isolation: the boot decision with its switches, and the mirroring of top-level
// entries into the user copy of an 8 KiB table pair.
#include <gtest/gtest.h>
#include <string>
#include <zorvo/errno.h>
#include <asm/cpufeature.h>
#include <asm/pgtable.h>
#include <asm/pgtable_ident.h>
#include "page_pool.h"

/* The boot CPU's capabilities, as the tests set them. */
extern "C" {
struct cpuinfo_x86 boot_cpu_data;
void force_cpu_cap(unsigned int feature)
{
	set_cpu_cap(&boot_cpu_data, feature);
}
}

namespace {

void clear_caps()
{
	memset(boot_cpu_data.x86_capability, 0, sizeof(boot_cpu_data.x86_capability));
}

struct Decision {
	const char *option; /* "pti=<value>", "nopti" or nullptr */
	bool meltdown;
	bool enabled;
	const char *message; /* nullptr: none */
};

TEST(PtiBootDecision, OptionsAndTheMeltdownFlaw)
{
	const Decision cases[] = {
		{ nullptr, true, true, nullptr },
		{ nullptr, false, false, nullptr },
		{ "pti=auto", true, true, nullptr },
		{ "pti=on", false, true, "Kernel/User page tables isolation: force enabled on command line.\n" },
		{ "pti=on", true, true, nullptr },
		{ "pti=off", true, false, "Kernel/User page tables isolation: disabled on command line.\n" },
		{ "pti=off", false, false, nullptr },
		{ "nopti", true, false, "Kernel/User page tables isolation: disabled on command line.\n" },
	};
	for (const Decision &c : cases) {
		SCOPED_TRACE(testing::Message() << (c.option ? c.option : "(none)") << " meltdown " << c.meltdown);
		clear_caps();
		char reset[] = "auto";
		ASSERT_EQ(pti_parse_cmdline(reset), 0);
		if (c.meltdown)
			set_cpu_bug(&boot_cpu_data, X86_BUG_CPU_MELTDOWN);
		if (c.option && !strcmp(c.option, "nopti")) {
			ASSERT_EQ(pti_parse_cmdline_nopti(nullptr), 0);
		} else if (c.option) {
			std::string v = c.option + 4;
			ASSERT_EQ(pti_parse_cmdline(v.data()), 0);
		}
		testing::internal::CaptureStderr();
		pti_check_boottime_disable();
		std::string out = testing::internal::GetCapturedStderr();
		EXPECT_EQ(boot_cpu_has(X86_FEATURE_PTI), c.enabled);
		if (c.message)
			EXPECT_NE(out.find(c.message), std::string::npos) << out;
		else
			EXPECT_EQ(out.find("isolation"), std::string::npos) << out;
	}
	clear_caps();
}

TEST(PtiBootDecision, UnknownValuesAreRefusedAndChangeNothing)
{
	char off[] = "off", bogus[] = "of", upper[] = "ON";
	ASSERT_EQ(pti_parse_cmdline(off), 0);
	EXPECT_EQ(pti_parse_cmdline(bogus), -EINVAL);
	EXPECT_EQ(pti_parse_cmdline(upper), -EINVAL);
	EXPECT_EQ(pti_parse_cmdline(nullptr), -EINVAL);
	clear_caps();
	set_cpu_bug(&boot_cpu_data, X86_BUG_CPU_MELTDOWN);
	testing::internal::CaptureStderr();
	pti_check_boottime_disable();
	testing::internal::GetCapturedStderr();
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_PTI)) << "still off";
	char reset[] = "auto";
	pti_parse_cmdline(reset);
	clear_caps();
}

class PtiMirror : public testing::Test {
protected:
	PagePool pool{ 8, 0x3d0000000000UL };
	pgd_t *kernel = nullptr, *user = nullptr;
	pteval_t saved_mask = __supported_pte_mask;

	void SetUp() override
	{
		ASSERT_TRUE(pool.ok());
		kernel = (pgd_t *)pool.alloc();
		user = (pgd_t *)pool.alloc();
		ASSERT_EQ((unsigned long)kernel % (2 * PAGE_SIZE), 0u);
		ASSERT_EQ(kernel_to_user_pgdp(kernel), user);
		clear_caps();
		force_cpu_cap(X86_FEATURE_PTI);
	}
	void TearDown() override
	{
		clear_caps();
		__supported_pte_mask = saved_mask;
	}
};

TEST_F(PtiMirror, UserEntriesAreMirroredAndNotExecutableForTheKernel)
{
	const pgdval_t user_table = 0x1234000 | _PAGE_TABLE;
	set_pgd(&kernel[5], __pgd(user_table));
	EXPECT_EQ(pgd_val(user[5]), user_table);
	EXPECT_EQ(pgd_val(kernel[5]), user_table | _PAGE_NX);

	/* Without NX support the kernel copy is stored unchanged. */
	__supported_pte_mask &= ~_PAGE_NX;
	set_pgd(&kernel[6], __pgd(user_table));
	EXPECT_EQ(pgd_val(kernel[6]), user_table);
	EXPECT_EQ(pgd_val(user[6]), user_table);

	/* A present entry without the user bit is mirrored but gets no NX. */
	set_pgd(&kernel[7], __pgd(0x5000 | _KERNPG_TABLE));
	EXPECT_EQ(pgd_val(user[7]), 0x5000 | _KERNPG_TABLE);
	EXPECT_EQ(pgd_val(kernel[7]), 0x5000 | _KERNPG_TABLE);

	/* Clearing a user entry clears its mirror too. */
	set_pgd(&kernel[5], __pgd(0));
	EXPECT_EQ(pgd_val(user[5]), 0u);
}

TEST_F(PtiMirror, KernelHalfAndMarkedEntriesStayOutOfTheUserTable)
{
	set_pgd(&kernel[300], __pgd(0x2000 | _KERNPG_TABLE));
	set_pgd(&kernel[255], __pgd(0x3000 | _PAGE_TABLE | _PAGE_NOPTISHADOW));
	EXPECT_EQ(pgd_val(kernel[300]), 0x2000 | _KERNPG_TABLE);
	EXPECT_EQ(pgd_val(kernel[255]), 0x3000 | _PAGE_TABLE | _PAGE_NOPTISHADOW);
	for (int i = 0; i < PTRS_PER_PGD; i++)
		EXPECT_EQ(pgd_val(user[i]), 0u) << i;
}

TEST_F(PtiMirror, IdentityMapsNeverTouchTheUserCopy)
{
	struct x86_mapping_info info = {};
	info.alloc_pgt_page = PagePool::alloc_cb;
	info.free_pgt_page = PagePool::free_cb;
	info.context = &pool;
	info.page_flag = __PAGE_KERNEL_LARGE_EXEC;
	info.direct_gbpages = true;
	/* Low addresses: top-level slot 0, in the user half. */
	ASSERT_EQ(kernel_ident_mapping_init(&info, kernel, 0, 2 * (1UL << 30)), 0);
	EXPECT_TRUE(pgd_present(kernel[0]));
	for (int i = 0; i < PTRS_PER_PGD; i++)
		EXPECT_EQ(pgd_val(user[i]), 0u) << i;
}

TEST(PtiOff, WritesGoStraightToTheTable)
{
	clear_caps();
	PagePool pool{ 2, 0x3c0000000000UL };
	ASSERT_TRUE(pool.ok());
	pgd_t *kernel = (pgd_t *)pool.alloc(), *user = (pgd_t *)pool.alloc();
	set_pgd(&kernel[1], __pgd(0x1000 | _PAGE_TABLE));
	EXPECT_EQ(pgd_val(kernel[1]), 0x1000 | _PAGE_TABLE);
	EXPECT_EQ(pgd_val(user[1]), 0u);
}

} // namespace
