/* Segment and gate descriptors. */
#pragma once
#include <zorvo/types.h>

struct gate_struct {
	u16 offset_low;
	u16 segment;
	u16 bits; /* ist:3, zero:5, type:5 (with the zero bit), dpl:2, present:1 */
	u16 offset_middle;
	u32 offset_high;
	u32 reserved;
} __attribute__((packed));
static_assert(sizeof(struct gate_struct) == 16);

struct desc_ptr {
	u16 size;
	u64 address;
} __attribute__((packed));

#define GATE_INTERRUPT 0xe
#define GATE_TRAP 0xf

static inline void pack_gate(struct gate_struct *g, unsigned type, unsigned long func, unsigned dpl,
                             unsigned ist, unsigned seg)
{
	g->offset_low = (u16)func;
	g->segment = (u16)seg;
	g->bits = (u16)(ist | (type << 8) | (dpl << 13) | (1u << 15));
	g->offset_middle = (u16)(func >> 16);
	g->offset_high = (u32)(func >> 32);
	g->reserved = 0;
}

static inline void load_idt(const struct desc_ptr *dtr) { asm volatile("lidt %0" ::"m"(*dtr)); }
static inline void load_gdt(const struct desc_ptr *dtr) { asm volatile("lgdt %0" ::"m"(*dtr)); }
