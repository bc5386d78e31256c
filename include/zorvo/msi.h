/* Message-signalled interrupts: the three-word message a device writes to raise an interrupt. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/msi.h>

/*
 * Not built yet: MSI descriptors and MSI domains; only the message itself exists, used by the
 * interrupt controllers that are programmed from a composed message (the IO-APIC).
 */
struct msi_msg {
	union {
		u32 address_lo;
		arch_msi_msg_addr_lo_t arch_addr_lo;
	};
	union {
		u32 address_hi;
		arch_msi_msg_addr_hi_t arch_addr_hi;
	};
	union {
		u32 data;
		arch_msi_msg_data_t arch_data;
	};
};
static_assert(sizeof(struct msi_msg) == 12, "an MSI message is three words");
