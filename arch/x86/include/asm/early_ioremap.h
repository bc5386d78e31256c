/* The platform side of early ioremap: its protections and the protection adjustment hook. */
#pragma once
#include <asm/fixmap.h>

/* Ordinary early memory mappings keep their protection on this platform. */
static inline pgprot_t early_memremap_pgprot_adjust(resource_size_t, unsigned long, pgprot_t prot)
{
	return prot;
}
