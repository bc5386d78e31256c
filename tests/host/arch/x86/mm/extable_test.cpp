// Exception fix-ups: each fix-up type applied to a saved register frame.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include <zorvo/bug.h>
#include <zorvo/extable.h>
#include <asm/processor.h>
#include <asm/ptrace.h>

// What arch/x86/mm/extable.cpp needs from the rest of the kernel.
extern "C" {
struct cpuinfo_x86 boot_cpu_data;
int early_recursion_flag;
void early_printk(const char *, ...) {}
enum bug_trap_type report_bug(unsigned long, struct pt_regs *) { return BUG_TRAP_TYPE_NONE; }
}

namespace {

// Code bytes and the table that refers to them (the 32-bit offsets need them close together).
alignas(16) unsigned char code[256];
exception_table_entry table[8];
size_t table_len;

} // namespace

extern "C" const struct exception_table_entry *search_exception_tables(unsigned long addr)
{
	return search_extable(table, table_len, addr);
}

namespace {

constexpr unsigned kInsn = 0x10, kFixup = 0x40;

// One entry: the instruction at code + insn resumes at code + fixup.
void set_entry(int data, unsigned insn = kInsn, unsigned fixup = kFixup)
{
	table[0].insn = (int)((long)&code[insn] - (long)&table[0].insn);
	table[0].fixup = (int)((long)&code[fixup] - (long)&table[0].fixup);
	table[0].data = data;
	table_len = 1;
}

pt_regs frame()
{
	pt_regs r{};
	r.ax = 0x1111;
	r.cx = 0x2222;
	r.dx = 0x3333;
	r.bx = 0x4444;
	r.sp = 0x5550;
	r.bp = 0x6666;
	r.si = 0x7777;
	r.di = 0x8888;
	r.r9 = 0x9999;
	r.r10 = 0xaaaa;
	r.ip = (unsigned long)&code[kInsn];
	return r;
}

size_t count(const std::string &s, const std::string &what)
{
	size_t n = 0;
	for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
		n++;
	return n;
}

TEST(FixupException, TypesAdjustTheFrameAndResume)
{
	const unsigned long EFAULT64 = 0xfffffffffffffff2ul, EIO64 = (unsigned long)-5l;
	struct Case {
		const char *name;
		int data;
		int trapnr;
		void (*expect)(pt_regs &r); // applied to a fresh frame: the frame wanted after the fix-up
	} cases[] = {
		{ "jump", FIXUP_JUMP, 14, [](pt_regs &) {} },
		{ "jump mce-safe", FIXUP_JUMP_MCE_SAFE, 18, [](pt_regs &) {} },
		{ "uaccess page fault", FIXUP_UACCESS, 14, [](pt_regs &) {} },
		{ "trap number", FIXUP_TRAPNR, 14, [](pt_regs &r) { r.ax = 14; } },
		{ "trap number mce-safe", FIXUP_TRAPNR_MCE_SAFE, 13, [](pt_regs &r) { r.ax = 13; } },
		{ "clear ax wins over the trap number", FIXUP_TRAPNR | EX_FLAG_CLEAR_AX, 14,
		  [](pt_regs &r) { r.ax = 0; } },
		{ "clear dx", FIXUP_JUMP | EX_FLAG_CLEAR_DX, 14, [](pt_regs &r) { r.dx = 0; } },
		{ "clear ax and dx", FIXUP_JUMP | EX_FLAG_CLEAR_AX_DX, 14,
		  [](pt_regs &r) { r.ax = r.dx = 0; } },
		{ "-EFAULT into r9", FIXUP_EFAULT_REG | EX_DATA_REG(9), 14,
		  [](pt_regs &r) { r.r9 = 0xfffffffffffffff2ul; } },
		{ "zero into ax", FIXUP_ZERO_REG | EX_DATA_REG(0), 14, [](pt_regs &r) { r.ax = 0; } },
		{ "imm 32767 into r15", FIXUP_IMM_REG | EX_DATA_REG(15) | EX_DATA_IMM(32767), 14,
		  [](pt_regs &r) { r.r15 = 32767; } },
		{ "pop then -EFAULT into dx", FIXUP_EFAULT_REG_POP | EX_DATA_REG(2), 14,
		  [](pt_regs &r) { r.sp += 8, r.dx = 0xfffffffffffffff2ul; } },
		{ "sgx", FIXUP_SGX, 14, [](pt_regs &r) { r.ax = 14 | 0x40000000; } },
		{ "user copy length", FIXUP_UCOPY_LEN | EX_DATA_REG(6) | EX_DATA_IMM(8), 14,
		  [](pt_regs &r) { r.cx = 8 * r.cx + 0x7777; } },
		{ "safe wrmsr", FIXUP_WRMSR_SAFE | EX_DATA_REG(3), 13, [](pt_regs &r) { r.bx = (unsigned long)-5l; } },
		{ "safe rdmsr", FIXUP_RDMSR_SAFE | EX_DATA_REG(7), 13,
		  [](pt_regs &r) { r.ax = r.dx = 0, r.di = (unsigned long)-5l; } },
		{ "unchecked wrmsr", FIXUP_WRMSR, 13, [](pt_regs &) {} },
		{ "unchecked rdmsr", FIXUP_RDMSR, 13, [](pt_regs &r) { r.ax = r.dx = 0; } },
	};
	(void)EFAULT64;
	(void)EIO64;
	// Twice over: the unchecked MSR accesses report once each, the rest never.
	testing::internal::CaptureStderr();
	for (int round = 0; round < 2; round++) {
		for (const Case &c : cases) {
			set_entry(c.data);
			pt_regs r = frame(), want = frame();
			r.cx = want.cx = 0xc0000080;
			c.expect(want);
			want.ip = (unsigned long)&code[kFixup];
			EXPECT_EQ(fixup_exception(&r, c.trapnr, 0, 0), 1) << c.name;
			EXPECT_EQ(memcmp(&r, &want, sizeof(r)), 0) << c.name;
			EXPECT_EQ(r.ip, want.ip) << c.name;
			EXPECT_EQ(ex_get_fixup_type((unsigned long)&code[kInsn]), ex_data_type(c.data)) << c.name;
		}
	}
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(count(err, "unchecked MSR access error: RDMSR from 0xc0000080 at rIP: 0x"), 1u) << err;
	EXPECT_EQ(count(err, "unchecked MSR access error: WRMSR to 0xc0000080 (tried to write 0x0000333300001111) at rIP: 0x"), 1u) << err;
	EXPECT_EQ(count(err, "unchecked"), 2u) << err;
}

TEST(FixupException, NoEntryLeavesTheFrameAlone)
{
	set_entry(FIXUP_JUMP);
	for (unsigned off : { kInsn - 1, kInsn + 1, 0u }) {
		pt_regs r = frame(), before;
		r.ip = (unsigned long)&code[off];
		before = r;
		EXPECT_EQ(fixup_exception(&r, 14, 0, 0), 0);
		EXPECT_EQ(memcmp(&r, &before, sizeof(r)), 0);
		EXPECT_EQ(ex_get_fixup_type(r.ip), FIXUP_NONE);
	}
}

TEST(FixupException, BytecodeLoadClearsItsDestinationAndSkipsTheInstruction)
{
	pt_regs r = frame();
	set_entry(FIXUP_BPF);
	table[0].fixup = (int)(offsetof(pt_regs, r10) << 8 | 5);
	EXPECT_EQ(fixup_exception(&r, 14, 0, 0), 1);
	EXPECT_EQ(r.r10, 0u);
	EXPECT_EQ(r.ip, (unsigned long)&code[kInsn + 5]);

	// Register offset 1: nothing is cleared.
	r = frame();
	pt_regs want = frame();
	want.ip += 3;
	table[0].fixup = 1 << 8 | 3;
	EXPECT_EQ(fixup_exception(&r, 14, 0, 0), 1);
	EXPECT_EQ(memcmp(&r, &want, sizeof(r)), 0);
}

TEST(FixupException, SuspiciousUserAccessFaultWarnsOnce)
{
	set_entry(FIXUP_UACCESS);
	unsigned before = zorvo_host_warn_count;
	pt_regs r = frame();
	// A page fault never warns; nor does a general-protection fault just past user space.
	EXPECT_EQ(fixup_exception(&r, 14, 0, 0x800000000000ul), 1);
	r = frame();
	EXPECT_EQ(fixup_exception(&r, 13, 0, 0x7fffffffffff), 1);
	EXPECT_EQ(zorvo_host_warn_count, before);
	// A general-protection fault far beyond it does, once.
	r = frame();
	EXPECT_EQ(fixup_exception(&r, 13, 0, 0x800000000000ul), 1);
	EXPECT_EQ(r.ip, (unsigned long)&code[kFixup]);
	EXPECT_EQ(zorvo_host_warn_count, before + 1);
	r = frame();
	EXPECT_EQ(fixup_exception(&r, 13, 0, 0xdead000000000000ul), 1);
	EXPECT_EQ(zorvo_host_warn_count, before + 1);

	// The length fix-up ends like a user access.
	set_entry(FIXUP_UCOPY_LEN | EX_DATA_REG(1) | EX_DATA_IMM(1));
	r = frame();
	EXPECT_EQ(fixup_exception(&r, 13, 0, 0x800000000000ul), 1);
	EXPECT_EQ(r.cx, 2 * 0x2222u);
	EXPECT_EQ(zorvo_host_warn_count, before + 1);
}

TEST(FixupException, FpuResetWarnsOnce)
{
	set_entry(FIXUP_FPU_RESET);
	unsigned before = zorvo_host_warn_count;
	for (int i = 0; i < 3; i++) {
		pt_regs r = frame();
		EXPECT_EQ(fixup_exception(&r, 13, 0, 0), 1);
		EXPECT_EQ(r.ip, (unsigned long)&code[kFixup]);
	}
	EXPECT_EQ(zorvo_host_warn_count, before + 1);
}

TEST(FixupExceptionDeath, InvalidTypesAndMachineCheckMsrAccessesStop)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	for (int type : { FIXUP_NONE, 4, 21, 0xff }) {
		set_entry(type);
		pt_regs r = frame();
		EXPECT_DEATH(fixup_exception(&r, 13, 0, 0), "BUG") << type;
	}
	for (int type : { FIXUP_WRMSR_IN_MCE, FIXUP_RDMSR_IN_MCE }) {
		set_entry(type);
		pt_regs r = frame();
		EXPECT_DEATH(fixup_exception(&r, 13, 0, 0), "Kernel panic") << type;
	}
}

