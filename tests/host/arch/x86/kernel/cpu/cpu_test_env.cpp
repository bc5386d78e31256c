// Services the processor files expect from the rest of the kernel, for the host tests.
#include <zorvo/init.h>
#include <zorvo/types.h>

unsigned int test_taints;

extern "C" {
char boot_cmdline[COMMAND_LINE_SIZE];
unsigned long cpu_cr4_shadow;
unsigned long __per_cpu_offset[1];
/* The delay-loop calibration's value, copied into each processor record. */
unsigned long loops_per_jiffy;

/* Counts "processor out of specification" (flag 2) taints. */
void add_taint(unsigned int flag, int)
{
	if (flag == 2)
		test_taints++;
}
}

/* The local APIC's per-CPU x2APIC switch and SMT reaction: not part of these tests. */
extern "C" void x2apic_setup(void) {}
extern "C" void apic_smt_update(void) {}
