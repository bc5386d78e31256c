// Host tests of the decompressor's pure logic: command-line search, the serial console options,
// the bump heap, the sentinel clean-up and the entries' output-address computation.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "misc.h"
#include "../early_serial_opts.h"

extern "C" {
struct boot_params *boot_params_ptr;
uint64_t boot_output_address64(uint64_t load, uint64_t align);
uint32_t boot_output_address32(uint32_t load, uint32_t align);
}

namespace {

// A boot_params page whose command line points at a host string.
struct CmdlineFixture {
	boot_params bp{};
	std::string line;

	explicit CmdlineFixture(const char *cmdline)
	{
		boot_params_ptr = &bp;
		set(cmdline);
	}
	void set(const char *cmdline)
	{
		if (!cmdline) {
			bp.hdr.cmd_line_ptr = 0;
			bp.ext_cmd_line_ptr = 0;
			return;
		}
		line = cmdline;
		uint64_t addr = (uint64_t)(uintptr_t)line.c_str();
		bp.hdr.cmd_line_ptr = (uint32_t)addr;
		bp.ext_cmd_line_ptr = (uint32_t)(addr >> 32);
	}
};

// ---------------------------------------------------------------------------------------------
TEST(BootCmdline, BoolSearchGivesOneBasedPositionOfFirstExactWord)
{
	struct Case {
		const char *cmdline;
		const char *option;
		int expect;
	} cases[] = {
		{ "debug", "debug", 1 },
		{ "quiet debug", "debug", 7 },
		{ "debugger debug", "debug", 10 },	// a longer word is not the option
		{ "xdebug debug=1", "debug", 0 },	// neither is a word carrying a value
		{ "debug debug", "debug", 1 },		// the first occurrence decides
		{ "a\tdebug\nb", "debug", 3 },		// control characters separate words
		{ "  debug  ", "debug", 3 },
		{ "", "debug", 0 },
		{ "quiet", "debug", 0 },
	};
	for (const Case &c : cases) {
		CmdlineFixture f(c.cmdline);
		EXPECT_EQ(cmdline_find_option_bool(c.option), c.expect) << '"' << c.cmdline << '"';
	}
}

TEST(BootCmdline, NoCommandLineGivesMinusOneForBothSearches)
{
	CmdlineFixture f(nullptr);
	char buf[8] = "x";
	EXPECT_EQ(cmdline_find_option_bool("debug"), -1);
	EXPECT_EQ(cmdline_find_option("console", buf, sizeof(buf)), -1);
}

TEST(BootCmdline, ValueSearchTakesLastMatchAndReportsFullLength)
{
	struct Case {
		const char *cmdline;
		int bufsize;
		int expect_len;
		const char *expect_buf;
	} cases[] = {
		{ "console=ttyS0,115200 quiet", 32, 12, "ttyS0,115200" },
		{ "console=a console=bb", 32, 2, "bb" },		// last one wins, copy restarts
		{ "console=longer console=x", 32, 1, "x" },	// no leftovers of the earlier value
		{ "console=abcdef", 4, 6, "abc" },		// cut, terminated, full length
		{ "console=", 32, 0, "" },
		{ "consolex=1 xconsole=2 console", 32, -1, "" },	// no word "console=..."
		{ "console=abc\tnext", 32, 3, "abc" },
	};
	for (const Case &c : cases) {
		CmdlineFixture f(c.cmdline);
		std::vector<char> buf(c.bufsize, '#');
		EXPECT_EQ(cmdline_find_option("console", buf.data(), c.bufsize), c.expect_len) << c.cmdline;
		EXPECT_STREQ(buf.data(), c.expect_buf) << c.cmdline;
	}
}

TEST(BootCmdline, SearchStopsSixtyFourKiBAfterRoundedStart)
{
	// The line starts 4 bytes into a 16-byte-aligned block: only 64 KiB - 4 bytes are readable.
	std::vector<char> mem(0x20000 + 16, ' ');
	char *aligned = (char *)(((uintptr_t)mem.data() + 15) & ~(uintptr_t)15);
	char *line = aligned + 4;
	aligned[0x20000 - 1] = '\0';
	unsigned long ptr = (unsigned long)(uintptr_t)line;

	// "debug" ending exactly at the limit is found; one byte later it is cut off.
	memcpy(aligned + 0x10000 - 5, "debug", 5);
	EXPECT_EQ(__cmdline_find_option_bool(ptr, "debug"), 0x10000 - 5 - 4 + 1);
	memset(aligned + 0x10000 - 5, ' ', 5);

	memcpy(aligned + 0x10000 - 4, "debug", 5);
	EXPECT_EQ(__cmdline_find_option_bool(ptr, "debug"), 0);
	memset(aligned + 0x10000 - 4, ' ', 5);

	// An option starting beyond the limit is not found either.
	memcpy(aligned + 0x10000 + 16, "console=x", 9);
	char buf[8];
	EXPECT_EQ(__cmdline_find_option(ptr, "console", buf, sizeof(buf)), -1);
}

TEST(BootCmdline, MemEncryptRequestFollowsTheLaterOption)
{
	struct Case {
		const char *cmdline;
		bool expect;
	} cases[] = {
		{ "mem_encrypt=off mem_encrypt=on", true },
		{ "mem_encrypt=on mem_encrypt=off", false },	// present but earlier: loses
		{ "quiet mem_encrypt=on", true },
		{ "mem_encrypt=off", false },
		{ "mem_encrypt=onx", false },
		{ "", false },
		{ nullptr, false },				// both searches give -1
	};
	for (const Case &c : cases) {
		CmdlineFixture f(c.cmdline);
		EXPECT_EQ(mem_encrypt_requested(), c.expect) << (c.cmdline ? c.cmdline : "(none)");
	}
}

// ---------------------------------------------------------------------------------------------
// A 16550 with a divisor latch, driven through the replaceable port-I/O routines.
struct FakeUart {
	uint16_t base = 0;
	uint8_t regs[8] = {};
	uint8_t dll = 0, dlh = 0;
	int divisor_writes = 0;
	std::string sent;
};
FakeUart *uart_ports[2];

FakeUart *uart_at(uint16_t port, unsigned *reg)
{
	for (FakeUart *u : uart_ports) {
		if (u && port >= u->base && port < u->base + 8) {
			*reg = port - u->base;
			return u;
		}
	}
	return nullptr;
}

uint8_t fake_inb(uint16_t port)
{
	unsigned reg;
	FakeUart *u = uart_at(port, &reg);
	if (!u)
		return 0xff;
	bool dlab = u->regs[UART_LCR] & UART_LCR_DLAB;
	if (dlab && reg == UART_DLL)
		return u->dll;
	if (dlab && reg == UART_DLH)
		return u->dlh;
	if (reg == UART_LSR)
		return UART_LSR_THRE;
	return u->regs[reg];
}

void fake_outb(uint8_t v, uint16_t port)
{
	unsigned reg;
	FakeUart *u = uart_at(port, &reg);
	if (!u)
		return;
	bool dlab = u->regs[UART_LCR] & UART_LCR_DLAB;
	if (dlab && reg == UART_DLL) {
		u->dll = v;
		u->divisor_writes++;
	} else if (dlab && reg == UART_DLH) {
		u->dlh = v;
	} else if (reg == UART_TX) {
		u->sent += (char)v;
	} else {
		u->regs[reg] = v;
	}
}

void fake_delay() {}

TEST(BootSerialConsole, OptionsChoosePortAndDivisor)
{
	struct Case {
		const char *cmdline;
		uint16_t port;		// 0: no serial console
		unsigned divisor;	// 115200 / speed
		unsigned preset;	// divisor latch found in the port
	} cases[] = {
		{ "earlyprintk=serial", 0x3f8, 12, 0 },
		{ "earlyprintk=serial,ttyS1,115200", 0x2f8, 1, 0 },
		{ "earlyprintk=ttyS1", 0x2f8, 12, 0 },
		{ "earlyprintk=ttyS0,38400", 0x3f8, 3, 0 },
		{ "earlyprintk=serial,0x2f8,38400", 0x2f8, 3, 0 },
		{ "earlyprintk=serial,0", 0x3f8, 12, 0 },			// speed 0 means 9600
		{ "earlyprintk=serial,230400", 0x3f8, 1, 0 },		// too fast: divisor 1, not 0
		{ "earlyprintk=vga console=uart8250,io,0x3f8,57600", 0x3f8, 2, 0 },
		{ "console=uart,io,0x2f8,0", 0x2f8, 12, 0 },
		{ "console=uart,io,0x3f8", 0x3f8, 6, 6 },			// keeps the programmed speed
		{ "console=uart8250,io,0x3f8", 0x3f8, 1, 0 },		// latch 0: 115200, no division by 0
		{ "earlyprintk=ttyS1 console=uart,io,0x3f8,9600", 0x2f8, 12, 0 },	// earlyprintk first
		{ "console=ttyS0,115200", 0, 0, 0 },
		/* Ports whose registers would wrap past 0xffff are refused, like malformed ones. */
		{ "earlyprintk=serial,0xffff", 0, 0, 0 },
		{ "earlyprintk=serial,0x1000003f8", 0, 0, 0 },
		{ "console=uart,io,0xfff9,9600", 0, 0, 0 },
		{ "earlyprintk=serial,0xffff console=uart,io,0x2f8,9600", 0x2f8, 12, 0 },
		{ "earlyprintk=vga", 0, 0, 0 },
		{ "", 0, 0, 0 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.cmdline);
		CmdlineFixture f(c.cmdline);
		FakeUart com1, com2;
		com1.base = 0x3f8;
		com2.base = 0x2f8;
		com1.dll = com2.dll = (uint8_t)c.preset;
		uart_ports[0] = &com1;
		uart_ports[1] = &com2;
		pio_ops = { fake_inb, fake_outb, fake_delay };
		early_serial_base = 0;

		console_init();

		EXPECT_EQ(early_serial_base, c.port);
		if (c.port) {
			FakeUart &u = c.port == 0x3f8 ? com1 : com2;
			EXPECT_EQ(u.divisor_writes, 1);
			EXPECT_EQ((unsigned)u.dll | (unsigned)u.dlh << 8, c.divisor);
			EXPECT_EQ(u.regs[UART_LCR], 0x03);	// 8n1, divisor latch closed again
			EXPECT_EQ(u.regs[UART_MCR], 0x03);
			EXPECT_EQ(u.regs[UART_IER], 0x00);
		} else {
			EXPECT_EQ(com1.divisor_writes + com2.divisor_writes, 0);
		}
		uart_ports[0] = uart_ports[1] = nullptr;
	}
	early_serial_base = 0;
}

// ---------------------------------------------------------------------------------------------
// The bump heap keeps state between calls: every test returns it to empty.
class BootHeap : public ::testing::Test {
protected:
	static constexpr size_t kSize = 256;
	alignas(64) static inline uint8_t area[kSize];

