// The writing side of the kernel log: the printk entry points, the store that turns one call into
// one ring-buffer record, the decision how the record reaches the consoles, and the log buffer
// set-up with the log's boot options.
#define pr_fmt(fmt) "printk: " fmt
#define MODULE_PARAM_PREFIX "printk."

#include <zorvo/bug.h>
#include <zorvo/cmdline.h>
#include <zorvo/console.h>
#include <zorvo/delay.h>
#include <zorvo/errno.h>
#include <zorvo/init.h>
#include <zorvo/jiffies.h>
#include <zorvo/memblock.h>
#include <zorvo/moduleparam.h>
#include <zorvo/panic.h>
#include <zorvo/preempt.h>
#include <zorvo/printk.h>
#include <zorvo/sched.h>
#include <zorvo/sched/clock.h>
#include <zorvo/smp.h>
#include <zorvo/sprintf.h>
#include <zorvo/string.h>

#include "internal.h"
#include "printk_ringbuffer.h"

// ---------------------------------------------------------------------------------------------
// Settings.

extern "C" {
int console_printk[4] = {
	CONSOLE_LOGLEVEL_DEFAULT, /* console_loglevel */
	MESSAGE_LOGLEVEL_DEFAULT, /* default_message_loglevel */
	1,                        /* minimum_console_loglevel */
	CONSOLE_LOGLEVEL_DEFAULT, /* default_console_loglevel */
};

bool printk_suppressed;
int printk_delay_msec;

bool nbcon_console_present;
bool boot_console_present;
bool legacy_console_present;
bool printer_threads_active;
bool panic_legacy_sync_allowed;

bool printk_time = true;
bool ignore_loglevel;
bool console_suspend_enabled = true;
bool console_no_auto_verbose;
bool always_kmsg_dump;
int console_msg_format = MSG_FORMAT_DEFAULT;

// Not built yet: syslog; its read position stays at the start of the log.
u64 syslog_seq;

struct console *early_console;
}

module_param_named(time, printk_time, bool, 0644);
module_param(ignore_loglevel, bool, 0644);
module_param_named(console_suspend, console_suspend_enabled, bool, 0644);
module_param(console_no_auto_verbose, bool, 0644);
module_param(always_kmsg_dump, bool, 0644);

// ---------------------------------------------------------------------------------------------
// The static ring buffer, built at compile time with the bootstrap values.

#define LOG_BUF_SHIFT 17
#define PRB_AVGBITS 5
#define __LOG_BUF_LEN (1U << LOG_BUF_SHIFT)
#define LOG_BUF_LEN_MAX ((u32)1 << 31)
#define __LOG_CPU_MAX_BUF_LEN (1U << 12)
#define LOG_DESC_BITS (LOG_BUF_SHIFT - PRB_AVGBITS)
#define LOG_DESC_COUNT (1U << LOG_DESC_BITS)

namespace {

struct static_descs {
	prb_desc d[LOG_DESC_COUNT];
};
struct static_infos {
	printk_info i[LOG_DESC_COUNT];
};

consteval static_descs make_static_descs()
{
	static_descs s{};
	s.d[LOG_DESC_COUNT - 1].state_var.counter = (long)DESC0_SV(LOG_DESC_BITS);
	s.d[LOG_DESC_COUNT - 1].text_blk_lpos.begin = FAILED_LPOS;
	s.d[LOG_DESC_COUNT - 1].text_blk_lpos.next = FAILED_LPOS;
	return s;
}

consteval static_infos make_static_infos()
{
	static_infos s{};
	s.i[0].seq = -(u64)LOG_DESC_COUNT;
	s.i[LOG_DESC_COUNT - 1].seq = 0;
	return s;
}

char __log_buf[__LOG_BUF_LEN] __aligned(8);
constinit static_descs printk_static_descs = make_static_descs();
constinit static_infos printk_static_infos = make_static_infos();

} // namespace

