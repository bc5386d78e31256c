/* Port I/O: byte, word and long accesses to the I/O port space, and the classic port delay. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

#ifdef ZORVO_HOST
/*
 * Host tests run as user programs without port access: every access goes to a replaceable
 * model of the port space (tests/host/env/ioport.cpp).
 */
__BEGIN_C
u32 zorvo_host_port_in(u16 port, int size);
void zorvo_host_port_out(u16 port, u32 value, int size);
__END_C

static inline u8 inb(u16 port) { return (u8)zorvo_host_port_in(port, 1); }
static inline u16 inw(u16 port) { return (u16)zorvo_host_port_in(port, 2); }
static inline u32 inl(u16 port) { return zorvo_host_port_in(port, 4); }
static inline void outb(u8 value, u16 port) { zorvo_host_port_out(port, value, 1); }
static inline void outw(u16 value, u16 port) { zorvo_host_port_out(port, value, 2); }
static inline void outl(u32 value, u16 port) { zorvo_host_port_out(port, value, 4); }
#else
static inline u8 inb(u16 port)
{
	u8 v;
	asm volatile("inb %w1, %b0" : "=a"(v) : "Nd"(port));
	return v;
}
static inline u16 inw(u16 port)
{
	u16 v;
	asm volatile("inw %w1, %w0" : "=a"(v) : "Nd"(port));
	return v;
}
static inline u32 inl(u16 port)
{
	u32 v;
	asm volatile("inl %w1, %0" : "=a"(v) : "Nd"(port));
	return v;
}
static inline void outb(u8 value, u16 port) { asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port)); }
static inline void outw(u16 value, u16 port) { asm volatile("outw %w0, %w1" : : "a"(value), "Nd"(port)); }
static inline void outl(u32 value, u16 port) { asm volatile("outl %0, %w1" : : "a"(value), "Nd"(port)); }
#endif

/* A short delay for slow legacy devices: a write to the unused diagnostic port 0x80. */
static inline void io_delay(void) { outb(0, 0x80); }

static inline u8 inb_p(u16 port)
{
	u8 v = inb(port);
	io_delay();
	return v;
}
static inline void outb_p(u8 value, u16 port)
{
	outb(value, port);
	io_delay();
}