	void SetUp() override
	{
		free_mem_ptr = (unsigned long)area;
		free_mem_end_ptr = (unsigned long)area + kSize;
	}
};

TEST_F(BootHeap, AllocationsAreEightByteAlignedAndNeverReusedUntilEmpty)
{
	uint8_t *a = (uint8_t *)boot_malloc(3);
	uint8_t *b = (uint8_t *)boot_malloc(8);
	ASSERT_EQ(a, area);
	ASSERT_EQ(b, area + 8);

	boot_free(a);
	uint8_t *c = (uint8_t *)boot_malloc(1);
	EXPECT_EQ(c, area + 16);	// a's block is not handed out again

	boot_free(b);
	boot_free(nullptr);		// frees nothing, counts nothing
	boot_free(c);
	EXPECT_EQ(boot_malloc(4), (void *)area); // the last free reset the heap
	boot_free(area);
}

TEST_F(BootHeap, NegativeSizeAndExhaustionGiveNull)
{
	EXPECT_EQ(boot_malloc(-1), nullptr);

	void *all_but_one = boot_malloc(kSize - 1);
	ASSERT_EQ(all_but_one, (void *)area);
	// Ending exactly at the heap end counts as exhausted; the pointer stays advanced, so even
	// an empty request fails afterwards.
	EXPECT_EQ(boot_malloc(1), nullptr);
	EXPECT_EQ(boot_malloc(0), nullptr);
	boot_free(all_but_one);

	// Failed requests were not counted: the one free emptied the heap.
	void *p = boot_malloc(16);
	EXPECT_EQ(p, (void *)area);
	EXPECT_EQ(boot_malloc(kSize), nullptr);
	boot_free(p);
	p = boot_malloc(16);
	EXPECT_EQ(p, (void *)area);
	boot_free(p);
}

// ---------------------------------------------------------------------------------------------
TEST(BootSanitize, SentinelKeepsOnlyLoaderFieldsAndZeroesTheRest)
{
	struct Range {
		size_t start, len;
	};
#define KEEP(f) Range{ offsetof(boot_params, f), sizeof(((boot_params *)0)->f) }
	const Range keep[] = {
		KEEP(screen_info), KEEP(apm_bios_info), KEEP(tboot_addr), KEEP(ist_info),
		KEEP(hd0_info), KEEP(hd1_info), KEEP(sys_desc_table), KEEP(olpc_ofw_header),
		KEEP(efi_info), KEEP(alt_mem_k), KEEP(scratch), KEEP(e820_entries),
		KEEP(eddbuf_entries), KEEP(edd_mbr_sig_buf_entries), KEEP(edd_mbr_sig_buffer),
		KEEP(secure_boot), KEEP(hdr), KEEP(e820_table), KEEP(eddbuf), KEEP(cc_blob_address),
	};
#undef KEEP
	static boot_params bp, orig;
	uint8_t *raw = (uint8_t *)&bp;
	for (size_t i = 0; i < sizeof(bp); i++)
		raw[i] = (uint8_t)(i * 7 + 1) | 1;	// never zero
	orig = bp;

	sanitize_boot_params(&bp);

	std::vector<bool> kept(sizeof(bp), false);
	for (const Range &r : keep)
		for (size_t i = r.start; i < r.start + r.len; i++)
			kept[i] = true;
	size_t mismatches = 0;
	for (size_t i = 0; i < sizeof(bp); i++)
		if (raw[i] != (kept[i] ? ((uint8_t *)&orig)[i] : 0))
			mismatches++;
	EXPECT_EQ(mismatches, 0u);

	EXPECT_EQ(bp.acpi_rsdp_addr, 0u);
	EXPECT_EQ(bp.ext_ramdisk_image, 0u);
	EXPECT_EQ(bp.ext_ramdisk_size, 0u);
	EXPECT_EQ(bp.ext_cmd_line_ptr, 0u);
	EXPECT_EQ(bp.kbd_status, 0u);
	EXPECT_EQ(bp.sentinel, 0u);
	EXPECT_EQ(bp.edid_info.dummy[0], 0u);
	EXPECT_EQ(bp.hdr.kernel_alignment, orig.hdr.kernel_alignment);

	// A second pass (the later clean-up of the decompressor) finds nothing to do.
	boot_params again = bp;
	sanitize_boot_params(&bp);
	EXPECT_EQ(memcmp(&again, &bp, sizeof(bp)), 0);
}

TEST(BootSanitize, ClearSentinelLeavesPageUntouched)
{
	static boot_params bp, orig;
	memset(&bp, 0x5a, sizeof(bp));
	bp.sentinel = 0;
	orig = bp;
	sanitize_boot_params(&bp);
	EXPECT_EQ(memcmp(&orig, &bp, sizeof(bp)), 0);
}

// ---------------------------------------------------------------------------------------------
TEST(BootOutputAddress, RoundsUpToAlignmentWithSixteenMiBFloor)
{
	struct Case {
		uint64_t load, align, expect;
	} cases[] = {
		{ 0x100000, 0x1000000, 0x1000000 },		// loaded at 1 MiB: raised to 16 MiB
		{ 0x0, 0x1000000, 0x1000000 },
		{ 0x1000000, 0x1000000, 0x1000000 },
		{ 0x1000001, 0x1000000, 0x2000000 },		// 16 MiB + 1 rounds up to 32 MiB
		{ 0x1800000, 0x1000000, 0x2000000 },
		{ 0x5000000, 0x200000, 0x5000000 },
		{ 0x5000001, 0x200000, 0x5200000 },
		{ 0x600000, 0x200000, 0x1000000 },		// aligned but below the floor
		{ 0xfe000000, 0x1000000, 0xfe000000 },
	};
	for (const Case &c : cases) {
		EXPECT_EQ(boot_output_address64(c.load, c.align), c.expect) << std::hex << c.load;
		EXPECT_EQ(boot_output_address32((uint32_t)c.load, (uint32_t)c.align), c.expect)
			<< std::hex << c.load;
	}
	// Only the 64-bit entry can be loaded above 4 GiB.
	EXPECT_EQ(boot_output_address64(0x100000001ULL, 0x1000000), 0x101000000ULL);
}

} // namespace
