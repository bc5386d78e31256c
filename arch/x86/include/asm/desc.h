/* The interrupt descriptor table: its set-up records and the operations on it. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/desc_defs.h>

#define IDT_ENTRIES 256
/* Interrupt stacks (TSS IST slots, counted from 1) of the vectors that have one. */
#define IST_INDEX_DF 1
#define IST_INDEX_NMI 2
#define IST_INDEX_DB 3
#define IST_INDEX_MCE 4
#define IST_INDEX_VC 5

/* One gate of the boot tables. */
struct idt_data {
	unsigned int vector;
	unsigned int segment;
	u16 bits;
	const void *addr;
};

__BEGIN_C
extern gate_desc idt_table[IDT_ENTRIES];
/* The global descriptor table (the boot CPU's; one page). */
extern u64 gdt_page[];
/* Vectors installed from the system tables; external-interrupt allocation skips them. */
extern unsigned long system_vectors[IDT_ENTRIES / (8 * sizeof(unsigned long))];

void set_intr_gate(unsigned int n, const void *addr);
void idt_setup_from_table(const struct idt_data *t, int size, bool sys);
void idt_setup_early_handler(void);
void idt_setup_early_traps(void);
void idt_setup_early_pf(void);
void cpu_init_replace_early_idt(void);
void idt_setup_traps(void);
void idt_setup_apic_and_irq_gates(void);
void idt_install_sysvec(unsigned int n, const void *function);
void load_current_idt(void);
void idt_invalidate(void);
__END_C
