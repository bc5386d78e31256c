/*
 * start_kernel and the set-up routine of every subsystem it calls, in the order it calls them.
 * The order is the contract between subsystems: each step may rely on every earlier one.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

enum system_states {
	SYSTEM_BOOTING,
	SYSTEM_SCHEDULING,
	SYSTEM_FREEING_INITMEM,
	SYSTEM_RUNNING,
	SYSTEM_HALT,
	SYSTEM_POWER_OFF,
	SYSTEM_RESTART,
	SYSTEM_SUSPEND,
};

__BEGIN_C
extern enum system_states system_state;
extern bool early_irqs_off;
extern int reset_devices;
extern bool rodata_protect;
extern int initcall_debug;
extern unsigned long initrd_area_start, initrd_area_end;
extern const char *rdinit_command;
extern const char *init_command;
#define MAX_INIT_ARGS 32
#define MAX_INIT_ENVS 32
extern const char *init_argv[MAX_INIT_ARGS + 2];
extern const char *init_envp[MAX_INIT_ENVS + 2];
extern const char zorvo_banner[];

__noreturn void start_kernel(void);
void rest_init(void);
bool cmdline_has_extra_options(void);
int repair_env_string_for_test(char *param, char *val);

void smp_setup_processor_id(void);
void set_task_stack_end_magic(void *task);
void init_vmzorvo_build_id(void);
void cgroup_init_early(void);
void boot_cpu_init(void);
void jump_label_init(void);
void static_call_init(void);
void setup_nr_cpu_ids(void);
void setup_per_cpu_areas(void);
void smp_prepare_boot_cpu(void);
void boot_cpu_hotplug_init(void);
void random_init_early(const char *command_line);
void setup_log_buf(int early);
void vfs_caches_init_early(void);
void sort_main_extable(void);
void mm_core_init(void);
void poking_init(void);
void early_trace_init(void);
void sched_init(void);
void radix_tree_init(void);
void maple_tree_init(void);
void housekeeping_init(void);
void workqueue_init_early(void);
void rcu_init(void);
void trace_init(void);
void early_irq_init(void);
void init_IRQ(void);
void tick_init(void);
void init_timers(void);
void srcu_init(void);
void hrtimers_init(void);
void softirq_init(void);
void timekeeping_init(void);
void time_init(void);
void random_init(void);
u64 get_random_u64(void);
void boot_init_stack_canary(void);
void perf_event_init(void);
void call_function_init(void);
void kmem_cache_init_late(void);
void console_init(void);
unsigned long lowest_usable_pfn(void);
void setup_per_cpu_pageset(void);
void acpi_early_init(void);
extern void (*late_time_init)(void);
void sched_clock_init(void);
void calibrate_delay(void);
void arch_cpu_finalize_init(void);
void pid_idr_init(void);
void anon_vma_init(void);
bool efi_runtime_enabled(void);
void efi_enter_virtual_mode(void);
void thread_stack_cache_init(void);
void cred_init(void);
void fork_init(void);
void proc_caches_init(void);
void uts_ns_init(void);
void key_init(void);
void net_ns_init(void);
void vfs_caches_init(void);
void pagecache_init(void);
void signals_init(void);
void seq_file_init(void);
void proc_root_init(void);
void nsfs_init(void);
void pidfs_init(void);
void cpuset_init(void);
void cgroup_init(void);
void acpi_subsystem_init(void);
void arch_post_acpi_subsys_init(void);
__END_C
