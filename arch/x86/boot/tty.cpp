/* Console output of the setup code: the BIOS teletype and, when configured, a serial port. */
#include "boot.h"
#include "early_serial_opts.h"

extern "C" {

int early_serial_base;

static bool serial_tx_stuck;

static void serial_putchar(int ch)
{
	unsigned timeout = early_serial_tx_polls(serial_tx_stuck);

	while ((inb(early_serial_base + UART_LSR) & UART_LSR_THRE) == 0 && --timeout)
		asm volatile("pause");
	serial_tx_stuck = !timeout;

	outb(ch, early_serial_base + UART_TX);
}

static void bios_putchar(int ch)
{
	struct biosregs ireg;

	initregs(&ireg);
	ireg.bx = 0x0007;
	ireg.cx = 0x0001;
	ireg.ah = 0x0e;
	ireg.al = ch;
	intcall(0x10, &ireg, NULL);
}

void putchar(int ch)
{
	if (ch == '\n')
		putchar('\r');

	bios_putchar(ch);

	if (early_serial_base != 0)
		serial_putchar(ch);
}

void puts(const char *str)
{
	while (*str)
		putchar(*str++);
}

void die(void)
{
	for (;;)
		asm volatile("hlt");
}

void initregs(struct biosregs *reg)
{
	memset(reg, 0, sizeof(*reg));
	reg->eflags |= X86_EFLAGS_CF;
	reg->ds = ds();
	reg->es = ds();
	reg->fs = fs();
	asm("movw %%gs,%0" : "=rm"(reg->gs));
}

}