extern "C" {
struct printk_ringbuffer printk_rb_static = {
	{ LOG_DESC_BITS, printk_static_descs.d, printk_static_infos.i,
	  ATOMIC_LONG_INIT((long)DESC0_ID(LOG_DESC_BITS)), ATOMIC_LONG_INIT((long)DESC0_ID(LOG_DESC_BITS)),
	  ATOMIC_LONG_INIT(0) },
	{ LOG_BUF_SHIFT, __log_buf, ATOMIC_LONG_INIT((long)BLK0_LPOS(LOG_BUF_SHIFT)),
	  ATOMIC_LONG_INIT((long)BLK0_LPOS(LOG_BUF_SHIFT)) },
	ATOMIC_LONG_INIT(0),
};
struct printk_ringbuffer *prb = &printk_rb_static;
}

static char *log_buf = __log_buf;
static u32 log_buf_len = __LOG_BUF_LEN;
static bool __printk_percpu_data_ready;

// ---------------------------------------------------------------------------------------------
// Execution context of the caller.

extern "C" bool panic_in_progress(void) { return READ_ONCE(panic_cpu_id) != -1; }
extern "C" bool this_cpu_in_panic(void) { return panic_on_this_cpu(); }
extern "C" bool other_cpu_in_panic(void) { return panic_on_other_cpu(); }
static bool panic_triggering_all_cpu_backtrace;

static u32 printk_caller_id(void)
{
	if (in_task())
		return (u32)task_pid_nr(current);
	return 0x80000000u + raw_smp_processor_id();
}

// Nesting count of printk-safe and printk-deferred sections (one CPU).
static int printk_context;

extern "C" void __printk_safe_enter(void) { printk_context++; }
extern "C" void __printk_safe_exit(void) { printk_context--; }
extern "C" void __printk_deferred_enter(void) { printk_context++; }
extern "C" void __printk_deferred_exit(void) { printk_context--; }

// The printk CPU-sync lock.
static int cpu_sync_owner = -1;
static unsigned int cpu_sync_nesting;

extern "C" int __printk_cpu_sync_try_get(void)
{
	int cpu = (int)raw_smp_processor_id();
	int old = -1;

	if (__atomic_compare_exchange_n(&cpu_sync_owner, &old, cpu, false, __ATOMIC_ACQUIRE,
	                                __ATOMIC_RELAXED))
		return 1;
	if (old == cpu) {
		cpu_sync_nesting++;
		return 1;
	}
	return 0;
}

extern "C" void __printk_cpu_sync_wait(void)
{
	while (__atomic_load_n(&cpu_sync_owner, __ATOMIC_RELAXED) != -1)
		__builtin_ia32_pause();
}

extern "C" void __printk_cpu_sync_put(void)
{
	if (cpu_sync_nesting) {
		cpu_sync_nesting--;
		return;
	}
	__atomic_store_n(&cpu_sync_owner, -1, __ATOMIC_RELEASE);
}

extern "C" bool is_printk_cpu_sync_owner(void)
{
	return __atomic_load_n(&cpu_sync_owner, __ATOMIC_RELAXED) == (int)raw_smp_processor_id();
}

extern "C" bool is_printk_legacy_deferred(void)
{
	return printk_context != 0 || in_nmi() || is_printk_cpu_sync_owner();
}

extern "C" bool printk_percpu_data_ready(void) { return __printk_percpu_data_ready; }

// ---------------------------------------------------------------------------------------------
// Waking readers and deferred output.

// Not built yet: interrupt work and the wait queue of log readers. Nothing sleeps on the log and
// deferred console output is picked up by the next message printed from an ordinary context.
static unsigned int printk_pending;
#define PRINTK_PENDING_WAKEUP 0x01
#define PRINTK_PENDING_OUTPUT 0x02

extern "C" void wake_up_klogd(void)
{
	if (!printk_percpu_data_ready())
		return;
	// No reader can be waiting yet.
}

