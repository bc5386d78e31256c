// Services the processor files expect from the rest of the kernel, for the host tests.
#include <zorvo/init.h>
#include <zorvo/types.h>
#include <zorvo/percpu.h>
#include <asm/apic.h>

unsigned int test_taints;

extern "C" {
char boot_cmdline[COMMAND_LINE_SIZE];
unsigned long cpu_cr4_shadow;
unsigned long __per_cpu_offset[NR_CPUS];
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

/* A local APIC whose ID register reads test_apic_id, for the per-CPU topology parse. */
u32 test_apic_id;
static u32 test_apic_read(u32) { return test_apic_id; }
static u32 test_get_apic_id(u32 v) { return v; }
static struct apic test_apic = [] {
	struct apic a = {};
	a.get_apic_id = test_get_apic_id;
	return a;
}();
struct apic *apic = &test_apic;
u32 (*__SCT__apic_call_read)(u32 reg) = test_apic_read;

/* What the firmware-table code and the APIC set-up own, for the topology registration. */
extern "C" int smp_found_config;
int smp_found_config;
DEFINE_PER_CPU(u32, x86_cpu_to_apicid);
