/*
 * The local APIC: per-CPU set-up of the local vector table, error reporting, the extended LVT
 * entries, shutting the APIC down and the return to virtual-wire mode, x2APIC switching,
 * suspend and resume, the spurious and error vectors, and the x86 MSI message layout.
 *
 * Every register access goes through the installed driver (asm/apic.h), so the same code runs
 * in xAPIC (memory-mapped) and x2APIC (MSR) mode.
 */
#include <asm/apic.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <asm/msr.h>
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/irqflags.h>
#include <asm/irq_vectors.h>
#include <asm/special_insns.h>
#include <zorvo/atomic.h>
#include <zorvo/bitmap.h>
#include <zorvo/bug.h>
#include <zorvo/errno.h>
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/msi.h>
#include <zorvo/percpu.h>
#include <zorvo/printk.h>
#include <zorvo/smp.h>
#include <zorvo/string.h>
#include "local.h"

/* Set at boot, read-mostly afterwards. */
int apic_verbosity;
int x2apic_mode;
int x2apic_state;
int apic_extnmi = APIC_EXTNMI_BSP;
unsigned long mp_lapic_addr;
unsigned long apic_mmio_base;
u32 boot_cpu_physical_apicid = BAD_APICID;
u32 boot_cpu_apic_version;
int local_apic_timer_c2_ok;
bool apic_is_disabled;
bool x86_msi_ext_dest_id;
atomic_t apic_err_count;

/* The value each extended LVT offset was claimed with; 0 while free. Changed by compare-exchange. */
static atomic_t eilvt_offsets[APIC_EILVT_NR_MAX];

/* Registers saved across system sleep; `active` once the boot CPU's APIC is set up. */
static struct {
	int active;
	u32 apic_id, apic_taskpri, apic_ldr, apic_dfr, apic_spiv, apic_lvtt, apic_lvtpc, apic_lvt0,
		apic_lvt1, apic_lvterr, apic_tmict, apic_tdcr, apic_thmr, apic_cmci;
} apic_pm_state;

extern "C" void apic_pm_activate(void)
{
	apic_pm_state.active = 1;
}

extern "C" int lapic_get_maxlvt(void)
{
	return (int)GET_APIC_MAXLVT(apic_read(APIC_LVR));
}

/* ---- Per-CPU set-up ------------------------------------------------------------------------ */

/*
 * Interrupts delivered before this CPU's vectors were set up may be stuck in service: issue one
 * EOI per in-service bit until nothing is left, a bounded number of rounds.
 */
static void apic_pending_intr_clear(void)
{
	unsigned long isr[8 / (sizeof(long) / 4)], irr[8 / (sizeof(long) / 4)];
	u32 *isr32 = (u32 *)isr, *irr32 = (u32 *)irr;

	for (int round = 0; round < 512; round++) {
		bool any_isr = false, any_irr = false;

		for (int i = APIC_ISR_NR - 1; i >= 0; i--) {
			irr32[i] = apic_read(APIC_IRR + i * 0x10);
			any_irr |= irr32[i] != 0;
		}
		for (int i = APIC_ISR_NR - 1; i >= 0; i--) {
			isr32[i] = apic_read(APIC_ISR + i * 0x10);
			if (isr32[i]) {
				any_isr = true;
				for (u32 v = isr32[i]; v; v &= v - 1)
					apic_eoi();
			}
		}
		if (!any_isr && !any_irr)
			return;
		if (!any_isr && any_irr)
			continue;
	}
	pr_warn("APIC: Stale IRR: %256pb ISR: %256pb\n", irr, isr);
}

