/* The x86 views of an MSI message's address and data words. */
#pragma once
#include <zorvo/types.h>

struct x86_msi_data {
	union {
		struct {
			u32 vector : 8;
			u32 delivery_mode : 3;
			u32 dest_mode_logical : 1;
			u32 reserved : 2;
			u32 active_low : 1;
			u32 is_level : 1;
			u32 reserved_hi : 16;
		};
		u32 dmar_subhandle;
	};
} __attribute__((packed));
typedef struct x86_msi_data arch_msi_msg_data_t;

struct x86_msi_addr_lo {
	union {
		struct {
			u32 reserved_0 : 2;
			u32 dest_mode_logical : 1;
			u32 redirect_hint : 1;
			u32 reserved_1 : 1;
			u32 virt_destid_8_14 : 7;
			u32 destid_0_7 : 8;
			u32 base_address : 12;
		};
		struct {
			u32 dmar_reserved_0 : 2;
			u32 dmar_index_15 : 1;
			u32 dmar_subhandle_valid : 1;
			u32 dmar_format : 1;
			u32 dmar_index_0_14 : 15;
			u32 dmar_base_address : 12;
		};
	};
} __attribute__((packed));
typedef struct x86_msi_addr_lo arch_msi_msg_addr_lo_t;

struct x86_msi_addr_hi {
	u32 reserved : 8;
	u32 destid_8_31 : 24;
} __attribute__((packed));
typedef struct x86_msi_addr_hi arch_msi_msg_addr_hi_t;

#define X86_MSI_BASE_ADDRESS_LOW (0xfee00000 >> 20)

static_assert(sizeof(struct x86_msi_data) == 4, "MSI data is one word");
static_assert(sizeof(struct x86_msi_addr_lo) == 4, "MSI address low is one word");
static_assert(sizeof(struct x86_msi_addr_hi) == 4, "MSI address high is one word");
