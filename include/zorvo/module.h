/* Loadable modules: the symbol and address lookups the rest of the kernel makes into them. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/errno.h>
#include <zorvo/types.h>

/* Not built yet: loadable modules; no address or name belongs to one. */
static inline const char *module_address_lookup(unsigned long, unsigned long *, unsigned long *,
                                                const char **, char *)
{
	return nullptr;
}
static inline int lookup_module_symbol_name(unsigned long, char *) { return -ERANGE; }
static inline unsigned long module_kallsyms_lookup_name(const char *) { return 0; }
static inline bool is_module_text_address(unsigned long) { return false; }

/* Not built yet: the module loader; no module's boot-only memory waits to be freed. */
static inline void flush_module_init_free_work(void) {}
