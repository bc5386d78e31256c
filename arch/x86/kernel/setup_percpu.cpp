// Per-CPU areas of the x86 kernel.
#include <zorvo/init.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/start_kernel.h>
#include <asm/page_types.h>
#include <asm/percpu.h>
#include <asm/ptrace.h>

/* The first bytes of every CPU's area: the compiler's stack-protector slot sits at offset 40. */
struct fixed_percpu_data {
	char gs_base[40];
	unsigned long stack_canary;
};
DEFINE_PER_CPU_FIRST(struct fixed_percpu_data, fixed_percpu_data) __aligned(4096);

extern "C" {
extern char init_thread_union[THREAD_SIZE];

/* Until the areas exist, the boot CPU works on the initial image of the static section. */
unsigned long __per_cpu_offset[NR_CPUS] = { (unsigned long)__per_cpu_load };
DEFINE_PER_CPU_READ_MOSTLY(unsigned long, this_cpu_off) = (unsigned long)__per_cpu_load;
/* Top of the stack each CPU starts on in common_startup_64. */
unsigned long initial_stack[NR_CPUS] = { (unsigned long)init_thread_union + THREAD_SIZE - sizeof(struct pt_regs) };

// Not built yet: per-CPU areas for every possible CPU; the boot CPU keeps the initial image.
void __init setup_per_cpu_areas(void)
{
}
}

/* The stack-protector canary: this CPU's slot at offset 40 of its per-CPU area. */
extern "C" void __init boot_init_stack_canary(void)
{
	u64 canary = get_random_u64() & ~0xffULL;
	this_cpu_write(fixed_percpu_data.stack_canary, canary);
}
