/*
 * x86 interrupt hardware glue: what outer interrupt domains program into hardware (irq_cfg), the
 * allocation argument they pass down to the vector domain (irq_alloc_info), and the per-CPU
 * vector_irq tables through which an arriving vector finds its descriptor.
 */
#pragma once
#include <asm/irq_vectors.h>

#ifndef __ASSEMBLY__
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/err.h>
#include <zorvo/cpumask.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/irqdomain_defs.h>

struct irq_data;
struct irq_desc;
struct msi_desc;
struct pt_regs;

enum irq_alloc_type {
	X86_IRQ_ALLOC_TYPE_IOAPIC = 1,
	X86_IRQ_ALLOC_TYPE_HPET,
	X86_IRQ_ALLOC_TYPE_PCI_MSI,
	X86_IRQ_ALLOC_TYPE_PCI_MSIX,
	X86_IRQ_ALLOC_TYPE_DMAR,
	X86_IRQ_ALLOC_TYPE_AMDVI,
	X86_IRQ_ALLOC_TYPE_UV,
};

struct ioapic_alloc_info {
	int pin;
	int node;
	u32 is_level : 1;
	u32 active_low : 1;
	u32 valid : 1;
};

struct uv_alloc_info {
	int limit;
	int blade;
	unsigned long offset;
	char *name;
};

/* The interrupt is a legacy ISA interrupt that keeps its ISA vector. */
#define X86_IRQ_ALLOC_LEGACY 0x1

/* The allocation argument of x86 interrupt domains (also the MSI allocation argument). */
struct irq_alloc_info {
	enum irq_alloc_type type;
	u32 flags;
	u32 devid;
	irq_hw_number_t hwirq;
	const struct cpumask *mask;
	struct msi_desc *desc;
	void *data;
	union {
		struct ioapic_alloc_info ioapic;
		struct uv_alloc_info uv;
	};
};

/* What the hardware must be told: destination APIC ID and vector. */
struct irq_cfg {
	unsigned int dest_apicid;
	unsigned int vector;
};

/* vector_irq entries besides a descriptor: empty, shut down (-1) and retriggered (-2). */
#define VECTOR_UNUSED NULL
#define VECTOR_SHUTDOWN ((struct irq_desc *)ERR_PTR(-1))
#define VECTOR_RETRIGGERED ((struct irq_desc *)ERR_PTR(-2))

typedef struct irq_desc *vector_irq_t[NR_VECTORS];

__BEGIN_C
DECLARE_PER_CPU(vector_irq_t, vector_irq);

void init_irq_alloc_info(struct irq_alloc_info *info, const struct cpumask *mask);
void copy_irq_alloc_info(struct irq_alloc_info *dst, struct irq_alloc_info *src);

struct irq_cfg *irq_cfg(unsigned int irq);
struct irq_cfg *irqd_cfg(struct irq_data *irq_data);

void lock_vector_lock(void);
void unlock_vector_lock(void);

void lapic_assign_legacy_vector(unsigned int isairq, bool replace);
void lapic_assign_system_vectors(void);
void lapic_update_legacy_vectors(void);
void lapic_online(void);
void lapic_offline(void);
int lapic_can_unplug_cpu(void);

void apic_ack_edge(struct irq_data *irqd);
void apic_ack_irq(struct irq_data *irqd);
void irq_complete_move(struct irq_cfg *cfg);
void vector_schedule_cleanup(struct irq_cfg *cfg);
void irq_force_complete_move(struct irq_desc *desc);

void arch_trigger_cpumask_backtrace(const struct cpumask *mask, int exclude_cpu);
void nmi_raise_cpu_backtrace(const struct cpumask *mask);
int nmi_cpu_backtrace_handler(unsigned int cmd, struct pt_regs *regs);

/* The dispatch glue (irq.cpp). */
void __common_interrupt(struct pt_regs *regs, u32 vector);
void ack_bad_irq(unsigned int irq);
void __sysvec_x86_platform_ipi(struct pt_regs *regs);
void __sysvec_thermal(struct pt_regs *regs);
void __sysvec_kvm_posted_intr_wakeup_ipi(struct pt_regs *regs);
void kvm_set_posted_intr_wakeup_handler(void (*handler)(void));
void fixup_irqs(void);
int irq_init_percpu_irqstack(unsigned int cpu);

/* The platform's call-back behind the platform IPI vector; none by default. */
extern void (*x86_platform_ipi_callback)(void);
__END_C

static inline bool vector_irq_is_desc(const struct irq_desc *desc)
{
	return !IS_ERR_OR_NULL(desc);
}
#endif /* __ASSEMBLY__ */
