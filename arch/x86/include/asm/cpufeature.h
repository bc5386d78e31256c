/* Capability tests and updates on cpuinfo_x86 records and on the boot CPU. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/cpufeatures.h>
#include <asm/processor.h>

/* Register index of a CPUID result, as the scattered-bit table stores it. */
enum cpuid_regs_idx {
	CPUID_EAX = 0,
	CPUID_EBX,
	CPUID_ECX,
	CPUID_EDX,
};

__BEGIN_C
extern const char *const x86_cap_names[NCAPINTS * 32];
extern const char *const x86_bug_names[NBUGINTS * 32];

/* Applied at the end of every capability probe: word = (word & ~clear) | set. */
extern u32 forced_clear_caps[NCAPINTS + NBUGINTS];
extern u32 forced_set_caps[NCAPINTS + NBUGINTS];
/* Set once instruction patching has run: capability changes after that are reported. */
extern bool alternatives_applied;

void do_clear_cpu_cap(struct cpuinfo_x86 *c, unsigned int feature);
void clear_cpu_cap(struct cpuinfo_x86 *c, unsigned int feature);
void setup_clear_cpu_cap(unsigned int feature);
void force_cpu_cap(unsigned int feature);
void apply_cap_overrides(struct cpuinfo_x86 *c);
void init_scattered_cpuid_features(struct cpuinfo_x86 *c);
void filter_cpuid_features(struct cpuinfo_x86 *c, bool warn);
void set_vuln_bug_bits(struct cpuinfo_x86 *c);
__END_C

/* Bit operations on a capability bitmap; sets and clears are atomic (other CPUs may read). */
static inline bool __cap_test(const u32 *caps, unsigned int bit)
{
	return (__atomic_load_n(&caps[bit / 32], __ATOMIC_RELAXED) >> (bit % 32)) & 1;
}
static inline void __cap_set(u32 *caps, unsigned int bit)
{
	__atomic_fetch_or(&caps[bit / 32], 1U << (bit % 32), __ATOMIC_RELAXED);
}
static inline void __cap_clear(u32 *caps, unsigned int bit)
{
	__atomic_fetch_and(&caps[bit / 32], ~(1U << (bit % 32)), __ATOMIC_RELAXED);
}

#define cpu_has(c, bit) __cap_test((c)->x86_capability, (bit))
#define boot_cpu_has(bit) cpu_has(&boot_cpu_data, (bit))
#define set_cpu_cap(c, bit) __cap_set((c)->x86_capability, (bit))
/* Not built yet: patched capability tests; until instruction patching exists they read the record. */
#define static_cpu_has(bit) boot_cpu_has(bit)
#define cpu_feature_enabled(bit) boot_cpu_has(bit)
#define setup_force_cpu_cap(bit) force_cpu_cap(bit)

#define cpu_has_bug(c, bug) cpu_has(c, (bug))
#define set_cpu_bug(c, bug) set_cpu_cap(c, (bug))
#define clear_cpu_bug(c, bug) clear_cpu_cap(c, (bug))
#define boot_cpu_has_bug(bug) cpu_has_bug(&boot_cpu_data, (bug))
#define force_cpu_bug(bug) force_cpu_cap(bug)
#define setup_force_cpu_bug(bug) force_cpu_cap(bug)