extern "C" void setup_local_APIC(void)
{
	int cpu = smp_processor_id();
	u32 value;

	if (apic_is_disabled) {
		disable_ioapic_support();
		return;
	}

	/* A crash kernel may inherit an enabled APIC: start from a disabled one. */
	value = apic_read(APIC_SPIV);
	apic_write(APIC_SPIV, value & ~APIC_SPIV_APIC_ENABLED);

	if (apic->init_apic_ldr)
		apic->init_apic_ldr();

	/* Task priority 0x10: vectors 0-31 (the exceptions) are never accepted as interrupts. */
	value = apic_read(APIC_TASKPRI);
	apic_write(APIC_TASKPRI, (value & ~APIC_TPRI_MASK) | 0x10);

	apic_pending_intr_clear();

	value = apic_read(APIC_SPIV);
	apic_write(APIC_SPIV, value | APIC_SPIV_APIC_ENABLED | SPURIOUS_APIC_VECTOR);

	/* Not built yet: performance-counter interrupts (perf_events_lapic_init). */

	value = apic_read(APIC_LVT0) & APIC_LVT_MASKED;
	if (!cpu && (pic_mode || !value || ioapic_is_disabled)) {
		value = APIC_DM_EXTINT;
		apic_pr_verbose("Enabled ExtINT on CPU#%d\n", cpu);
	} else {
		value = APIC_DM_EXTINT | APIC_LVT_MASKED;
		apic_pr_verbose("Masked ExtINT on CPU#%d\n", cpu);
	}
	apic_write(APIC_LVT0, value);

	if ((!cpu && apic_extnmi != APIC_EXTNMI_NONE) || apic_extnmi == APIC_EXTNMI_ALL)
		value = APIC_DM_NMI;
	else
		value = APIC_DM_NMI | APIC_LVT_MASKED;
	apic_write(APIC_LVT1, value);

	/* Not built yet: corrected-machine-check interrupts (cmci_recheck). */
}

extern "C" void lapic_setup_esr(void)
{
	u32 oldvalue, value, maxlvt;

	if (apic->disable_esr) {
		pr_info("Leaving ESR disabled.\n");
		return;
	}
	maxlvt = lapic_get_maxlvt();
	if (maxlvt > 3) /* Due to the Pentium erratum 3AP. */
		apic_write(APIC_ESR, 0);
	oldvalue = apic_read(APIC_ESR);
	apic_write(APIC_LVTERR, ERROR_APIC_VECTOR);
	if (maxlvt > 3)
		apic_write(APIC_ESR, 0);
	value = apic_read(APIC_ESR);
	if (value != oldvalue)
		apic_pr_verbose("ESR value before enabling vector: 0x%08x  after: 0x%08x\n", oldvalue, value);
}

extern "C" void apic_ap_setup(void)
{
	setup_local_APIC();
	lapic_setup_esr();
	apic_pm_activate();
}

/* ---- Extended LVT entries ------------------------------------------------------------------ */

/* Claims offset for new_val across CPUs; returns the value that ends up reserved. */
static u32 reserve_eilvt_offset(int offset, u32 new_val)
{
	u32 rsvd, vector;

	if (offset >= APIC_EILVT_NR_MAX)
		return ~0u;

	rsvd = (u32)atomic_read(&eilvt_offsets[offset]);
	do {
		vector = rsvd & ~APIC_EILVT_MASKED; /* 0: unassigned */
		if (vector && !eilvt_entry_is_changeable(vector, new_val))
			return rsvd; /* may not change if vectors are different */
	} while (!atomic_try_cmpxchg(&eilvt_offsets[offset], (int *)&rsvd, (int)new_val));

	rsvd = new_val & ~APIC_EILVT_MASKED;
	if (rsvd && rsvd != vector)
		pr_info("LVT offset %d assigned for vector 0x%02x\n", offset, rsvd);
	return new_val;
}

extern "C" int setup_APIC_eilvt(u8 offset, u8 vector, u8 msg_type, u8 mask)
{
	unsigned long reg = APIC_EILVTn(offset);
	u32 new_val, old, reserved;

	new_val = ((u32)mask << 16) | ((u32)msg_type << 8) | vector;
	reserved = reserve_eilvt_offset(offset, new_val);

	if (reserved != new_val) {
		pr_err("[Firmware Bug]: cpu %d, try to use APIC%lX (LVT offset %d) for vector 0x%x, but "
		       "the register is already in use for vector 0x%x on another cpu\n",
		       smp_processor_id(), reg, offset, new_val, reserved);
		return -EINVAL;
	}
	/* Only a valid offset's register is read. */
	old = apic_read(reg);
	if (!eilvt_entry_is_changeable(old, new_val)) {
		pr_err("[Firmware Bug]: cpu %d, try to use APIC%lX (LVT offset %d) for vector 0x%x, but "
		       "the register is already in use for vector 0x%x on this cpu\n",
		       smp_processor_id(), reg, offset, new_val, old);
		return -EBUSY;
	}
	apic_write(reg, new_val);
	return 0;
}

