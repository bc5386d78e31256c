/* The kernel's copies of the firmware memory map. */
#pragma once
#include <zorvo/types.h>

enum e820_type {
	E820_TYPE_RAM = 1,
	E820_TYPE_RESERVED = 2,
	E820_TYPE_ACPI = 3,
	E820_TYPE_NVS = 4,
	E820_TYPE_UNUSABLE = 5,
	E820_TYPE_PMEM = 7,
	E820_TYPE_PRAM = 12,
	E820_TYPE_SOFT_RESERVED = (int)0xefffffff,
	E820_TYPE_RESERVED_KERN = 128,
};

/* 128 entries from the boot data plus three per node for firmware-table additions. */
#define E820_MAX_ENTRIES (128 + 3)

struct e820_entry {
	u64 addr;
	u64 size;
	enum e820_type type;
} __attribute__((packed));

struct e820_table {
	u32 nr_entries;
	struct e820_entry entries[E820_MAX_ENTRIES];
};
