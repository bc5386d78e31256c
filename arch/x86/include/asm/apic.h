/*
 * The local APIC and the APIC driver.
 *
 * Every access to the local APIC goes through the installed driver (`apic`): register reads and
 * writes, end of interrupt and inter-processor interrupts. The hot members are reached through
 * the `__SCT__apic_call_*` call slots, re-targeted whenever a driver is installed.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/printk.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/atomic.h>
#include <asm/apicdef.h>

struct cpumask;
struct pt_regs;
struct irq_cfg;
struct msi_msg;
struct clock_event_device;

/* APIC message verbosity (option "apic"). */
#define APIC_QUIET 0
#define APIC_VERBOSE 1
#define APIC_DEBUG 2

/* The interrupt delivery mode the boot ends in. */
enum apic_intr_mode_id {
	APIC_PIC = 0,
	APIC_VIRTUAL_WIRE = 1,
	APIC_VIRTUAL_WIRE_NO_CONFIG = 2,
	APIC_SYMMETRIC_IO = 3,
	APIC_SYMMETRIC_IO_NO_ROUTING = 4,
};

/* x2APIC state, decided once at boot. */
enum {
	X2APIC_OFF = 0,
	X2APIC_DISABLED = 1,
	X2APIC_ON = 2,
	X2APIC_ON_LOCKED = 3,
};

/* Routing of external NMIs on LINT1 (option "apic_extnmi"). */
enum {
	APIC_EXTNMI_BSP = 0,
	APIC_EXTNMI_ALL = 1,
	APIC_EXTNMI_NONE = 2,
};

/* The APIC driver: one table of operations, chosen once at boot. */
struct apic {
	void (*eoi)(void);
	void (*native_eoi)(void);
	void (*write)(u32 reg, u32 v);
	u32 (*read)(u32 reg);
	void (*wait_icr_idle)(void);
	u32 (*safe_wait_icr_idle)(void);

	void (*send_IPI)(int cpu, int vector);
	void (*send_IPI_mask)(const struct cpumask *mask, int vector);
	void (*send_IPI_mask_allbutself)(const struct cpumask *msk, int vec);
	void (*send_IPI_allbutself)(int vector);
	void (*send_IPI_all)(int vector);
	void (*send_IPI_self)(int vector);

	u32 disable_esr : 1, dest_mode_logical : 1, x2apic_set_max_apicid : 1, nmi_to_offline_cpu : 1;

	u32 (*calc_dest_apicid)(unsigned int cpu);
	u64 (*icr_read)(void);
	void (*icr_write)(u32 low, u32 high);

	u32 max_apic_id;
	int (*probe)(void);
	int (*acpi_madt_oem_check)(char *oem_id, char *oem_table_id);
	void (*init_apic_ldr)(void);
	u32 (*cpu_present_to_apicid)(int mps_cpu);
	u32 (*get_apic_id)(u32 id);

	int (*wakeup_secondary_cpu)(u32 apicid, unsigned long start_eip);
	int (*wakeup_secondary_cpu_64)(u32 apicid, unsigned long start_eip, unsigned int cpu);

	const char *name;
};

/* Members a hypervisor replaces in every driver installed after it filled them. */
struct apic_override {
	void (*eoi)(void);
	void (*native_eoi)(void);
	void (*write)(u32 reg, u32 v);
	u32 (*read)(u32 reg);
	void (*send_IPI)(int cpu, int vector);
	void (*send_IPI_mask)(const struct cpumask *mask, int vector);
	void (*send_IPI_mask_allbutself)(const struct cpumask *msk, int vec);
	void (*send_IPI_allbutself)(int vector);
	void (*send_IPI_all)(int vector);
	void (*send_IPI_self)(int vector);
	u64 (*icr_read)(void);
	void (*icr_write)(u32 low, u32 high);
	int (*wakeup_secondary_cpu)(u32 apicid, unsigned long start_eip);
	int (*wakeup_secondary_cpu_64)(u32 apicid, unsigned long start_eip, unsigned int cpu);
};

__BEGIN_C
extern struct apic *apic;
extern struct apic_override __x86_apic_override;
extern struct apic apic_noop;

/*
 * The call slots of the driver's hot members.
 * Not built yet: patching of the call sites themselves (static call patching); the slots are
 * re-targeted at installation and called indirectly.
 */
extern void (*__SCT__apic_call_eoi)(void);
extern void (*__SCT__apic_call_native_eoi)(void);
extern void (*__SCT__apic_call_write)(u32 reg, u32 v);
extern u32 (*__SCT__apic_call_read)(u32 reg);
extern void (*__SCT__apic_call_send_IPI)(int cpu, int vector);
extern void (*__SCT__apic_call_send_IPI_mask)(const struct cpumask *mask, int vector);
extern void (*__SCT__apic_call_send_IPI_mask_allbutself)(const struct cpumask *mask, int vector);
extern void (*__SCT__apic_call_send_IPI_allbutself)(int vector);
extern void (*__SCT__apic_call_send_IPI_all)(int vector);
extern void (*__SCT__apic_call_send_IPI_self)(int vector);
extern u64 (*__SCT__apic_call_icr_read)(void);
extern void (*__SCT__apic_call_icr_write)(u32 low, u32 high);
extern void (*__SCT__apic_call_wait_icr_idle)(void);
extern int (*__SCT__apic_call_wakeup_secondary_cpu)(u32 apicid, unsigned long start_eip);
extern int (*__SCT__apic_call_wakeup_secondary_cpu_64)(u32 apicid, unsigned long start_eip,
						       unsigned int cpu);

