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
#include <zorvo/async.h>
#include <zorvo/binfmts.h>
#include <zorvo/bug.h>
#include <zorvo/completion.h>
#include <zorvo/device.h>
#include <zorvo/init_syscalls.h>
#include <zorvo/initrd.h>
#include <zorvo/kallsyms.h>
#include <zorvo/kprobes.h>
#include <zorvo/kthread.h>
#include <zorvo/list.h>
#include <zorvo/memblock.h>
#include <zorvo/module.h>
#include <zorvo/padata.h>
#include <zorvo/preempt.h>
#include <zorvo/sysctl.h>
#include <zorvo/vmstat.h>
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
#include <zorvo/pid_namespace.h>
#include <zorvo/pidfs.h>
#include <zorvo/proc_fs.h>
#include <zorvo/proc_ns.h>
#include <zorvo/radix-tree.h>
#include <zorvo/rcupdate.h>
#include <zorvo/rmap.h>
#include <zorvo/sched.h>
#include <zorvo/sched/clock.h>
#include <zorvo/sched/idle.h>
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
#include <asm/pgtable.h>
#include <asm/page_types.h>
#include <asm/setup.h>
#include <asm/traps.h>

extern "C" {
enum system_states system_state = SYSTEM_BOOTING;
/* Receives the Ctrl-Alt-Del signal: process 1. */
struct pid *cad_pid;
bool early_irqs_off;
unsigned long initrd_area_start, initrd_area_end;
}

core_param(initcall_debug, initcall_debug, bint, 0644);

// Empty on this platform.
extern "C" void __init smp_setup_processor_id(void)
{
}

/* ---- The first processes --------------------------------------------------------------------- */

/* Completed once kthreadd exists: process 1 creates no kernel thread before that. */
static DECLARE_COMPLETION(kthreadd_ready);

// Runs on the boot task with the scheduler ready: makes process 1 and process 2, then the boot
// task becomes this CPU's idle task and never comes back.
extern "C" void noinline rest_init(void)
{
	struct task_struct *tsk;
	int pid;

	rcu_scheduler_starting();
	/* Process 1 must be created first so that it gets that number. */
	pid = user_mode_thread(kernel_init, nullptr, CF_SHARE_FS);
	/* Bound to the boot CPU until the scheduler's topology exists (kernel_init_freeable). */
	rcu_read_lock();
	tsk = find_task_by_pid_ns(pid, &init_pid_ns);
	tsk->flags |= TF_NO_AFFINITY_CHANGE;
	set_cpus_allowed_ptr(tsk, cpumask_of(smp_processor_id()));
	rcu_read_unlock();

	pid = kernel_thread(kthreadd, nullptr, nullptr, CF_SHARE_FS | CF_SHARE_FILES);
	rcu_read_lock();
	kthreadd_thread = find_task_by_pid_ns(pid, &init_pid_ns);
	rcu_read_unlock();

	system_state = SYSTEM_SCHEDULING;
	complete(&kthreadd_ready);

	/* Let the new threads run once, then become the idle task. */
	schedule_preempt_disabled();
	cpu_startup_entry(CPUHP_ONLINE);
}

/* ---- Initcalls --------------------------------------------------------------------------------- */

struct blacklist_entry {
	struct list_head next;
	char *buf;
};

/* Filled by the main parameter pass, read without locking once initcalls run. */
static LIST_HEAD(blacklisted_initcalls);

static int __init initcall_blacklist(char *str)
{
	char *str_entry;
	struct blacklist_entry *entry;

	/* str cannot be empty: the parameter pass hands over a non-empty value or none. */
	while (str && (str_entry = strsep(&str, ","))) {
		pr_debug("blacklisting initcall %s\n", str_entry);
		entry = (struct blacklist_entry *)memblock_alloc(sizeof(*entry), SMP_CACHE_BYTES);
		if (!entry)
			panic("%s: Failed to allocate %zu bytes\n", __func__, sizeof(*entry));
		size_t len = strlen(str_entry) + 1;
		entry->buf = (char *)memblock_alloc(len, SMP_CACHE_BYTES);
		if (!entry->buf)
			panic("%s: Failed to allocate %zu bytes\n", __func__, len);
		strcpy(entry->buf, str_entry);
		list_add(&entry->next, &blacklisted_initcalls);
		/* list_add puts it first: move it to the tail to keep command-line order. */
		list_move_tail(&entry->next, &blacklisted_initcalls);
	}
	return 1;
}
__setup("initcall_blacklist=", initcall_blacklist);

