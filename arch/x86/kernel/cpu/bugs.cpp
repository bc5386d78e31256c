// Mitigations of the processor's speculative-execution weaknesses.
#include "cpu.h"

// Not built yet: mitigation selection; no mitigation is applied.
extern "C" void cpu_select_mitigations(void)
{
}

// Not built yet: re-evaluating mitigations when SMT is switched.
extern "C" void cpu_bugs_smt_update(void)
{
}

// Not built yet: the speculation-control MSR of a secondary CPU.
extern "C" void x86_spec_ctrl_setup_ap(void)
{
}

// Not built yet: the SRBDS mitigation MSR.
extern "C" void update_srbds_msr(void)
{
}

// Not built yet: the GDS mitigation MSR.
extern "C" void update_gds_msr(void)
{
}
