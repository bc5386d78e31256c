/*
 * The x86 side of ACPI: the boot-time state the MADT, FADT and HPET tables leave behind, the
 * early table mapping, GSI registration hooks and the FACS global lock.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/fixmap.h>
#include <asm/page_types.h>

enum acpi_irq_model_id {
	ACPI_IRQ_MODEL_PIC = 0,
	ACPI_IRQ_MODEL_IOAPIC,
	ACPI_IRQ_MODEL_IOSAPIC,
	ACPI_IRQ_MODEL_PLATFORM,
	ACPI_IRQ_MODEL_GIC,
	ACPI_IRQ_MODEL_LPIC,
	ACPI_IRQ_MODEL_COUNT
};

/* "acpi_sci=" flags, MPS encoding: polarity in bits 0-1, trigger in bits 2-3. */
#define ACPI_SCI_POLARITY_MASK 3
#define ACPI_SCI_TRIGGER_MASK (3 << 2)

struct device;

__BEGIN_C
extern int acpi_noirq;
extern int acpi_strict;
extern int acpi_lapic;
extern int acpi_ioapic;
extern int acpi_force;
extern int acpi_skip_timer_override;
extern int acpi_use_timer_override;
extern int acpi_fix_pin2_polarity;
extern int acpi_disable_cmcff;
extern int acpi_sci_flags;
extern u32 acpi_sci_override_gsi;
extern enum acpi_irq_model_id acpi_irq_model;
extern bool acpi_support_online_capable;
extern int acpi_rsdt_forced;
/* Physical address of the FADT's PM timer port, 0 when there is none. */
extern u32 pmtmr_ioport;
/* ISA IRQs that the MADT overrides. */
extern u8 acpi_irq_override_isa[16];
extern u8 sbf_port;

int acpi_boot_table_init(void);
int early_acpi_boot_init(void);
int acpi_boot_init(void);
int acpi_mps_check(void);
void disable_acpi(void);

/* Early table mapping through the boot-time fixmap slots. */
void *__acpi_map_table(unsigned long phys, unsigned long size);
void __acpi_unmap_table(void *map, unsigned long size);

void x86_default_set_root_pointer(u64 addr);
u64 x86_default_get_root_pointer(void);
void acpi_generic_reduced_hw_init(void);

int acpi_register_gsi_pic(struct device *dev, u32 gsi, int trigger, int polarity);
int acpi_register_gsi_ioapic(struct device *dev, u32 gsi, int trigger, int polarity);
void acpi_unregister_gsi_ioapic(u32 gsi);
extern int (*__acpi_register_gsi)(struct device *dev, u32 gsi, int trigger, int polarity);
extern void (*__acpi_unregister_gsi)(u32 gsi);
void acpi_pic_sci_set_trigger(unsigned int irq, u16 trigger);

/* FACS global lock word: bit 0 pending, bit 1 owned. */
int __acpi_acquire_global_lock(unsigned int *lock);
int __acpi_release_global_lock(unsigned int *lock);

/* The HPET table's sequence number (block id); the address itself is the HPET code's. */
extern u8 hpet_blockid;
int hpet_insert_resource(void);
__END_C

/* The most bytes one early table mapping at phys can cover (one fixmap slot). */
static inline unsigned long acpi_map_limit(u64 phys)
{
	return NR_FIX_BTMAPS * PAGE_SIZE - (phys & ~PAGE_MASK);
}

static inline bool acpi_has_cpu_in_madt(void)
{
	return !!acpi_lapic;
}
