// The /proc/irq directories of interrupts and their actions.
#include <zorvo/irq.h>
#include <zorvo/irqdesc.h>
#include <zorvo/interrupt.h>
#include "internals.h"

// Not built yet: /proc/irq/<N> and its per-action entries; there is no procfs.
extern "C" void register_irq_proc(unsigned int, struct irq_desc *)
{
}

extern "C" void unregister_irq_proc(unsigned int, struct irq_desc *)
{
}

extern "C" void register_handler_proc(unsigned int, struct irqaction *)
{
}

extern "C" void unregister_handler_proc(unsigned int, struct irqaction *)
{
}