extern "C" void defer_console_output(void)
{
	if (!printk_percpu_data_ready())
		return;
	printk_pending |= PRINTK_PENDING_WAKEUP | PRINTK_PENDING_OUTPUT;
}

extern "C" void printk_trigger_flush(void) { defer_console_output(); }

extern "C" int __printk_ratelimit(const char *func)
{
	(void)func;
	// Not built yet: the rate limiter; every caller may print.
	return 1;
}

extern "C" bool printk_timed_ratelimit(unsigned long *caller_jiffies, unsigned int interval_msec)
{
	unsigned long now = jiffies;

	if (*caller_jiffies == 0 || now - *caller_jiffies > msecs_to_jiffies(interval_msec)) {
		*caller_jiffies = now;
		return true;
	}
	return false;
}

// ---------------------------------------------------------------------------------------------
// Flush type.

// Not built yet: emergency sections of non-blocking consoles.
static unsigned int nbcon_pcpu_emergency_nesting;

enum nbcon_prio { NBCON_PRIO_NONE = 0, NBCON_PRIO_NORMAL, NBCON_PRIO_EMERGENCY, NBCON_PRIO_PANIC };

static nbcon_prio nbcon_get_default_prio(void)
{
	if (this_cpu_in_panic())
		return NBCON_PRIO_PANIC;
	if (nbcon_pcpu_emergency_nesting)
		return NBCON_PRIO_EMERGENCY;
	return NBCON_PRIO_NORMAL;
}

extern "C" void printk_get_console_flush_type(struct console_flush_type *ft)
{
	memset(ft, 0, sizeof(*ft));

	switch (nbcon_get_default_prio()) {
	case NBCON_PRIO_NORMAL:
		if (nbcon_console_present && !boot_console_present) {
			if (printer_threads_active)
				ft->nbcon_offload = true;
			else
				ft->nbcon_atomic = true;
		}
		if (legacy_console_present || boot_console_present) {
			if (is_printk_legacy_deferred())
				ft->legacy_offload = true;
			else
				ft->legacy_direct = true;
		}
		break;
	case NBCON_PRIO_EMERGENCY:
		if (nbcon_console_present && !boot_console_present)
			ft->nbcon_atomic = true;
		if (legacy_console_present || boot_console_present) {
			if (is_printk_legacy_deferred())
				ft->legacy_offload = true;
			else
				ft->legacy_direct = true;
		}
		break;
	case NBCON_PRIO_PANIC:
		if (nbcon_console_present && !boot_console_present)
			ft->nbcon_atomic = true;
		if (legacy_console_present || boot_console_present) {
			if (!is_printk_legacy_deferred())
				ft->legacy_direct = true;
			// Legacy consoles stay silent while the non-blocking ones print the panic.
			if (ft->nbcon_atomic && !panic_legacy_sync_allowed)
				ft->legacy_direct = false;
		}
		break;
	default:
		WARN_ON_ONCE(1);
		break;
	}
}

// ---------------------------------------------------------------------------------------------
// The store.

static int printk_get_level(const char *buffer)
{
	if (buffer[0] == KERN_SOH_ASCII && buffer[1]) {
		switch (buffer[1]) {
		case '0' ... '7':
		case 'c':
			return buffer[1];
		}
	}
	return 0;
}

extern "C" u16 printk_parse_prefix(const char *text, int *level, u8 *flags)
{
	u16 prefix_len = 0;
	int kern_level;

	while (*text) {
		kern_level = printk_get_level(text);
		if (!kern_level)
			break;
		switch (kern_level) {
		case '0' ... '7':
			if (level && *level == LOGLEVEL_DEFAULT)
				*level = kern_level - '0';
			break;
		case 'c':
			if (flags)
				*flags |= LOG_CONT;
			break;
		}
		prefix_len += 2;
		text += 2;
	}
	return prefix_len;
}

