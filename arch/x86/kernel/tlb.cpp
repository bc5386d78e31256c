// TLB and CR4 bookkeeping of each CPU.
#include <asm/setup.h>
#include <asm/special_insns.h>

/* This CPU's copy of CR4, so that changes need not read the register (one CPU for now). */
unsigned long cpu_cr4_shadow;

extern "C" void cr4_init_shadow(void)
{
	cpu_cr4_shadow = __read_cr4();
}
