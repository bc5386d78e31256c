// The two built-in controllers: "none" for descriptors nobody configured, "dummy" for interrupts
// that need no controller work.
#include <zorvo/irq.h>
#include <zorvo/irqdesc.h>
#include <asm/hw_irq.h>
#include "internals.h"

static struct irq_report_limit no_chip_limit;

// An interrupt on an unconfigured descriptor should not have been raised at all.
static void ack_bad(struct irq_data *data)
{
	if (irq_report_allowed(&no_chip_limit))
		print_irq_desc(data->irq, irq_data_to_desc(data));
	ack_bad_irq(data->irq);
}

static void noop(struct irq_data *)
{
}

static unsigned int noop_ret(struct irq_data *)
{
	return 0;
}

extern "C" const struct irq_chip no_irq_chip = {
	.name = "none",
	.irq_startup = noop_ret,
	.irq_shutdown = noop,
	.irq_enable = noop,
	.irq_disable = noop,
	.irq_ack = ack_bad,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};

extern "C" const struct irq_chip dummy_irq_chip = {
	.name = "dummy",
	.irq_startup = noop_ret,
	.irq_shutdown = noop,
	.irq_enable = noop,
	.irq_disable = noop,
	.irq_ack = noop,
	.irq_mask = noop,
	.irq_unmask = noop,
	.flags = IRQCHIP_SKIP_SET_WAKE,
};
