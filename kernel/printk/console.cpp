// Consoles: the console lock with its hand-over between printing CPUs, the loop that copies new
// log records to every usable console, the text the consoles receive, and console registration
// with the table of preferred consoles named by "console=".
#define pr_fmt(fmt) "printk: " fmt

#include <zorvo/sched.h>
#include <zorvo/smp.h>
#include <zorvo/bug.h>
#include <zorvo/cmdline.h>
#include <zorvo/console.h>
#include <zorvo/ctype.h>
#include <zorvo/errno.h>
#include <zorvo/init.h>
#include <zorvo/kstrtox.h>
#include <zorvo/lockdep.h>
#include <zorvo/mutex.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>
#include <zorvo/sprintf.h>
#include <zorvo/start_kernel.h>
#include <zorvo/string.h>
#include <asm/sections.h>

#include "internal.h"
#include "printk_ringbuffer.h"

extern "C" {
struct console *console_list;
int keep_bootcon;
int console_named_on_cmdline;
int preferred_console_index = -1;
}

// ---------------------------------------------------------------------------------------------
// Locks. Only the boot CPU runs and interrupts are off during this stage, so the primitives below
// are flags; the protocol around them (try, hand-over, release) is the real one.

// Not built yet: semaphores; the console lock is a flag that one CPU takes and gives back.
static int console_sem_taken;
static bool console_sem_trydown(void)
{
	if (console_sem_taken)
		return false;
	console_sem_taken = 1;
	return true;
}
static void console_sem_down(void) { console_sem_taken = 1; }
static void console_sem_up(void) { console_sem_taken = 0; }

// Writers of the console list and of the consoles' flags hold this.
static DEFINE_MUTEX(console_mutex);
extern "C" void console_list_lock(void) { mutex_lock(&console_mutex); }
extern "C" void console_list_unlock(void) { mutex_unlock(&console_mutex); }
// Not built yet: sleepable RCU; readers of the console list run unsynchronised with its writers.
extern "C" int console_srcu_read_lock(void) { return 0; }
extern "C" void console_srcu_read_unlock(int cookie) { (void)cookie; }
static void synchronize_console_srcu(void) {}

static inline void *console_current_task(void) { return current; }

static int console_lock_held;
static int console_holder_may_sleep;
static void *console_lock_owner;
static bool console_lock_waiter;

static struct printk_buffers printk_shared_pbufs;

static inline short console_srcu_read_flags(const struct console *con) { return READ_ONCE(con->flags); }
static inline void console_srcu_write_flags(struct console *con, short flags) { WRITE_ONCE(con->flags, flags); }

extern "C" void console_lock(void)
{
	// While another CPU handles a panic the lock is not taken (the panic CPU prints alone).
	while (other_cpu_in_panic())
		;
	console_sem_down();
	console_lock_held = 1;
	console_holder_may_sleep = 1;
}

extern "C" int console_trylock(void)
{
	unsigned long flags;
	bool got;

	if (other_cpu_in_panic())
		return 0;
	flags = printk_irq_save();
	__printk_safe_enter();
	got = console_sem_trydown();
	__printk_safe_exit();
	printk_irq_restore(flags);
	if (!got)
		return 0;
	console_lock_held = 1;
	console_holder_may_sleep = 0;
	return 1;
}

extern "C" int is_console_locked(void) { return console_lock_held; }

extern "C" void console_conditional_schedule(void)
{
	if (console_holder_may_sleep)
		cond_resched();
}

static void __console_unlock(void)
{
	unsigned long flags;

	console_lock_held = 0;
	flags = printk_irq_save();
	__printk_safe_enter();
	console_sem_up();
	__printk_safe_exit();
	printk_irq_restore(flags);
}

// The hand-over window: while a record is written, a CPU that wants to print may wait to take the
// lock over instead of leaving this CPU to print everything.
static void console_lock_spinning_enable(void)
{
	if (panic_in_progress())
		return;
	WRITE_ONCE(console_lock_owner, console_current_task());
}

static bool console_lock_spinning_disable_and_check(int cookie)
{
	bool waiter;

	if (panic_in_progress())
		return false;
	WRITE_ONCE(console_lock_owner, nullptr);
	waiter = READ_ONCE(console_lock_waiter);
	if (!waiter)
		return false;
	// The waiter now owns the lock and will release it.
	WRITE_ONCE(console_lock_waiter, false);
	console_srcu_read_unlock(cookie);
	return true;
}

extern "C" bool console_trylock_spinning(void)
{
	unsigned long flags;
	bool spin = false;
	void *owner;

	if (console_trylock())
		return true;
	if (panic_in_progress())
		return false;

	flags = printk_irq_save();
	__printk_safe_enter();
	owner = READ_ONCE(console_lock_owner);
	if (!READ_ONCE(console_lock_waiter) && owner && owner != console_current_task()) {
		WRITE_ONCE(console_lock_waiter, true);
		spin = true;
	}
	if (!spin) {
		__printk_safe_exit();
		printk_irq_restore(flags);
		return false;
	}
	while (READ_ONCE(console_lock_waiter))
		__builtin_ia32_pause();
	__printk_safe_exit();
	printk_irq_restore(flags);

	console_holder_may_sleep = 0;
	return true;
}

