// Per-CPU processor state: CR4 shadow and pinning, CR0 write protection, system-call MSRs, the
// CPU-number and TSS descriptors and the TSS's I/O bitmap.
#include "cpu_fixture.h"
#include "cpu.h"
#include <asm/cpu_entry_area.h>
#include <asm/processor-flags.h>

extern "C" u64 gdt_page[16];

static const unsigned long SMEP = 1UL << 20, SMAP = 1UL << 21, PGE = 1UL << 7, FSGSBASE = 1UL << 16;

TEST_F(CpuTest, Cr4ShadowAvoidsNeedlessWrites)
{
	cpu_cr4_shadow = PGE;
	cr4_set_bits(PGE);
	EXPECT_TRUE(fake_cpu_cr4_writes.empty());
	cr4_set_bits(SMEP);
	ASSERT_EQ(fake_cpu_cr4_writes.size(), 1u);
	EXPECT_EQ(fake_cpu_cr4_writes[0], PGE | SMEP);
	EXPECT_EQ(cr4_read_shadow(), PGE | SMEP);
	cr4_clear_bits(PGE);
	EXPECT_EQ(fake_cpu_cr[4], SMEP);
	cr4_update_irqsoff(SMAP, SMEP);
	EXPECT_EQ(fake_cpu_cr[4], SMAP);
	EXPECT_EQ(fake_cpu_cr4_writes.size(), 3u);
}

TEST_F(CpuTest, PinnedCr4BitsComeBackWithOneWarning)
{
	cpu_cr4_shadow = PGE | SMEP | SMAP;
	/* Before pinning is on, anything goes. */
	native_write_cr4(PGE);
	EXPECT_EQ(fake_cpu_cr[4], PGE);

	setup_cr_pinning();
	EXPECT_EQ(cr4_pin_values, SMEP | SMAP);
	unsigned int warns = zorvo_host_warn_count;
	::testing::internal::CaptureStderr();
	native_write_cr4(PGE | SMAP);
	std::string log = ::testing::internal::GetCapturedStderr();
	EXPECT_EQ(fake_cpu_cr[4], PGE | SMAP | SMEP);
	EXPECT_EQ(zorvo_host_warn_count, warns + 1);
	EXPECT_NE(log.find("pinned CR4 bits changed: 0x100000!?"), std::string::npos) << log;

	/* Corrected again, reported no more. */
	native_write_cr4(PGE);
	EXPECT_EQ(fake_cpu_cr[4], PGE | SMAP | SMEP);
	EXPECT_EQ(zorvo_host_warn_count, warns + 1);
	/* A bit that was off at pinning time cannot be turned on either. */
	native_write_cr4(PGE | SMAP | SMEP | FSGSBASE);
	EXPECT_EQ(fake_cpu_cr[4], PGE | SMAP | SMEP);

	/* CR0.WP is pinned on by the same switch. */
	native_write_cr0(0x80000011);
	EXPECT_EQ(fake_cpu_cr[0], 0x80000011UL | X86_CR0_WP);
	EXPECT_EQ(zorvo_host_warn_count, warns + 2);
}

TEST_F(CpuTest, SecondaryCr4TakesPcidAndPinnedBits)
{
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_PCID);
	fake_cpu_cr[4] = PGE | FSGSBASE;
	cr4_init();
	EXPECT_EQ(fake_cpu_cr[4], PGE | FSGSBASE | (1UL << 17));
	EXPECT_EQ(cr4_read_shadow(), fake_cpu_cr[4]);

	cpu_cr4_shadow = SMEP | SMAP;
	setup_cr_pinning();
	fake_cpu_cr[4] = PGE | FSGSBASE;
	cr4_init();
	EXPECT_EQ(fake_cpu_cr[4], PGE | (1UL << 17) | SMEP | SMAP);
	EXPECT_EQ(cr4_read_shadow(), fake_cpu_cr[4]);
}

