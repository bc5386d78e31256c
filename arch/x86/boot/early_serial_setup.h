/*
 * The early serial console's set-up from the command line, shared by the real-mode setup code and
 * the decompressor. The including file provides inb, outb, cmdline_find_option and
 * early_serial_base before including this.
 */
#pragma once
#include "early_serial_opts.h"

static void early_serial_init(int port, int baud)
{
	unsigned int divisor = early_serial_divisor(baud);
	u8 c;

	outb(0x3, port + UART_LCR);	/* 8n1 */
	outb(0, port + UART_IER);	/* no interrupt */
	outb(0, port + UART_FCR);	/* no fifo */
	outb(0x3, port + UART_MCR);	/* DTR + RTS */

	c = inb(port + UART_LCR);
	outb(c | UART_LCR_DLAB, port + UART_LCR);
	outb(divisor & 0xff, port + UART_DLL);
	outb((divisor >> 8) & 0xff, port + UART_DLH);
	outb(c & ~UART_LCR_DLAB, port + UART_LCR);

	early_serial_base = port;
}

static void parse_earlyprintk(void)
{
	char arg[32];
	int baud;

	if (cmdline_find_option("earlyprintk", arg, sizeof(arg)) <= 0)
		return;
	int port = early_serial_parse_earlyprintk(arg, &baud);
	if (port)
		early_serial_init(port, baud);
}

/* The speed the port is already programmed for, read back from its divisor latch. */
static int probe_baud(int port)
{
	u8 lcr, dll, dlh;

	lcr = inb(port + UART_LCR);
	outb(lcr | UART_LCR_DLAB, port + UART_LCR);
	dll = inb(port + UART_DLL);
	dlh = inb(port + UART_DLH);
	outb(lcr, port + UART_LCR);

	return early_serial_baud_from_divisor(((unsigned int)dlh << 8) | dll);
}

static void parse_console_uart8250(void)
{
	char optstr[64];
	int baud;

	if (cmdline_find_option("console", optstr, sizeof(optstr)) <= 0)
		return;
	int port = early_serial_parse_console(optstr, &baud);
	if (!port)
		return;
	if (!baud)
		baud = probe_baud(port);
	early_serial_init(port, baud);
}

void console_init(void)
{
	parse_earlyprintk();

	if (!early_serial_base)
		parse_console_uart8250();
}