/* ---- Clearing, disabling, virtual wire ----------------------------------------------------- */

extern "C" void clear_local_APIC(void)
{
	int maxlvt;
	u32 v;

	if (!apic_accessible())
		return;

	maxlvt = lapic_get_maxlvt();
	/* Masking the error vector first keeps the clearing itself from raising errors. */
	if (maxlvt >= 3)
		apic_write(APIC_LVTERR, ERROR_APIC_VECTOR | APIC_LVT_MASKED);
	v = apic_read(APIC_LVTT);
	apic_write(APIC_LVTT, v | APIC_LVT_MASKED);
	v = apic_read(APIC_LVT0);
	apic_write(APIC_LVT0, v | APIC_LVT_MASKED);
	v = apic_read(APIC_LVT1);
	apic_write(APIC_LVT1, v | APIC_LVT_MASKED);
	if (maxlvt >= 4) {
		v = apic_read(APIC_LVTPC);
		apic_write(APIC_LVTPC, v | APIC_LVT_MASKED);
	}
	if (maxlvt >= 5) {
		v = apic_read(APIC_LVTTHMR);
		apic_write(APIC_LVTTHMR, v | APIC_LVT_MASKED);
	}
	if (maxlvt >= 6) {
		v = apic_read(APIC_LVTCMCI);
		if (!(v & APIC_LVT_MASKED))
			apic_write(APIC_LVTCMCI, v | APIC_LVT_MASKED);
	}

	apic_write(APIC_LVTT, APIC_LVT_MASKED);
	apic_write(APIC_LVT0, APIC_LVT_MASKED);
	apic_write(APIC_LVT1, APIC_LVT_MASKED);
	if (maxlvt >= 3)
		apic_write(APIC_LVTERR, APIC_LVT_MASKED);
	if (maxlvt >= 4)
		apic_write(APIC_LVTPC, APIC_LVT_MASKED);

	if (maxlvt > 3)
		apic_write(APIC_ESR, 0);
	apic_read(APIC_ESR);
}

extern "C" void apic_soft_disable(void)
{
	clear_local_APIC();
	u32 value = apic_read(APIC_SPIV);
	apic_write(APIC_SPIV, value & ~APIC_SPIV_APIC_ENABLED);
}

extern "C" void disable_local_APIC(void)
{
	if (!apic_accessible())
		return;
	apic_soft_disable();
}

extern "C" void lapic_shutdown(void)
{
	unsigned long flags;

	if (!boot_cpu_has(X86_FEATURE_APIC) && !(smp_found_config && !apic_is_disabled))
		return;
	local_irq_save(flags);
	disable_local_APIC();
	local_irq_restore(flags);
}

extern "C" void disconnect_bsp_APIC(int virt_wire_setup)
{
	u32 value = apic_read(APIC_SPIV);

	value &= ~APIC_VECTOR_MASK;
	value |= APIC_SPIV_APIC_ENABLED | 0xf;
	apic_write(APIC_SPIV, value);

	if (!virt_wire_setup) {
		/* The PIC's output reaches this CPU through LINT0 as an ExtINT. */
		value = apic_read(APIC_LVT0);
		value &= ~(APIC_MODE_NMI << 8 | APIC_MODE_EXTINT << 8 | APIC_SEND_PENDING | APIC_INPUT_POLARITY |
			   APIC_LVT_REMOTE_IRR | APIC_LVT_LEVEL_TRIGGER | APIC_LVT_MASKED);
		value |= APIC_LVT_REMOTE_IRR | APIC_SEND_PENDING;
		value = SET_APIC_DELIVERY_MODE(value, APIC_MODE_EXTINT);
		apic_write(APIC_LVT0, value);
	} else {
		apic_write(APIC_LVT0, APIC_LVT_MASKED);
	}

	value = apic_read(APIC_LVT1);
	value &= ~(APIC_MODE_NMI << 8 | APIC_MODE_EXTINT << 8 | APIC_SEND_PENDING | APIC_INPUT_POLARITY |
		   APIC_LVT_REMOTE_IRR | APIC_LVT_LEVEL_TRIGGER | APIC_LVT_MASKED);
	value |= APIC_LVT_REMOTE_IRR | APIC_SEND_PENDING;
	value = SET_APIC_DELIVERY_MODE(value, APIC_MODE_NMI);
	apic_write(APIC_LVT1, value);
}

