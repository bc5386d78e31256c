// The early boot console: before the real console drivers exist, "earlyprintk=" shows the kernel
// log on the VGA text screen or on an 8250/16550 UART at a legacy I/O port.
#include <zorvo/console.h>
#include <zorvo/init.h>
#include <zorvo/kstrtox.h>
#include <zorvo/printk.h>
#include <zorvo/string.h>
#include <asm/early_printk.h>
#include <asm/io.h>
#include <asm/page_types.h>
#include <asm/setup.h>

#define DEFAULT_BAUD 9600
#define BASE_BAUD 115200

// 8250 registers (offsets from the base) and their bits.
#define TXR 0        // transmit
#define IER 1        // interrupt enable
#define FCR 2        // FIFO control
#define LCR 3        // line control
#define MCR 4        // modem control
#define LSR 5        // line status
#define DLL 0        // divisor latch, low byte
#define DLH 1        // divisor latch, high byte
#define XMTRDY 0x20  // transmitter holding register empty
#define DLAB 0x80    // divisor-latch access
#define MAX_SERIAL_PORT 0xfff8  // the last base whose eight registers fit in the I/O space

// ---------------------------------------------------------------------------------------------
// Serial.

static unsigned long early_serial_base = 0x3f8; // ttyS0

static unsigned int io_serial_in(unsigned long addr, int offset)
{
	return inb((u16)(addr + (unsigned long)offset));
}

static void io_serial_out(unsigned long addr, int offset, int value)
{
	outb((u8)value, (u16)(addr + (unsigned long)offset));
}

extern "C" unsigned int mem32_serial_in(unsigned long addr, int offset)
{
	return *(volatile u32 *)(addr + ((unsigned long)offset << 2));
}

extern "C" void mem32_serial_out(unsigned long addr, int offset, int value)
{
	*(volatile u32 *)(addr + ((unsigned long)offset << 2)) = (u32)value;
}

static unsigned int (*serial_in)(unsigned long addr, int offset) = io_serial_in;
static void (*serial_out)(unsigned long addr, int offset, int value) = io_serial_out;

// Set when the transmitter stayed busy through a whole wait: there is most likely no UART at the
// port, and waiting 65,535 polls for every byte would stretch the boot by minutes. From then on
// each byte polls once, until the transmitter shows ready again.
static bool early_serial_tx_stuck;

static void early_serial_putc(unsigned char ch)
{
	unsigned int timeout = early_serial_tx_stuck ? 1 : 0xffff;

	while ((serial_in(early_serial_base, LSR) & XMTRDY) == 0 && --timeout)
		__builtin_ia32_pause();
	early_serial_tx_stuck = !timeout;
	serial_out(early_serial_base, TXR, ch);
}

extern "C" void early_serial_write(struct console *con, const char *s, unsigned int n)
{
	(void)con;
	while (n-- > 0 && *s) {
		if (*s == '\n')
			early_serial_putc('\r');
		early_serial_putc((unsigned char)*s);
		s++;
	}
}

static void early_serial_hw_init(unsigned int divisor)
{
	unsigned int c;

	serial_out(early_serial_base, LCR, 0x3);   // 8n1
	serial_out(early_serial_base, IER, 0);     // no interrupts
	serial_out(early_serial_base, FCR, 0);     // no FIFO
	serial_out(early_serial_base, MCR, 0x3);   // DTR and RTS
	c = serial_in(early_serial_base, LCR);
	serial_out(early_serial_base, LCR, (int)(c | DLAB));
	serial_out(early_serial_base, DLL, (int)(divisor & 0xff));
	serial_out(early_serial_base, DLH, (int)((divisor >> 8) & 0xff));
	serial_out(early_serial_base, LCR, (int)(c & ~DLAB));
}

// Options: [,]["0x"port | [ttyS]N][,baud]. Unknown or out-of-range ports fall back to ttyS0, a
// missing or zero speed to 9600 baud.
extern "C" void early_serial_init(char *s)
{
	static const unsigned long bases[] = { 0x3f8, 0x2f8 };
	unsigned long long baud = DEFAULT_BAUD;
	unsigned int divisor;
	char *e;

	if (*s == ',')
		++s;

	if (*s) {
		if (!strncmp(s, "0x", 2)) {
			unsigned long port = simple_strtoul(s, &e, 16);

			// The eight registers must fit below port 0x10000, or their offsets wrap round to
			// ports of other devices: refused like any other malformed port, for ttyS0.
			if (!port || port > MAX_SERIAL_PORT) {
				pr_warn("earlyprintk: I/O port %#lx out of range, using ttyS0\n", port);
				port = bases[0];
			}
			early_serial_base = port;
		} else {
			unsigned long port;

			if (!strncmp(s, "ttyS", 4))
				s += 4;
			port = simple_strtoul(s, &e, 10);
			if (port > 1 || s == e)
				port = 0;
			early_serial_base = bases[port];
		}
		s += strcspn(s, ",");
		if (*s == ',')
			s++;
	}

	if (*s) {
		baud = simple_strtoull(s, &e, 0);
		if (baud == 0 || s == e)
			baud = DEFAULT_BAUD;
	}

	serial_in = io_serial_in;
	serial_out = io_serial_out;

	// Speeds above the UART clock would give divisor 0, which the chip does not define: run at
	// the fastest rate instead.
	divisor = (unsigned int)(BASE_BAUD / baud);
	if (divisor == 0)
		divisor = 1;
	early_serial_hw_init(divisor);
}

