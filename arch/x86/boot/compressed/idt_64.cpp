/* The decompressor's small interrupt table: page faults map memory, NMIs are only counted. */
#include "misc.h"

extern "C" {

struct idt_gate {
	u16 offset_low;
	u16 segment;
	u8 ist;
	u8 type;
	u16 offset_middle;
	u32 offset_high;
	u32 reserved;
} __attribute__((packed));

struct desc_ptr {
	u16 size;
	u64 address;
} __attribute__((packed));

#define BOOT_IDT_ENTRIES 32
#define GATE_TRAP_PRESENT 0x8f

static struct idt_gate boot_idt[BOOT_IDT_ENTRIES] __attribute__((aligned(16)));
static struct desc_ptr boot_idt_desc;

static void load_idt(const struct desc_ptr *dtr)
{
	asm volatile("lidt %0" : : "m"(*dtr));
}

static void set_idt_entry(int vector, void *handler)
{
	unsigned long address = (unsigned long)handler;
	struct idt_gate *g = &boot_idt[vector];

	g->offset_low = address & 0xffff;
	g->segment = __KERNEL_CS;
	g->ist = 0;
	g->type = GATE_TRAP_PRESENT;
	g->offset_middle = (address >> 16) & 0xffff;
	g->offset_high = address >> 32;
	g->reserved = 0;
}

/* Before the image moves: an empty table (its memory is not cleared yet, so clear it here). */
void load_stage1_idt(void)
{
	memset(boot_idt, 0, sizeof(boot_idt));
	boot_idt_desc.address = (unsigned long)boot_idt;
	boot_idt_desc.size = sizeof(boot_idt) - 1;
	load_idt(&boot_idt_desc);
}

/* In the moved image: page faults and NMIs. */
void load_stage2_idt(void)
{
	boot_idt_desc.address = (unsigned long)boot_idt;
	boot_idt_desc.size = sizeof(boot_idt) - 1;

	set_idt_entry(14, boot_page_fault);
	set_idt_entry(2, boot_nmi_trap);

	load_idt(&boot_idt_desc);
}

void cleanup_exception_handling(void)
{
	static const struct desc_ptr null_idt = { 0, 0 };

	load_idt(&null_idt);
}

void do_boot_nmi_trap(struct boot_regs *regs, unsigned long error_code)
{
	(void)regs;
	(void)error_code;
	spurious_nmi_count++;
}

}
