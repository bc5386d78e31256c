/*
 * When something goes wrong: panics (the system stops), oops bracketing, warnings, the taint
 * mask that records for the rest of the run that the kernel's state is less trustworthy, and
 * stack dumps.
 */
#pragma once
#include <stdarg.h>
#include <zorvo/compiler.h>
#include <zorvo/types.h>

struct pt_regs;
struct atomic_notifier_head;

/* Taint flags: bit numbers of the taint mask (bit 0 has no flag of its own). */
#define TAINT_FORCED_MODULE 1
#define TAINT_CPU_OUT_OF_SPEC 2
#define TAINT_FORCED_RMMOD 3
#define TAINT_MACHINE_CHECK 4
#define TAINT_BAD_PAGE 5
#define TAINT_USER 6
#define TAINT_DIE 7
#define TAINT_OVERRIDDEN_ACPI_TABLE 8
#define TAINT_WARN 9
#define TAINT_CRAP 10
#define TAINT_FIRMWARE_WORKAROUND 11
#define TAINT_OOT_MODULE 12
#define TAINT_UNSIGNED_MODULE 13
#define TAINT_SOFTLOCKUP 14
#define TAINT_LIVEPATCH 15
#define TAINT_AUX 16
#define TAINT_RANDSTRUCT 17
#define TAINT_TEST 18
#define TAINT_FLAGS_COUNT 19
#define TAINT_FLAGS_MAX ((1UL << TAINT_FLAGS_COUNT) - 1)

/* Whether a taint leaves lock debugging trustworthy (add_taint's second argument). */
enum lockdep_ok {
	LOCKDEP_STILL_OK = 0,
	LOCKDEP_NOW_UNRELIABLE = 1,
};

/* One row of the taint table; the letters also appear in module lists. */
struct taint_flag {
	char c_true;  /* shown when the flag is set */
	char c_false; /* shown when it is clear */
	bool module;  /* also recorded per module */
	const char *desc;
};

/* panic_print bits: what else a panic prints. */
#define PANIC_PRINT_TASK_INFO 0x01
#define PANIC_PRINT_MEM_INFO 0x02
#define PANIC_PRINT_TIMER_INFO 0x04
#define PANIC_PRINT_LOCK_INFO 0x08
#define PANIC_PRINT_FTRACE_INFO 0x10
#define PANIC_PRINT_ALL_PRINTK_MSG 0x20
#define PANIC_PRINT_ALL_CPU_BT 0x40
#define PANIC_PRINT_BLOCKED_TASKS 0x80

__BEGIN_C
__noreturn void panic(const char *fmt, ...) __printf(1, 2) __cold;
void nmi_panic(struct pt_regs *regs, const char *msg);

/* The CPU handling a panic, or -1. */
extern int panic_cpu_id;
bool panic_try_start(void);
void panic_reset(void);
bool panic_on_this_cpu(void);
bool panic_on_other_cpu(void);

extern struct atomic_notifier_head panic_notifier_list;
/* Called with the LED state (0/1); returns the milliseconds it spent. */
extern long (*panic_blink)(int state);
extern bool panic_backtrace_active;

/* Settings. */
extern int panic_timeout;
extern unsigned long panic_print;
extern int pause_on_oops;
extern int panic_on_warn;
extern int panic_on_oops;
extern bool crash_kexec_post_notifiers;
extern unsigned long panic_on_taint;
extern bool panic_on_taint_nousertaint;
extern unsigned int warn_limit;
extern int sysctl_oops_all_cpu_backtrace;

/* Taint. */
extern const struct taint_flag taint_flags[TAINT_FLAGS_COUNT];
void add_taint(unsigned int flag, enum lockdep_ok lockdep_ok);
int test_taint(unsigned int flag);
unsigned long get_taint(void);
const char *print_tainted(void);
const char *print_tainted_verbose(void);

/* Oops bracketing and warnings. */
void oops_enter(void);
void oops_exit(void);
bool oops_may_print(void);
void check_panic_on_warn(const char *origin);
extern int warn_count;
void __stack_chk_fail(void);

/* Oopses in progress: printing code stops waiting for locks a dying context may hold. */
extern int oops_in_progress;
void bust_spinlocks(int yes);

/* Lock debugging: on until something makes it unreliable; debug_locks_off says whether it was. */
extern int debug_locks;
int debug_locks_off(void);

/* Stack dumps of the current context, with the CPU/task banner. */
void dump_stack_lvl(const char *log_lvl);
void dump_stack(void);
void dump_stack_print_info(const char *log_lvl);
void show_regs_print_info(const char *log_lvl);
void dump_stack_set_arch_desc(const char *fmt, ...) __printf(1, 2);

/* The loaded modules, for crash reports. */
void print_modules(void);
/* Ends the current task after an oops. */
__noreturn void make_task_dead(int signr);
__END_C
