// Console registration: the "console=" table, default and preferred consoles, boot consoles
// giving way to the real one, and unregistration. The preferred-console table only ever grows,
// so the scenario runs as one ordered sequence per test, on one process-wide table.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "zorvo_headers.h"

#include <zorvo/console.h>

namespace {

struct TestConsole {
	struct console con;
	std::string out;
	std::vector<std::string> setups; // options given to setup ("(none)" for none)
	int setup_result = 0;
};

std::deque<TestConsole> g_pool;
std::vector<TestConsole *> g_all;

TestConsole *owner(struct console *c)
{
	for (TestConsole *t : g_all)
		if (&t->con == c)
			return t;
	return nullptr;
}

void tc_write(struct console *c, const char *s, unsigned int n) { owner(c)->out.append(s, n); }
int tc_setup(struct console *c, char *options)
{
	TestConsole *t = owner(c);
	t->setups.push_back(options ? options : "(none)");
	return t->setup_result;
}
struct tty_driver *tc_device(struct console *, int *index)
{
	*index = 0;
	return nullptr;
}

TestConsole *make(const char *name, short flags = 0, bool with_device = true, short index = -1)
{
	TestConsole *t = &g_pool.emplace_back();
	strcpy(t->con.name, name);
	t->con.index = index;
	t->con.flags = flags;
	t->con.write = tc_write;
	t->con.setup = tc_setup;
	if (with_device)
		t->con.device = tc_device;
	g_all.push_back(t);
	return t;
}

bool registered(TestConsole *t)
{
	for (struct console *c = console_list; c; c = c->node.next)
		if (c == &t->con)
			return true;
	return false;
}

std::vector<std::string> list_names()
{
	std::vector<std::string> v;
	for (struct console *c = console_list; c; c = c->node.next)
		v.push_back(std::string(c->name) + std::to_string(c->index));
	return v;
}

void option(const char *value)
{
	static std::vector<std::vector<char>> keep; // the table points into the option text
	keep.emplace_back(value, value + strlen(value) + 1);
	EXPECT_EQ(console_setup(keep.back().data()), 1);
}

std::string log_since(u64 from)
{
	static char buf[2048];
	std::string all;
	printk_info info;
	printk_record r;
	u64 seq;
	prb_rec_init_rd(&r, &info, buf, sizeof(buf));
	prb_for_each_record(from, prb, seq, &r)
		all += std::string(buf, info.text_len) + "\n";
	return all;
}

TEST(ConsoleRegistration, BootConsoleThenCommandLineConsoles)
{
	_printk(KERN_ERR "early record\n");

	// No "console=" yet: the first console is enabled by default and, being a boot console with
	// the print-buffer flag, shows the whole log.
	TestConsole *boot = make("bootc", CON_BOOT | CON_PRINTBUFFER, false);
	register_console(&boot->con);
	ASSERT_TRUE(registered(boot));
	EXPECT_EQ(boot->con.index, 0);
	EXPECT_TRUE(boot->con.flags & CON_ENABLED);
	EXPECT_EQ(boot->setups, std::vector<std::string>{ "(none)" });
	EXPECT_NE(boot->out.find("[    0.000000] early record\n"), std::string::npos);
	EXPECT_NE(boot->out.find("printk: legacy bootconsole [bootc0] enabled\n"), std::string::npos);

	// tty0 first, ttyS0 last: ttyS0 names the system console.
	option("tty0");
	option("ttyS0,115200n8");

	// A console nobody named is not registered.
	TestConsole *other = make("ttyQ");
	register_console(&other->con);
	EXPECT_FALSE(registered(other));

	TestConsole *tty = make("tty");
	register_console(&tty->con);
	ASSERT_TRUE(registered(tty));
	EXPECT_EQ(tty->con.index, 0);
	EXPECT_EQ(tty->setups, std::vector<std::string>{ "(none)" }); // tty0 was given no options
	EXPECT_FALSE(tty->con.flags & CON_CONSDEV);
	EXPECT_TRUE(registered(boot)); // not the preferred console: the boot console stays

	_printk(KERN_ERR "marker before ttyS\n");
	u64 from = prb_next_seq(prb);
	TestConsole *ttys = make("ttyS");
	register_console(&ttys->con);
	ASSERT_TRUE(registered(ttys));
	EXPECT_EQ(ttys->con.index, 0);
	EXPECT_EQ(ttys->setups, std::vector<std::string>{ "115200n8" });
	EXPECT_TRUE(ttys->con.flags & CON_CONSDEV);
	EXPECT_FALSE(tty->con.flags & CON_CONSDEV);
	EXPECT_EQ(console_list, &ttys->con);

	// The boot console went away after the real one announced itself, and the real console
	// started where the others had caught up: it did not replay the log.
	EXPECT_FALSE(registered(boot));
	EXPECT_FALSE(boot->con.flags & CON_ENABLED);
	std::string log = log_since(from);
	size_t en = log.find("printk: legacy console [ttyS0] enabled\n");
	size_t dis = log.find("printk: legacy bootconsole [bootc0] disabled\n");
	ASSERT_NE(en, std::string::npos);
	ASSERT_NE(dis, std::string::npos);
	EXPECT_LT(en, dis);
	EXPECT_EQ(ttys->out.find("marker before ttyS"), std::string::npos);
	EXPECT_EQ(ttys->out.find("early record"), std::string::npos);
	EXPECT_EQ(ttys->out.rfind("[    0.000000] printk: legacy console [ttyS0] enabled\n", 0), 0u);
	EXPECT_NE(boot->out.find("marker before ttyS"), std::string::npos);

	// Both real consoles print from now on.
	_printk(KERN_ERR "to both\n");
	EXPECT_NE(tty->out.find("to both"), std::string::npos);
	EXPECT_NE(ttys->out.find("to both"), std::string::npos);

	// Too late for boot consoles now.
	TestConsole *late = make("late", CON_BOOT, false);
	from = prb_next_seq(prb);
	register_console(&late->con);
	EXPECT_FALSE(registered(late));
	EXPECT_NE(log_since(from).find("printk: Too late to register bootconsole late-1\n"), std::string::npos);

	// Registering a registered console changes nothing.
	std::vector<std::string> before = list_names();
	register_console(&ttys->con);
	EXPECT_EQ(list_names(), before);

	// Unregistering the preferred console hands the flag to the new head.
	EXPECT_EQ(unregister_console(&ttys->con), 0);
	EXPECT_FALSE(registered(ttys));
	EXPECT_EQ(console_list, &tty->con);
	EXPECT_TRUE(tty->con.flags & CON_CONSDEV);
	EXPECT_EQ(unregister_console(&ttys->con), -ENODEV);
	EXPECT_EQ(unregister_console(&tty->con), 0);
	EXPECT_EQ(console_list, nullptr);
	EXPECT_FALSE(legacy_console_present);
	EXPECT_FALSE(boot_console_present);
}

TEST(ConsoleRegistration, OptionForms)
{
	// The table as the scenario above leaves it, so this one also runs on its own: naming a
	// console again adds no entry.
	option("tty0");
	option("ttyS0,115200n8");

	// A bare number is a serial port; a failing setup keeps the console out.
	option("1,9600");
	TestConsole *s1 = make("ttyS", 0, true, 1);
	s1->setup_result = -EIO;
	register_console(&s1->con);
	EXPECT_FALSE(registered(s1));
	EXPECT_EQ(s1->setups, std::vector<std::string>{ "9600" });
	s1->setup_result = 0;
	register_console(&s1->con);
	EXPECT_TRUE(registered(s1));
	EXPECT_TRUE(s1->con.flags & CON_CONSDEV);

	// Empty and "null" select the null terminal.
	option("");
	option("null");
	TestConsole *null = make("ttynull");
	register_console(&null->con);
	EXPECT_TRUE(registered(null));
	EXPECT_EQ(null->con.index, 0);

	// A device name enables nothing until a driver associates it.
	option("pcidev:00:1f.2,57600");
	TestConsole *dev = make("ttyD");
	register_console(&dev->con);
	EXPECT_FALSE(registered(dev));
	EXPECT_EQ(match_devname_and_update_preferred_console("nosuch:0", "ttyD", 2), -ENOENT);
	EXPECT_EQ(match_devname_and_update_preferred_console("pcidev:00:1f.2", "ttyD", -1), -EINVAL);
	u64 from = prb_next_seq(prb);
	EXPECT_EQ(match_devname_and_update_preferred_console("pcidev:00:1f.2", "ttyD", 2), 0);
	EXPECT_NE(log_since(from).find("printk: associate the preferred console \"pcidev:00:1f.2\" with \"ttyD2\"\n"),
	          std::string::npos);
	dev->con.flags = 0;
	register_console(&dev->con);
	EXPECT_TRUE(registered(dev));
	EXPECT_EQ(dev->con.index, 2);
	EXPECT_EQ(dev->setups.back(), "57600");

	// The table holds 8 entries: ttyS0, tty0, ttyS1, ttynull and the device so far; three more
	// fill it and the ninth is not recorded (the option is still taken as handled).
	option("ttyA0");
	option("ttyA1");
	option("ttyA2");
	option("ttyB0");
	TestConsole *a2 = make("ttyA", 0, true, 2);
	register_console(&a2->con);
	EXPECT_TRUE(registered(a2));
	TestConsole *b0 = make("ttyB");
	register_console(&b0->con);
	EXPECT_FALSE(registered(b0));

	// With the table full, a console its driver already enabled is still accepted.
	TestConsole *pre = make("ttyP", CON_ENABLED);
	register_console(&pre->con);
	EXPECT_TRUE(registered(pre));
}

} // namespace