// vsnprintf, but returning the number of characters actually stored.
static unsigned int format_into(char *buf, size_t size, const char *fmt, va_list args)
{
	int n;

	if (!size)
		return 0;
	n = vsnprintf(buf, size, fmt, args);
	if (n < 0)
		return 0;
	if ((size_t)n >= size)
		n = (int)size - 1;
	return (unsigned int)n;
}

extern "C" u16 printk_sprint(char *text, u16 size, int facility, enum printk_info_flags *flags,
                             const char *fmt, va_list args)
{
	u16 text_len = (u16)format_into(text, size, fmt, args);

	if (text_len && text[text_len - 1] == '\n') {
		text_len--;
		*flags = (enum printk_info_flags)(*flags | LOG_NEWLINE);
	}
	// Kernel messages carry their level in the record, not in the text.
	if (facility == 0) {
		u16 prefix_len = printk_parse_prefix(text, nullptr, nullptr);
		if (prefix_len) {
			text_len -= prefix_len;
			memmove(text, text + prefix_len, text_len);
		}
	}
	// Not built yet: the "console" trace event.
	return text_len;
}

// Recursion guard: at most four nested stores per context.
static u8 printk_count_early;
static u8 printk_count_nmi_early;
#define PRINTK_MAX_RECURSION 3

static bool printk_enter_irqsave(unsigned long *flags)
{
	u8 *count = in_nmi() ? &printk_count_nmi_early : &printk_count_early;

	*flags = printk_irq_save();
	if (*count > PRINTK_MAX_RECURSION) {
		printk_irq_restore(*flags);
		return false;
	}
	(*count)++;
	return true;
}

static void printk_exit_irqrestore(unsigned long flags)
{
	u8 *count = in_nmi() ? &printk_count_nmi_early : &printk_count_early;
	(*count)--;
	printk_irq_restore(flags);
}

static const char trunc_msg[] = "<truncated>";

static u16 truncate_msg(u16 *text_len, u16 *trunc_msg_len)
{
	u32 max_text_len = log_buf_len / 4;

	if (*text_len > max_text_len)
		*text_len = (u16)max_text_len;
	*trunc_msg_len = (u16)(sizeof(trunc_msg) - 1);
	if (*text_len >= *trunc_msg_len)
		return *text_len - *trunc_msg_len;
	*trunc_msg_len = 0;
	return *text_len;
}

