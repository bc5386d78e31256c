/* The processor's random-number instruction. */
#pragma once
#include <zorvo/compiler.h>

#ifdef ZORVO_HOST
/* The fake processor (tests/host/env/fake_cpu.cpp) hands out a scripted list of results. */
__BEGIN_C
bool zorvo_host_rdrand(unsigned long *val);
__END_C
static inline bool rdrand_long(unsigned long *v) { return zorvo_host_rdrand(v); }
#else
/* One RDRAND attempt; false when the processor had no random number ready. */
static inline bool rdrand_long(unsigned long *v)
{
	bool ok;
	asm volatile("rdrand %0" : "=r"(*v), "=@ccc"(ok));
	return ok;
}
#endif