// ---------------------------------------------------------------------------------------------
// Formatting records for a console.

static bool suppress_message_printing(int level)
{
	return level >= console_loglevel && !ignore_loglevel;
}

extern "C" size_t info_print_prefix(const struct printk_info *info, bool syslog, bool time, char *buf)
{
	size_t len = 0;

	if (syslog)
		len = (size_t)sprintf(buf, "<%u>", (unsigned int)((info->facility << 3) | info->level));
	if (time) {
		u64 ts = info->ts_nsec;
		len += (size_t)sprintf(buf + len, "[%5lu.%06lu] ", (unsigned long)(ts / 1000000000ULL),
		                       (unsigned long)((ts % 1000000000ULL) / 1000));
	}
	buf[len] = '\0';
	return len;
}

// Prefix every line of the record's text in place and add back the final newline. The result is
// cut at the buffer size, keeping room for the newline and a NUL: the last line that fits partly
// is truncated, and the lines after it are dropped.
extern "C" size_t record_print_text(struct printk_record *r, bool syslog, bool time)
{
	size_t buf_size = r->text_buf_size;
	size_t rest = r->info->text_len;  // unprocessed bytes, starting at `line`
	char prefix[PRINTK_PREFIX_MAX];
	char *line = r->text_buf;
	bool truncated = false;
	size_t prefix_len;
	size_t out = 0;                   // finished bytes at the start of the buffer

	if (buf_size == 0)
		return 0;
	if (rest > buf_size)
		rest = buf_size;
	prefix_len = info_print_prefix(r->info, syslog, time, prefix);

	for (;;) {
		char *nl;
		size_t line_len;

		if (out + prefix_len + 2 > buf_size)
			break;
		// Text that cannot follow this prefix can never be printed.
		if (rest > buf_size - out - prefix_len - 2) {
			rest = buf_size - out - prefix_len - 2;
			truncated = true;
		}
		nl = (char *)memchr(line, '\n', rest);
		line_len = nl ? (size_t)(nl - line) : rest;
		if (!nl && truncated && line_len == 0)
			break;

		memmove(line + prefix_len, line, rest);
		memcpy(line, prefix, prefix_len);
		line[prefix_len + line_len] = '\n';
		out += prefix_len + line_len + 1;
		if (!nl)
			break;
		line += prefix_len + line_len + 1;
		rest -= line_len + 1;
	}
	r->text_buf[out] = '\0';
	return out;
}

extern "C" size_t info_print_ext_header(char *buf, size_t size, struct printk_info *info)
{
	return (size_t)scnprintf(buf, size, "%u,%llu,%llu,%c%s;", (unsigned int)((info->facility << 3) | info->level),
	                         (unsigned long long)info->seq, (unsigned long long)(info->ts_nsec / 1000),
	                         (info->flags & LOG_CONT) ? 'c' : '-', "");
}

static void ext_put(char **p, char *end, char c)
{
	if (*p < end)
		*(*p)++ = c;
}

// Escape control bytes, bytes above 0x7e and the backslash as \xNN, then add endc.
static size_t msg_add_ext_text(char *buf, size_t size, const char *text, size_t text_len, char endc)
{
	char *p = buf, *end = buf + size;

	for (size_t i = 0; i < text_len; i++) {
		unsigned char c = (unsigned char)text[i];
		if (c < ' ' || c >= 127 || c == '\\') {
			static const char hex[] = "0123456789abcdef";
			ext_put(&p, end, '\\');
			ext_put(&p, end, 'x');
			ext_put(&p, end, hex[c >> 4]);
			ext_put(&p, end, hex[c & 15]);
		} else {
			ext_put(&p, end, (char)c);
		}
	}
	ext_put(&p, end, endc);
	return (size_t)(p - buf);
}

static size_t msg_add_dict_text(char *buf, size_t size, const char *key, const char *val, size_t val_max)
{
	size_t val_len = strnlen(val, val_max);
	size_t len;

	if (!val_len)
		return 0;
	len = msg_add_ext_text(buf, size, "", 0, ' ');
	len += msg_add_ext_text(buf + len, size - len, key, strlen(key), '=');
	len += msg_add_ext_text(buf + len, size - len, val, val_len, '\n');
	return len;
}

extern "C" size_t msg_print_ext_body(char *buf, size_t size, char *text, size_t text_len,
                                     struct dev_printk_info *dev_info)
{
	size_t len;

	if (!size)
		return 0;
	len = msg_add_ext_text(buf, size, text, text_len, '\n');
	if (dev_info) {
		len += msg_add_dict_text(buf + len, size - len, "SUBSYSTEM", dev_info->subsystem,
		                         sizeof(dev_info->subsystem));
		len += msg_add_dict_text(buf + len, size - len, "DEVICE", dev_info->device,
		                         sizeof(dev_info->device));
	}
	// Keep the result a string, cutting the last byte if the buffer is full.
	if (len >= size)
		len = size - 1;
	buf[len] = '\0';
	return len;
}

