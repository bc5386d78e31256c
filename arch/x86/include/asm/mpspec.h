/*
 * Interrupt routing as the firmware describes it: IO-APIC records and interrupt-source records
 * (from the ACPI interrupt-controller table or the MultiProcessor configuration table).
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

#define MAX_IO_APICS 128
#define MAX_MP_BUSSES 256
#define MAX_IRQ_SOURCES 1024

#define MP_IOAPIC 2
#define MPC_APIC_USABLE 0x01
#define MP_APIC_ALL 0xff

/* Interrupt types of an interrupt-source record. */
enum mp_irq_source_types {
	mp_INT = 0,
	mp_NMI = 1,
	mp_SMI = 2,
	mp_ExtINT = 3,
};

/* irqflag: bits 0-1 polarity, bits 2-3 trigger. */
#define MP_IRQPOL_DEFAULT 0x0
#define MP_IRQPOL_ACTIVE_HIGH 0x1
#define MP_IRQPOL_RESERVED 0x2
#define MP_IRQPOL_ACTIVE_LOW 0x3
#define MP_IRQPOL_MASK 0x3
#define MP_IRQTRIG_DEFAULT 0x0
#define MP_IRQTRIG_EDGE 0x4
#define MP_IRQTRIG_RESERVED 0x8
#define MP_IRQTRIG_LEVEL 0xc
#define MP_IRQTRIG_MASK 0xc

/* Bus types. */
#define MP_BUS_ISA 0
#define MP_BUS_PCI 1

struct mpc_ioapic {
	unsigned char type;
	unsigned char apicid;
	unsigned char apicver;
	unsigned char flags;
	unsigned int apicaddr;
};
static_assert(sizeof(struct mpc_ioapic) == 8, "an IO-APIC record is 8 bytes");

struct mpc_intsrc {
	unsigned char type;
	unsigned char irqtype;
	unsigned short irqflag;
	unsigned char srcbus;
	unsigned char srcbusirq;
	unsigned char dstapic;
	unsigned char dstirq;
};
static_assert(sizeof(struct mpc_intsrc) == 8, "an interrupt-source record is 8 bytes");

__BEGIN_C
/*
 * Set by the MP-table and ACPI parsers: a configuration was found, the firmware asks for PIC
 * mode, and which buses are not PCI (bit n set: bus n is ISA or another non-PCI bus).
 */
extern int smp_found_config;
extern int pic_mode;
extern unsigned long mp_bus_not_pci[MAX_MP_BUSSES / (8 * sizeof(unsigned long))];
__END_C

static inline bool mp_bus_is_not_pci(unsigned int bus)
{
	return mp_bus_not_pci[bus / (8 * sizeof(unsigned long))] >> (bus % (8 * sizeof(unsigned long))) & 1;
}
