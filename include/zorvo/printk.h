/* The kernel log's entry points and level prefixes. */
#pragma once
#include <stdarg.h>
#include <zorvo/compiler.h>
#include <zorvo/types.h>

#define KERN_SOH "\001"
#define KERN_SOH_ASCII '\001'
#define KERN_EMERG KERN_SOH "0"
#define KERN_ALERT KERN_SOH "1"
#define KERN_CRIT KERN_SOH "2"
#define KERN_ERR KERN_SOH "3"
#define KERN_WARNING KERN_SOH "4"
#define KERN_NOTICE KERN_SOH "5"
#define KERN_INFO KERN_SOH "6"
#define KERN_DEBUG KERN_SOH "7"
#define KERN_DEFAULT ""
#define KERN_CONT KERN_SOH "c"

#define LOGLEVEL_SCHED -2
#define LOGLEVEL_DEFAULT -1
#define LOGLEVEL_EMERG 0
#define LOGLEVEL_ALERT 1
#define LOGLEVEL_CRIT 2
#define LOGLEVEL_ERR 3
#define LOGLEVEL_WARNING 4
#define LOGLEVEL_NOTICE 5
#define LOGLEVEL_INFO 6
#define LOGLEVEL_DEBUG 7

__BEGIN_C
int _printk(const char *fmt, ...) __printf(1, 2) __cold;
int vprintk(const char *fmt, va_list args) __printf(1, 0);
int vprintk_default(const char *fmt, va_list args) __printf(1, 0);
int vprintk_deferred(const char *fmt, va_list args) __printf(1, 0);
int _printk_deferred(const char *fmt, ...) __printf(1, 2);
int vprintk_emit(int facility, int level, const struct dev_printk_info *dev_info, const char *fmt,
                 va_list args) __printf(4, 0);
void early_printk(const char *fmt, ...) __printf(1, 2);

struct dev_printk_info;
int vprintk_store(int facility, int level, const struct dev_printk_info *dev_info, const char *fmt,
                  va_list args) __printf(4, 0);
u16 printk_parse_prefix(const char *text, int *level, u8 *flags);

/* Log buffer set-up: called with early = 1 from setup_arch, with 0 once per-CPU areas exist. */
void setup_log_buf(int early);
/* "log_buf_len=". */
int log_buf_len_setup(char *str);
char *log_buf_addr_get(void);
u32 log_buf_len_get(void);
bool printk_percpu_data_ready(void);

/* Contexts that must not drive consoles themselves. */
void __printk_safe_enter(void);
void __printk_safe_exit(void);
void __printk_deferred_enter(void);
void __printk_deferred_exit(void);
bool is_printk_legacy_deferred(void);

/* The printk CPU-sync lock serialises multi-line dumps of different CPUs. */
int __printk_cpu_sync_try_get(void);
void __printk_cpu_sync_wait(void);
void __printk_cpu_sync_put(void);
bool is_printk_cpu_sync_owner(void);

void wake_up_klogd(void);
void defer_console_output(void);
void printk_trigger_flush(void);
int __printk_ratelimit(const char *func);
bool printk_timed_ratelimit(unsigned long *caller_jiffies, unsigned int interval_msec);

/* The early console that early_printk writes to (set by the "earlyprintk=" option). */
extern struct console *early_console;

/* Set at the end of a panic: every new message is dropped. */
extern bool printk_suppressed;
extern int printk_delay_msec;

/* Console log level (records below it reach the consoles) and its companions. */
extern int console_printk[4];
__END_C

#define console_loglevel (console_printk[0])
#define default_message_loglevel (console_printk[1])
#define minimum_console_loglevel (console_printk[2])
#define default_console_loglevel (console_printk[3])

#define CONSOLE_LOGLEVEL_DEFAULT 7
#define CONSOLE_LOGLEVEL_QUIET 4
#define CONSOLE_LOGLEVEL_DEBUG 10
#define CONSOLE_LOGLEVEL_MOTORMOUTH 15
#define MESSAGE_LOGLEVEL_DEFAULT 4

#ifndef pr_fmt
#define pr_fmt(fmt) fmt
#endif

#define printk(fmt, ...) _printk(fmt, ##__VA_ARGS__)
#define pr_emerg(fmt, ...) printk(KERN_EMERG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_alert(fmt, ...) printk(KERN_ALERT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_crit(fmt, ...) printk(KERN_CRIT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_err(fmt, ...) printk(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn(fmt, ...) printk(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
/* Once per boot for each call site. */
#define printk_once(fmt, ...)                                                                         \
	({                                                                                            \
		static bool __print_once;                                                             \
		bool __ret_print_once = !__print_once;                                                \
		if (!__print_once) {                                                                  \
			__print_once = true;                                                          \
			printk(fmt, ##__VA_ARGS__);                                                   \
		}                                                                                     \
		unlikely(__ret_print_once);                                                           \
	})
#define pr_warn_once(fmt, ...) printk_once(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_err_once(fmt, ...) printk_once(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_notice(fmt, ...) printk(KERN_NOTICE pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info(fmt, ...) printk(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
#define pr_cont(fmt, ...) printk(KERN_CONT fmt, ##__VA_ARGS__)
#define pr_debug(fmt, ...) printk(KERN_DEBUG pr_fmt(fmt), ##__VA_ARGS__)