extern "C" void native_restore_boot_irq_mode(void)
{
	bool virt_wire = ioapic_restore_extint_pin();

	if (boot_cpu_has(X86_FEATURE_APIC) || (smp_found_config && !apic_is_disabled))
		disconnect_bsp_APIC(virt_wire ? 1 : 0);
}

/* ---- x2APIC switching ---------------------------------------------------------------------- */

extern "C" int x2apic_enabled(void)
{
	u64 msr;

	if (!boot_cpu_has(X86_FEATURE_X2APIC))
		return 0;
	if (rdmsrl_safe(MSR_IA32_APICBASE, &msr))
		return 0;
	return (msr & MSR_IA32_APICBASE_EXTD) != 0;
}

extern "C" void __x2apic_enable(void)
{
	static bool logged;
	u64 msr;

	rdmsrl(MSR_IA32_APICBASE, msr);
	if (msr & MSR_IA32_APICBASE_EXTD)
		return;
	wrmsrl(MSR_IA32_APICBASE, msr | MSR_IA32_APICBASE_EXTD);
	if (!logged) {
		logged = true;
		pr_info("x2apic enabled\n");
	}
}

extern "C" void __x2apic_disable(void)
{
	static bool logged;
	u64 msr;

	if (!boot_cpu_has(X86_FEATURE_APIC))
		return;
	rdmsrl(MSR_IA32_APICBASE, msr);
	if (!(msr & MSR_IA32_APICBASE_EXTD))
		return;
	/* Leaving x2APIC mode must pass through the disabled state. */
	wrmsrl(MSR_IA32_APICBASE, msr & ~(MSR_IA32_APICBASE_EXTD | MSR_IA32_APICBASE_ENABLE));
	wrmsrl(MSR_IA32_APICBASE, msr & ~MSR_IA32_APICBASE_EXTD);
	if (!logged) {
		logged = true;
		pr_info("x2apic disabled\n");
	}
}

extern "C" bool x2apic_hw_locked(void)
{
	u64 x86_arch_cap_msr, msr;

	if (!boot_cpu_has(X86_FEATURE_ARCH_CAPABILITIES))
		return false;
	if (rdmsrl_safe(MSR_IA32_ARCH_CAPABILITIES, &x86_arch_cap_msr))
		return false;
	if (!(x86_arch_cap_msr & ARCH_CAP_XAPIC_DISABLE))
		return false;
	if (rdmsrl_safe(MSR_IA32_XAPIC_DISABLE_STATUS, &msr))
		return false;
	return (msr & LEGACY_XAPIC_DISABLED) != 0;
}

extern "C" void x2apic_setup(void)
{
	if (x2apic_state != X2APIC_ON_LOCKED && x2apic_hw_locked()) {
		pr_warn("x2apic lock mismatch between BSP and AP.\n");
		return;
	}
	if (x2apic_state < X2APIC_ON) {
		__x2apic_disable();
		return;
	}
	__x2apic_enable();
}

/* ---- Suspend and resume -------------------------------------------------------------------- */