// Word loads that run into an unmapped page: a readable page followed by a guard page.
class ZeroPad : public ::testing::Test {
protected:
	void SetUp() override
	{
		page = sysconf(_SC_PAGESIZE);
		area = (unsigned char *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
		                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		ASSERT_NE(area, MAP_FAILED);
		ASSERT_EQ(mprotect(area + page, page, PROT_NONE), 0);
		for (long i = 0; i < page; i++)
			area[i] = (unsigned char)(0xa0 + i % 16);
	}
	void TearDown() override { munmap(area, 2 * page); }

	// Puts the instruction at code + kInsn with its entry resuming right after it.
	void insn(std::initializer_list<unsigned char> bytes)
	{
		memcpy(&code[kInsn], bytes.begin(), bytes.size());
		set_entry(FIXUP_ZEROPAD, kInsn, kInsn + (unsigned)bytes.size());
	}

	unsigned long page_end() const { return (unsigned long)area + page; }

	long page;
	unsigned char *area;
};

TEST_F(ZeroPad, ReturnsTheReadableBytesZeroFilled)
{
	const unsigned long addr = page_end() - 3, aligned = page_end() - 8;
	unsigned long word;
	memcpy(&word, (void *)aligned, 8);
	const unsigned long want = word >> 40; // the last three bytes, in the low positions

	struct Form {
		std::initializer_list<unsigned char> bytes;
		void (*setup)(pt_regs &r, unsigned long addr);
		unsigned long pt_regs::*dst;
	} forms[] = {
		// mov (%rsi),%rax
		{ { 0x48, 0x8b, 0x06 }, [](pt_regs &r, unsigned long a) { r.si = a; }, &pt_regs::ax },
		// mov -0x3(%rdi),%r8
		{ { 0x4c, 0x8b, 0x47, 0xfd }, [](pt_regs &r, unsigned long a) { r.di = a + 3; }, &pt_regs::r8 },
		// mov 0x8(%rsi,%rcx,2),%rdx
		{ { 0x48, 0x8b, 0x54, 0x4e, 0x08 },
		  [](pt_regs &r, unsigned long a) { r.si = a - 8 - 2 * 0x100, r.cx = 0x100; }, &pt_regs::dx },
		// mov 0x100(%r12),%r11 (a base register needing REX.B, disp32)
		{ { 0x4d, 0x8b, 0x9c, 0x24, 0x00, 0x01, 0x00, 0x00 },
		  [](pt_regs &r, unsigned long a) { r.r12 = a - 0x100; }, &pt_regs::r11 },
	};
	for (const Form &f : forms) {
		insn(f.bytes);
		pt_regs r = frame();
		f.setup(r, addr);
		ASSERT_EQ(fixup_exception(&r, 14, 0, aligned + 8), 1);
		EXPECT_EQ(r.*f.dst, want);
		EXPECT_EQ(r.ip, (unsigned long)&code[kInsn] + f.bytes.size());
	}
}

TEST_F(ZeroPad, RefusesWhatIsNotAPaddedWordLoad)
{
	const unsigned long addr = page_end() - 3;
	struct Case {
		const char *name;
		std::initializer_list<unsigned char> bytes;
		unsigned long fault;
		int fixup_len; // -1: the instruction's length
	} cases[] = {
		{ "fault not in the next word", { 0x48, 0x8b, 0x06 }, page_end() + 4096, -1 },
		{ "fault at the load's own word", { 0x48, 0x8b, 0x06 }, page_end() - 8, -1 },
		{ "4-byte load", { 0x8b, 0x06 }, page_end(), -1 },
		{ "not a load", { 0x48, 0x89, 0x06 }, page_end(), -1 },
		{ "register operand", { 0x48, 0x8b, 0xc6 }, page_end(), -1 },
		{ "fix-up not right after the instruction", { 0x48, 0x8b, 0x06 }, page_end(), 4 },
		{ "fix-up 16 bytes away", { 0x48, 0x8b, 0x06 }, page_end(), 16 },
	};
	for (const Case &c : cases) {
		insn(c.bytes);
		if (c.fixup_len >= 0)
			set_entry(FIXUP_ZEROPAD, kInsn, kInsn + c.fixup_len);
		pt_regs r = frame(), before;
		r.si = addr;
		before = r;
		EXPECT_EQ(fixup_exception(&r, 14, 0, c.fault), 0) << c.name;
		EXPECT_EQ(memcmp(&r, &before, sizeof(r)), 0) << c.name;
	}
}

} // namespace
