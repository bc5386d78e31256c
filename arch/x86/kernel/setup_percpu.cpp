// Per-CPU areas of the x86 kernel.
#include <zorvo/init.h>
#include <zorvo/start_kernel.h>
#include <asm/page_types.h>
#include <asm/ptrace.h>

#define NR_CPUS 512

extern "C" {
extern char init_thread_union[THREAD_SIZE];

/*
 * Not built yet: the per-CPU allocator. Until it exists only the boot CPU has an area: one
 * static page whose first bytes hold the fixed per-CPU data (the stack canary at offset 40).
 */
char boot_percpu_area[PAGE_SIZE] __aligned(PAGE_SIZE);
unsigned long __per_cpu_offset[NR_CPUS] = { (unsigned long)boot_percpu_area };
/* Top of the stack each CPU starts on in common_startup_64. */
unsigned long initial_stack[NR_CPUS] = { (unsigned long)init_thread_union + THREAD_SIZE - sizeof(struct pt_regs) };

// Not built yet: per-CPU areas for every possible CPU; the boot CPU keeps its static one.
void __init setup_per_cpu_areas(void)
{
}
}

/* The stack-protector canary: this CPU's slot at offset 40 of its per-CPU area. */
extern "C" void __init boot_init_stack_canary(void)
{
	u64 canary = get_random_u64() & ~0xffULL;
	*(u64 *)(boot_percpu_area + 40) = canary;
}
