/*
 * Installing the APIC driver: the call slots of its hot members, the hypervisor's overrides, the
 * destination helpers and the register access of the memory-mapped and MSR forms.
 */
#include <asm/apic.h>
#include <asm/msr.h>
#include <asm/fixmap.h>
#include <asm/irqflags.h>
#include <asm/special_insns.h>
#include <zorvo/cpumask.h>
#include <zorvo/init.h>
#include <zorvo/percpu.h>
#include <zorvo/printk.h>
#include "local.h"

DEFINE_PER_CPU(u32, x86_cpu_to_apicid) = BAD_APICID;

struct apic_override __x86_apic_override;
u32 x2apic_max_apicid = 0xffffffffu;

/* Until apic_setup_apic_calls, the register access of the boot-time driver ("physical flat"). */
void (*__SCT__apic_call_eoi)(void) = native_apic_mem_eoi;
void (*__SCT__apic_call_native_eoi)(void) = native_apic_mem_eoi;
void (*__SCT__apic_call_write)(u32 reg, u32 v) = native_apic_mem_write;
u32 (*__SCT__apic_call_read)(u32 reg) = native_apic_mem_read;
void (*__SCT__apic_call_send_IPI)(int cpu, int vector);
void (*__SCT__apic_call_send_IPI_mask)(const struct cpumask *mask, int vector);
void (*__SCT__apic_call_send_IPI_mask_allbutself)(const struct cpumask *mask, int vector);
void (*__SCT__apic_call_send_IPI_allbutself)(int vector);
void (*__SCT__apic_call_send_IPI_all)(int vector);
void (*__SCT__apic_call_send_IPI_self)(int vector);
u64 (*__SCT__apic_call_icr_read)(void);
void (*__SCT__apic_call_icr_write)(u32 low, u32 high);
void (*__SCT__apic_call_wait_icr_idle)(void) = apic_mem_wait_icr_idle;
int (*__SCT__apic_call_wakeup_secondary_cpu)(u32 apicid, unsigned long start_eip);
int (*__SCT__apic_call_wakeup_secondary_cpu_64)(u32 apicid, unsigned long start_eip, unsigned int cpu);

/* An empty member leaves its slot on this harmless target. */
static void apic_slot_nop(void) {}
static void apic_slot_nop_wait(void) {}

extern "C" void update_static_calls(void)
{
	__SCT__apic_call_eoi = apic->eoi;
	__SCT__apic_call_native_eoi = apic->native_eoi;
	__SCT__apic_call_write = apic->write;
	__SCT__apic_call_read = apic->read;
	__SCT__apic_call_send_IPI = apic->send_IPI;
	__SCT__apic_call_send_IPI_mask = apic->send_IPI_mask;
	__SCT__apic_call_send_IPI_mask_allbutself = apic->send_IPI_mask_allbutself;
	__SCT__apic_call_send_IPI_allbutself = apic->send_IPI_allbutself;
	__SCT__apic_call_send_IPI_all = apic->send_IPI_all;
	__SCT__apic_call_send_IPI_self = apic->send_IPI_self;
	__SCT__apic_call_icr_read = apic->icr_read;
	__SCT__apic_call_icr_write = apic->icr_write;
	__SCT__apic_call_wait_icr_idle = apic->wait_icr_idle ? apic->wait_icr_idle : apic_slot_nop_wait;
	__SCT__apic_call_wakeup_secondary_cpu = apic->wakeup_secondary_cpu;
	__SCT__apic_call_wakeup_secondary_cpu_64 = apic->wakeup_secondary_cpu_64;
	if (!__SCT__apic_call_eoi)
		__SCT__apic_call_eoi = apic_slot_nop;
}

extern "C" void apic_setup_apic_calls(void)
{
	/* The default driver serves until the MADT hook or the probe installs another. */
	if (!apic->native_eoi)
		apic->native_eoi = apic->eoi;
	update_static_calls();
	pr_info("APIC: Static calls initialized\n");
}

#define apply_override(member)                                                                       \
	do {                                                                                         \
		if (__x86_apic_override.member)                                                      \
			driver->member = __x86_apic_override.member;                                 \
	} while (0)

