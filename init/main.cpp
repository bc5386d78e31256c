// start_kernel: the one function that turns the freshly entered image into a running system,
// calling every subsystem's set-up in a fixed order. Each step may rely on every earlier one.
#include <zorvo/err.h>
#include <zorvo/init.h>
#include <zorvo/ktest.h>
#include <zorvo/moduleparam.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>
#include <zorvo/random.h>
#include <zorvo/reboot.h>
#include <asm/irq.h>
#include <asm/stackprotector.h>
#include <asm/text-patching.h>
#include <asm/time.h>
#include <net/net_namespace.h>
#include <zorvo/acpi.h>
#include <zorvo/buildid.h>
#include <zorvo/cgroup.h>
#include <zorvo/console.h>
#include <zorvo/cpu.h>
#include <zorvo/cpuset.h>
#include <zorvo/cred.h>
#include <zorvo/dcache.h>
#include <zorvo/delay.h>
#include <zorvo/efi.h>
#include <zorvo/extable.h>
#include <zorvo/ftrace.h>
#include <zorvo/hrtimer.h>
#include <zorvo/interrupt.h>
#include <zorvo/irq.h>
#include <zorvo/jump_label.h>
#include <zorvo/key.h>
#include <zorvo/maple_tree.h>
#include <zorvo/mm.h>
#include <zorvo/pagemap.h>
#include <zorvo/percpu.h>
#include <zorvo/perf_event.h>
#include <zorvo/pid.h>
#include <zorvo/pidfs.h>
#include <zorvo/proc_fs.h>
#include <zorvo/proc_ns.h>
#include <zorvo/radix-tree.h>
#include <zorvo/rcupdate.h>
#include <zorvo/rmap.h>
#include <zorvo/sched.h>
#include <zorvo/sched/clock.h>
#include <zorvo/sched/isolation.h>
#include <zorvo/sched/signal.h>
#include <zorvo/sched/task.h>
#include <zorvo/sched/task_stack.h>
#include <zorvo/seq_file.h>
#include <zorvo/slab.h>
#include <zorvo/smp.h>
#include <zorvo/srcu.h>
#include <zorvo/static_call.h>
#include <zorvo/tick.h>
#include <zorvo/timekeeping.h>
#include <zorvo/timer.h>
#include <zorvo/utsname.h>
#include <zorvo/workqueue.h>
#include <zorvo/start_kernel.h>
#include <zorvo/string.h>
#include <asm/irqflags.h>
#include <asm/page_types.h>
#include <asm/setup.h>
#include <asm/traps.h>

extern "C" {
enum system_states system_state = SYSTEM_BOOTING;
bool early_irqs_off;
unsigned long initrd_area_start, initrd_area_end;
}

core_param(initcall_debug, initcall_debug, bint, 0644);

// Empty on this platform.
extern "C" void __init smp_setup_processor_id(void)
{
}

// Not built yet: kernel threads and the first process; start-up ends here and restarts the machine.
extern "C" void rest_init(void)
{
	system_state = SYSTEM_SCHEDULING;
	pr_notice("Start-up reached the first process, which cannot run yet.\n");
	machine_restart(nullptr);
}

extern "C" __noreturn void __init start_kernel(void)
{
	char *command_line;
	char *after_dashes;

	smp_setup_processor_id();
	set_task_stack_end_magic(&init_task);
	init_vmzorvo_build_id();
	cgroup_init_early();
	local_irq_disable();
	early_irqs_off = true;
	boot_cpu_init();
	pr_notice("%s", zorvo_banner);
	setup_arch(&command_line);
	jump_label_init();
	static_call_init();
	strip_bootconfig_trailer(&initrd_area_start, &initrd_area_end);
	char *parse_text = setup_command_line(command_line);
	setup_nr_cpu_ids();
	setup_per_cpu_areas();
	smp_prepare_boot_cpu();
	boot_cpu_hotplug_init();

	pr_notice("Kernel command line: %s\n", saved_cmdline);
	parse_early_param();
	after_dashes = parse_args("Booting kernel", parse_text, __start___param,
	                          __stop___param - __start___param, -1, -1, nullptr, unknown_bootoption);
	print_unknown_bootoptions();
	if (!IS_ERR_OR_NULL(after_dashes))
		parse_args("Setting init args", after_dashes, nullptr, 0, -1, -1, nullptr, set_init_arg);

	random_init_early(command_line);
	setup_log_buf(0);
	vfs_caches_init_early();
	sort_main_extable();
	trap_init();
	mm_core_init();
	poking_init();
	early_trace_init();
	sched_init();

	if (!irqs_disabled()) {
		pr_warn("Interrupts were enabled *very* early, fixing it\n");
		local_irq_disable();
	}
	radix_tree_init();
	maple_tree_init();
	housekeeping_init();
	workqueue_init_early();
	rcu_init();
	trace_init();
	/* The initcall tracepoints for initcall_debug come with tracing. */

	early_irq_init();
	init_IRQ();
	tick_init();
	init_timers();
	srcu_init();
	hrtimers_init();
	softirq_init();
	timekeeping_init();
	time_init();
	random_init();
	boot_init_stack_canary();
	perf_event_init();
	call_function_init();

	if (!irqs_disabled())
		pr_warn("Interrupts were enabled early\n");
	early_irqs_off = false;
	/* Not built yet: interrupt handling and the timer; interrupts stay off. */

	kmem_cache_init_late();
	console_init();
	if (deferred_panic_kind)
		panic("Too many boot %s vars at `%s'", deferred_panic_kind, deferred_panic_param);

	if (initrd_area_start && PHYS_PFN(__pa(initrd_area_start)) < lowest_usable_pfn()) {
		pr_crit("initrd overwritten (0x%08lx < 0x%08lx) - disabling it.\n",
		        PHYS_PFN(__pa(initrd_area_start)), lowest_usable_pfn());
		initrd_area_start = 0;
	}
	setup_per_cpu_pageset();
	acpi_early_init();
	if (late_time_init)
		late_time_init();
	sched_clock_init();
	calibrate_delay();
	arch_cpu_finalize_init();
	pid_idr_init();
	anon_vma_init();
	if (efi_runtime_enabled())
		efi_enter_virtual_mode();
	thread_stack_cache_init();
	cred_init();
	fork_init();
	proc_caches_init();
	uts_ns_init();
	key_init();
	net_ns_init();
	vfs_caches_init();
	pagecache_init();
	signals_init();
	seq_file_init();
	proc_root_init();
	nsfs_init();
	pidfs_init();
	cpuset_init();
	cgroup_init();
	acpi_subsystem_init();
	arch_post_acpi_subsys_init();

	run_kernel_tests();
	run_kernel_benchmarks();
	rest_init();
	for (;;)
		;
}

/* The test build links the in-kernel test runner over this empty hook. */
extern "C" __weak void run_kernel_tests(void)
{
}

/* The test build links the in-kernel micro-benchmarks over this empty hook. */
extern "C" __weak void run_kernel_benchmarks(void)
{
}
