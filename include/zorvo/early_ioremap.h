/*
 * Early I/O remapping: short-lived mappings of arbitrary physical ranges during boot, before
 * ioremap exists. Eight slots of up to 64 pages each; every mapping is released with the size
 * it was made with.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/pgtable_types.h>

__BEGIN_C
void early_ioremap_setup(void);
void early_ioremap_init(void);
void *early_ioremap(resource_size_t phys_addr, unsigned long size);
void *early_memremap(resource_size_t phys_addr, unsigned long size);
void *early_memremap_ro(resource_size_t phys_addr, unsigned long size);
void *early_memremap_prot(resource_size_t phys_addr, unsigned long size, unsigned long prot_val);
void early_iounmap(void *addr, unsigned long size);
void early_memunmap(void *addr, unsigned long size);
void copy_from_early_mem(void *dest, phys_addr_t src, unsigned long size);
int check_early_ioremap_leak(void);
__END_C
