// The kernel image's exception table (sorted at boot only when the build did not) and the tests
// that tell kernel text from other memory.
#include <gtest/gtest.h>

#include <string>

#include <zorvo/extable.h>
#include <zorvo/start_kernel.h>

// A fake image: text, init text and the exception table, with the linker's bound symbols.
asm(".pushsection .data.fake_kimage, \"aw\"\n"
    ".balign 4096\n"
    ".globl fake_kimage\n"
    "fake_kimage: .zero 0x4000\n"
    ".globl _stext\n .set _stext, fake_kimage\n"
    ".globl _etext\n .set _etext, fake_kimage + 0x1000\n"
    ".globl _sinittext\n .set _sinittext, fake_kimage + 0x2000\n"
    ".globl _einittext\n .set _einittext, fake_kimage + 0x2800\n"
    ".globl __start___ex_table\n .set __start___ex_table, fake_kimage + 0x3000\n"
    ".globl __stop___ex_table\n .set __stop___ex_table, fake_kimage + 0x3000 + 4 * 12\n"
    ".popsection\n");

extern "C" {
extern char fake_kimage[];
enum system_states system_state = SYSTEM_BOOTING;
extern int main_extable_sort_needed;
}

namespace {

unsigned long at(unsigned long off)
{
	return (unsigned long)fake_kimage + off;
}

// The table holds instructions at these text offsets, out of order; each resumes at off + 0x800.
const unsigned long kInsns[4] = { 0x300, 0x100, 0x2100, 0x200 };

void fill_table()
{
	exception_table_entry *e = __start___ex_table;
	for (int i = 0; i < 4; i++) {
		e[i].insn = (int)(at(kInsns[i]) - (unsigned long)&e[i].insn);
		e[i].fixup = (int)(at(kInsns[i] + 0x800) - (unsigned long)&e[i].fixup);
		e[i].data = FIXUP_JUMP | EX_DATA_IMM(i);
	}
}

TEST(KernelExtable, SortedAtBootOnlyWhenTheBuildDidNot)
{
	fill_table();
	main_extable_sort_needed = 0;
	testing::internal::CaptureStderr();
	sort_main_extable();
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(ex_insn_addr(&__start___ex_table[0]), at(0x300)); // left alone

	main_extable_sort_needed = 1;
	testing::internal::CaptureStderr();
	sort_main_extable();
	EXPECT_NE(testing::internal::GetCapturedStderr().find("Sorting __ex_table...\n"), std::string::npos);
	for (int i = 0; i < 4; i++) {
		unsigned long insn = kInsns[i];
		const exception_table_entry *e = search_exception_tables(at(insn));
		ASSERT_NE(e, nullptr) << insn;
		EXPECT_EQ(ex_fixup_addr(e), at(insn + 0x800));
		EXPECT_EQ(ex_data_imm(e->data), i);
		EXPECT_EQ(search_kernel_exception_table(at(insn)), e);
		EXPECT_EQ(search_exception_tables(at(insn) + 1), nullptr);
	}
	EXPECT_EQ(search_exception_tables(at(0x50)), nullptr);
}

TEST(KernelExtable, KernelText)
{
	system_state = SYSTEM_BOOTING;
	struct Case {
		unsigned long off;
		bool core, core_after_free, text_any_time;
	} cases[] = {
		{ 0x0, true, true, true },
		{ 0xfff, true, true, true },
		{ 0x1000, false, false, false }, // _etext
		{ 0x2000, true, false, true },   // init text: freed later, still text to unwinders
		{ 0x27ff, true, false, true },
		{ 0x2800, false, false, false },
		{ 0x3000, false, false, false },
	};
	for (const Case &c : cases) {
		system_state = SYSTEM_SCHEDULING;
		EXPECT_EQ(!!core_kernel_text(at(c.off)), c.core) << std::hex << c.off;
		EXPECT_EQ(!!kernel_text_address(at(c.off)), c.core) << std::hex << c.off;
		EXPECT_EQ(!!func_ptr_is_kernel_text((void *)at(c.off)), c.core) << std::hex << c.off;
		system_state = SYSTEM_FREEING_INITMEM;
		EXPECT_EQ(!!core_kernel_text(at(c.off)), c.core_after_free) << std::hex << c.off;
		EXPECT_EQ(!!__kernel_text_address(at(c.off)), c.text_any_time) << std::hex << c.off;
		system_state = SYSTEM_RUNNING;
		EXPECT_EQ(!!core_kernel_text(at(c.off)), c.core_after_free) << std::hex << c.off;
	}
	system_state = SYSTEM_BOOTING;
}

} // namespace
