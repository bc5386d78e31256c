// The interrupt descriptor table. For now only the early exception handlers are installed;
// the full set of exception, interrupt and system vectors comes with the trap handlers.
#include <zorvo/init.h>
#include <asm/desc_defs.h>
#include <asm/segment.h>
#include <asm/traps.h>

#define IDT_ENTRIES 256

static struct gate_struct idt_table[IDT_ENTRIES] __aligned(4096);

extern "C" void __init idt_setup_early_handler(void)
{
	for (int i = 0; i < NUM_EXCEPTION_VECTORS; i++)
		pack_gate(&idt_table[i], GATE_INTERRUPT, (unsigned long)early_idt_handler_array[i], 0, 0,
		          __KERNEL_CS);
	struct desc_ptr idt_descr = { sizeof(idt_table) - 1, (u64)idt_table };
	load_idt(&idt_descr);
}

// Not built yet: the debug and breakpoint gates; the early handlers cover every exception.
extern "C" void __init idt_setup_early_traps(void)
{
}
