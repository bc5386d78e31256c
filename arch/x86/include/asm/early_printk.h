/* The early boot console ("earlyprintk="): VGA text screen or a legacy UART. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

struct console;

__BEGIN_C
/* The VGA text buffer the screen console writes to. */
extern u16 *early_vga_mem;

/* Register access of a UART mapped in memory with 32-bit registers. */
unsigned int mem32_serial_in(unsigned long addr, int offset);
void mem32_serial_out(unsigned long addr, int offset, int value);
/* Programs the UART named by the option text ("ttyS0,115200", "0x3f8", ...). */
void early_serial_init(char *s);
void early_serial_write(struct console *con, const char *s, unsigned int n);
void early_vga_write(struct console *con, const char *s, unsigned int n);
/* The "earlyprintk=" handler. */
int setup_early_printk(char *buf);
__END_C
