// The BUG table: records emitted by the x86 encoding, lookup and reporting.
#include <gtest/gtest.h>

#include <stdarg.h>
#include <string>
#include <vector>

#include <zorvo/bug.h>
#include <zorvo/printk.h>

// Hand-made trap sites: a ud2 each, three of them recorded in __bug_table with chosen flags, one
// not recorded at all. They are never executed.
#define SITE(name, flags)                                                                             \
	".globl " #name "\n" #name ":\n"                                                              \
	"1:\t.byte 0x0f, 0x0b\n"                                                                      \
	".pushsection __bug_table,\"aw\"\n"                                                           \
	"2:\t.long 1b - .\n"                                                                          \
	"\t.word " __stringify(flags) "\n"                                                            \
	"\t.org 2b + 8\n"                                                                             \
	".popsection\n"
asm(".pushsection .text\n"
    SITE(zorvo_test_site_bug, 0)
    SITE(zorvo_test_site_warn, BUGFLAG_WARNING | BUGFLAG_TAINT(TAINT_WARN))
    SITE(zorvo_test_site_warn_once, BUGFLAG_WARNING | BUGFLAG_ONCE | BUGFLAG_NO_CUT_HERE | BUGFLAG_TAINT(3))
    ".globl zorvo_test_site_unlisted\nzorvo_test_site_unlisted:\n\t.byte 0x0f, 0x0b\n"
    ".popsection\n");

extern "C" char zorvo_test_site_bug[], zorvo_test_site_warn[], zorvo_test_site_warn_once[],
	zorvo_test_site_unlisted[];

// A site made by the kernel's own macro, in a function that is never called.
noinline __used static void macro_site(void)
{
	_BUG_FLAGS(ASM_UD2, BUGFLAG_WARNING | BUGFLAG_ONCE | BUGFLAG_TAINT(TAINT_WARN));
}

// Captures of what the reporting code hands on.
namespace {
struct WarnCall {
	const char *file;
	int line;
	void *caller;
	unsigned int taint;
	struct pt_regs *regs;
};
std::vector<WarnCall> warns;
std::string log_text;
} // namespace

extern "C" void __warn(const char *file, int line, void *caller, unsigned int taint, struct pt_regs *regs,
                       struct warn_args *)
{
	warns.push_back({ file, line, caller, taint, regs });
}

// The trap code's check, for host addresses: a trap site is wherever a ud2 is.
extern "C" int is_valid_bugaddr(unsigned long addr)
{
	const unsigned char *p = (const unsigned char *)addr;
	return p[0] == 0x0f && p[1] == 0x0b;
}

extern "C" int _printk(const char *fmt, ...)
{
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	log_text += buf;
	return n;
}

namespace {

unsigned long addr(const void *p) { return (unsigned long)p; }

unsigned long entry_addr(const bug_entry *b) { return (unsigned long)&b->bug_addr_disp + b->bug_addr_disp; }

class BugTable : public ::testing::Test {
protected:
	void SetUp() override
	{
		warns.clear();
		log_text.clear();
		generic_bug_clear_once();
	}
};

TEST_F(BugTable, FindBugResolvesEveryRecordedSite)
{
	bug_entry *b = find_bug(addr(zorvo_test_site_bug));
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->flags, 0);
	b = find_bug(addr(zorvo_test_site_warn));
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->flags, BUGFLAG_WARNING | BUGFLAG_TAINT(TAINT_WARN));
	EXPECT_EQ(BUG_GET_TAINT(b), TAINT_WARN);
	b = find_bug(addr(zorvo_test_site_warn_once));
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(BUG_GET_TAINT(b), 3);

	EXPECT_EQ(find_bug(addr(zorvo_test_site_unlisted)), nullptr);
	EXPECT_EQ(find_bug(addr(zorvo_test_site_bug) + 1), nullptr);

	// Every record, the macro's included, points at a ud2 and is found again by its address.
	size_t n = __stop___bug_table - __start___bug_table;
	EXPECT_EQ(n, 4u);
	for (bug_entry *e = __start___bug_table; e < __stop___bug_table; e++) {
		const unsigned char *insn = (const unsigned char *)entry_addr(e);
		EXPECT_EQ(insn[0], 0x0f);
		EXPECT_EQ(insn[1], 0x0b);
		EXPECT_EQ(find_bug(entry_addr(e)), e);
	}
	(void)macro_site;
}

