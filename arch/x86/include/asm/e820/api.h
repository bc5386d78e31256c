/* Operations on the memory map. */
#pragma once
#include <zorvo/compiler.h>
#include <asm/e820/types.h>

__BEGIN_C
extern struct e820_table *e820_table;
extern struct e820_table *e820_table_kexec;
extern struct e820_table *e820_table_firmware;

void e820__memory_setup(void);
const char *e820__memory_setup_default(void);
void e820__memory_setup_extended(u64 phys_addr, u32 data_len);
void e820__print_table(const char *who);
void e820__range_add(u64 start, u64 size, enum e820_type type);
unsigned long e820__end_of_ram_pfn(void);
unsigned long e820__end_of_low_ram_pfn(void);
bool e820__mapped_all(u64 start, u64 end, enum e820_type type);
__END_C
