/* Shared by the processor-identification files: vendor records and privileged accessors. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/cpufeature.h>
#include <asm/processor.h>
#ifndef ZORVO_HOST
#include <asm/special_insns.h>
#endif

/* One per supported vendor; any operation may be absent. */
struct cpu_dev {
	const char *c_vendor;   /* short vendor name */
	const char *c_ident[2]; /* CPUID vendor strings; the second may be absent */
	void (*c_early_init)(struct cpuinfo_x86 *c);
	void (*c_bsp_init)(struct cpuinfo_x86 *c);
	void (*c_init)(struct cpuinfo_x86 *c);
	void (*c_identify)(struct cpuinfo_x86 *c);
	void (*c_detect_tlb)(struct cpuinfo_x86 *c);
	int c_x86_vendor;
};

/* TLB-size slots, filled by the vendor's c_detect_tlb. */
enum tlb_infos {
	ENTRIES,
	NR_INFO
};

__BEGIN_C
extern const struct cpu_dev intel_cpu_dev, amd_cpu_dev, hygon_cpu_dev, centaur_cpu_dev, zhaoxin_cpu_dev;
extern const struct cpu_dev default_cpu_dev;
extern const struct cpu_dev *cpu_dev_table[X86_VENDOR_NUM];
extern const struct cpu_dev *cpu_vendor_dev;

extern u16 tlb_lli_4k[NR_INFO], tlb_lli_2m[NR_INFO], tlb_lli_4m[NR_INFO];
extern u16 tlb_lld_4k[NR_INFO], tlb_lld_2m[NR_INFO], tlb_lld_4m[NR_INFO], tlb_lld_1g[NR_INFO];
/* "rdrand=force": AMD set-up keeps RDRAND even where its firmware is known to break it. */
extern bool rdrand_force;
/* Pinning of security-relevant control-register bits, switched on once after identification. */
extern bool cr_pin_enabled;

void cpu_detect(struct cpuinfo_x86 *c);
void get_cpu_vendor(struct cpuinfo_x86 *c);
void get_cpu_cap(struct cpuinfo_x86 *c);
void get_cpu_address_sizes(struct cpuinfo_x86 *c);
void x86_init_rdrand(struct cpuinfo_x86 *c);
void ppin_setup(struct cpuinfo_x86 *c);
void setup_cr_pinning(void);

/* Services of neighbouring files. */
void intel_unlock_cpuid_leafs(struct cpuinfo_x86 *c);
void cpu_init_topology(struct cpuinfo_x86 *c);
void cpu_parse_topology(struct cpuinfo_x86 *c);
void sld_setup(struct cpuinfo_x86 *c);
void mcheck_cpu_init(struct cpuinfo_x86 *c);
void tsx_init(void);
void tsx_ap_init(void);
void cpu_select_mitigations(void);
void cpu_bugs_smt_update(void);
void x86_spec_ctrl_setup_ap(void);
void update_srbds_msr(void);
void update_gds_msr(void);
void amd_check_microcode(void);
/* AMD's reading of the TLB sizes from the extended leaves, shared with Hygon, which has it without
 * the family 0xF and 0x15 special cases. */
void amd_read_tlb_sizes(struct cpuinfo_x86 *c, bool family_quirks);

#ifdef ZORVO_HOST
/* Host tests play the processor: MSRs (a fault is -EIO), control registers, flags, RDRAND. */
int zorvo_host_rdmsr(u32 msr, u64 *val);
int zorvo_host_wrmsr(u32 msr, u64 val);
unsigned long zorvo_host_read_cr(int cr);
void zorvo_host_write_cr(int cr, unsigned long val);
unsigned long zorvo_host_read_flags(void);
bool zorvo_host_rdrand(unsigned long *val);
#endif
__END_C

