// Host tests have no CPU entry area: every CPU gets the same zeroed one, where no test's stack
// lies, so stack lookups find neither an exception stack nor the entry stack.
#include <asm/cpu_entry_area.h>
#include <asm/desc.h>

static struct cpu_entry_area host_cpu_entry_area;
DEFINE_PER_CPU(struct cea_exception_stacks *, cea_exception_stacks) = &host_cpu_entry_area.estacks;

extern "C" struct cpu_entry_area *get_cpu_entry_area(int)
{
	return &host_cpu_entry_area;
}

/* The host process keeps its own interrupt table. */
extern "C" void load_current_idt(void)
{
}
