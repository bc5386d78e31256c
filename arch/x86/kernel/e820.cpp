// The firmware memory map (E820): the kernel's copies, their printing and the RAM limits.
#include <zorvo/init.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>
#include <zorvo/string.h>
#include <asm/e820/api.h>
#include <asm/page_types.h>
#include <asm/setup.h>

static struct e820_table e820_table_init __initdata;
static struct e820_table e820_table_kexec_init __initdata;
static struct e820_table e820_table_firmware_init __initdata;

extern "C" {
struct e820_table *e820_table = &e820_table_init;
struct e820_table *e820_table_kexec = &e820_table_kexec_init;
struct e820_table *e820_table_firmware = &e820_table_firmware_init;
}

static void __e820__range_add(struct e820_table *table, u64 start, u64 size, enum e820_type type)
{
	if (table->nr_entries >= E820_MAX_ENTRIES) {
		pr_err("too many entries; ignoring [mem %#010llx-%#010llx]\n", (unsigned long long)start,
		       (unsigned long long)(start + size - 1));
		return;
	}
	table->entries[table->nr_entries++] = { start, size, type };
}

extern "C" void __init e820__range_add(u64 start, u64 size, enum e820_type type)
{
	__e820__range_add(e820_table, start, size, type);
}

static void e820_print_type(enum e820_type type)
{
	switch (type) {
	case E820_TYPE_RAM:
	case E820_TYPE_RESERVED_KERN:
		pr_cont("usable");
		break;
	case E820_TYPE_RESERVED:
		pr_cont("reserved");
		break;
	case E820_TYPE_SOFT_RESERVED:
		pr_cont("soft reserved");
		break;
	case E820_TYPE_ACPI:
		pr_cont("ACPI data");
		break;
	case E820_TYPE_NVS:
		pr_cont("ACPI NVS");
		break;
	case E820_TYPE_UNUSABLE:
		pr_cont("unusable");
		break;
	case E820_TYPE_PMEM:
	case E820_TYPE_PRAM:
		pr_cont("persistent (type %u)", (unsigned int)type);
		break;
	default:
		pr_cont("type %u", (unsigned int)type);
		break;
	}
}

extern "C" void e820__print_table(const char *who)
{
	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *e = &e820_table->entries[i];
		pr_info("%s: [mem %#018Lx-%#018Lx] ", who, (unsigned long long)e->addr,
		        (unsigned long long)(e->addr + e->size - 1));
		e820_print_type(e->type);
		pr_cont("\n");
	}
}

// Not built yet: normalising the map (sorting, overlaps, merging); entries are kept as given.
static int e820__update_table(struct e820_table *)
{
	return 0;
}

static bool boot_e820_valid(const struct boot_e820_entry *entries, u32 nr)
{
	if (nr < 2)
		return false;
	for (u32 i = 0; i < nr; i++) {
		u64 start = entries[i].addr, size = entries[i].size, end = start + size - 1;
		if (size && end < start)
			return false;
	}
	return true;
}

extern "C" const char *__init e820__memory_setup_default(void)
{
	const char *who = "BIOS-e820";
	u32 nr = boot_params.e820_entries;
	if (nr > E820_MAX_ENTRIES_ZEROPAGE)
		nr = E820_MAX_ENTRIES_ZEROPAGE;

	if (boot_e820_valid(boot_params.e820_table, nr)) {
		for (u32 i = 0; i < nr; i++) {
			const struct boot_e820_entry *e = &boot_params.e820_table[i];
			__e820__range_add(e820_table, e->addr, e->size, (enum e820_type)e->type);
		}
	} else {
		/* No usable E820 list: build a minimal map from the legacy memory sizes. */
		u64 mem_size = boot_params.alt_mem_k;
		who = "BIOS-e801";
		if (boot_params.screen_info.ext_mem_k > mem_size) {
			mem_size = boot_params.screen_info.ext_mem_k;
			who = "BIOS-88";
		}
		e820_table->nr_entries = 0;
		e820__range_add(0, 0x9f000, E820_TYPE_RAM);
		e820__range_add(1UL << 20, mem_size << 10, E820_TYPE_RAM);
	}
	e820__update_table(e820_table);
	return who;
}

