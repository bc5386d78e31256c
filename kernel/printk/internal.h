/* Shared between the log store, the console output and console registration. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/console.h>
#include <zorvo/printk.h>
#include <zorvo/types.h>
#include <asm/irqflags.h>

#include "printk_ringbuffer.h"

/* Local interrupts off between reserving a record and committing it. */
static inline unsigned long printk_irq_save(void)
{
	return arch_local_irq_save();
}

static inline void printk_irq_restore(unsigned long flags)
{
	arch_local_irq_restore(flags);
}

#define PRINTK_MESSAGE_MAX 2048
#define PRINTKRB_RECORD_MAX 1024
#define PRINTK_PREFIX_MAX 48
#define LOG_LINE_MAX (PRINTKRB_RECORD_MAX - PRINTK_PREFIX_MAX)

/* Text buffers handed to a console; one shared instance serves the legacy consoles. */
struct printk_buffers {
	char outbuf[PRINTK_MESSAGE_MAX];
	char scratchbuf[PRINTKRB_RECORD_MAX];
};

/* One record formatted for a console. */
struct printk_message {
	struct printk_buffers *pbufs;
	unsigned int outbuf_len;
	u64 seq;
	unsigned long dropped;
};

/* How a new record reaches the consoles from the current context. */
struct console_flush_type {
	bool nbcon_atomic;
	bool nbcon_offload;
	bool legacy_direct;
	bool legacy_offload;
};

__BEGIN_C
extern bool nbcon_console_present;
extern bool boot_console_present;
extern bool legacy_console_present;
extern bool printer_threads_active;
extern bool panic_legacy_sync_allowed;
extern bool printk_time;
extern bool ignore_loglevel;
extern bool console_suspend_enabled;
extern bool console_no_auto_verbose;
extern int console_msg_format;
extern u64 syslog_seq;

bool other_cpu_in_panic(void);
/* Boot options of the log and the consoles. */
int ignore_loglevel_setup(char *str);
int console_msg_format_setup(char *str);
int console_suspend_disable(char *str);
int keep_bootcon_setup(char *str);
bool this_cpu_in_panic(void);
bool panic_in_progress(void);
void printk_get_console_flush_type(struct console_flush_type *ft);
u16 printk_sprint(char *text, u16 size, int facility, enum printk_info_flags *flags, const char *fmt,
                  va_list args) __printf(5, 0);

/* Console output (console.cpp). */
bool console_trylock_spinning(void);
bool printk_get_next_message(struct printk_message *pmsg, u64 seq, bool is_extended,
                             bool may_suppress);
void console_prepend_dropped(struct printk_message *pmsg, unsigned long dropped);
void console_prepend_replay(struct printk_message *pmsg);
size_t record_print_text(struct printk_record *r, bool syslog, bool time);
size_t info_print_prefix(const struct printk_info *info, bool syslog, bool time, char *buf);
size_t info_print_ext_header(char *buf, size_t size, struct printk_info *info);
size_t msg_print_ext_body(char *buf, size_t size, char *text, size_t text_len,
                          struct dev_printk_info *dev_info);
bool console_flush_all(bool do_cond_resched, u64 *next_seq, bool *handover);
bool __pr_flush(struct console *con, int timeout_ms, bool reset_on_progress);

/* Non-blocking consoles (nbcon.cpp). */
bool nbcon_alloc(struct console *con);
void nbcon_free(struct console *con);
void nbcon_seq_force(struct console *con, u64 seq);
void nbcon_atomic_flush_pending(void);
void nbcon_kthreads_wake(void);
bool nbcon_kthread_create(struct console *con);
void nbcon_kthread_stop(struct console *con);

/* Console registration (console.cpp). */
bool console_is_usable(struct console *con, short flags, bool use_atomic);
__END_C

/* Console log level and its boot default. */
#define CONSOLE_EXT_LOG_MAX 8192
#define MSG_FORMAT_DEFAULT 0
#define MSG_FORMAT_SYSLOG (1 << 0)