/* Global state of the local APIC. */
extern int apic_verbosity;
extern int x2apic_mode;
extern int x2apic_state;
extern int apic_extnmi;
extern unsigned int apic_intr_mode;
extern unsigned long mp_lapic_addr;
extern unsigned long apic_mmio_base;
extern u32 boot_cpu_physical_apicid;
extern u32 boot_cpu_apic_version;
extern int local_apic_timer_c2_ok;
extern int disable_apic_timer;
extern unsigned int lapic_timer_period;
extern bool apic_is_disabled;
extern bool x2apic_phys;
extern bool x86_msi_ext_dest_id;
extern int apic_ipi_shorthand_off;
extern bool apic_use_ipi_shorthand;
extern u32 x2apic_max_apicid;
/* APIC error interrupts seen ("ERR" in the interrupt statistics). */
extern atomic_t apic_err_count;
DECLARE_PER_CPU(u32, x86_cpu_to_apicid);
DECLARE_PER_CPU(struct clock_event_device, lapic_events);
__END_C

#define apic_printk(v, s, a...)                                                                      \
	do {                                                                                         \
		if ((v) <= apic_verbosity)                                                           \
			printk(s, ##a);                                                              \
	} while (0)
#define apic_pr_verbose(fmt, ...)                                                                    \
	do {                                                                                         \
		if (apic_verbosity >= APIC_VERBOSE)                                                  \
			pr_info(fmt, ##__VA_ARGS__);                                                 \
	} while (0)
#define apic_pr_debug(fmt, ...)                                                                      \
	do {                                                                                         \
		if (apic_verbosity >= APIC_DEBUG)                                                    \
			pr_debug(fmt, ##__VA_ARGS__);                                                \
	} while (0)

/* Register access and end of interrupt through the installed driver. */
static inline u32 apic_read(u32 reg) { return __SCT__apic_call_read(reg); }
static inline void apic_write(u32 reg, u32 val) { __SCT__apic_call_write(reg, val); }
static inline void apic_eoi(void) { __SCT__apic_call_eoi(); }
static inline void apic_native_eoi(void) { __SCT__apic_call_native_eoi(); }
static inline u64 apic_icr_read(void) { return __SCT__apic_call_icr_read(); }
static inline void apic_icr_write(u32 low, u32 high) { __SCT__apic_call_icr_write(low, high); }
static inline void apic_wait_icr_idle(void) { __SCT__apic_call_wait_icr_idle(); }
static inline u32 safe_apic_wait_icr_idle(void)
{
	return apic->safe_wait_icr_idle ? apic->safe_wait_icr_idle() : 0;
}
static inline void __apic_send_IPI(int cpu, int vector) { __SCT__apic_call_send_IPI(cpu, vector); }
static inline void __apic_send_IPI_mask(const struct cpumask *mask, int vector)
{
	__SCT__apic_call_send_IPI_mask(mask, vector);
}
static inline void __apic_send_IPI_mask_allbutself(const struct cpumask *mask, int vector)
{
	__SCT__apic_call_send_IPI_mask_allbutself(mask, vector);
}
static inline void __apic_send_IPI_allbutself(int vector) { __SCT__apic_call_send_IPI_allbutself(vector); }
static inline void __apic_send_IPI_all(int vector) { __SCT__apic_call_send_IPI_all(vector); }
static inline void __apic_send_IPI_self(int vector) { __SCT__apic_call_send_IPI_self(vector); }

static inline u32 read_apic_id(void) { return apic->get_apic_id(apic_read(APIC_ID)); }

__BEGIN_C
/* Local APIC: per-CPU set-up, shut-down, x2APIC switching. */
int lapic_get_maxlvt(void);
void setup_local_APIC(void);
void lapic_setup_esr(void);
void apic_ap_setup(void);
int setup_APIC_eilvt(u8 offset, u8 vector, u8 msg_type, u8 mask);
void clear_local_APIC(void);
void apic_soft_disable(void);
void disable_local_APIC(void);
void lapic_shutdown(void);
void disconnect_bsp_APIC(int virt_wire_setup);
void native_restore_boot_irq_mode(void);
void restore_boot_irq_mode(void);
int x2apic_enabled(void);
void x2apic_setup(void);
void __x2apic_enable(void);
void __x2apic_disable(void);
bool x2apic_hw_locked(void);
int lapic_suspend(void);
void lapic_resume(void);
int apic_is_clustered_box(void);
void __irq_msi_compose_msg(struct irq_cfg *cfg, struct msi_msg *msg, bool dmar);
u32 x86_msi_msg_get_destid(struct msi_msg *msg, bool extid);

/* Vector bodies, called by the entry wrappers. */
void handle_spurious_interrupt(u8 vector);
void __spurious_interrupt(struct pt_regs *regs, u32 vector);
void __sysvec_spurious_apic_interrupt(struct pt_regs *regs);
void __sysvec_error_interrupt(struct pt_regs *regs);
void __sysvec_apic_timer_interrupt(struct pt_regs *regs);

/* The local APIC timer as a clock-event device. */
void setup_APIC_timer(void);
void setup_boot_APIC_clock(void);
void setup_secondary_APIC_clock(void);
void lapic_timer_broadcast(const struct cpumask *mask);
void lapic_update_tsc_freq(void);
bool apic_needs_pit(void);
int lapic_init_clockevent(void);
void lapic_cal_handler(struct clock_event_device *dev);
int lapic_next_event(unsigned long delta, struct clock_event_device *evt);
int lapic_next_deadline(unsigned long delta, struct clock_event_device *evt);
int lapic_timer_set_periodic(struct clock_event_device *evt);
int lapic_timer_set_oneshot(struct clock_event_device *evt);
int lapic_timer_shutdown(struct clock_event_device *evt);
void apic_check_deadline_errata(void);

/* Register access of the drivers. */
u32 native_apic_mem_read(u32 reg);
void native_apic_mem_write(u32 reg, u32 v);
void native_apic_mem_eoi(void);
u32 native_apic_msr_read(u32 reg);
void native_apic_msr_write(u32 reg, u32 v);
void native_apic_msr_eoi(void);
u64 native_apic_icr_read(void);
void native_apic_icr_write(u32 low, u32 id);
u64 native_x2apic_icr_read(void);
void native_x2apic_icr_write(u32 low, u32 id);
void apic_mem_wait_icr_idle(void);
u32 apic_mem_wait_icr_idle_timeout(void);

/* xAPIC IPIs. */
void __default_send_IPI_dest_field(u32 dest, int vector, u32 dest_mode);
void default_send_IPI_single_phys(int cpu, int vector);
void default_send_IPI_mask_sequence_phys(const struct cpumask *mask, int vector);
void default_send_IPI_mask_allbutself_phys(const struct cpumask *mask, int vector);
void default_send_IPI_allbutself(int vector);
void default_send_IPI_all(int vector);
void default_send_IPI_self(int vector);

/* x2APIC IPIs and cluster bookkeeping. */
void __x2apic_send_IPI_dest(u32 apicid, int vector, u32 dest);
void x2apic_send_IPI_allbutself(int vector);
void x2apic_send_IPI_all(int vector);
void x2apic_send_IPI_self(int vector);
u32 x2apic_get_apic_id(u32 id);
u32 x2apic_calc_apicid(unsigned int cpu);
void init_x2apic_ldr(void);
int x2apic_prepare_cpu(unsigned int cpu);
int x2apic_dead_cpu(unsigned int cpu);
int x2apic_phys_probe(void);
int x2apic_cluster_probe(void);
int x2apic_acpi_madt_oem_check(char *oem_id, char *oem_table_id);
void x2apic_set_max_apicid(u32 apicid);

/* IPI entry points for other subsystems. */
void native_smp_send_reschedule(int cpu);
void native_send_call_func_single_ipi(int cpu);
void native_send_call_func_ipi(const struct cpumask *mask);
void apic_send_IPI_allbutself(unsigned int vector);
void apic_send_nmi_to_offline_cpu(unsigned int cpu);
void apic_smt_update(void);

/* Destination helpers and installation. */
u32 default_cpu_present_to_apicid(int mps_cpu);
u32 apic_default_calc_apicid(unsigned int cpu);
u32 apic_flat_calc_apicid(unsigned int cpu);
void apic_install_driver(struct apic *driver);
void apic_setup_apic_calls(void);
void update_static_calls(void);
void x86_64_probe_apic(void);
int default_acpi_madt_oem_check(char *oem_id, char *oem_table_id);

/* Boot-time mode selection (called from set-up and the platform tables). */
void check_x2apic(void);
void init_apic_mappings(void);
void register_lapic_address(unsigned long address);
void apic_intr_mode_select(void);
void init_bsp_APIC(void);
void apic_intr_mode_init(void);
void enable_IR_x2apic(void);
void sync_Arb_IDs(void);
void apic_read_boot_cpu_id(bool x2apic);
void print_local_APIC(void *dummy);
int apic_parse_verbosity(const char *arg);
int apic_parse_extnmi(const char *arg);
__END_C

/* The APIC is usable: x2APIC mode, or the register page is mapped. */
static inline bool apic_accessible(void) { return x2apic_mode || apic_mmio_base; }
