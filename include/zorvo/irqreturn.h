/* What an interrupt handler reports back to the flow handler that ran it. */
#pragma once

/* Several actions on one line OR their results together. */
enum irqreturn {
	IRQ_NONE = 0,        /* not ours */
	IRQ_HANDLED = 1,     /* ours, done */
	IRQ_WAKE_THREAD = 2, /* ours, the action's thread has to run */
};
typedef enum irqreturn irqreturn_t;

#define IRQ_RETVAL(x) ((x) ? IRQ_HANDLED : IRQ_NONE)