extern "C" int lapic_suspend(void)
{
	unsigned long flags;
	int maxlvt;

	if (!apic_pm_state.active)
		return 0;

	maxlvt = lapic_get_maxlvt();
	apic_pm_state.apic_id = apic_read(APIC_ID);
	apic_pm_state.apic_taskpri = apic_read(APIC_TASKPRI);
	apic_pm_state.apic_ldr = apic_read(APIC_LDR);
	apic_pm_state.apic_dfr = apic_read(APIC_DFR);
	apic_pm_state.apic_spiv = apic_read(APIC_SPIV);
	apic_pm_state.apic_lvtt = apic_read(APIC_LVTT);
	if (maxlvt >= 4)
		apic_pm_state.apic_lvtpc = apic_read(APIC_LVTPC);
	apic_pm_state.apic_lvt0 = apic_read(APIC_LVT0);
	apic_pm_state.apic_lvt1 = apic_read(APIC_LVT1);
	apic_pm_state.apic_lvterr = apic_read(APIC_LVTERR);
	apic_pm_state.apic_tmict = apic_read(APIC_TMICT);
	apic_pm_state.apic_tdcr = apic_read(APIC_TDCR);
	if (maxlvt >= 5)
		apic_pm_state.apic_thmr = apic_read(APIC_LVTTHMR);
	if (maxlvt >= 6)
		apic_pm_state.apic_cmci = apic_read(APIC_LVTCMCI);

	local_irq_save(flags);
	mask_ioapic_entries();
	disable_local_APIC();
	/* Not built yet: interrupt remapping (irq_remapping_disable). */
	local_irq_restore(flags);
	return 0;
}

extern "C" void lapic_resume(void)
{
	static bool warned;
	unsigned long flags;
	int maxlvt;

	if (!apic_pm_state.active)
		return;

	local_irq_save(flags);
	mask_ioapic_entries();
	legacy_pic->mask_all();

	if (x2apic_mode) {
		__x2apic_enable();
	} else {
		if (x2apic_enabled()) {
			if (!warned) {
				warned = true;
				pr_warn("x2apic: re-enabled by firmware during resume. Disabling\n");
			}
			__x2apic_disable();
		}
		if (boot_cpu_data.x86 >= 6) {
			u64 msr;
			rdmsrl(MSR_IA32_APICBASE, msr);
			u32 l = (u32)msr, h = (u32)(msr >> 32);
			l &= ~MSR_IA32_APICBASE_BASE;
			l |= MSR_IA32_APICBASE_ENABLE | (u32)mp_lapic_addr;
			wrmsrl(MSR_IA32_APICBASE, ((u64)h << 32) | l);
		}
	}

	maxlvt = lapic_get_maxlvt();
	apic_write(APIC_LVTERR, ERROR_APIC_VECTOR | APIC_LVT_MASKED);
	apic_write(APIC_ID, apic_pm_state.apic_id);
	apic_write(APIC_DFR, apic_pm_state.apic_dfr);
	apic_write(APIC_LDR, apic_pm_state.apic_ldr);
	apic_write(APIC_TASKPRI, apic_pm_state.apic_taskpri);
	apic_write(APIC_SPIV, apic_pm_state.apic_spiv);
	apic_write(APIC_LVT0, apic_pm_state.apic_lvt0);
	apic_write(APIC_LVT1, apic_pm_state.apic_lvt1);
	if (maxlvt >= 5)
		apic_write(APIC_LVTTHMR, apic_pm_state.apic_thmr);
	if (maxlvt >= 6)
		apic_write(APIC_LVTCMCI, apic_pm_state.apic_cmci);
	if (maxlvt >= 4)
		apic_write(APIC_LVTPC, apic_pm_state.apic_lvtpc);
	apic_write(APIC_LVTT, apic_pm_state.apic_lvtt);
	apic_write(APIC_TDCR, apic_pm_state.apic_tdcr);
	apic_write(APIC_TMICT, apic_pm_state.apic_tmict);
	apic_write(APIC_ESR, 0);
	apic_read(APIC_ESR);
	apic_write(APIC_LVTERR, apic_pm_state.apic_lvterr);
	apic_write(APIC_ESR, 0);
	apic_read(APIC_ESR);

	/* Not built yet: interrupt remapping (irq_remapping_reenable). */
	local_irq_restore(flags);
}

/* ---- Spurious and error interrupts --------------------------------------------------------- */

