/* Operations on the memory map. */
#pragma once
#include <zorvo/compiler.h>
#include <asm/e820/types.h>

__BEGIN_C
extern struct e820_table *e820_table;
extern struct e820_table *e820_table_kexec;
extern struct e820_table *e820_table_firmware;
/* Start of the gap below 4 GiB that PCI may use for unassigned 32-bit BARs. */
extern unsigned long pci_mem_start;

bool e820__mapped_raw_any(u64 start, u64 end, enum e820_type type);
bool e820__mapped_any(u64 start, u64 end, enum e820_type type);
bool e820__mapped_all(u64 start, u64 end, enum e820_type type);
/* Type of the entry that completes the coverage of [start, end), or -EINVAL. */
int e820__get_entry_type(u64 start, u64 end);

void e820__range_add(u64 start, u64 size, enum e820_type type);
void __e820__range_add(struct e820_table *table, u64 start, u64 size, enum e820_type type);
u64 e820__range_update(u64 start, u64 size, enum e820_type old_type, enum e820_type new_type);
u64 e820__range_update_table(struct e820_table *t, u64 start, u64 size, enum e820_type old_type,
                             enum e820_type new_type);
u64 __e820__range_update(struct e820_table *table, u64 start, u64 size, enum e820_type old_type,
                         enum e820_type new_type);
u64 e820__range_remove(u64 start, u64 size, enum e820_type old_type, bool check_type);

int e820__update_table(struct e820_table *table);
void e820__update_table_print(void);
void e820__print_table(const char *who);
const char *e820_type_to_string(const struct e820_entry *entry);

unsigned long e820__end_of_ram_pfn(void);
unsigned long e820__end_of_low_ram_pfn(void);
u64 e820__memblock_alloc_reserved(u64 size, u64 align);

void e820__memory_setup(void);
const char *e820__memory_setup_default(void);
void e820__memory_setup_extended(u64 phys_addr, u32 data_len);
void e820__reserve_setup_data(void);
void e820__finish_early_params(void);
void e820__memblock_setup(void);
void e820__reserve_resources(void);
void e820__reserve_resources_late(void);
void e820__register_nosave_regions(unsigned long limit_pfn);
int e820__register_nvs_regions(void);
void e820__setup_pci_gap(void);
void e820__reallocate_tables(void);

/* Boot options "mem" and "memmap". */
int parse_memopt(char *p);
int parse_memmap_opt(char *str);
__END_C

static inline bool is_ram_e820_type(enum e820_type type)
{
	return type == E820_TYPE_RAM || type == E820_TYPE_RESERVED_KERN;
}
