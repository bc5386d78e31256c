/* Segment and gate descriptors. */
#pragma once
#include <zorvo/types.h>
#include <asm/segment.h>

/*
 * One 16-byte gate of the interrupt descriptor table. The bits word holds, from bit 0: the
 * interrupt-stack index (3 bits), 5 zero bits, the gate type (5 bits), the privilege level allowed
 * to raise the vector with INT (2 bits) and the present bit.
 */
struct gate_struct {
	u16 offset_low;
	u16 segment;
	u16 bits;
	u16 offset_middle;
	u32 offset_high;
	u32 reserved;
} __attribute__((packed));
static_assert(sizeof(struct gate_struct) == 16);

typedef struct gate_struct gate_desc;

struct desc_ptr {
	u16 size;
	u64 address;
} __attribute__((packed));
static_assert(sizeof(struct desc_ptr) == 10);

#define GATE_INTERRUPT 0xe
#define GATE_TRAP 0xf

/* The pieces of a gate's bits word. */
#define GATE_BITS_IST(ist) ((u16)((ist) & 7))
#define GATE_BITS_TYPE(type) ((u16)(((type) & 0x1f) << 8))
#define GATE_BITS_DPL(dpl) ((u16)(((dpl) & 3) << 13))
#define GATE_BITS_P ((u16)(1u << 15))
#define GATE_BITS(type, dpl, ist) (GATE_BITS_IST(ist) | GATE_BITS_TYPE(type) | GATE_BITS_DPL(dpl) | GATE_BITS_P)

static inline unsigned long gate_offset(const struct gate_struct *g)
{
	return g->offset_low | ((unsigned long)g->offset_middle << 16) | ((unsigned long)g->offset_high << 32);
}
static inline unsigned int gate_ist(const struct gate_struct *g) { return g->bits & 7; }
static inline unsigned int gate_type(const struct gate_struct *g) { return (g->bits >> 8) & 0x1f; }
static inline unsigned int gate_dpl(const struct gate_struct *g) { return (g->bits >> 13) & 3; }
static inline bool gate_present(const struct gate_struct *g) { return g->bits >> 15; }

static inline void pack_gate(struct gate_struct *g, unsigned type, unsigned long func, unsigned dpl,
                             unsigned ist, unsigned seg)
{
	g->offset_low = (u16)func;
	g->segment = (u16)seg;
	g->bits = GATE_BITS(type, dpl, ist);
	g->offset_middle = (u16)(func >> 16);
	g->offset_high = (u32)(func >> 32);
	g->reserved = 0;
}

static inline void load_idt(const struct desc_ptr *dtr) { asm volatile("lidt %0" ::"m"(*dtr)); }
static inline void store_idt(struct desc_ptr *dtr) { asm volatile("sidt %0" : "=m"(*dtr)); }
#ifdef ZORVO_HOST
/* The host process keeps its own descriptor tables and task register. */
static inline void load_gdt(const struct desc_ptr *dtr) { (void)dtr; }
static inline void load_tr_desc(void) {}
static inline void load_null_ldt(void) {}
#else
/* The clobber keeps the stores that filled the table before the load. */
static inline void load_gdt(const struct desc_ptr *dtr) { asm volatile("lgdt %0" ::"m"(*dtr) : "memory"); }
/* The task register: the TSS descriptor of the GDT. */
static inline void load_tr_desc(void) { asm volatile("ltr %0" : : "r"((u16)(GDT_ENTRY_TSS * 8)) : "memory"); }
/* No local descriptor table. */
static inline void load_null_ldt(void) { asm volatile("lldt %w0" : : "r"(0) : "memory"); }
#endif
static inline void store_gdt(struct desc_ptr *dtr) { asm volatile("sgdt %0" : "=m"(*dtr)); }
