/* Bytecode programs: the lookups the rest of the kernel makes into their images. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

/* Not built yet: bytecode programs; no address belongs to one. */
static inline const char *bpf_address_lookup(unsigned long, unsigned long *, unsigned long *, char *)
{
	return nullptr;
}
static inline bool is_bpf_text_address(unsigned long) { return false; }