extern "C" void handle_spurious_interrupt(u8 vector)
{
	/* Not built yet: the spurious_apic_entry and spurious_apic_exit trace events. */
	inc_irq_stat_spurious();

	/* The APIC's own spurious vector is never acknowledged: it is not in service. */
	if (vector == SPURIOUS_APIC_VECTOR) {
		pr_info("Spurious APIC interrupt (vector 0xFF) on CPU#%d, should never happen.\n",
			smp_processor_id());
		return;
	}

	u32 v = apic_read(APIC_ISR + ((vector & ~0x1f) >> 1));
	if (v & (1u << (vector & 0x1f))) {
		pr_info("Spurious interrupt (vector 0x%02x) on CPU#%d. Acked\n", vector, smp_processor_id());
		apic_eoi();
	} else {
		pr_info("Spurious interrupt (vector 0x%02x) on CPU#%d. Not pending!\n", vector,
			smp_processor_id());
	}
}

extern "C" void __spurious_interrupt(struct pt_regs *, u32 vector)
{
	handle_spurious_interrupt((u8)vector);
}

extern "C" void __sysvec_spurious_apic_interrupt(struct pt_regs *)
{
	handle_spurious_interrupt(SPURIOUS_APIC_VECTOR);
}

static const char *const apic_error_reasons[] = {
	"Send CS error",	"Receive CS error",	   "Send accept error",	  "Receive accept error",
	"Redirectable IPI",	"Send illegal vector",	   "Received illegal vector", "Illegal register address",
};

extern "C" void __sysvec_error_interrupt(struct pt_regs *)
{
	u32 v;

	/* Not built yet: the error_apic_entry and error_apic_exit trace events. */
	if (lapic_get_maxlvt() > 3) /* Due to the Pentium erratum 3AP. */
		apic_write(APIC_ESR, 0);
	v = apic_read(APIC_ESR);
	apic_eoi();
	atomic_inc(&apic_err_count);

	if (apic_verbosity < APIC_DEBUG)
		return;
	pr_debug("APIC error on CPU%d: %02x", smp_processor_id(), v);
	v &= 0xff;
	for (int i = 0; v; i++, v >>= 1)
		if (v & 1)
			pr_cont(" : %s", apic_error_reasons[i]);
	pr_cont("\n");
}

/* ---- MSI messages -------------------------------------------------------------------------- */

extern "C" void __irq_msi_compose_msg(struct irq_cfg *cfg, struct msi_msg *msg, bool dmar)
{
	static bool warned;

	memset(msg, 0, sizeof(*msg));
	msg->arch_addr_lo.base_address = X86_MSI_BASE_ADDRESS_LOW;
	msg->arch_addr_lo.dest_mode_logical = apic->dest_mode_logical;
	msg->arch_addr_lo.destid_0_7 = irq_cfg_dest_apicid(cfg) & 0xff;
	msg->arch_data.delivery_mode = APIC_DELIVERY_MODE_FIXED;
	msg->arch_data.vector = irq_cfg_vector(cfg);
	msg->address_hi = 0;

	u32 dest = irq_cfg_dest_apicid(cfg);
	if (dmar) {
		msg->arch_addr_hi.destid_8_31 = dest >> 8;
	} else if (x86_msi_ext_dest_id && dest < 0x8000) {
		msg->arch_addr_lo.virt_destid_8_14 = dest >> 8;
	} else if (dest > 0xff && !warned) {
		/* The destination does not fit a non-remapped message: only its low 8 bits are sent. */
		warned = true;
		WARN(1, "APIC destination 0x%x does not fit an MSI message\n", dest);
	}
}

extern "C" u32 x86_msi_msg_get_destid(struct msi_msg *msg, bool extid)
{
	u32 dest = msg->arch_addr_lo.destid_0_7;

	if (extid)
		dest |= msg->address_hi & 0xffffff00;
	return dest;
}

/* ---- Multi-chassis machines ---------------------------------------------------------------- */

extern "C" int apic_is_clustered_box(void)
{
	/*
	 * Not built yet: the firmware identification table (DMI); the one multi-chassis system
	 * ("IBM" "Summit2") cannot be recognised, so no machine counts as one.
	 */
	return 0;
}