extern "C" int vprintk_store(int facility, int level, const struct dev_printk_info *dev_info,
                             const char *fmt, va_list args)
{
	struct prb_reserved_entry e;
	enum printk_info_flags flags = (enum printk_info_flags)0;
	struct printk_record r;
	unsigned long irqflags;
	u16 trunc_msg_len = 0;
	char prefix_buf[8];
	u8 *recursion_ptr;
	u16 reserve_size;
	va_list args2;
	u32 caller_id;
	u16 text_len;
	int ret = 0;
	u64 ts_nsec;

	(void)recursion_ptr;
	if (!printk_enter_irqsave(&irqflags))
		return 0;

	ts_nsec = local_clock();
	caller_id = printk_caller_id();

	// Learn the full length from a throw-away formatting; keep room for the NUL.
	va_copy(args2, args);
	{
		int n = vsnprintf(prefix_buf, sizeof(prefix_buf), fmt, args2);
		reserve_size = (u16)((n < 0 ? 0 : (n + 1 > PRINTKRB_RECORD_MAX ? PRINTKRB_RECORD_MAX : n + 1)));
	}
	va_end(args2);

	if (facility == 0) {
		u8 f = 0;
		printk_parse_prefix(prefix_buf, &level, &f);
		flags = (enum printk_info_flags)(flags | f);
	}
	if (level == LOGLEVEL_DEFAULT)
		level = default_message_loglevel;
	if (dev_info)
		flags = (enum printk_info_flags)(flags | LOG_NEWLINE);

	if (flags & LOG_CONT) {
		prb_rec_init_wr(&r, reserve_size);
		if (prb_reserve_in_last(&e, prb, &r, caller_id, PRINTKRB_RECORD_MAX)) {
			text_len = printk_sprint(&r.text_buf[r.info->text_len], reserve_size, facility,
			                         &flags, fmt, args);
			r.info->text_len += text_len;
			if (flags & LOG_NEWLINE) {
				r.info->flags |= LOG_NEWLINE;
				prb_final_commit(&e);
			} else {
				prb_commit(&e);
			}
			ret = text_len;
			goto out;
		}
	}

	prb_rec_init_wr(&r, reserve_size);
	if (!prb_reserve(&e, prb, &r)) {
		// The log is full of unfinished records: try once more with a shorter text.
		reserve_size = truncate_msg(&reserve_size, &trunc_msg_len);
		prb_rec_init_wr(&r, reserve_size + trunc_msg_len);
		if (!prb_reserve(&e, prb, &r))
			goto out;
	}

	text_len = printk_sprint(&r.text_buf[0], reserve_size, facility, &flags, fmt, args);
	if (trunc_msg_len)
		memcpy(&r.text_buf[text_len], trunc_msg, trunc_msg_len);
	r.info->text_len = text_len + trunc_msg_len;
	r.info->facility = (u8)facility;
	r.info->level = (u8)(level & 7);
	r.info->flags = (u8)(flags & 0x1f);
	r.info->ts_nsec = ts_nsec;
	r.info->caller_id = caller_id;
	if (dev_info)
		memcpy(&r.info->dev_info, dev_info, sizeof(r.info->dev_info));

	// A line without its newline stays open for a continuation from the same caller.
	if (flags & LOG_NEWLINE)
		prb_final_commit(&e);
	else
		prb_commit(&e);

	ret = text_len + trunc_msg_len;
out:
	printk_exit_irqrestore(irqflags);
	return ret;
}

// Not built yet: the printk_delay sysctl; the delay stays 0 until it exists.
static void printk_delay(void)
{
	if (printk_delay_msec)
		mdelay((unsigned long)printk_delay_msec);
}

extern "C" int vprintk_emit(int facility, int level, const struct dev_printk_info *dev_info,
                            const char *fmt, va_list args)
{
	struct console_flush_type ft;
	int printed_len;

	if (unlikely(printk_suppressed))
		return 0;

	// During a panic only the panic CPU logs, except for its all-CPU backtrace.
	if (other_cpu_in_panic() && !panic_triggering_all_cpu_backtrace)
		return 0;

	printk_get_console_flush_type(&ft);

	// A caller that must not print to consoles itself has its output deferred.
	if (level == LOGLEVEL_SCHED) {
		level = LOGLEVEL_DEFAULT;
		ft.legacy_offload |= ft.legacy_direct;
		ft.legacy_direct = false;
	}

	printk_delay();

	printed_len = vprintk_store(facility, level, dev_info, fmt, args);

	if (ft.nbcon_atomic)
		nbcon_atomic_flush_pending();
	if (ft.nbcon_offload)
		nbcon_kthreads_wake();

	if (ft.legacy_direct) {
		if (console_trylock_spinning())
			console_unlock();
	}

	if (ft.legacy_offload)
		defer_console_output();
	else
		wake_up_klogd();

	return printed_len;
}

extern "C" int vprintk_default(const char *fmt, va_list args)
{
	return vprintk_emit(0, LOGLEVEL_DEFAULT, nullptr, fmt, args);
}

extern "C" int vprintk_deferred(const char *fmt, va_list args)
{
	return vprintk_emit(0, LOGLEVEL_SCHED, nullptr, fmt, args);
}

extern "C" int vprintk(const char *fmt, va_list args)
{
	if (is_printk_legacy_deferred())
		return vprintk_deferred(fmt, args);
	return vprintk_default(fmt, args);
}

