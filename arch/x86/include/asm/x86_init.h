/*
 * The platform's hook tables. Boot and platform decisions go through these members, which
 * hypervisor guests and special platforms replace at boot; every member has a working default
 * (arch/x86/kernel/x86_init.cpp).
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

struct timespec64;
struct irq_domain;
struct mpc_table;
struct cpuinfo_x86;

/* Boot-time resource set-up. */
struct x86_init_resources {
	void (*probe_roms)(void);
	void (*reserve_resources)(void);
	const char *(*memory_setup)(void);
	void (*dmi_setup)(void);
};

/* MP-table parsing. */
struct x86_init_mpparse {
	void (*setup_ioapic_ids)(void);
	void (*find_mptable)(void);
	void (*early_parse_smp_cfg)(void);
	void (*parse_smp_cfg)(void);
};

/* Interrupt-controller set-up. */
struct x86_init_irqs {
	void (*pre_vector_init)(void);
	void (*intr_init)(void);
	void (*intr_mode_select)(void);
	void (*intr_mode_init)(void);
	struct irq_domain *(*create_pci_msi_domain)(void);
};

struct x86_init_oem {
	void (*arch_setup)(void);
	void (*banner)(void);
};

struct x86_init_paging {
	void (*pagetable_init)(void);
};

struct x86_init_timers {
	void (*setup_percpu_clockev)(void);
	void (*timer_init)(void);
	void (*wallclock_init)(void);
};

struct x86_init_iommu {
	int (*iommu_init)(void);
};

struct x86_init_pci {
	int (*arch_init)(void);
	int (*init)(void);
	void (*init_irq)(void);
	void (*fixup_irqs)(void);
};

struct x86_hyper_init {
	void (*init_platform)(void);
	void (*guest_late_init)(void);
	bool (*x2apic_available)(void);
	bool (*msi_ext_dest_id)(void);
	void (*init_mem_mapping)(void);
	void (*init_after_bootmem)(void);
};

struct x86_init_acpi {
	void (*set_root_pointer)(u64 addr);
	u64 (*get_root_pointer)(void);
	void (*reduced_hw_early_init)(void);
};

struct x86_init_ops {
	struct x86_init_resources resources;
	struct x86_init_mpparse mpparse;
	struct x86_init_irqs irqs;
	struct x86_init_oem oem;
	struct x86_init_paging paging;
	struct x86_init_timers timers;
	struct x86_init_iommu iommu;
	struct x86_init_pci pci;
	struct x86_hyper_init hyper;
	struct x86_init_acpi acpi;
};

/* Per-CPU start-up. */
struct x86_cpuinit_ops {
	void (*setup_percpu_clockev)(void);
	void (*early_percpu_clock_init)(void);
	void (*fixup_cpu_id)(struct cpuinfo_x86 *c, int node);
	bool parallel_bringup;
};

enum x86_legacy_i8042_state {
	X86_LEGACY_I8042_PLATFORM_ABSENT = 0,
	X86_LEGACY_I8042_FIRMWARE_ABSENT = 1,
	X86_LEGACY_I8042_EXPECTED_PRESENT = 2,
};

struct x86_legacy_devices {
	int pnpbios;
};

/* Legacy PC devices the platform has; filled at boot by the platform quirks and the FADT. */
struct x86_legacy_features {
	enum x86_legacy_i8042_state i8042;
	int rtc;
	int warm_reset;
	int no_vga;
	int reserve_bios_regions;
	struct x86_legacy_devices devices;
};

struct x86_hyper_runtime {
	void (*pin_vcpu)(int cpu);
	bool (*is_private_mmio)(u64 addr);
};

struct x86_guest {
	int (*enc_status_change_prepare)(unsigned long vaddr, int npages, bool enc);
	int (*enc_status_change_finish)(unsigned long vaddr, int npages, bool enc);
	bool (*enc_tlb_flush_required)(bool enc);
	bool (*enc_cache_flush_required)(void);
	void (*enc_kexec_begin)(void);
	void (*enc_kexec_finish)(void);
};

/* Run-time platform operations. */
struct x86_platform_ops {
	unsigned long (*calibrate_cpu)(void);
	unsigned long (*calibrate_tsc)(void);
	void (*get_wallclock)(struct timespec64 *ts);
	int (*set_wallclock)(const struct timespec64 *ts);
	void (*iommu_shutdown)(void);
	bool (*is_untracked_pat_range)(u64 start, u64 end);
	void (*nmi_init)(void);
	unsigned char (*get_nmi_reason)(void);
	void (*save_sched_clock_state)(void);
	void (*restore_sched_clock_state)(void);
	void (*apic_post_init)(void);
	struct x86_legacy_features legacy;
	void (*set_legacy_features)(void);
	void (*realmode_reserve)(void);
	void (*realmode_init)(void);
	struct x86_hyper_runtime hyper;
	struct x86_guest guest;
};

__BEGIN_C
extern struct x86_init_ops x86_init;
extern struct x86_cpuinit_ops x86_cpuinit;
extern struct x86_platform_ops x86_platform;

/* The no-op defaults. */
void x86_init_noop(void);
void x86_op_int_noop(int cpu);
bool bool_x86_init_noop(void);
int iommu_init_noop(void);
void iommu_shutdown_noop(void);
void default_nmi_init(void);
void x86_wallclock_init(void);
void enc_kexec_begin_noop(void);
void enc_kexec_finish_noop(void);
int enc_status_change_prepare_noop(unsigned long vaddr, int npages, bool enc);
int enc_status_change_finish_noop(unsigned long vaddr, int npages, bool enc);
bool enc_tlb_flush_required_noop(bool enc);
bool enc_cache_flush_required_noop(void);
bool is_private_mmio_noop(u64 addr);

unsigned char default_get_nmi_reason(void);
bool is_ISA_range(u64 start, u64 end);
bool arch_cpu_is_hotpluggable(int cpu);
void default_banner(void);

/* Legacy platform quirks (platform-quirks.cpp). */
void x86_early_init_platform_quirks(void);
bool x86_pnpbios_disabled(void);

/* Legacy ports and the CMOS clock (x86_init.cpp). */
void native_io_delay(void);
extern int io_delay_type;
unsigned char rtc_cmos_read(unsigned char addr);
void rtc_cmos_write(unsigned char val, unsigned char addr);
void mach_get_cmos_time(struct timespec64 *ts);
int mach_set_cmos_time(const struct timespec64 *ts);
void read_persistent_clock64(struct timespec64 *ts);
int update_persistent_clock64(struct timespec64 now);
__END_C

/* The I/O delay kinds. */
#define IO_DELAY_TYPE_0X80 0
#define IO_DELAY_TYPE_0XED 1
#define IO_DELAY_TYPE_UDELAY 2
#define IO_DELAY_TYPE_NONE 3
