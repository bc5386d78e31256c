/* Reverse mapping: from pages to the address spaces that map them. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

__BEGIN_C
void anon_vma_init(void);
__END_C
