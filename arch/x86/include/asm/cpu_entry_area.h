/*
 * The CPU entry area: a fixed region (top-level slot 508) holding each CPU's GDT, entry stack,
 * TSS and exception stacks, mapped in the kernel table and, under page-table isolation, in the
 * user table too. The first page holds the read-only interrupt table; the per-CPU areas follow.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/types.h>
#include <asm/page_types.h>
#include <asm/pgtable_64_types.h>
#include <asm/pgtable_types.h>

#define EXCEPTION_STKSZ PAGE_SIZE
#define ESTACK_SIZE (2 * PAGE_SIZE)
#define CEA_TSS_PAGES 5
#define CEA_DEBUG_BUFFER_PAGES 32

/* The exception stacks: each 8 KiB stack behind a 4 KiB guard page that stays unmapped. */
struct cea_exception_stacks {
	char DF_stack_guard[EXCEPTION_STKSZ];
	char DF_stack[ESTACK_SIZE];
	char NMI_stack_guard[EXCEPTION_STKSZ];
	char NMI_stack[ESTACK_SIZE];
	char DB_stack_guard[EXCEPTION_STKSZ];
	char DB_stack[ESTACK_SIZE];
	char MCE_stack_guard[EXCEPTION_STKSZ];
	char MCE_stack[ESTACK_SIZE];
	char VC_stack_guard[EXCEPTION_STKSZ];
	char VC_stack[ESTACK_SIZE];
	char VC2_stack_guard[EXCEPTION_STKSZ];
	char VC2_stack[ESTACK_SIZE];
	char IST_top_guard[EXCEPTION_STKSZ];
};

/* The backing of the mapped stacks: DF, NMI, DB and MCE, 8 KiB each, in this order. */
struct exception_stacks {
	char DF_stack[ESTACK_SIZE];
	char NMI_stack[ESTACK_SIZE];
	char DB_stack[ESTACK_SIZE];
	char MCE_stack[ESTACK_SIZE];
};

/* Where each stack sits in the order of the areas above (the TSS's IST slots follow it too). */
enum exception_stack_ordering {
	ESTACK_DF,
	ESTACK_NMI,
	ESTACK_DB,
	ESTACK_MCE,
	ESTACK_VC,
	ESTACK_VC2,
	N_EXCEPTION_STACKS
};

/* The small stack the processor enters on from user mode, before the move to the task stack. */
struct entry_stack {
	char stack[PAGE_SIZE];
};
struct entry_stack_page {
	struct entry_stack stack;
} __aligned(PAGE_SIZE);

struct cpu_entry_area {
	char gdt[PAGE_SIZE];
	struct entry_stack_page entry_stack_page;
	char tss[CEA_TSS_PAGES * PAGE_SIZE];
	struct cea_exception_stacks estacks;
	char cpu_debug_store[PAGE_SIZE];
	char cpu_debug_buffers[CEA_DEBUG_BUFFER_PAGES * PAGE_SIZE];
};

#define CPU_ENTRY_AREA_RO_IDT CPU_ENTRY_AREA_BASE
#define CPU_ENTRY_AREA_PER_CPU (CPU_ENTRY_AREA_BASE + PAGE_SIZE)
#define CPU_ENTRY_AREA_SIZE sizeof(struct cpu_entry_area)

static_assert(offsetof(struct cea_exception_stacks, DF_stack) == 0x1000, "DF stack");
static_assert(offsetof(struct cea_exception_stacks, NMI_stack_guard) == 0x3000, "NMI guard");
static_assert(offsetof(struct cea_exception_stacks, NMI_stack) == 0x4000, "NMI stack");
static_assert(offsetof(struct cea_exception_stacks, DB_stack) == 0x7000, "DB stack");
static_assert(offsetof(struct cea_exception_stacks, MCE_stack) == 0xa000, "MCE stack");
static_assert(offsetof(struct cea_exception_stacks, VC_stack) == 0xd000, "VC stack");
static_assert(offsetof(struct cea_exception_stacks, VC2_stack) == 0x10000, "VC2 stack");
static_assert(offsetof(struct cea_exception_stacks, IST_top_guard) == 0x12000, "top guard");
static_assert(sizeof(struct cea_exception_stacks) == 0x13000, "exception stacks");
static_assert(offsetof(struct cpu_entry_area, entry_stack_page) == 0x1000, "entry stack");
static_assert(offsetof(struct cpu_entry_area, tss) == 0x2000, "tss");
static_assert(offsetof(struct cpu_entry_area, estacks) == 0x7000, "estacks");
static_assert(offsetof(struct cpu_entry_area, cpu_debug_store) == 0x1a000, "debug store");
static_assert(offsetof(struct cpu_entry_area, cpu_debug_buffers) == 0x1b000, "debug buffers");
static_assert(sizeof(struct cpu_entry_area) == 0x3b000, "cpu_entry_area");

__BEGIN_C
/* The per-CPU backing of the mapped pages, and the CPU's exception stacks in its area. */
DECLARE_PER_CPU_PAGE_ALIGNED(struct entry_stack_page, entry_stack_storage);
DECLARE_PER_CPU_PAGE_ALIGNED(struct exception_stacks, exception_stacks);
DECLARE_PER_CPU(struct cea_exception_stacks *, cea_exception_stacks);
DECLARE_PER_CPU(unsigned int, _cea_offset);

void setup_cpu_entry_areas(void);
struct cpu_entry_area *get_cpu_entry_area(int cpu);
void cea_set_pte(void *cea_vaddr, phys_addr_t pa, pgprot_t flags);
__END_C

/* The top of a named exception stack of this CPU, as its mapping in the entry area. */
#define __this_cpu_ist_top_va(name)                                                                   \
	((unsigned long)this_cpu_read(cea_exception_stacks)->name##_stack + ESTACK_SIZE)
#define __this_cpu_ist_bottom_va(name) ((unsigned long)this_cpu_read(cea_exception_stacks)->name##_stack)

static inline struct entry_stack *cpu_entry_stack(int cpu)
{
	return &get_cpu_entry_area(cpu)->entry_stack_page.stack;
}
