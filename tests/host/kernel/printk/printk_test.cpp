// The log store and legacy console output: level and continuation prefixes, what a record holds
// after printk, and the text a console receives for it.
#include <gtest/gtest.h>
#include <zorvo/jiffies.h>

#include <string>
#include <vector>

#include "zorvo_headers.h"

namespace {

// The records stored since `from`, as (level, flags, text).
struct Rec {
	u64 seq;
	int level;
	int flags;
	std::string text;
};

std::vector<Rec> records_since(u64 from)
{
	static char buf[2048];
	std::vector<Rec> out;
	printk_info info;
	printk_record r;
	u64 seq;

	prb_rec_init_rd(&r, &info, buf, sizeof(buf));
	prb_for_each_record(from, prb, seq, &r)
		out.push_back({ info.seq, info.level, info.flags, std::string(buf, info.text_len) });
	return out;
}

// A legacy console that collects what it is given.
std::string g_console_out;
int g_console_writes;
void collect_write(struct console *, const char *s, unsigned int n)
{
	g_console_out.append(s, n);
	g_console_writes++;
}

TEST(PrintkPrefix, ParsesLevelsAndContinuation)
{
	struct Case {
		const char *text;
		u16 len;
		int level;
		u8 flags;
	} cases[] = {
		{ "\0014text", 2, 4, 0 },
		{ "\0013\0016x", 4, 3, 0 },      // the first level wins
		{ "\001c\0015y", 4, 5, LOG_CONT },
		{ "\0016\001cz", 4, 6, LOG_CONT },
		{ "\001xabc", 0, LOGLEVEL_DEFAULT, 0 }, // not a prefix character
		{ "\001", 0, LOGLEVEL_DEFAULT, 0 },     // 0x01 then NUL
		{ "\0017\0018", 2, 7, 0 },              // '8' ends the prefix
		{ "plain", 0, LOGLEVEL_DEFAULT, 0 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.text + 1);
		int level = LOGLEVEL_DEFAULT;
		u8 flags = 0;
		EXPECT_EQ(printk_parse_prefix(c.text, &level, &flags), c.len);
		EXPECT_EQ(level, c.level);
		EXPECT_EQ(flags, c.flags);
	}
}

TEST(PrintkStore, RecordsHoldLevelTextAndNewlineFlag)
{
	u64 from = prb_next_seq(prb);

	EXPECT_EQ(_printk("\0014text\n"), 4);
	_printk("no level\n");
	_printk("\0013\0016x\n");
	_printk(KERN_INFO "%s=%d\n", "value", 42);

	std::vector<Rec> r = records_since(from);
	ASSERT_EQ(r.size(), 4u);
	EXPECT_EQ(r[0].level, 4);
	EXPECT_EQ(r[0].text, "text");
	EXPECT_EQ(r[0].flags, LOG_NEWLINE);
	EXPECT_EQ(r[1].level, MESSAGE_LOGLEVEL_DEFAULT);
	EXPECT_EQ(r[1].text, "no level");
	EXPECT_EQ(r[2].level, 3);
	EXPECT_EQ(r[2].text, "x");
	EXPECT_EQ(r[3].level, 6);
	EXPECT_EQ(r[3].text, "value=42");
	// Every one was finalized at once.
	EXPECT_EQ(prb_next_seq(prb), from + 4);
}

TEST(PrintkStore, ContinuationExtendsTheOpenLine)
{
	u64 from = prb_next_seq(prb);

	_printk(KERN_WARNING "a");
	_printk(KERN_CONT "b");
	_printk(KERN_CONT "c\n");
	// A line left open is closed by the next ordinary message.
	_printk(KERN_INFO "open");
	_printk(KERN_INFO "next\n");
	// A continuation with nothing open starts a record marked as continuation.
	_printk(KERN_CONT "orphan\n");

	std::vector<Rec> r = records_since(from);
	ASSERT_EQ(r.size(), 4u);
	EXPECT_EQ(r[0].text, "abc");
	EXPECT_EQ(r[0].level, 4);
	EXPECT_EQ(r[0].flags, LOG_NEWLINE);
	EXPECT_EQ(r[1].text, "open");
	EXPECT_EQ(r[1].flags, 0);
	EXPECT_EQ(r[2].text, "next");
	EXPECT_EQ(r[3].text, "orphan");
	EXPECT_EQ(r[3].flags, LOG_CONT | LOG_NEWLINE);
}

TEST(PrintkStore, LongTextIsCutToTheRecordLimit)
{
	u64 from = prb_next_seq(prb);
	std::string big(5000, 'q');

	EXPECT_EQ(_printk("%s\n", big.c_str()), 1023);
	// The newline was cut off with the rest: the line stays open, like any line without one,
	// until the next message closes it.
	EXPECT_EQ(prb_next_seq(prb), from);
	_printk("\n");
	std::vector<Rec> r = records_since(from);
	ASSERT_EQ(r.size(), 2u);
	EXPECT_EQ(r[0].text, std::string(1023, 'q'));
	EXPECT_EQ(r[0].flags, 0);
}

TEST(PrintkStore, TimestampAndCallerAreRecorded)
{
	u64 from = prb_next_seq(prb);
	printk_info info;

	host_local_clock_ns = 1234567890;
	_printk("stamped\n");
	host_local_clock_ns = 0;
	ASSERT_TRUE(prb_read_valid_info(prb, from, &info, nullptr));
	EXPECT_EQ(info.ts_nsec, 1234567890u);
	EXPECT_EQ(info.caller_id, 0u); // the boot task
	EXPECT_EQ(info.facility, 0);
}

// The interval is measured in ticks of the clock (100 a second), not in calls: a caller is let
// through once, then again only after more than the interval has passed.
TEST(PrintkRatelimit, TimedRatelimitFollowsTheClock)
{
	unsigned long last = 0;
	jiffies_64 = 500;
	EXPECT_TRUE(printk_timed_ratelimit(&last, 1000));
	EXPECT_EQ(last, 500u);
	EXPECT_FALSE(printk_timed_ratelimit(&last, 1000));
	jiffies_64 = jiffies_64 + 100; // exactly the interval
	EXPECT_FALSE(printk_timed_ratelimit(&last, 1000));
	jiffies_64 = jiffies_64 + 1; // one tick more
	EXPECT_TRUE(printk_timed_ratelimit(&last, 1000));
	EXPECT_EQ(last, 601u);
	jiffies_64 = 0;
}

// --- Console text --------------------------------------------------------------------------

printk_info make_info(u64 seq, int level, u64 ts, u16 len, u8 flags = LOG_NEWLINE)
{
	printk_info i{};
	i.seq = seq;
	i.level = (u8)level;
	i.ts_nsec = ts;
	i.text_len = len;
	i.flags = flags;
	return i;
}

std::string print_text(const std::string &text, size_t bufsize, bool syslog, bool time, u64 ts = 0)
{
	std::vector<char> buf(bufsize + 1, '#');
	printk_info info = make_info(1, 6, ts, (u16)text.size());
	printk_record r;
	memcpy(buf.data(), text.data(), std::min(text.size(), bufsize));
	prb_rec_init_rd(&r, &info, buf.data(), (unsigned int)bufsize);
	size_t len = record_print_text(&r, syslog, time);
	EXPECT_EQ(buf[len], '\0');
	EXPECT_EQ(buf[bufsize], '#'); // nothing written past the buffer
	return std::string(buf.data(), len);
}

TEST(PrintkConsoleText, PrefixesEveryLine)
{
	struct Case {
		std::string text;
		bool syslog, time;
		u64 ts;
		std::string want;
	} cases[] = {
		{ "a\nb", false, true, 0, "[    0.000000] a\n[    0.000000] b\n" },
		{ "hello", false, true, 1500000000, "[    1.500000] hello\n" },
		{ "hello", true, true, 0, "<6>[    0.000000] hello\n" },
		{ "hello", true, false, 0, "<6>hello\n" },
		{ "hello", false, false, 0, "hello\n" },
		{ "", false, true, 0, "[    0.000000] \n" },
		{ "x\n", false, true, 0, "[    0.000000] x\n[    0.000000] \n" },
		{ "long", false, true, 123456789012345678ULL, "[123456789.012345] long\n" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.want);
		EXPECT_EQ(print_text(c.text, 2048, c.syslog, c.time, c.ts), c.want);
	}
}

TEST(PrintkConsoleText, CutsAtTheBufferSize)
{
	// 15-byte prefix; each line needs prefix + text + newline, and the NUL must fit too.
	EXPECT_EQ(print_text("abc\ndef", 40, false, true), "[    0.000000] abc\n[    0.000000] def\n");
	// The second line fits only partly: it is cut, and a NUL still fits.
	EXPECT_EQ(print_text("abc\ndefghij", 39, false, true), "[    0.000000] abc\n[    0.000000] def\n");
	// The second line does not fit at all after its prefix: dropped.
	EXPECT_EQ(print_text("abc\ndefghij\nklm", 35, false, true), "[    0.000000] abc\n");
	// A first line longer than the buffer is cut.
	EXPECT_EQ(print_text(std::string(100, 'z'), 20, false, true), "[    0.000000] zzz\n");
}

TEST(PrintkConsoleText, ExtendedFormat)
{
	char buf[512];
	printk_info info = make_info(7, 4, 1500000000, 6, LOG_CONT);
	size_t len = info_print_ext_header(buf, sizeof(buf), &info);
	EXPECT_EQ(std::string(buf, len), "4,7,1500000,c;");

	info.facility = 3;
	info.flags = LOG_NEWLINE;
	len = info_print_ext_header(buf, sizeof(buf), &info);
	EXPECT_EQ(std::string(buf, len), "28,7,1500000,-;");

	char text[] = "a\tb\\c\xff";
	dev_printk_info dev{};
	strcpy(dev.subsystem, "pci");
	strcpy(dev.device, "+pci:0000:00:1f.2");
	len = msg_print_ext_body(buf, sizeof(buf), text, strlen(text), &dev);
	EXPECT_EQ(std::string(buf, len), "a\\x09b\\x5cc\\xff\n SUBSYSTEM=pci\n DEVICE=+pci:0000:00:1f.2\n");

	// Output is cut at the buffer and stays a string.
	len = msg_print_ext_body(buf, 5, text, strlen(text), nullptr);
	EXPECT_EQ(len, 4u);
	EXPECT_EQ(std::string(buf), "a\\x0");
}

TEST(PrintkConsoleText, DroppedNoticeIsPrepended)
{
	static printk_buffers pbufs;
	printk_message pmsg{};
	pmsg.pbufs = &pbufs;

	strcpy(pbufs.outbuf, "[    0.000000] text\n");
	pmsg.outbuf_len = (unsigned int)strlen(pbufs.outbuf);
	console_prepend_dropped(&pmsg, 10);
	EXPECT_EQ(std::string(pbufs.outbuf, pmsg.outbuf_len),
	          "** 10 printk messages dropped **\n[    0.000000] text\n");

	// A full buffer loses its end, never the notice, and stays terminated.
	memset(pbufs.outbuf, 'x', sizeof(pbufs.outbuf) - 1);
	pbufs.outbuf[sizeof(pbufs.outbuf) - 1] = '\0';
	pmsg.outbuf_len = sizeof(pbufs.outbuf) - 1;
	console_prepend_replay(&pmsg);
	const std::string notice = "** replaying previous printk message **\n";
	EXPECT_EQ(pmsg.outbuf_len, sizeof(pbufs.outbuf) - 1);
	EXPECT_EQ(strlen(pbufs.outbuf), sizeof(pbufs.outbuf) - 1);
	EXPECT_EQ(std::string(pbufs.outbuf, notice.size()), notice);
}

// --- Consoles receiving the log -------------------------------------------------------------

class ConsoleOutput : public ::testing::Test {
protected:
	static struct console con;
	static void SetUpTestSuite()
	{
		strcpy(con.name, "tcon");
		con.index = -1;
		con.write = collect_write;
		register_console(&con);
	}
	void SetUp() override
	{
		g_console_out.clear();
		g_console_writes = 0;
	}
};
struct console ConsoleOutput::con;

TEST_F(ConsoleOutput, RegisteredConsoleGetsEveryRecordOnce)
{
	EXPECT_TRUE(con.flags & CON_ENABLED);
	EXPECT_TRUE(con.flags & CON_CONSDEV);
	EXPECT_EQ(con.index, 0);
	_printk(KERN_ERR "first\n");
	_printk(KERN_ERR "second\nline\n");
	EXPECT_EQ(g_console_out, "[    0.000000] first\n[    0.000000] second\n[    0.000000] line\n");
	EXPECT_EQ(con.seq, prb_next_seq(prb));
}

TEST_F(ConsoleOutput, OpenLineIsPrintedWhenItEnds)
{
	_printk(KERN_ERR "part1 ");
	EXPECT_EQ(g_console_out, "");
	_printk(KERN_CONT "part2\n");
	EXPECT_EQ(g_console_out, "[    0.000000] part1 part2\n");
}

TEST_F(ConsoleOutput, LevelFilterSkipsQuietRecords)
{
	_printk(KERN_DEBUG "debug\n");
	_printk(KERN_ERR "error\n");
	EXPECT_EQ(g_console_out, "[    0.000000] error\n");
	EXPECT_EQ(con.seq, prb_next_seq(prb));

	ignore_loglevel = true;
	_printk(KERN_DEBUG "debug2\n");
	ignore_loglevel = false;
	EXPECT_EQ(g_console_out, "[    0.000000] error\n[    0.000000] debug2\n");
}

TEST_F(ConsoleOutput, FormatSwitches)
{
	console_msg_format = MSG_FORMAT_SYSLOG;
	_printk(KERN_INFO "syslog\n");
	console_msg_format = MSG_FORMAT_DEFAULT;
	printk_time = false;
	_printk(KERN_INFO "untimed\n");
	printk_time = true;
	EXPECT_EQ(g_console_out, "<6>[    0.000000] syslog\nuntimed\n");
}

TEST_F(ConsoleOutput, DeferredMessageWaitsForTheNextFlush)
{
	_printk_deferred(KERN_ERR "deferred\n");
	EXPECT_EQ(g_console_out, "");
	_printk(KERN_ERR "normal\n");
	EXPECT_EQ(g_console_out, "[    0.000000] deferred\n[    0.000000] normal\n");
}

// A console whose write logs a message itself: stored, printed once, no recursion.
int g_nested_calls;
void nesting_write(struct console *c, const char *s, unsigned int n)
{
	collect_write(c, s, n);
	if (g_nested_calls++ == 0)
		_printk(KERN_ERR "from inside\n");
}

TEST_F(ConsoleOutput, MessageFromInsideAConsoleIsPrintedAfterwards)
{
	con.write = nesting_write;
	g_nested_calls = 0;
	_printk(KERN_ERR "outer\n");
	con.write = collect_write;
	EXPECT_EQ(g_console_out, "[    0.000000] outer\n[    0.000000] from inside\n");
}

TEST_F(ConsoleOutput, LostRecordsAreAnnounced)
{
	// The console stops printing while the log wraps around.
	con.flags &= ~CON_ENABLED;
	u64 from = con.seq;
	for (int i = 0; i < 5000; i++)
		_printk(KERN_ERR "filler %d\n", i);
	ASSERT_GT(prb_first_valid_seq(prb), from);
	EXPECT_EQ(g_console_out, "");

	con.flags |= CON_ENABLED;
	_printk(KERN_ERR "back\n");
	u64 first = prb_first_valid_seq(prb);
	std::string want = "** " + std::to_string(first - from) + " printk messages dropped **\n";
	ASSERT_GE(g_console_out.size(), want.size());
	EXPECT_EQ(g_console_out.substr(0, want.size()), want);
	EXPECT_EQ(g_console_out.find("dropped", want.size()), std::string::npos);
	EXPECT_NE(g_console_out.find("[    0.000000] back\n"), std::string::npos);
	EXPECT_EQ(con.dropped, 0u);
}

TEST_F(ConsoleOutput, ConsoleLockDefersToTheHolder)
{
	ASSERT_TRUE(console_trylock());
	EXPECT_TRUE(is_console_locked());
	EXPECT_FALSE(console_trylock());
	_printk(KERN_ERR "while locked\n");
	EXPECT_EQ(g_console_out, "");
	console_unlock();
	EXPECT_FALSE(is_console_locked());
	EXPECT_EQ(g_console_out, "[    0.000000] while locked\n");
}

TEST_F(ConsoleOutput, EarlyPrintkBypassesTheLog)
{
	u64 from = prb_next_seq(prb);
	early_printk("nothing %d\n", 1); // no early console yet
	early_console = &con;
	early_printk("direct %d\n", 2);
	early_console = nullptr;
	EXPECT_EQ(g_console_out, "direct 2\n");
	EXPECT_EQ(prb_next_seq(prb), from);
}

} // namespace