extern "C" bool printk_get_next_message(struct printk_message *pmsg, u64 seq, bool is_extended,
                                        bool may_suppress)
{
	struct printk_buffers *pbufs = pmsg->pbufs;
	char *scratchbuf = &pbufs->scratchbuf[0];
	char *outbuf = &pbufs->outbuf[0];
	struct printk_info info;
	struct printk_record r;
	size_t len = 0;

	if (is_extended)
		prb_rec_init_rd(&r, &info, scratchbuf, sizeof(pbufs->scratchbuf));
	else
		prb_rec_init_rd(&r, &info, outbuf, sizeof(pbufs->outbuf));

	if (!prb_read_valid(prb, seq, &r))
		return false;

	pmsg->seq = r.info->seq;
	pmsg->dropped = (unsigned long)(r.info->seq - seq);

	if (!(may_suppress && suppress_message_printing(r.info->level))) {
		if (is_extended) {
			size_t text_len = r.info->text_len;
			if (text_len > sizeof(pbufs->scratchbuf))
				text_len = sizeof(pbufs->scratchbuf);
			len = info_print_ext_header(outbuf, sizeof(pbufs->outbuf), r.info);
			len += msg_print_ext_body(outbuf + len, sizeof(pbufs->outbuf) - len, &r.text_buf[0],
			                          text_len, &r.info->dev_info);
		} else {
			len = record_print_text(&r, console_msg_format & MSG_FORMAT_SYSLOG, printk_time);
		}
	}
	pmsg->outbuf_len = (unsigned int)len;
	return true;
}

static void console_prepend_message(struct printk_message *pmsg, const char *fmt, ...) __printf(2, 3);
static void console_prepend_message(struct printk_message *pmsg, const char *fmt, ...)
{
	struct printk_buffers *pbufs = pmsg->pbufs;
	const size_t outbuf_sz = sizeof(pbufs->outbuf);
	char *scratchbuf = &pbufs->scratchbuf[0];
	char *outbuf = &pbufs->outbuf[0];
	va_list args;
	size_t len;

	va_start(args, fmt);
	len = (size_t)vscnprintf(scratchbuf, sizeof(pbufs->scratchbuf), fmt, args);
	va_end(args);

	if (WARN_ON_ONCE(len + 32 >= outbuf_sz))
		return;

	if (pmsg->outbuf_len + len >= outbuf_sz) {
		pmsg->outbuf_len = (unsigned int)(outbuf_sz - (len + 1));
		outbuf[pmsg->outbuf_len] = '\0';
	}
	memmove(outbuf + len, outbuf, pmsg->outbuf_len + 1);
	memcpy(outbuf, scratchbuf, len);
	pmsg->outbuf_len += (unsigned int)len;
}

extern "C" void console_prepend_dropped(struct printk_message *pmsg, unsigned long dropped)
{
	console_prepend_message(pmsg, "** %lu printk messages dropped **\n", dropped);
}

extern "C" void console_prepend_replay(struct printk_message *pmsg)
{
	console_prepend_message(pmsg, "** replaying previous printk message **\n");
}

// ---------------------------------------------------------------------------------------------
// The flush loop.

extern "C" bool console_is_usable(struct console *con, short flags, bool use_atomic)
{
	if (!(flags & CON_ENABLED))
		return false;
	if (flags & CON_SUSPENDED)
		return false;
	if (flags & CON_NBCON) {
		if (use_atomic && !con->write_atomic)
			return false;
		if (!use_atomic && !con->write_thread)
			return false;
	} else if (!con->write) {
		return false;
	}
	if (!cpu_online(raw_smp_processor_id()) && !(flags & CON_ANYTIME))
		return false;
	return true;
}

// Print one record on a legacy console; false when there was nothing to print.
static bool console_emit_next_record(struct console *con, bool *handover, int cookie)
{
	bool is_extended = console_srcu_read_flags(con) & CON_EXTENDED;
	char *outbuf = &printk_shared_pbufs.outbuf[0];
	struct printk_message pmsg = {};
	unsigned long flags;

	pmsg.pbufs = &printk_shared_pbufs;
	*handover = false;

	if (!printk_get_next_message(&pmsg, con->seq, is_extended, true))
		return false;

	con->dropped += pmsg.dropped;

	// Suppressed by level: skip it, which counts as progress.
	if (pmsg.outbuf_len == 0) {
		con->seq = pmsg.seq + 1;
		return true;
	}

	if (con->dropped && !is_extended) {
		console_prepend_dropped(&pmsg, con->dropped);
		con->dropped = 0;
	}

	flags = printk_irq_save();
	__printk_safe_enter();
	console_lock_spinning_enable();
	con->write(con, outbuf, pmsg.outbuf_len);
	con->seq = pmsg.seq + 1;
	*handover = console_lock_spinning_disable_and_check(cookie);
	__printk_safe_exit();
	printk_irq_restore(flags);
	return true;
}