extern "C" void __init e820__memory_setup(void)
{
	const char *who = e820__memory_setup_default();
	memcpy(e820_table_kexec, e820_table, sizeof(*e820_table));
	memcpy(e820_table_firmware, e820_table, sizeof(*e820_table));
	pr_info("BIOS-provided physical RAM map:\n");
	e820__print_table(who);

	/* Without RAM above the first MiB the kernel cannot even hold itself: say so and stop. */
	bool has_ram = false;
	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *e = &e820_table->entries[i];
		if ((e->type == E820_TYPE_RAM || e->type == E820_TYPE_RESERVED_KERN) && e->size &&
		    e->addr + e->size > (1UL << 20))
			has_ram = true;
	}
	if (!has_ram)
		panic("No usable RAM in the firmware memory map");
}

extern "C" void __init e820__memory_setup_extended(u64 phys_addr, u32 data_len)
{
	const struct setup_data *sdata = (const struct setup_data *)__va(phys_addr);
	u32 entries = sdata->len / sizeof(struct boot_e820_entry);
	const struct boot_e820_entry *extmap = (const struct boot_e820_entry *)sdata->data;
	(void)data_len;
	for (u32 i = 0; i < entries; i++)
		__e820__range_add(e820_table, extmap[i].addr, extmap[i].size, (enum e820_type)extmap[i].type);
	e820__update_table(e820_table);
	memcpy(e820_table_kexec, e820_table, sizeof(*e820_table));
	memcpy(e820_table_firmware, e820_table, sizeof(*e820_table));
	pr_info("extended physical RAM map:\n");
	e820__print_table("extended");
}

#define MAX_ARCH_PFN (1UL << (MAX_PHYSMEM_BITS - PAGE_SHIFT))

static unsigned long e820_end_pfn(unsigned long limit_pfn, enum e820_type type)
{
	unsigned long last_pfn = 0;
	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *e = &e820_table->entries[i];
		if (e->type != type)
			continue;
		unsigned long start_pfn = e->addr >> PAGE_SHIFT;
		unsigned long end_pfn = (e->addr + e->size) >> PAGE_SHIFT;
		if (start_pfn >= limit_pfn)
			continue;
		if (end_pfn > limit_pfn) {
			last_pfn = limit_pfn;
			break;
		}
		if (end_pfn > last_pfn)
			last_pfn = end_pfn;
	}
	if (last_pfn > MAX_ARCH_PFN)
		last_pfn = MAX_ARCH_PFN;
	return last_pfn;
}

extern "C" unsigned long __init e820__end_of_ram_pfn(void)
{
	unsigned long ram = e820_end_pfn(MAX_ARCH_PFN, E820_TYPE_RAM);
	unsigned long acpi = e820_end_pfn(MAX_ARCH_PFN, E820_TYPE_ACPI);
	return ram > acpi ? ram : acpi;
}

extern "C" unsigned long __init e820__end_of_low_ram_pfn(void)
{
	unsigned long ram = e820_end_pfn(1UL << (32 - PAGE_SHIFT), E820_TYPE_RAM);
	unsigned long acpi = e820_end_pfn(1UL << (32 - PAGE_SHIFT), E820_TYPE_ACPI);
	return ram > acpi ? ram : acpi;
}

extern "C" bool __init e820__mapped_all(u64 start, u64 end, enum e820_type type)
{
	/* Entries are not normalised yet: walk them until the range is covered. */
	bool progress = true;
	while (start < end && progress) {
		progress = false;
		for (u32 i = 0; i < e820_table->nr_entries; i++) {
			const struct e820_entry *e = &e820_table->entries[i];
			if (type && e->type != type)
				continue;
			if (e->addr <= start && e->addr + e->size > start) {
				start = e->addr + e->size;
				progress = true;
			}
		}
	}
	return start >= end;
}
