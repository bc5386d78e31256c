/* MSR access by name: the plain forms, and the _safe forms that report a faulting access. */
#pragma once
#include <zorvo/types.h>
#include <asm/special_insns.h>

#define rdmsrl(msr, val) ((val) = native_read_msr(msr))
static inline void wrmsrl(u32 msr, u64 val) { native_write_msr(msr, val); }

#ifdef ZORVO_HOST
/* The fake processor (tests/host/env/fake_cpu.cpp) faults on MSRs it does not have. */
static inline int rdmsrl_safe(u32 msr, u64 *val) { return zorvo_host_rdmsr(msr, val); }
static inline int wrmsrl_safe(u32 msr, u64 val) { return zorvo_host_wrmsr(msr, val); }
#else
/* Not built yet: recovery from a faulting MSR access (the exception table); the access is made as is. */
static inline int rdmsrl_safe(u32 msr, u64 *val)
{
	*val = native_read_msr(msr);
	return 0;
}
static inline int wrmsrl_safe(u32 msr, u64 val)
{
	native_write_msr(msr, val);
	return 0;
}
#endif
