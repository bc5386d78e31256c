// The early boot console: "earlyprintk=" option parsing, 8250 programming through a model of the
// UART's registers, polled output, and the VGA text screen.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "zorvo_headers.h"
#define __le64 zorvo_test_le64
#define __be64 zorvo_test_be64
#include <asm/setup.h>
#undef __le64
#undef __be64
#include <asm/early_printk.h>

extern "C" {
struct boot_params boot_params;
}

namespace {

// An 8250 at any base: line control with the divisor-latch bit, the divisor, and what was sent.
struct Uart {
	u8 lcr = 0, ier = 0xff, fcr = 0xff, mcr = 0, dll = 0xff, dlh = 0xff;
	int writes = 0;
	std::string tx;
};

struct UartBus : host_ioport_model {
	std::map<u16, Uart> uarts; // by base port
	bool never_ready = false;
	long lsr_reads = 0;

	UartBus()
	{
		in = [](host_ioport_model *m, u16 port, int) -> u32 {
			UartBus *b = static_cast<UartBus *>(m);
			Uart &u = b->uarts[(u16)(port & ~7)];
			switch (port & 7) {
			case 3:
				return u.lcr;
			case 5:
				b->lsr_reads++;
				return b->never_ready ? 0 : 0x60;
			default:
				return 0;
			}
		};
		out = [](host_ioport_model *m, u16 port, u32 v, int) {
			UartBus *b = static_cast<UartBus *>(m);
			Uart &u = b->uarts[(u16)(port & ~7)];
			u.writes++;
			bool dlab = u.lcr & 0x80;
			switch (port & 7) {
			case 0:
				if (dlab)
					u.dll = (u8)v;
				else
					u.tx += (char)v;
				break;
			case 1:
				if (dlab)
					u.dlh = (u8)v;
				else
					u.ier = (u8)v;
				break;
			case 2:
				u.fcr = (u8)v;
				break;
			case 3:
				u.lcr = (u8)v;
				break;
			case 4:
				u.mcr = (u8)v;
				break;
			}
		};
	}
};

class EarlySerial : public ::testing::Test {
protected:
	UartBus bus;
	void SetUp() override { host_ioport_set_model(&bus); }
	void TearDown() override { host_ioport_set_model(nullptr); }
};

TEST_F(EarlySerial, OptionsSelectPortAndSpeed)
{
	struct Case {
		const char *opts; // the text after "serial" or "ttyS"
		u16 base;
		unsigned int divisor;
	} cases[] = {
		{ ",ttyS1,115200", 0x2f8, 1 },
		{ "5", 0x3f8, 12 },              // unknown port: ttyS0 at 9600
		{ ",0x2e8,57600", 0x2e8, 2 },
		{ "0,38400", 0x3f8, 3 },
		{ ",ttyS1", 0x2f8, 12 },
		{ "", 0x2f8, 12 },               // no text: the port stays, 9600 baud
		{ ",ttyS0,0", 0x3f8, 12 },       // speed 0 means 9600
		{ ",ttyS0,0x4b00", 0x3f8, 6 },   // any base: 19200
		{ ",abc,38400", 0x3f8, 3 },      // no port number: ttyS0
		{ ",ttyS1,300", 0x2f8, 384 },    // the high divisor byte is used
		{ ",ttyS0,230400", 0x3f8, 1 },   // faster than the clock: never divisor 0
		{ ",0xfff8,115200", 0xfff8, 1 }, // the last base whose registers fit below 0x10000
		{ ",0xffff,115200", 0x3f8, 1 },  // registers would wrap round to port 4: ttyS0
		{ ",0xfff9", 0x3f8, 12 },
		{ ",0x0", 0x3f8, 12 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.opts);
		bus.uarts.clear();
		std::vector<char> buf(c.opts, c.opts + strlen(c.opts) + 1);
		early_serial_init(buf.data());

		ASSERT_EQ(bus.uarts.count(c.base), 1u);
		EXPECT_EQ(bus.uarts.size(), 1u); // no other port touched
		const Uart &u = bus.uarts[c.base];
		EXPECT_EQ(u.dll | (u.dlh << 8), (int)c.divisor);
		EXPECT_EQ(u.lcr, 0x03); // 8n1, divisor latch closed again
		EXPECT_EQ(u.ier, 0);
		EXPECT_EQ(u.fcr, 0);
		EXPECT_EQ(u.mcr, 0x03);
		EXPECT_EQ(u.tx, ""); // the divisor went to the latch, not out on the line
	}
}

TEST_F(EarlySerial, WriteAddsCarriageReturnsAndStopsAtNul)
{
	bus.uarts.clear();
	char ttys0[] = "0,115200";
	early_serial_init(ttys0);
	early_serial_write(nullptr, "a\nb\0c", 5);
	early_serial_write(nullptr, "xyz", 2);
	EXPECT_EQ(bus.uarts[0x3f8].tx, "a\r\nbxy");
}

// A transmitter that never drains still gets every character, but only the first one waits the
// full 65,535 polls: the others poll once, until the transmitter shows ready again.
TEST_F(EarlySerial, UartThatNeverDrainsIsWaitedForOnce)
{
	char ttys0[] = "0,115200";
	early_serial_init(ttys0);
	bus.uarts.clear();
	bus.never_ready = true;
	early_serial_write(nullptr, "okay", 4);
	EXPECT_EQ(bus.uarts[0x3f8].tx, "okay");
	EXPECT_EQ(bus.lsr_reads, 65535 + 3);

	bus.never_ready = false;
	early_serial_write(nullptr, "!", 1);
	bus.never_ready = true;
	bus.lsr_reads = 0;
	early_serial_write(nullptr, "ab", 2);
	EXPECT_EQ(bus.uarts[0x3f8].tx, "okay!ab");
	EXPECT_EQ(bus.lsr_reads, 65535 + 1);
	bus.never_ready = false;
	early_serial_write(nullptr, "\n", 1); // leaves the port ready for the next test
}

// The whole road: the option registers a boot console, which prints the log as it stands and
// everything after it, with time stamps, on ttyS0.
TEST_F(EarlySerial, OptionRegistersABootConsoleThatPrintsTheLog)
{
	_printk(KERN_ERR "before the console\n");
	ASSERT_EQ(early_console, nullptr);

	char opt[] = "serial,ttyS0,115200,ttyS1";
	setup_early_printk(opt);

	ASSERT_NE(early_console, nullptr);
	EXPECT_STREQ(early_console->name, "earlyser");
	EXPECT_EQ(early_console->flags & (CON_BOOT | CON_ENABLED), CON_BOOT | CON_ENABLED);
	EXPECT_EQ(console_list, early_console);

	const Uart &u = bus.uarts[0x3f8];
	EXPECT_EQ(u.dll, 1);
	EXPECT_EQ(u.dlh, 0);
	const std::string &tx = u.tx;
	EXPECT_NE(tx.find("[    0.000000] before the console\r\n"), std::string::npos);
	EXPECT_NE(tx.find("[    0.000000] printk: legacy bootconsole [earlyser0] enabled\r\n"), std::string::npos);
	// The second use of the serial console is refused and leaves ttyS1 alone.
	EXPECT_NE(tx.find("[    0.000000] ERROR: earlyprintk= earlyser already used\r\n"), std::string::npos);
	EXPECT_EQ(bus.uarts.count(0x2f8), 0u);

	size_t before = tx.size();
	_printk(KERN_INFO "after\n");
	EXPECT_EQ(tx.substr(before), "[    0.000000] after\r\n");

	// A further option does nothing once an early console exists.
	char again[] = "ttyS1";
	setup_early_printk(again);
	EXPECT_EQ(bus.uarts.count(0x2f8), 0u);
}

TEST(EarlyVga, WritesScrollsAndWraps)
{
	std::vector<u16> screen(80 * 25, 0);
	early_vga_mem = screen.data();
	auto row = [&](int y) {
		std::string s;
		for (int x = 0; x < 80; x++)
			s += (char)(screen[y * 80 + x] & 0xff);
		while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
			s.pop_back();
		return s;
	};

	// The cursor starts below the last line: the first character scrolls the screen.
	screen[0] = 0x0741;      // 'A' on line 0 moves off the top
	screen[2 * 80] = 0x0742; // 'B' on line 2 moves up two lines
	early_vga_write(nullptr, "hi\r\nthere", 9);
	EXPECT_EQ(row(0), "B");
	EXPECT_EQ(row(23), "hi");
	EXPECT_EQ(row(24), "there");
	EXPECT_EQ(screen[24 * 80], 0x0700 | 't');

	// A line longer than the screen wraps.
	early_vga_write(nullptr, "\n", 1);
	std::string longline(85, 'x');
	early_vga_write(nullptr, longline.c_str(), (unsigned int)longline.size());
	EXPECT_EQ(row(21), "hi");
	EXPECT_EQ(row(22), "there");
	EXPECT_EQ(row(23), std::string(80, 'x'));
	EXPECT_EQ(row(24), "xxxxx");
	EXPECT_EQ(screen[24 * 80 + 5], 0x0720); // blank cells of a scrolled-in line
}

} // namespace
