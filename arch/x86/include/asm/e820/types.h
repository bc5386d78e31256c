/* The kernel's copies of the firmware memory map. */
#pragma once
#include <zorvo/types.h>

/* Range types; a higher number wins where ranges of different types overlap. */
enum e820_type : u32 {
	E820_TYPE_RAM = 1,
	E820_TYPE_RESERVED = 2,
	E820_TYPE_ACPI = 3,
	E820_TYPE_NVS = 4,
	E820_TYPE_UNUSABLE = 5,
	E820_TYPE_PMEM = 7,
	/* Legacy persistent memory: never merged with its neighbours. */
	E820_TYPE_PRAM = 12,
	/* Firmware-reserved for a purpose (e.g. a device's memory): never merged either. */
	E820_TYPE_SOFT_RESERVED = 0xefffffff,
	/* RAM holding boot data the kernel keeps; RAM for allocation purposes. */
	E820_TYPE_RESERVED_KERN = 128,
};

/* 128 entries from the boot data plus three spare for later additions. */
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

static_assert(sizeof(struct e820_entry) == 20, "e820_entry is 20 bytes");
static_assert(sizeof(struct e820_table) == 4 + 20 * E820_MAX_ENTRIES, "e820_table layout");