extern "C" bool console_flush_all(bool do_cond_resched, u64 *next_seq, bool *handover)
{
	struct console_flush_type ft;
	bool any_usable = false;
	struct console *con;
	bool any_progress;
	int cookie;

	*next_seq = 0;
	*handover = false;

	do {
		any_progress = false;
		printk_get_console_flush_type(&ft);

		cookie = console_srcu_read_lock();
		for_each_console(con) {
			short flags = console_srcu_read_flags(con);
			bool progress;

			if ((flags & CON_NBCON) && (ft.nbcon_atomic || ft.nbcon_offload))
				continue;
			if (!console_is_usable(con, flags, !do_cond_resched))
				continue;
			// Non-blocking consoles are refused at registration until they are built.
			if (flags & CON_NBCON)
				continue;
			any_usable = true;

			progress = console_emit_next_record(con, handover, cookie);
			if (*handover)
				return false;   // the read section was left by the hand-over

			if (con->seq > *next_seq)
				*next_seq = con->seq;
			if (!progress)
				continue;
			any_progress = true;

			// Let the panic CPU take over.
			if (other_cpu_in_panic()) {
				console_srcu_read_unlock(cookie);
				return false;
			}
			if (do_cond_resched)
				cond_resched();
		}
		console_srcu_read_unlock(cookie);
	} while (any_progress);

	return any_usable;
}

static void __console_flush_and_unlock(void)
{
	bool do_cond_resched = console_holder_may_sleep;
	bool handover, flushed;
	u64 next_seq;

	do {
		console_holder_may_sleep = 0;
		flushed = console_flush_all(do_cond_resched, &next_seq, &handover);
		if (!handover)
			__console_unlock();
		if (!flushed)
			break;
		// A record may have arrived after the loop ended but before the unlock.
	} while (prb_read_valid(prb, next_seq, nullptr) && console_trylock());
}

extern "C" void console_unlock(void)
{
	struct console_flush_type ft;

	printk_get_console_flush_type(&ft);
	if (ft.legacy_direct)
		__console_flush_and_unlock();
	else
		__console_unlock();
}

extern "C" void console_verbose(void)
{
	if (console_loglevel && !console_no_auto_verbose)
		console_loglevel = CONSOLE_LOGLEVEL_MOTORMOUTH;
}

// Not built yet: sleeping; each pass counts as one millisecond of the time-out.
extern "C" bool __pr_flush(struct console *con, int timeout_ms, bool reset_on_progress)
{
	unsigned long remaining = timeout_ms > 0 ? (unsigned long)timeout_ms : 0;
	struct console_flush_type ft;
	u64 last_diff = 0;
	u64 diff, printk_seq, seq;
	struct console *c;
	int cookie;

	// Waiting needs the scheduler.
	if (system_state < SYSTEM_SCHEDULING)
		return false;

	seq = prb_next_reserve_seq(prb);

	printk_get_console_flush_type(&ft);
	if (ft.nbcon_atomic)
		nbcon_atomic_flush_pending();
	if (ft.legacy_direct) {
		console_lock();
		console_unlock();
	}

	for (;;) {
		unsigned long slept_jiffies = 1;

		diff = 0;
		console_lock();
		cookie = console_srcu_read_lock();
		for_each_console(c) {
			if (con && con != c)
				continue;
			short flags = console_srcu_read_flags(c);
			if (!console_is_usable(c, flags, true) && !console_is_usable(c, flags, false))
				continue;
			printk_seq = c->seq;
			if (printk_seq < seq)
				diff += seq - printk_seq;
		}
		console_srcu_read_unlock(cookie);

		if (diff != last_diff && reset_on_progress)
			remaining = timeout_ms > 0 ? (unsigned long)timeout_ms : 0;
		console_unlock();

		if (diff == 0 || remaining == 0)
			break;
		remaining = remaining > slept_jiffies ? remaining - slept_jiffies : 0;
		last_diff = diff;
	}
	return diff == 0;
}

extern "C" bool pr_flush(int timeout_ms, bool reset_on_progress)
{
	return __pr_flush(nullptr, timeout_ms, reset_on_progress);
}

extern "C" void console_flush_on_panic(enum con_flush_mode mode)
{
	struct console_flush_type ft;
	bool handover;
	u64 next_seq;

	console_holder_may_sleep = 0;

	if (mode == CONSOLE_REPLAY_ALL) {
		struct console *c;
		u64 seq = prb_first_valid_seq(prb);
		int cookie = console_srcu_read_lock();
		for_each_console(c) {
			if (c->flags & CON_NBCON)
				nbcon_seq_force(c, seq);
			else
				c->seq = seq;
		}
		console_srcu_read_unlock(cookie);
	}

	printk_get_console_flush_type(&ft);
	if (ft.nbcon_atomic)
		nbcon_atomic_flush_pending();
	// The lock may be held by a CPU that was stopped: print without it.
	if (panic_legacy_sync_allowed)
		console_flush_all(false, &next_seq, &handover);
}