extern "C" void apic_install_driver(struct apic *driver)
{
	if (apic == driver)
		return;

	apic = driver;
	if (apic->x2apic_set_max_apicid)
		apic->max_apic_id = x2apic_max_apicid;
	if (!apic->native_eoi)
		apic->native_eoi = apic->eoi;

	apply_override(eoi);
	apply_override(native_eoi);
	apply_override(write);
	apply_override(read);
	apply_override(send_IPI);
	apply_override(send_IPI_mask);
	apply_override(send_IPI_mask_allbutself);
	apply_override(send_IPI_allbutself);
	apply_override(send_IPI_all);
	apply_override(send_IPI_self);
	apply_override(icr_read);
	apply_override(icr_write);
	apply_override(wakeup_secondary_cpu);
	apply_override(wakeup_secondary_cpu_64);

	update_static_calls();
	pr_info("APIC: Switched APIC routing to: %s\n", driver->name);
}

extern "C" void x2apic_set_max_apicid(u32 apicid)
{
	x2apic_max_apicid = apicid;
	if (apic->x2apic_set_max_apicid)
		apic->max_apic_id = apicid;
}

/* ---- Destinations -------------------------------------------------------------------------- */

extern "C" u32 default_cpu_present_to_apicid(int mps_cpu)
{
	if (mps_cpu >= 0 && (unsigned int)mps_cpu < nr_cpu_ids && cpu_present(mps_cpu))
		return per_cpu(x86_cpu_to_apicid, mps_cpu);
	return BAD_APICID;
}

extern "C" u32 apic_default_calc_apicid(unsigned int cpu)
{
	return per_cpu(x86_cpu_to_apicid, cpu);
}

extern "C" u32 apic_flat_calc_apicid(unsigned int cpu)
{
	return 1u << cpu;
}

/* ---- Register access ----------------------------------------------------------------------- */

static inline volatile u32 *apic_mem_reg(u32 reg)
{
	return (volatile u32 *)(fix_to_virt(FIX_APIC_BASE) + reg);
}

extern "C" u32 native_apic_mem_read(u32 reg)
{
	return *apic_mem_reg(reg);
}

extern "C" void native_apic_mem_write(u32 reg, u32 v)
{
	*apic_mem_reg(reg) = v;
}

extern "C" void native_apic_mem_eoi(void)
{
	native_apic_mem_write(APIC_EOI, APIC_EOI_ACK);
}

extern "C" u32 native_apic_msr_read(u32 reg)
{
	u64 msr;

	/* The destination format register does not exist in x2APIC mode. */
	if (reg == APIC_DFR)
		return ~0u;
	rdmsrl(APIC_REG_TO_MSR(reg), msr);
	return (u32)msr;
}

extern "C" void native_apic_msr_write(u32 reg, u32 v)
{
	/* Read-only or absent in x2APIC mode: writing them would fault. */
	if (reg == APIC_DFR || reg == APIC_ID || reg == APIC_LDR || reg == APIC_LVR)
		return;
	wrmsrl(APIC_REG_TO_MSR(reg), v);
}

extern "C" void native_apic_msr_eoi(void)
{
	wrmsrl(X2APIC_EOI_MSR, APIC_EOI_ACK);
}

extern "C" u64 native_x2apic_icr_read(void)
{
	u64 val;

	rdmsrl(X2APIC_ICR_MSR, val);
	return val;
}

extern "C" void native_x2apic_icr_write(u32 low, u32 id)
{
	wrmsrl(X2APIC_ICR_MSR, ((u64)id << 32) | low);
}

extern "C" u64 native_apic_icr_read(void)
{
	u32 icr1 = apic_read(APIC_ICR), icr2 = apic_read(APIC_ICR2);

	return icr1 | ((u64)icr2 << 32);
}

extern "C" void native_apic_icr_write(u32 low, u32 id)
{
	unsigned long flags;

	local_irq_save(flags);
	apic_write(APIC_ICR2, SET_XAPIC_DEST_FIELD(id));
	apic_write(APIC_ICR, low);
	local_irq_restore(flags);
}

extern "C" void apic_mem_wait_icr_idle(void)
{
	while (native_apic_mem_read(APIC_ICR) & APIC_ICR_BUSY)
		cpu_relax();
}
