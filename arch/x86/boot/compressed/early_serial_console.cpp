/* Port I/O routines and the serial console of the decompressor. */
#include "misc.h"
#include "../early_serial_opts.h"

extern "C" {

struct port_io_ops pio_ops;
int early_serial_base;

#ifndef ZORVO_HOST
static u8 plain_inb(u16 port)
{
	u8 v;
	asm volatile("inb %1,%0" : "=a"(v) : "dN"(port));
	return v;
}

static void plain_outb(u8 v, u16 port)
{
	asm volatile("outb %0,%1" : : "a"(v), "dN"(port));
}

static void plain_io_delay(void)
{
	asm volatile("outb %%al,$0x80" : : : "eax");
}

void init_default_io_ops(void)
{
	pio_ops.f_inb = plain_inb;
	pio_ops.f_outb = plain_outb;
	pio_ops.f_io_delay = plain_io_delay;
}
#endif

#include "../early_serial_setup.h"

}
