/* The type of a flow handler, kept apart so headers can name it without the descriptor. */
#pragma once

struct irq_desc;
typedef void (*irq_flow_handler_t)(struct irq_desc *desc);
