/*
 * start_kernel, the boot command line's passes and what start-up hands to the first process.
 * The set-up routine of each subsystem is declared in that subsystem's own header.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

struct pid;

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
/* The process that receives the Ctrl-Alt-Del signal (process 1). */
extern struct pid *cad_pid;

__noreturn void start_kernel(void);
void rest_init(void);
/* Process 1 and its boot-only part; the search for the first user program. */
int kernel_init(void *unused);
void kernel_init_freeable(void);
void console_on_rootfs(void);
int run_init_process(const char *init_filename);
int try_to_run_init_process(const char *init_filename);
bool cmdline_has_extra_options(void);
/* The command line's passes: early options, kernel options, and what is left for init. */
int do_early_param(char *param, char *val, const char *doing, void *arg);
int unknown_bootoption(char *param, char *val, const char *doing, void *arg);
int set_init_arg(char *param, char *val, const char *doing, void *arg);
void print_unknown_bootoptions(void);
char *setup_command_line(const char *command_line);
void strip_bootconfig_trailer(unsigned long *start, unsigned long *end);
/* A fatal command-line error found before the console exists, reported once it does. */
extern const char *deferred_panic_kind;
extern const char *deferred_panic_param;

void smp_setup_processor_id(void);
extern void (*late_time_init)(void);
__END_C