// ---------------------------------------------------------------------------------------------
// VGA text screen.

#ifdef ZORVO_HOST
static u16 host_vga_text[80 * 50];
extern "C" {
u16 *early_vga_mem = host_vga_text;
}
#else
extern "C" {
u16 *early_vga_mem = (u16 *)(PAGE_OFFSET + 0xb8000UL);
}
#endif

static int max_xpos = 80;
static int max_ypos = 25;
static int current_ypos = 25;   // the first output scrolls
static int current_xpos;

extern "C" void early_vga_write(struct console *con, const char *str, unsigned int n)
{
	volatile u16 *vga = early_vga_mem;
	unsigned char c;

	(void)con;
	while (n-- > 0 && (c = (unsigned char)*str++) != '\0') {
		if (current_ypos >= max_ypos) {
			int k;
			for (k = 1; k < max_ypos; k++)
				for (int i = 0; i < max_xpos; i++)
					vga[max_xpos * (k - 1) + i] = vga[max_xpos * k + i];
			for (int i = 0; i < max_xpos; i++)
				vga[max_xpos * (max_ypos - 1) + i] = 0x0720;
			current_ypos = max_ypos - 1;
		}
		if (c == '\n') {
			current_xpos = 0;
			current_ypos++;
		} else if (c != '\r') {
			vga[max_xpos * current_ypos + current_xpos++] = (u16)((0x7 << 8) | c);
			if (current_xpos >= max_xpos) {
				current_xpos = 0;
				current_ypos++;
			}
		}
	}
}

// ---------------------------------------------------------------------------------------------
// Registration and "earlyprintk=".

static struct console early_vga_console = {
	.name = "earlyvga",
	.index = -1,
	.write = early_vga_write,
	.flags = CON_PRINTBUFFER,
};

static struct console early_serial_console = {
	.name = "earlyser",
	.index = -1,
	.write = early_serial_write,
	.flags = CON_PRINTBUFFER,
};

static void early_console_register(struct console *con, int keep)
{
	if (con->index != -1) {
		_printk(KERN_CRIT "ERROR: earlyprintk= %s already used\n", con->name);
		return;
	}
	early_console = con;
	if (keep)
		early_console->flags &= ~CON_BOOT;
	else
		early_console->flags |= CON_BOOT;
	register_console(early_console);
}

// A second use of the serial console only reports the error: the port it prints on is left
// alone rather than reprogrammed under it.
static void early_serial_setup(char *opts, int keep)
{
	if (early_serial_console.index == -1)
		early_serial_init(opts);
	early_console_register(&early_serial_console, keep);
}

extern "C" int __init setup_early_printk(char *buf)
{
	int keep;

	if (!buf)
		return 0;
	if (early_console)
		return 0;

	keep = strstr(buf, "keep") != nullptr;

	while (*buf != '\0') {
		if (!strncmp(buf, "serial", 6)) {
			buf += 6;
			early_serial_setup(buf, keep);
			if (!strncmp(buf, ",ttyS", 5))
				buf += 5;
		}
		if (!strncmp(buf, "ttyS", 4))
			early_serial_setup(buf + 4, keep);
		if (!strncmp(buf, "pciserial", 9)) {
			// Not built yet: early PCI configuration access, which a PCI UART needs. The
			// word is skipped so that its "serial" part is not taken for a legacy port.
			buf += 9;
		}
		if (!strncmp(buf, "vga", 3) && boot_params.screen_info.orig_video_isVGA == 1) {
			// A screen reported without a size keeps the standard 80x25 text mode.
			if (boot_params.screen_info.orig_video_cols)
				max_xpos = boot_params.screen_info.orig_video_cols;
			if (boot_params.screen_info.orig_video_lines)
				max_ypos = boot_params.screen_info.orig_video_lines;
			current_ypos = boot_params.screen_info.orig_y;
			early_console_register(&early_vga_console, keep);
		}
		// Not built yet: the Xen boot console ("xen").
		buf++;
	}
	return 0;
}
early_param("earlyprintk", setup_early_printk);