#ifdef ZORVO_HOST
static inline int cpu_rdmsrl_safe(u32 msr, u64 *val) { return zorvo_host_rdmsr(msr, val); }
static inline int cpu_wrmsrl_safe(u32 msr, u64 val) { return zorvo_host_wrmsr(msr, val); }
static inline u64 cpu_rdmsrl(u32 msr)
{
	u64 v = 0;
	zorvo_host_rdmsr(msr, &v);
	return v;
}
static inline void cpu_wrmsrl(u32 msr, u64 val) { zorvo_host_wrmsr(msr, val); }
static inline unsigned long cpu_read_cr4(void) { return zorvo_host_read_cr(4); }
static inline void cpu_write_cr4(unsigned long v) { zorvo_host_write_cr(4, v); }
static inline unsigned long cpu_read_cr0(void) { return zorvo_host_read_cr(0); }
static inline void cpu_write_cr0(unsigned long v) { zorvo_host_write_cr(0, v); }
static inline unsigned long cpu_read_flags(void) { return zorvo_host_read_flags(); }
static inline bool cpu_rdrand_long(unsigned long *v) { return zorvo_host_rdrand(v); }
/* The host process keeps its own segments, descriptor tables, debug registers and interrupts. */
static inline void cpu_load_null_fs(void) {}
static inline void cpu_load_gdt(const void *, u16) {}
static inline void cpu_load_tr(u16) {}
static inline void cpu_load_ldt0(void) {}
static inline void cpu_set_debugreg(int, unsigned long) {}
static inline unsigned long cpu_irq_save(void) { return 0; }
static inline void cpu_irq_restore(unsigned long) {}
#else
static inline u64 cpu_rdmsrl(u32 msr) { return native_read_msr(msr); }
static inline void cpu_wrmsrl(u32 msr, u64 val) { native_write_msr(msr, val); }
/* Not built yet: recovery from a faulting MSR access (the exception table); the access is made as is. */
static inline int cpu_rdmsrl_safe(u32 msr, u64 *val)
{
	*val = native_read_msr(msr);
	return 0;
}
static inline int cpu_wrmsrl_safe(u32 msr, u64 val)
{
	native_write_msr(msr, val);
	return 0;
}
static inline unsigned long cpu_read_cr4(void) { return __read_cr4(); }
static inline void cpu_write_cr4(unsigned long v) { __write_cr4(v); }
static inline unsigned long cpu_read_cr0(void) { return read_cr0(); }
static inline void cpu_write_cr0(unsigned long v) { write_cr0(v); }
static inline unsigned long cpu_read_flags(void)
{
	unsigned long f;
	asm volatile("pushf; pop %0" : "=rm"(f) : : "memory");
	return f;
}
static inline bool cpu_rdrand_long(unsigned long *v)
{
	bool ok;
	asm volatile("rdrand %0" : "=r"(*v), "=@ccc"(ok));
	return ok;
}
static inline void cpu_load_null_fs(void) { asm volatile("mov %0, %%fs" : : "r"(0) : "memory"); }
static inline void cpu_load_gdt(const void *base, u16 limit)
{
	struct {
		u16 limit;
		u64 base;
	} __packed gdtr = { limit, (u64)base };
	asm volatile("lgdt %0" : : "m"(gdtr) : "memory");
}
static inline void cpu_load_tr(u16 sel) { asm volatile("ltr %0" : : "r"(sel) : "memory"); }
static inline void cpu_load_ldt0(void) { asm volatile("lldt %w0" : : "r"(0) : "memory"); }
static inline void cpu_set_debugreg(int reg, unsigned long val)
{
	switch (reg) {
	case 0: asm volatile("mov %0, %%db0" : : "r"(val)); break;
	case 1: asm volatile("mov %0, %%db1" : : "r"(val)); break;
	case 2: asm volatile("mov %0, %%db2" : : "r"(val)); break;
	case 3: asm volatile("mov %0, %%db3" : : "r"(val)); break;
	case 6: asm volatile("mov %0, %%db6" : : "r"(val)); break;
	case 7: asm volatile("mov %0, %%db7" : : "r"(val)); break;
	}
}
static inline unsigned long cpu_irq_save(void)
{
	unsigned long f = cpu_read_flags();
	asm volatile("cli" ::: "memory");
	return f;
}
static inline void cpu_irq_restore(unsigned long f)
{
	if (f & (1UL << 9))
		asm volatile("sti" ::: "memory");
}
#endif
