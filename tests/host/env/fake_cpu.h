// Host stand-in for the processor seen by identification code: CPUID answers from a table, MSRs
// in a map (absent ones fault), control registers, the flags register and RDRAND.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct fake_cpuid_leaf {
	uint32_t leaf, subleaf, eax, ebx, ecx, edx;
};

/* Forgets all leaves, MSRs, control registers and RDRAND results. */
void fake_cpu_reset();
/* Adds (or replaces) the answer of one leaf/subleaf; unknown leaves answer zeros. */
void fake_cpu_set_cpuid(uint32_t leaf, uint32_t subleaf, uint32_t eax, uint32_t ebx, uint32_t ecx,
                        uint32_t edx);
void fake_cpu_load(const fake_cpuid_leaf *leaves, size_t n);
/* Puts the 12-byte vendor string into leaf 0 with the given highest leaf. */
void fake_cpu_set_vendor(const char *vendor12, uint32_t max_leaf);

void fake_cpu_set_msr(uint32_t msr, uint64_t val);
/* Is the MSR present (reads do not fault)? Its value goes to *val. */
bool fake_cpu_get_msr(uint32_t msr, uint64_t *val);
/* Writes to this MSR are dropped silently (a control register that will not change). */
void fake_cpu_msr_read_only(uint32_t msr);

extern unsigned long fake_cpu_cr[5];
/* Every value written to CR4, in order. */
extern std::vector<unsigned long> fake_cpu_cr4_writes;
/* The flags register every host test sees (native_save_fl); interrupts on after a reset. */
extern unsigned long fake_cpu_flags;
/* RDRAND results: each call takes the next one; a failed attempt is { false, 0 }. When the list
 * is used up, RDRAND fails. */
struct fake_rdrand_result {
	bool ok;
	unsigned long value;
};
extern std::vector<fake_rdrand_result> fake_cpu_rdrand;
extern size_t fake_cpu_rdrand_calls;