extern "C" bool initcall_blacklisted(initcall_t fn)
{
	struct blacklist_entry *entry;
	char fn_name[KSYM_SYMBOL_LEN];

	if (list_empty(&blacklisted_initcalls))
		return false;

	sprint_symbol_no_offset(fn_name, (unsigned long)fn);
	/* A module suffix (" [mod]") is not part of the name. */
	strreplace(fn_name, ' ', '\0');

	list_for_each_entry(entry, &blacklisted_initcalls, next) {
		if (!strcmp(fn_name, entry->buf)) {
			pr_debug("initcall %s blacklisted\n", fn_name);
			return true;
		}
	}
	return false;
}

/* The start time shared by the two timing callbacks. */
static ktime_t initcall_calltime;

extern "C" void trace_initcall_start_cb(void *data, initcall_t fn)
{
	ktime_t *calltime = (ktime_t *)data;

	printk(KERN_DEBUG "calling  %pS @ %i\n", fn, task_pid_nr(current));
	*calltime = ktime_get();
}

extern "C" void trace_initcall_finish_cb(void *data, initcall_t fn, int ret)
{
	ktime_t rettime, *calltime = (ktime_t *)data;

	rettime = ktime_get();
	printk(KERN_DEBUG "initcall %pS returned %d after %lld usecs\n", fn, ret,
	       (long long)((rettime - *calltime) / 1000));
}

// Not built yet: the tracing subsystem and its "initcall_level", "initcall_start" and
// "initcall_finish" events; with initcall_debug the timing callbacks are called directly.
static void trace_initcall_level(const char *)
{
}

static void trace_initcall_start(initcall_t fn)
{
	if (initcall_debug)
		trace_initcall_start_cb(&initcall_calltime, fn);
}

static void trace_initcall_finish(initcall_t fn, int ret)
{
	if (initcall_debug)
		trace_initcall_finish_cb(&initcall_calltime, fn, ret);
}

extern "C" int noinline do_one_initcall(initcall_t fn)
{
	int count = preempt_count();
	char msgbuf[64];
	int ret;

	if (initcall_blacklisted(fn))
		return -EPERM;

	trace_initcall_start(fn);
	ret = fn();
	trace_initcall_finish(fn, ret);

	msgbuf[0] = 0;
	if (preempt_count() != count) {
		strscpy(msgbuf, "preemption imbalance ");
		/* The need-reschedule bit is the scheduler's, not the initcall's: keep it. */
		preempt_count_set((preempt_count_raw() & PREEMPT_NEED_RESCHED) | (unsigned int)count);
	}
	if (irqs_disabled()) {
		strlcat(msgbuf, "disabled interrupts ", sizeof(msgbuf));
		local_irq_enable();
	}
	WARN(msgbuf[0], "initcall %pS returned with %s\n", fn, msgbuf);

	add_device_randomness(nullptr, 0);
	return ret;
}

static const initcall_entry_t *const initcall_levels[] __initconst = {
	__initcall0_start, __initcall1_start, __initcall2_start, __initcall3_start, __initcall4_start,
	__initcall5_start, __initcall6_start, __initcall7_start, __initcall_end,
};

/* The level names, as messages and trace events give them. */
static const char *const initcall_level_names[] __initconst = {
	"pure", "core", "postcore", "arch", "subsys", "fs", "device", "late",
};

extern "C" int __init ignore_unknown_bootoption(char *, char *, const char *, void *)
{
	return 0;
}

static void __init do_initcall_level(int level, char *command_line)
{
	/* The parser cuts the line up: every level starts from a fresh copy. */
	strcpy(command_line, saved_cmdline);
	parse_args(initcall_level_names[level], command_line, __start___param,
	           __stop___param - __start___param, level, level, nullptr, ignore_unknown_bootoption);

	trace_initcall_level(initcall_level_names[level]);
	for (const initcall_entry_t *e = initcall_levels[level]; e < initcall_levels[level + 1]; e++)
		do_one_initcall(initcall_from_entry(e));
}