extern "C" int _printk(const char *fmt, ...)
{
	va_list args;
	int r;

	va_start(args, fmt);
	r = vprintk(fmt, args);
	va_end(args);
	return r;
}

extern "C" int _printk_deferred(const char *fmt, ...)
{
	va_list args;
	int r;

	va_start(args, fmt);
	r = vprintk_deferred(fmt, args);
	va_end(args);
	return r;
}

extern "C" void early_printk(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	unsigned int n;

	if (!early_console)
		return;
	va_start(ap, fmt);
	n = format_into(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	early_console->write(early_console, buf, n);
}

// ---------------------------------------------------------------------------------------------
// Log buffer set-up and boot options.

static struct printk_ringbuffer printk_rb_dynamic;
static unsigned long requested_log_buf_len __initdata;

extern "C" char *log_buf_addr_get(void) { return log_buf; }
extern "C" u32 log_buf_len_get(void) { return log_buf_len; }

static u64 roundup_pow_of_two_u64(u64 n)
{
	return n <= 1 ? 1 : 1ULL << (64 - __builtin_clzll(n - 1));
}

// Sizes above 2 GiB are cut; smaller sizes than the current one have no effect.
static void __init log_buf_len_update(u64 size)
{
	if (size > (u64)LOG_BUF_LEN_MAX) {
		size = (u64)LOG_BUF_LEN_MAX;
		pr_err("log_buf over 2G is not supported.\n");
	}
	if (size)
		size = roundup_pow_of_two_u64(size);
	if (size > log_buf_len)
		requested_log_buf_len = (unsigned long)size;
}

extern "C" int __init log_buf_len_setup(char *str)
{
	u64 size;

	if (!str)
		return -EINVAL;
	size = memparse(str, &str);
	log_buf_len_update(size);
	return 0;
}
early_param("log_buf_len", log_buf_len_setup);

static void __init log_buf_add_cpu(void)
{
	unsigned int possible = num_possible_cpus();
	unsigned int cpu_extra;

	if (possible <= 1)
		return;
	cpu_extra = (possible - 1) * __LOG_CPU_MAX_BUF_LEN;
	// Small machines are served by the static buffer.
	if (cpu_extra <= __LOG_BUF_LEN / 2)
		return;

	pr_info("log_buf_len individual max cpu contribution: %d bytes\n", __LOG_CPU_MAX_BUF_LEN);
	pr_info("log_buf_len total cpu_extra contributions: %d bytes\n", cpu_extra);
	pr_info("log_buf_len min size: %d bytes\n", __LOG_BUF_LEN);

	log_buf_len_update(cpu_extra + __LOG_BUF_LEN);
}

static char setup_text_buf[PRINTKRB_RECORD_MAX] __initdata;

// Copy one record into rb; the new record gets its own sequence number.
static unsigned int __init add_to_rb(struct printk_ringbuffer *rb, struct printk_record *r)
{
	struct prb_reserved_entry e;
	struct printk_record dest_r;

	prb_rec_init_wr(&dest_r, r->info->text_len);
	if (!prb_reserve(&e, rb, &dest_r))
		return 0;

	memcpy(&dest_r.text_buf[0], &r->text_buf[0], r->info->text_len);
	dest_r.info->text_len = r->info->text_len;
	dest_r.info->facility = r->info->facility;
	dest_r.info->level = r->info->level;
	dest_r.info->flags = r->info->flags;
	dest_r.info->ts_nsec = r->info->ts_nsec;
	dest_r.info->caller_id = r->info->caller_id;
	memcpy(&dest_r.info->dev_info, &r->info->dev_info, sizeof(dest_r.info->dev_info));

	prb_final_commit(&e);
	return prb_record_text_space(&e);
}

extern "C" void __init setup_log_buf(int early)
{
	struct printk_info *new_infos;
	unsigned int new_descs_count;
	struct prb_desc *new_descs;
	struct printk_info info;
	struct printk_record r;
	unsigned int text_size;
	size_t new_descs_size;
	size_t new_infos_size;
	unsigned long flags;
	char *new_log_buf;
	unsigned int free;
	u64 seq;

	// From the second call on, per-CPU data exists.
	if (!early)
		__printk_percpu_data_ready = true;

	if (log_buf != __log_buf)
		return;

	if (!early && !requested_log_buf_len)
		log_buf_add_cpu();

	if (!requested_log_buf_len)
		return;

	new_descs_count = (unsigned int)(requested_log_buf_len >> PRB_AVGBITS);
	if (new_descs_count == 0) {
		pr_err("new_log_buf_len: %lu too small\n", requested_log_buf_len);
		return;
	}

	new_log_buf = (char *)memblock_alloc(requested_log_buf_len, 8);
	if (!new_log_buf) {
		pr_err("log_buf_len: %lu text bytes not available\n", requested_log_buf_len);
		return;
	}

	new_descs_size = new_descs_count * sizeof(struct prb_desc);
	new_descs = (struct prb_desc *)memblock_alloc(new_descs_size, 8);
	if (!new_descs) {
		pr_err("log_buf_len: %zu desc bytes not available\n", new_descs_size);
		memblock_free(new_log_buf, requested_log_buf_len);
		return;
	}

	new_infos_size = new_descs_count * sizeof(struct printk_info);
	new_infos = (struct printk_info *)memblock_alloc(new_infos_size, 8);
	if (!new_infos) {
		pr_err("log_buf_len: %zu info bytes not available\n", new_infos_size);
		memblock_free(new_descs, new_descs_size);
		memblock_free(new_log_buf, requested_log_buf_len);
		return;
	}

	prb_rec_init_rd(&r, &info, &setup_text_buf[0], sizeof(setup_text_buf));

	prb_init(&printk_rb_dynamic, new_log_buf, (unsigned int)__builtin_ctzl(requested_log_buf_len),
	         new_descs, (unsigned int)__builtin_ctz(new_descs_count), new_infos);

	flags = printk_irq_save();

	log_buf_len = (u32)requested_log_buf_len;
	log_buf = new_log_buf;
	requested_log_buf_len = 0;

	free = __LOG_BUF_LEN;
	prb_for_each_record(0, &printk_rb_static, seq, &r) {
		text_size = add_to_rb(&printk_rb_dynamic, &r);
		if (text_size > free)
			free = 0;
		else
			free -= text_size;
	}

	prb = &printk_rb_dynamic;

	printk_irq_restore(flags);

	// Records that arrived (from NMI context) after the first copy.
	prb_for_each_record(seq, &printk_rb_static, seq, &r)
		add_to_rb(&printk_rb_dynamic, &r);

	if (seq != prb_next_seq(&printk_rb_static))
		pr_err("dropped %llu messages\n", (unsigned long long)(prb_next_seq(&printk_rb_static) - seq));

	pr_info("log_buf_len: %u bytes\n", log_buf_len);
	pr_info("early log buf free: %u(%u%%)\n", free, (free * 100) / __LOG_BUF_LEN);
}

extern "C" int __init ignore_loglevel_setup(char *str)
{
	(void)str;
	ignore_loglevel = true;
	pr_info("debug: ignoring loglevel setting.\n");
	return 0;
}
early_param("ignore_loglevel", ignore_loglevel_setup);

extern "C" int __init console_msg_format_setup(char *str)
{
	if (!strcmp(str, "syslog"))
		console_msg_format = MSG_FORMAT_SYSLOG;
	if (!strcmp(str, "default"))
		console_msg_format = MSG_FORMAT_DEFAULT;
	return 1;
}
__setup("console_msg_format=", console_msg_format_setup);

extern "C" int __init console_suspend_disable(char *str)
{
	(void)str;
	console_suspend_enabled = false;
	return 1;
}
__setup("no_console_suspend", console_suspend_disable);
