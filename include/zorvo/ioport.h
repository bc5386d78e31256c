/* Resources: ranges of I/O ports, memory, interrupts, DMA channels or bus numbers. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

/* Not built yet: the resource tree; only the fields the printing of resources reads are here. */
struct resource {
	resource_size_t start;
	resource_size_t end;
	const char *name;
	unsigned long flags;
	unsigned long desc;
	struct resource *parent, *sibling, *child;
};

/* Kinds. */
#define IORESOURCE_IO 0x00000100
#define IORESOURCE_MEM 0x00000200
#define IORESOURCE_IRQ 0x00000400
#define IORESOURCE_DMA 0x00000800
#define IORESOURCE_BUS 0x00001000

/* Attributes. */
#define IORESOURCE_PREFETCH 0x00002000
#define IORESOURCE_MEM_64 0x00100000
#define IORESOURCE_WINDOW 0x00200000
#define IORESOURCE_DISABLED 0x10000000
#define IORESOURCE_UNSET 0x20000000

static inline resource_size_t resource_size(const struct resource *res)
{
	return res->end - res->start + 1;
}