static void __init do_initcalls(void)
{
	size_t len = saved_cmdline_len + 1;
	char *command_line = (char *)kzalloc(len, GFP_KERNEL);

	if (!command_line)
		panic("%s: Failed to allocate %zu bytes\n", __func__, len);

	for (int level = 0; level < (int)ARRAY_SIZE(initcall_levels) - 1; level++)
		do_initcall_level(level, command_line);

	kfree(command_line);
}

static void __init do_pre_smp_initcalls(void)
{
	trace_initcall_level("early");
	for (const initcall_entry_t *e = __initcall_start; e < __initcall0_start; e++)
		do_one_initcall(initcall_from_entry(e));
}

// The machine-wide set-up that needs process context: cpusets, the driver core, the interrupt
// files, then every initcall level.
static void __init do_basic_setup(void)
{
	cpuset_init_smp();
	driver_init();
	init_irq_proc();
	do_initcalls();
}

/* ---- The first user program -------------------------------------------------------------------- */

extern "C" void __init console_on_rootfs(void)
{
	/*
	 * Not built yet: files and the root file system. "/dev/console" cannot be opened, so
	 * process 1 goes on without descriptors 0 to 2 (opening it and installing it three times).
	 */
	pr_err("Warning: unable to open an initial console.\n");
}

extern "C" int run_init_process(const char *init_filename)
{
	const char *const *p;

	init_argv[0] = init_filename;
	pr_info("Run %s as init process\n", init_filename);
	pr_debug("  with arguments:\n");
	for (p = init_argv; *p; p++)
		pr_debug("    %s\n", *p);
	pr_debug("  with environment:\n");
	for (p = init_envp; *p; p++)
		pr_debug("    %s\n", *p);
	return kernel_execve(init_filename, init_argv, init_envp);
}

extern "C" int try_to_run_init_process(const char *init_filename)
{
	int ret = run_init_process(init_filename);

	if (ret && ret != -ENOENT)
		pr_err("Starting init: %s exists but couldn't execute it (error %d)\n", init_filename, ret);
	return ret;
}

extern "C" void __init kernel_init_freeable(void)
{
	/*
	 * Not built yet: the allocator's boot-time mask of permitted flags (every flag is already
	 * allowed) and per-task memory-node sets (one node, which every task may use).
	 */

	cad_pid = get_pid(task_pid(current));

	smp_prepare_cpus(setup_max_cpus);
	workqueue_init();
	init_mm_internals();
	rcu_init_tasks_generic();
	do_pre_smp_initcalls();

	smp_init();
	sched_init_smp();
	workqueue_init_topology();
	async_init();
	padata_init();
	page_alloc_init_late();

	do_basic_setup();

	/* The in-kernel tests of the test build run here, in process 1, once every level ran. */
	run_kernel_tests();
	run_kernel_benchmarks();

	wait_for_initramfs();
	console_on_rootfs();

	/* Without a runnable rdinit program the kernel mounts the root itself. */
	if (init_eaccess(rdinit_command) != 0) {
		rdinit_command = nullptr;
		prepare_namespace();
	}
}

extern "C" int kernel_init(void *)
{
	int ret;

	/* Kernel threads can be created once kthreadd exists. */
	wait_for_completion(&kthreadd_ready);

	kernel_init_freeable();
	async_synchronize_full();

	system_state = SYSTEM_FREEING_INITMEM;
	kprobe_free_init_mem();
	free_initmem();
	if (rodata_protect) {
		flush_module_init_free_work();
		mark_rodata_ro();
	} else {
		pr_info("Kernel memory protection disabled.\n");
	}
	pti_finalize();

	system_state = SYSTEM_RUNNING;
	rcu_end_inkernel_boot();
	do_sysctl_args();

	if (rdinit_command) {
		ret = run_init_process(rdinit_command);
		if (!ret)
			return 0;
		pr_err("Failed to execute %s (error %d)\n", rdinit_command, ret);
	}

	if (init_command) {
		ret = run_init_process(init_command);
		if (!ret)
			return 0;
		panic("Requested init %s failed (error %d).", init_command, ret);
	}

	if (!try_to_run_init_process("/sbin/init") || !try_to_run_init_process("/etc/init") ||
	    !try_to_run_init_process("/bin/init") || !try_to_run_init_process("/bin/sh"))
		return 0;

	panic("No working init found.  Try passing init= option to kernel. "
	      "See Zorvo Documentation/admin-guide/init for guidance.");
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
	local_irq_enable();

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