static void console_rewind_all(void)
{
	u64 seq = prb_first_valid_seq(prb);
	struct console *c;
	int cookie = console_srcu_read_lock();

	for_each_console(c) {
		if (c->flags & CON_NBCON)
			nbcon_seq_force(c, seq);
		else
			c->seq = seq;
	}
	console_srcu_read_unlock(cookie);
}

extern "C" void console_try_replay_all(void)
{
	struct console_flush_type ft;

	printk_get_console_flush_type(&ft);
	if (console_trylock()) {
		console_rewind_all();
		if (ft.nbcon_atomic)
			nbcon_atomic_flush_pending();
		if (ft.nbcon_offload)
			nbcon_kthreads_wake();
		if (ft.legacy_offload)
			defer_console_output();
		console_unlock();
	}
}

extern "C" void printk_legacy_allow_panic_sync(void)
{
	struct console_flush_type ft;

	panic_legacy_sync_allowed = true;
	printk_get_console_flush_type(&ft);
	if (ft.legacy_direct && console_trylock())
		console_unlock();
}

extern "C" void console_stop(struct console *console)
{
	__pr_flush(console, 1000, true);
	console_list_lock();
	console_srcu_write_flags(console, console->flags & ~CON_ENABLED);
	console_list_unlock();
	synchronize_console_srcu();
}

extern "C" void console_start(struct console *console)
{
	struct console_flush_type ft;
	bool is_nbcon;

	console_list_lock();
	console_srcu_write_flags(console, console->flags | CON_ENABLED);
	is_nbcon = console->flags & CON_NBCON;
	console_list_unlock();
	synchronize_console_srcu();

	printk_get_console_flush_type(&ft);
	if (is_nbcon && ft.nbcon_offload)
		nbcon_kthreads_wake();
	else if (ft.legacy_offload)
		defer_console_output();
	__pr_flush(console, 1000, true);
}

extern "C" void suspend_console(void)
{
	struct console *con;

	if (!console_suspend_enabled)
		return;
	pr_info("Suspending console(s) (use no_console_suspend to debug)\n");
	pr_flush(1000, true);

	console_list_lock();
	for_each_console(con)
		console_srcu_write_flags(con, con->flags | CON_SUSPENDED);
	console_list_unlock();
	synchronize_console_srcu();
}

extern "C" void resume_console(void)
{
	struct console_flush_type ft;
	struct console *con;

	if (!console_suspend_enabled)
		return;

	console_list_lock();
	for_each_console(con)
		console_srcu_write_flags(con, con->flags & ~CON_SUSPENDED);
	console_list_unlock();
	synchronize_console_srcu();

	printk_get_console_flush_type(&ft);
	if (ft.nbcon_offload)
		nbcon_kthreads_wake();
	else if (ft.legacy_offload)
		defer_console_output();
	pr_flush(1000, true);
}

// Not built yet: oops accounting (bust_spinlocks) and NMI context; no oops is in progress.
static inline int console_oops_in_progress(void) { return READ_ONCE(oops_in_progress); }

extern "C" void console_unblank(void)
{
	bool found_unblank = false;
	struct console *c;
	int cookie;

	cookie = console_srcu_read_lock();
	for_each_console(c) {
		short flags = console_srcu_read_flags(c);
		if ((flags & CON_SUSPENDED) || !(flags & CON_ENABLED))
			continue;
		if (c->unblank) {
			found_unblank = true;
			break;
		}
	}
	console_srcu_read_unlock(cookie);
	if (!found_unblank)
		return;

	if (console_oops_in_progress()) {
		if (!console_sem_trydown())
			return;
	} else {
		console_lock();
	}
	console_lock_held = 1;
	console_holder_may_sleep = 0;

	cookie = console_srcu_read_lock();
	for_each_console(c) {
		short flags = console_srcu_read_flags(c);
		if ((flags & CON_SUSPENDED) || !(flags & CON_ENABLED))
			continue;
		if (c->unblank)
			c->unblank();
	}
	console_srcu_read_unlock(cookie);

	console_unlock();
	if (!console_oops_in_progress())
		pr_flush(1000, true);
}

extern "C" struct tty_driver *console_device(int *index)
{
	struct tty_driver *driver = nullptr;
	struct console *c;
	int cookie;

	console_lock();
	cookie = console_srcu_read_lock();
	for_each_console(c) {
		if (!c->device)
			continue;
		driver = c->device(c, index);
		if (driver)
			break;
	}
	console_srcu_read_unlock(cookie);
	console_unlock();
	return driver;
}

extern "C" int console_cpu_notify(unsigned int cpu)
{
	struct console_flush_type ft;

	(void)cpu;
	printk_get_console_flush_type(&ft);
	if (ft.nbcon_atomic)
		nbcon_atomic_flush_pending();
	if (ft.legacy_direct && console_trylock())
		console_unlock();
	return 0;
}

// ---------------------------------------------------------------------------------------------
// The preferred-console table and "console=".

#define MAX_CMDLINECONSOLES 8

struct console_cmdline {
	char name[16];
	int index;
	char devname[32];
	bool user_specified;
	char *options;
};

static struct console_cmdline console_cmdline[MAX_CMDLINECONSOLES];