TEST_F(BugTable, FileAndLineAreNotRecorded)
{
	const char *file = "x";
	unsigned int line = 7;
	bug_get_file_line(find_bug(addr(zorvo_test_site_bug)), &file, &line);
	EXPECT_EQ(file, nullptr);
	EXPECT_EQ(line, 0u);
}

TEST_F(BugTable, ReportBugRejectsUnknownAddresses)
{
	EXPECT_EQ(report_bug(addr(zorvo_test_site_unlisted), nullptr), BUG_TRAP_TYPE_NONE);
	// Not a trap instruction at all.
	static const unsigned char nops[] = { 0x90, 0x90 };
	EXPECT_EQ(report_bug(addr(nops), nullptr), BUG_TRAP_TYPE_NONE);
	EXPECT_TRUE(warns.empty());
	EXPECT_EQ(log_text, "");
}

TEST_F(BugTable, WarningIsHandedToTheReporter)
{
	struct pt_regs *regs = (struct pt_regs *)0x1000;
	EXPECT_EQ(report_bug(addr(zorvo_test_site_warn), regs), BUG_TRAP_TYPE_WARN);
	ASSERT_EQ(warns.size(), 1u);
	EXPECT_EQ(warns[0].file, nullptr);
	EXPECT_EQ(warns[0].line, 0);
	EXPECT_EQ(warns[0].caller, (void *)zorvo_test_site_warn);
	EXPECT_EQ(warns[0].taint, (unsigned int)TAINT_WARN);
	EXPECT_EQ(warns[0].regs, regs);
	EXPECT_EQ(log_text, "------------[ cut here ]------------\n");

	// A plain warning reports every time.
	EXPECT_EQ(report_bug(addr(zorvo_test_site_warn), regs), BUG_TRAP_TYPE_WARN);
	EXPECT_EQ(warns.size(), 2u);
}

TEST_F(BugTable, OnceWarningFiresOnceUntilCleared)
{
	unsigned long site = addr(zorvo_test_site_warn_once);
	EXPECT_EQ(report_bug(site, nullptr), BUG_TRAP_TYPE_WARN);
	EXPECT_EQ(report_bug(site, nullptr), BUG_TRAP_TYPE_WARN);
	ASSERT_EQ(warns.size(), 1u);
	EXPECT_EQ(warns[0].taint, 3u);
	EXPECT_TRUE(find_bug(site)->flags & BUGFLAG_DONE);
	// No cut-here line for this site.
	EXPECT_EQ(log_text, "");

	generic_bug_clear_once();
	EXPECT_FALSE(find_bug(site)->flags & BUGFLAG_DONE);
	EXPECT_EQ(report_bug(site, nullptr), BUG_TRAP_TYPE_WARN);
	EXPECT_EQ(warns.size(), 2u);
}

TEST_F(BugTable, BugIsReportedAtCriticalLevel)
{
	EXPECT_EQ(report_bug(addr(zorvo_test_site_bug), nullptr), BUG_TRAP_TYPE_BUG);
	EXPECT_TRUE(warns.empty());
	EXPECT_EQ(log_text.rfind("------------[ cut here ]------------\n", 0), 0u);
	EXPECT_NE(log_text.find(KERN_CRIT "Kernel BUG at "), std::string::npos);
	EXPECT_NE(log_text.find(" [verbose debug info unavailable]\n"), std::string::npos);
	// A BUG record never becomes "done".
	EXPECT_EQ(report_bug(addr(zorvo_test_site_bug), nullptr), BUG_TRAP_TYPE_BUG);
}

TEST(HostWarn, MacrosCountAndOnceFormsFireOnce)
{
	unsigned int before = zorvo_host_warn_count;
	EXPECT_FALSE(WARN_ON(0));
	EXPECT_TRUE(WARN_ON(2 > 1));
	EXPECT_EQ(zorvo_host_warn_count, before + 1);
	for (int i = 0; i < 3; i++) {
		EXPECT_TRUE(WARN_ON_ONCE(true));
		EXPECT_TRUE(WARN_ONCE(i >= 0, "value %d\n", i));
	}
	EXPECT_EQ(zorvo_host_warn_count, before + 3);
	EXPECT_TRUE(WARN(1, "message %s\n", "text"));
	EXPECT_EQ(zorvo_host_warn_count, before + 4);
}

TEST(HostBugDeathTest, BugOnAborts)
{
	EXPECT_DEATH(BUG_ON(1 + 1 == 2), "BUG at");
}

} // namespace
