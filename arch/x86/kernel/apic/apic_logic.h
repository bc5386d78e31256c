/*
 * The pure rules of the APIC code: encodings and decisions that touch no hardware, kept apart so
 * that they are checked on their own.
 */
#pragma once
#include <zorvo/types.h>
#include <zorvo/bitmap.h>
#include <zorvo/cpumask.h>
#include <zorvo/errno.h>
#include <zorvo/string.h>
#include <zorvo/msi.h>
#include <asm/apicdef.h>
#include <asm/apic.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>

/* May an extended LVT entry holding old be changed to new_val? */
static inline bool eilvt_entry_is_changeable(u32 old, u32 new_val)
{
	return (old & APIC_EILVT_MASKED) || (new_val == APIC_EILVT_MASKED) ||
	       ((new_val & ~APIC_EILVT_MASKED) == old);
}

/* The x2APIC logical ID of a physical ID: cluster in bits 16-31, one bit of 16 within it. */
static inline u32 x2apic_cluster_logical_id(u32 apicid)
{
	return ((apicid >> XAPIC_DEST_CPUS_SHIFT) << 16) | (1u << (apicid & 0xf));
}

/*
 * One logical IPI per x2APIC cluster: for each CPU still pending, the logical IDs of the pending
 * CPUs of its cluster are ORed into one destination, sent, and the whole cluster is dropped.
 * cluster_of(cpu) gives the CPU's cluster mask (or null), logical_id(cpu) its logical ID.
 */
template <typename ClusterOf, typename LogicalId, typename Send>
static inline void x2apic_send_to_clusters(struct cpumask *pending, ClusterOf cluster_of, LogicalId logical_id,
					   Send send)
{
	unsigned int cpu, clustercpu;

	for_each_cpu(cpu, pending) {
		const struct cpumask *cmsk = cluster_of(cpu);
		u32 dest = 0;

		if (!cmsk)
			continue;
		for_each_cpu(clustercpu, cmsk) {
			if (cpumask_test_cpu(clustercpu, pending))
				dest |= logical_id(clustercpu);
		}
		if (!dest)
			continue;
		send(dest);
		bitmap_andnot(pending->bits, pending->bits, cmsk->bits, NR_CPUS);
	}
}

/* The ICR low word of a send: NMIs (vector 2) go with the NMI delivery mode and no vector. */
static inline u32 apic_ipi_icr_low(int vector, u32 shorthand_or_dest_mode)
{
	if (vector == 2)
		return shorthand_or_dest_mode | APIC_DM_NMI;
	return shorthand_or_dest_mode | APIC_DM_FIXED | (u32)vector;
}

/* Trigger of an interrupt-source record: IOAPIC_EDGE or IOAPIC_LEVEL; *reserved set for mode 2. */
static inline int mp_irq_trigger_of(const struct mpc_intsrc *m, bool bus_is_pci, bool *reserved)
{
	*reserved = false;
	switch (m->irqflag & MP_IRQTRIG_MASK) {
	case MP_IRQTRIG_EDGE:
		return IOAPIC_EDGE;
	case MP_IRQTRIG_LEVEL:
		return IOAPIC_LEVEL;
	case MP_IRQTRIG_RESERVED:
		*reserved = true;
		return IOAPIC_LEVEL;
	default: /* the bus's default: ISA edge, PCI level */
		return bus_is_pci ? IOAPIC_LEVEL : IOAPIC_EDGE;
	}
}

/* Polarity of an interrupt-source record: IOAPIC_POL_HIGH or IOAPIC_POL_LOW. */
static inline int mp_irq_polarity_of(const struct mpc_intsrc *m, bool bus_is_pci, bool *reserved)
{
	*reserved = false;
	switch (m->irqflag & MP_IRQPOL_MASK) {
	case MP_IRQPOL_ACTIVE_HIGH:
		return IOAPIC_POL_HIGH;
	case MP_IRQPOL_ACTIVE_LOW:
		return IOAPIC_POL_LOW;
	case MP_IRQPOL_RESERVED:
		*reserved = true;
		return IOAPIC_POL_LOW;
	default: /* the bus's default: ISA high, PCI low */
		return bus_is_pci ? IOAPIC_POL_LOW : IOAPIC_POL_HIGH;
	}
}

/*
 * Fills the routing fields of a redirection entry from the message the parent composed. In the
 * normal format address bits 5-19 are the destination ID bits 8-14 and 0-7, which land in
 * virt_destid_8_14 and destid_0_7; in the remapped format they are the remapping index.
 */
static inline void ioapic_entry_from_msi(struct IO_APIC_route_entry *entry, const struct msi_msg *msg)
{
	entry->vector = msg->arch_data.vector;
	entry->delivery_mode = msg->arch_data.delivery_mode;
	entry->dest_mode_logical = msg->arch_addr_lo.dest_mode_logical;
	entry->ir_format = msg->arch_addr_lo.dmar_format;
	entry->ir_index_0_14 = msg->arch_addr_lo.dmar_index_0_14;
}

/* "apic=" values: the verbosity, or -EINVAL. A missing value is handled by the caller. */
static inline int apic_verbosity_of(const char *arg)
{
	if (strcmp("debug", arg) == 0)
		return APIC_DEBUG;
	if (strcmp("verbose", arg) == 0)
		return APIC_VERBOSE;
	return -EINVAL;
}

/* "apic_extnmi=" values, compared over their own length: the routing, or -EINVAL. */
static inline int apic_extnmi_of(const char *arg)
{
	if (!arg)
		return -EINVAL;
	if (!strncmp("all", arg, 3))
		return APIC_EXTNMI_ALL;
	if (!strncmp("none", arg, 4))
		return APIC_EXTNMI_NONE;
	if (!strncmp("bsp", arg, 3))
		return APIC_EXTNMI_BSP;
	return -EINVAL;
}

/*
 * Intel family 6 models whose TSC deadline timer is broken before a microcode revision: true when
 * (model, stepping) is listed, with the first good revision in *min_rev.
 */
static inline bool tsc_deadline_min_microcode(u8 model, u8 stepping, u32 *min_rev)
{
	static const struct {
		u8 model, stepping_lo, stepping_hi; /* steppings inclusive; 0..15 for any */
		u32 microcode;
	} table[] = {
		{ 0x3F, 2, 2, 0x3a },	     { 0x3F, 4, 4, 0x0f },	  { 0x4F, 0, 15, 0x0b000020 },
		{ 0x56, 2, 2, 0x00000011 },  { 0x56, 3, 3, 0x0700000e }, { 0x56, 4, 4, 0x0f00000c },
		{ 0x56, 5, 5, 0x0e000003 },  { 0x55, 3, 3, 0x01000136 }, { 0x55, 4, 4, 0x02000014 },
		{ 0x55, 5, 15, 0 },	     { 0x3C, 0, 15, 0x22 },	  { 0x45, 0, 15, 0x20 },
		{ 0x46, 0, 15, 0x17 },	     { 0x3D, 0, 15, 0x25 },	  { 0x47, 0, 15, 0x17 },
		{ 0x4E, 0, 15, 0xb2 },	     { 0x5E, 0, 15, 0xb2 },	  { 0x8E, 0, 15, 0x52 },
		{ 0x9E, 0, 15, 0x52 },
	};

	for (const auto &e : table) {
		if (e.model == model && stepping >= e.stepping_lo && stepping <= e.stepping_hi) {
			*min_rev = e.microcode;
			return true;
		}
	}
	return false;
}
