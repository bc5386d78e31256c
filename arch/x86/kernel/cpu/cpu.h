/* Shared by the processor-identification files: vendor records and the services they call. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/cpufeature.h>
#include <asm/processor.h>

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
__END_C