static inline bool cmdline_entry_used(const struct console_cmdline *c)
{
	return c->name[0] || c->devname[0];
}

static void set_user_specified(struct console_cmdline *c, bool user_specified)
{
	if (!user_specified)
		return;
	c->user_specified = true;
	console_named_on_cmdline = 1;
}

static int __add_preferred_console(const char *name, int idx, const char *devname, char *options,
                                   bool user_specified)
{
	struct console_cmdline *c;
	int i;

	if (!name && !devname)
		return -EINVAL;
	if (name && idx < 0)
		return -EINVAL;

	// The same console named again becomes the preferred one.
	for (i = 0, c = console_cmdline; i < MAX_CMDLINECONSOLES && cmdline_entry_used(c); i++, c++) {
		if ((name && !strcmp(c->name, name) && c->index == idx) ||
		    (devname && !strcmp(c->devname, devname))) {
			preferred_console_index = i;
			set_user_specified(c, user_specified);
			return 0;
		}
	}
	if (i == MAX_CMDLINECONSOLES)
		return -E2BIG;

	preferred_console_index = i;
	if (name)
		strscpy(c->name, name);
	if (devname)
		strscpy(c->devname, devname);
	c->options = options;
	set_user_specified(c, user_specified);
	c->index = idx;
	return 0;
}

extern "C" int add_preferred_console(const char *name, short idx, char *options)
{
	return __add_preferred_console(name, idx, nullptr, options, false);
}

extern "C" int match_devname_and_update_preferred_console(const char *devname, const char *name,
                                                          short idx)
{
	struct console_cmdline *c;
	int i;

	if (!devname || !*devname || !name || !*name || idx < 0)
		return -EINVAL;

	for (i = 0, c = console_cmdline; i < MAX_CMDLINECONSOLES && cmdline_entry_used(c); i++, c++) {
		if (!strcmp(devname, c->devname)) {
			pr_info("associate the preferred console \"%s\" with \"%s%d\"\n", devname, name, idx);
			strscpy(c->name, name);
			c->index = idx;
			return 0;
		}
	}
	return -ENOENT;
}

// "console=": the last one given names the system console.
extern "C" int __init console_setup(char *str)
{
	char buf[sizeof(console_cmdline[0].devname)];
	char *options, *s;
	int idx;

	if (!str || str[0] == '\0' || !strcmp(str, "null")) {
		__add_preferred_console("ttynull", 0, nullptr, nullptr, true);
		return 1;
	}

	options = strchr(str, ',');
	if (options)
		*options++ = '\0';

	if (strchr(str, ':')) {
		// A device name whose console driver is not known yet.
		strscpy(buf, str);
		__add_preferred_console(nullptr, -1, buf, options, true);
		return 1;
	}

	// A bare number names a serial port.
	if (isdigit((unsigned char)str[0])) {
		strscpy(buf, "ttyS");
		strscpy(buf + 4, str, sizeof(buf) - 4);
	} else {
		strscpy(buf, str);
	}
	for (s = buf; *s; s++)
		if (isdigit((unsigned char)*s) || *s == ',')
			break;
	idx = (int)simple_strtoul(s, nullptr, 10);
	*s = '\0';
	// The driver name field is shorter than the working copy.
	buf[sizeof(console_cmdline[0].name) - 1] = '\0';

	__add_preferred_console(buf, idx, nullptr, options, true);
	return 1;
}
__setup("console=", console_setup);

extern "C" int __init keep_bootcon_setup(char *str)
{
	(void)str;
	keep_bootcon = 1;
	pr_info("debug: skip boot console de-registration.\n");
	return 0;
}
early_param("keep_bootcon", keep_bootcon_setup);

// ---------------------------------------------------------------------------------------------
// Registration.

static int console_call_setup(struct console *newcon, char *options)
{
	int err;

	if (!newcon->setup)
		return 0;
	console_lock();
	err = newcon->setup(newcon, options);
	console_unlock();
	return err;
}

static int try_enable_preferred_console(struct console *newcon, bool user_specified)
{
	struct console_cmdline *c;
	int i, err;

	for (i = 0, c = console_cmdline; i < MAX_CMDLINECONSOLES && cmdline_entry_used(c); i++, c++) {
		// A device-name entry not yet associated with a driver name.
		if (!c->name[0])
			continue;
		if (c->user_specified != user_specified)
			continue;
		if (!newcon->match || newcon->match(newcon, c->name, c->index, c->options) != 0) {
			if (strcmp(c->name, newcon->name) != 0)
				continue;
			if (newcon->index >= 0 && newcon->index != c->index)
				continue;
			if (newcon->index < 0)
				newcon->index = (s16)c->index;
			err = console_call_setup(newcon, c->options);
			if (err)
				return err;
		}
		newcon->flags |= CON_ENABLED;
		if (i == preferred_console_index)
			newcon->flags |= CON_CONSDEV;
		return 0;
	}

	// A console its driver already enabled is accepted in the platform pass, whether or not the
	// table is full.
	if ((newcon->flags & CON_ENABLED) && !user_specified)
		return 0;
	return -ENOENT;
}

