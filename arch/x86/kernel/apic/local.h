/* What the files of the APIC folder share among themselves. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/hardirq.h>
#include "apic_logic.h"

struct cpumask;

__BEGIN_C
/* apic.cpp */
void apic_pm_activate(void);

/* io_apic.cpp: rewrites the PIC's ExtINT pin for the return to the boot mode; false when none. */
bool ioapic_restore_extint_pin(void);

/* ipi.cpp */
extern bool apic_use_ipi_shorthand;
void __default_send_IPI_shortcut(unsigned int shortcut, int vector);

/* init.cpp: the option "x2apic_phys" or a forced physical x2APIC driver. */
extern struct apic apic_physflat;
extern struct apic apic_x2apic_phys;
extern struct apic apic_x2apic_cluster;

/* x2apic_cluster.cpp */
void x2apic_cluster_set_logical_id(unsigned int cpu, u32 ldr);

__END_C

static inline u32 irq_cfg_dest_apicid(const struct irq_cfg *cfg) { return cfg->dest_apicid; }
static inline u32 irq_cfg_vector(const struct irq_cfg *cfg) { return cfg->vector; }
static inline void inc_irq_stat_spurious(void) { inc_irq_stat(irq_spurious_count); }

/* A full fence then a load fence: x2APIC and deadline MSR writes are not serialising. */
static inline void weak_wrmsr_fence(void) { asm volatile("mfence; lfence" ::: "memory"); }
