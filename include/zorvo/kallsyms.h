/*
 * The kernel's own symbol table: address to name for back-traces and %pS, name to address for
 * the code that resolves kernel symbols at run time.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

/* Longest symbol name, with its terminating NUL. */
#define KSYM_NAME_LEN 512
#ifndef MODULE_NAME_LEN
#define MODULE_NAME_LEN (64 - sizeof(unsigned long))
#endif
/* Room for the longest "name+0x<off>/0x<size> [module build-id]" text. */
#define KSYM_SYMBOL_LEN                                                                             \
	(sizeof("%s+%#lx/%#lx [%s %s]") + (KSYM_NAME_LEN - 1) + 2 * (64 * 3 / 10) +              \
	 (MODULE_NAME_LEN - 1) + 2 * 20 + 1)

struct cred;

__BEGIN_C
unsigned long kallsyms_lookup_name(const char *name);
/* Positions in the by-name order of the run of symbols called name; 0, or -ESRCH. */
int kallsyms_lookup_names(const char *name, unsigned int *start, unsigned int *end);
int kallsyms_on_each_match_symbol(int (*fn)(void *data, unsigned long addr), const char *name,
                                  void *data);
int kallsyms_on_each_symbol(int (*fn)(void *data, const char *name, unsigned long addr),
                            void *data);
unsigned long kallsyms_sym_address(int idx);

int kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize,
                                unsigned long *offset);
/* The name of the symbol containing addr in namebuf (KSYM_NAME_LEN bytes), or NULL. */
const char *kallsyms_lookup(unsigned long addr, unsigned long *symbolsize, unsigned long *offset,
                            char **modname, char *namebuf);
int lookup_symbol_name(unsigned long addr, char *symname);

/* Symbolised addresses, into a buffer of KSYM_SYMBOL_LEN bytes; each returns the text length. */
int sprint_symbol(char *buffer, unsigned long address);
int sprint_symbol_build_id(char *buffer, unsigned long address);
int sprint_symbol_no_offset(char *buffer, unsigned long address);
/* For return addresses: names the calling instruction's function. */
int sprint_backtrace(char *buffer, unsigned long address);
int sprint_backtrace_build_id(char *buffer, unsigned long address);

bool kallsyms_show_value(const struct cred *cred);
__END_C