TEST_F(CpuTest, SyscallMsrs)
{
	for (u32 msr : { 0xc0000081u, 0xc0000084u, 0x174u, 0x175u, 0x176u })
		fake_cpu_set_msr(msr, 0xdead);
	syscall_init();
	u64 v;
	ASSERT_TRUE(fake_cpu_get_msr(0xc0000081, &v));
	EXPECT_EQ(v, 0x0023001000000000ULL);
	ASSERT_TRUE(fake_cpu_get_msr(0xc0000084, &v));
	EXPECT_EQ(v, 0x257fd5u);
	for (u32 msr : { 0x174u, 0x175u, 0x176u }) {
		ASSERT_TRUE(fake_cpu_get_msr(msr, &v));
		EXPECT_EQ(v, 0u) << std::hex << msr;
	}

	/* A CPU without the SYSENTER MSRs: their faulting writes are ignored. */
	fake_cpu_reset();
	fake_cpu_set_msr(0xc0000081, 0);
	fake_cpu_set_msr(0xc0000084, 0);
	syscall_init();
	ASSERT_TRUE(fake_cpu_get_msr(0xc0000084, &v));
	EXPECT_EQ(v, 0x257fd5u);
}

TEST_F(CpuTest, ExceptionHandlingSetUpFillsDescriptorsAndTss)
{
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_RDTSCP);
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_FSGSBASE);
	fake_cpu_set_msr(0xc0000103, 77);
	memset(&cpu_tss_rw, 0, sizeof(cpu_tss_rw));
	cpu_init_exception_handling(true);

	u64 v;
	ASSERT_TRUE(fake_cpu_get_msr(0xc0000103, &v));
	EXPECT_EQ(v, 0u); /* CPU number 0 */
	/* CPU number in the limit of a read-only, expand-down, DPL-3 data segment. */
	EXPECT_EQ(gdt_page[15], 0x0040f50000000000ULL);

	/* The processor uses the TSS through its entry-area alias. */
	struct cpu_entry_area *cea = get_cpu_entry_area(0);
	u64 base = (u64)cea->tss;
	u64 lo = gdt_page[8], hi = gdt_page[9];
	EXPECT_EQ(lo & 0xffff, 0x4087u);
	EXPECT_EQ((lo >> 48) & 0xf, 0u);
	EXPECT_EQ((lo >> 40) & 0xff, 0x89u);
	EXPECT_EQ(((lo >> 16) & 0xffffff) | (((lo >> 56) & 0xff) << 24) | (hi << 32), base);

	/* Interrupt stacks: DF, NMI, DB, MCE and VC, each slot the top of its stack. */
	const char *tops[] = { cea->estacks.DF_stack, cea->estacks.NMI_stack, cea->estacks.DB_stack,
		               cea->estacks.MCE_stack, cea->estacks.VC_stack };
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(cpu_tss_rw.x86_tss.ist[i], (u64)(tops[i] + ESTACK_SIZE)) << "slot " << i;
	EXPECT_EQ(cpu_tss_rw.x86_tss.ist[5], 0u);
	EXPECT_EQ(cpu_tss_rw.x86_tss.io_bitmap_base, 0x4088);
	for (unsigned long w : cpu_tss_rw.io_bitmap.bitmap)
		ASSERT_EQ(w, ~0UL);
	EXPECT_EQ(cpu_tss_rw.io_bitmap.mapall[IO_BITMAP_LONGS], ~0UL);
	EXPECT_EQ(fake_cpu_cr[4] & FSGSBASE, FSGSBASE);
}

TEST_F(CpuTest, CpuInitClearsLegacyCr4BitsAndBases)
{
	cpu_cr4_shadow = 0xf | PGE;
	for (u32 msr : { 0xc0000081u, 0xc0000084u, 0xc0000100u, 0xc0000102u })
		fake_cpu_set_msr(msr, 0x1234);
	cpu_init();
	EXPECT_EQ(fake_cpu_cr[4], PGE);
	u64 v;
	ASSERT_TRUE(fake_cpu_get_msr(0xc0000100, &v));
	EXPECT_EQ(v, 0u);
	ASSERT_TRUE(fake_cpu_get_msr(0xc0000102, &v));
	EXPECT_EQ(v, 0u);
	ASSERT_TRUE(fake_cpu_get_msr(0xc0000084, &v));
	EXPECT_EQ(v, 0x257fd5u);
}