static void try_enable_default_console(struct console *newcon)
{
	if (newcon->index < 0)
		newcon->index = 0;
	if (console_call_setup(newcon, nullptr) != 0)
		return;
	newcon->flags |= CON_ENABLED;
	if (newcon->device)
		newcon->flags |= CON_CONSDEV;
}

static bool console_is_registered_locked(const struct console *con)
{
	lockdep_assert_held(&console_mutex);
	for (struct console *c = console_list; c; c = c->node.next)
		if (c == con)
			return true;
	return false;
}

static void console_list_add_head(struct console *con)
{
	con->node.next = console_list;
	if (console_list)
		console_list->node.pprev = &con->node.next;
	con->node.pprev = &console_list;
	WRITE_ONCE(console_list, con);
}

static void console_list_add_behind(struct console *con, struct console *prev)
{
	con->node.next = prev->node.next;
	con->node.pprev = &prev->node.next;
	if (prev->node.next)
		prev->node.next->node.pprev = &con->node.next;
	WRITE_ONCE(prev->node.next, con);
}

static void console_list_del(struct console *con)
{
	*con->node.pprev = con->node.next;
	if (con->node.next)
		con->node.next->node.pprev = con->node.pprev;
	con->node.next = nullptr;
	con->node.pprev = nullptr;
}

static bool printer_threads_ready;

// Printer threads never run while a boot console exists: boot-console code and the real driver
// cannot coordinate access to the hardware.
static void printk_kthreads_check_locked(void)
{
	struct console *con;

	if (!printer_threads_ready)
		return;
	if (boot_console_present || !nbcon_console_present) {
		printer_threads_active = false;
		return;
	}
	if (printer_threads_active)
		return;
	for_each_console(con) {
		if (!(con->flags & CON_NBCON))
			continue;
		if (!nbcon_kthread_create(con))
			unregister_console_locked(con);
	}
	printer_threads_active = true;
}

static void con_log_state(struct console *con, const char *what)
{
	pr_info("%s%sconsole [%s%d] %s\n", (con->flags & CON_NBCON) ? "" : "legacy ",
	        (con->flags & CON_BOOT) ? "boot" : "", con->name, con->index, what);
}

static u64 get_init_seq(struct console *newcon, bool bootcon_registered)
{
	struct console *con;
	bool handover;
	u64 init_seq;

	if (newcon->flags & (CON_PRINTBUFFER | CON_BOOT)) {
		// Everything the syslog reader has not cleared.
		return syslog_seq;
	}

	init_seq = prb_next_seq(prb);

	// Let all consoles catch up, so that the new console starts where the others stopped and
	// boot messages are not shown twice.
	if (bootcon_registered && !keep_bootcon) {
		console_lock();
		if (!console_flush_all(true, &init_seq, &handover)) {
			if (handover)
				console_lock();
			init_seq = prb_next_seq(prb);
			for_each_console(con) {
				if (!(con->flags & CON_BOOT) || !(con->flags & CON_ENABLED))
					continue;
				if (con->seq < init_seq)
					init_seq = con->seq;
			}
		}
		console_unlock();
	}
	return init_seq;
}

extern "C" void register_console(struct console *newcon)
{
	bool use_device_lock = (newcon->flags & CON_NBCON) && newcon->write_atomic;
	bool bootcon_registered = false;
	bool realcon_registered = false;
	struct console *con;
	unsigned long flags = 0;
	u64 init_seq;
	int err;

	console_list_lock();

	for_each_console(con) {
		if (WARN(con == newcon, "console '%s%d' already registered\n", con->name, con->index))
			goto unlock;
		if (con->flags & CON_BOOT)
			bootcon_registered = true;
		else
			realcon_registered = true;
	}

	if ((newcon->flags & CON_BOOT) && realcon_registered) {
		pr_info("Too late to register bootconsole %s%d\n", newcon->name, newcon->index);
		goto unlock;
	}

	if ((newcon->flags & CON_NBCON) && !nbcon_alloc(newcon))
		goto unlock;

	if (preferred_console_index < 0) {
		if (!console_list || !console_list->device || (console_list->flags & CON_BOOT))
			try_enable_default_console(newcon);
	}

	err = try_enable_preferred_console(newcon, true);
	if (err == -ENOENT)
		err = try_enable_preferred_console(newcon, false);
	if (err || (newcon->flags & CON_BRL)) {
		if (newcon->flags & CON_NBCON)
			nbcon_free(newcon);
		goto unlock;
	}

	// The preferred real console is usually the same device as the boot console.
	if (bootcon_registered && ((newcon->flags & (CON_CONSDEV | CON_BOOT)) == CON_CONSDEV))
		newcon->flags &= ~CON_PRINTBUFFER;

	newcon->dropped = 0;
	init_seq = get_init_seq(newcon, bootcon_registered);

	if (newcon->flags & CON_NBCON) {
		nbcon_console_present = true;
		nbcon_seq_force(newcon, init_seq);
	} else {
		legacy_console_present = true;
		newcon->seq = init_seq;
	}
	if (newcon->flags & CON_BOOT)
		boot_console_present = true;

	if (use_device_lock)
		newcon->device_lock(newcon, &flags);

	if (!console_list) {
		newcon->flags |= CON_CONSDEV;
		console_list_add_head(newcon);
	} else if (newcon->flags & CON_CONSDEV) {
		console_srcu_write_flags(console_list, console_list->flags & ~CON_CONSDEV);
		console_list_add_head(newcon);
	} else {
		console_list_add_behind(newcon, console_list);
	}

	if (use_device_lock)
		newcon->device_unlock(newcon, flags);

	// Not built yet: the console's sysfs attribute.
	con_log_state(newcon, "enabled");

	if (bootcon_registered && ((newcon->flags & (CON_CONSDEV | CON_BOOT)) == CON_CONSDEV) &&
	    !keep_bootcon) {
		struct console *tmp = console_list;
		while (tmp) {
			struct console *next = tmp->node.next;
			if (tmp->flags & CON_BOOT)
				unregister_console_locked(tmp);
			tmp = next;
		}
	}

	printk_kthreads_check_locked();
unlock:
	console_list_unlock();
}

