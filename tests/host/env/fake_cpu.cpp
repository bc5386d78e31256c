// Host stand-in for the processor seen by identification code (see fake_cpu.h).
#include "fake_cpu.h"
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include <zorvo/types.h>

static std::map<std::pair<uint32_t, uint32_t>, fake_cpuid_leaf> leaves;
static std::map<uint32_t, uint64_t> msrs;
static std::set<uint32_t> read_only_msrs;

unsigned long fake_cpu_cr[5];
std::vector<unsigned long> fake_cpu_cr4_writes;
unsigned long fake_cpu_flags = 0x202;
std::vector<fake_rdrand_result> fake_cpu_rdrand;
size_t fake_cpu_rdrand_calls;

void fake_cpu_reset()
{
	leaves.clear();
	msrs.clear();
	read_only_msrs.clear();
	memset(fake_cpu_cr, 0, sizeof(fake_cpu_cr));
	fake_cpu_cr4_writes.clear();
	fake_cpu_flags = 0x202;
	fake_cpu_rdrand.clear();
	fake_cpu_rdrand_calls = 0;
}

void fake_cpu_set_cpuid(uint32_t leaf, uint32_t subleaf, uint32_t eax, uint32_t ebx, uint32_t ecx,
                        uint32_t edx)
{
	leaves[{ leaf, subleaf }] = { leaf, subleaf, eax, ebx, ecx, edx };
}

void fake_cpu_load(const fake_cpuid_leaf *l, size_t n)
{
	for (size_t i = 0; i < n; i++)
		leaves[{ l[i].leaf, l[i].subleaf }] = l[i];
}

void fake_cpu_set_vendor(const char *v, uint32_t max_leaf)
{
	uint32_t b, d, c;
	memcpy(&b, v, 4);
	memcpy(&d, v + 4, 4);
	memcpy(&c, v + 8, 4);
	fake_cpu_set_cpuid(0, 0, max_leaf, b, c, d);
}

void fake_cpu_set_msr(uint32_t msr, uint64_t val) { msrs[msr] = val; }

bool fake_cpu_get_msr(uint32_t msr, uint64_t *val)
{
	auto it = msrs.find(msr);
	if (it == msrs.end())
		return false;
	*val = it->second;
	return true;
}

void fake_cpu_msr_read_only(uint32_t msr) { read_only_msrs.insert(msr); }

extern "C" {
void zorvo_host_cpuid(u32 leaf, u32 subleaf, u32 *eax, u32 *ebx, u32 *ecx, u32 *edx)
{
	auto it = leaves.find({ leaf, subleaf });
	if (it == leaves.end()) {
		*eax = *ebx = *ecx = *edx = 0;
		return;
	}
	*eax = it->second.eax;
	*ebx = it->second.ebx;
	*ecx = it->second.ecx;
	*edx = it->second.edx;
}

int zorvo_host_rdmsr(u32 msr, u64 *val)
{
	if (!fake_cpu_get_msr(msr, val))
		return -EIO;
	return 0;
}

/* Writing an MSR that does not exist faults; a new MSR is created by fake_cpu_set_msr only. */
int zorvo_host_wrmsr(u32 msr, u64 val)
{
	auto it = msrs.find(msr);
	if (it == msrs.end())
		return -EIO;
	if (!read_only_msrs.count(msr))
		it->second = val;
	return 0;
}

unsigned long zorvo_host_read_cr(int cr) { return fake_cpu_cr[cr]; }

void zorvo_host_write_cr(int cr, unsigned long val)
{
	fake_cpu_cr[cr] = val;
	if (cr == 4)
		fake_cpu_cr4_writes.push_back(val);
}

unsigned long zorvo_host_read_flags(void) { return fake_cpu_flags; }

bool zorvo_host_rdrand(unsigned long *val)
{
	size_t i = fake_cpu_rdrand_calls++;
	if (i >= fake_cpu_rdrand.size())
		return false;
	*val = fake_cpu_rdrand[i].value;
	return fake_cpu_rdrand[i].ok;
}
}
