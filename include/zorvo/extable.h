/* Exception tables: the sort and search primitives, the lookups across tables, kernel text tests. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/extable.h>

struct module;

__BEGIN_C
/* The kernel image's table (read-only data). */
extern struct exception_table_entry __start___ex_table[], __stop___ex_table[];

/* Sort [start, finish) by absolute instruction address, keeping each entry's targets. */
void sort_extable(struct exception_table_entry *start, struct exception_table_entry *finish);
/* The entry of a sorted table whose instruction is exactly at value, or NULL. */
const struct exception_table_entry *search_extable(const struct exception_table_entry *base,
                                                   size_t num, unsigned long value);

/* Kernel table, then the module containing addr, then bytecode programs. */
const struct exception_table_entry *search_exception_tables(unsigned long add);
const struct exception_table_entry *search_kernel_exception_table(unsigned long addr);
const struct exception_table_entry *search_module_extables(unsigned long addr);
const struct exception_table_entry *search_bpf_extables(unsigned long addr);
void sort_main_extable(void);

int core_kernel_text(unsigned long addr);
int __kernel_text_address(unsigned long addr);
int kernel_text_address(unsigned long addr);
int func_ptr_is_kernel_text(void *ptr);
__END_C