extern "C" int unregister_console_locked(struct console *console)
{
	bool use_device_lock = (console->flags & CON_NBCON) && console->write_atomic;
	bool found_legacy = false, found_nbcon = false, found_boot = false;
	unsigned long flags = 0;
	struct console *c;
	int res = 0;

	lockdep_assert_held(&console_mutex);
	con_log_state(console, "disabled");

	if (!console_is_registered_locked(console))
		res = -ENODEV;
	else if (console_is_usable(console, console->flags, true))
		__pr_flush(console, 1000, true);

	console_srcu_write_flags(console, console->flags & ~CON_ENABLED);
	if (res < 0)
		return res;

	if (use_device_lock)
		console->device_lock(console, &flags);
	console_list_del(console);
	if (use_device_lock)
		console->device_unlock(console, flags);

	// The next console becomes the preferred one.
	if (console_list && (console->flags & CON_CONSDEV))
		console_srcu_write_flags(console_list, console_list->flags | CON_CONSDEV);

	synchronize_console_srcu();

	if (console->flags & CON_NBCON)
		nbcon_free(console);
	if (console->exit)
		res = console->exit(console);

	for_each_console(c) {
		if (c->flags & CON_BOOT)
			found_boot = true;
		if (c->flags & CON_NBCON)
			found_nbcon = true;
		else
			found_legacy = true;
	}
	if (!found_boot)
		boot_console_present = false;
	if (!found_legacy)
		legacy_console_present = false;
	if (!found_nbcon)
		nbcon_console_present = false;

	printk_kthreads_check_locked();
	return res;
}

extern "C" int unregister_console(struct console *console)
{
	int res;

	console_list_lock();
	res = unregister_console_locked(console);
	console_list_unlock();
	return res;
}

extern "C" void console_force_preferred_locked(struct console *con)
{
	struct console *cur_pref_con;

	lockdep_assert_held(&console_mutex);
	if (!console_is_registered_locked(con))
		return;
	cur_pref_con = console_list;
	if (cur_pref_con == con)
		return;

	console_list_del(con);
	synchronize_console_srcu();

	WARN_ON_ONCE(!con->device);
	con->flags |= CON_CONSDEV;
	cur_pref_con->flags &= ~CON_CONSDEV;
	console_list_add_head(con);
}

extern "C" initcall_t __con_initcall_start[], __con_initcall_end[];

extern "C" void __init console_init(void)
{
	// Not built yet: the terminal line discipline (n_tty_init) and the initcall trace events.
	for (initcall_t *ce = __con_initcall_start; ce < __con_initcall_end; ce++)
		(*ce)();
}

static bool in_init_memory(const void *p)
{
	return (const char *)p >= __init_begin && (const char *)p < __init_end;
}

// Boot consoles that live in boot-only memory must go before that memory is freed.
static int __init printk_late_init(void)
{
	struct console *con = console_list;

	console_list_lock();
	while (con) {
		struct console *next = con->node.next;
		if ((con->flags & CON_BOOT) &&
		    (in_init_memory(con) || in_init_memory((const void *)con->write) ||
		     in_init_memory((const void *)con->read) || in_init_memory((const void *)con->device) ||
		     in_init_memory((const void *)con->unblank) || in_init_memory(con->data))) {
			pr_warn("bootconsole [%s%d] uses init memory and must be disabled even before the real one is ready\n",
			        con->name, con->index);
			unregister_console_locked(con);
		}
		con = next;
	}
	console_list_unlock();
	// Not built yet: CPU hot-plug states ("printk:dead", "printk:online") and the printk sysctls.
	return 0;
}
late_initcall(printk_late_init);

// Not built yet: the system-shutdown hook that stops the printer threads.
static int __init printk_set_kthreads_ready(void)
{
	console_list_lock();
	printer_threads_ready = true;
	printk_kthreads_check_locked();
	console_list_unlock();
	return 0;
}
early_initcall(printk_set_kthreads_ready);
