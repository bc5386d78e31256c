/* Consoles: the drivers that show the kernel log, their registration and the console lock. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

struct tty_driver;
struct console;

enum cons_flags {
	CON_PRINTBUFFER = 1,   /* print the whole log on registration */
	CON_CONSDEV = 2,       /* preferred console, first in the list */
	CON_ENABLED = 4,
	CON_BOOT = 8,          /* boot console, replaced when a real one arrives */
	CON_ANYTIME = 16,      /* may be called on a CPU that is not online yet */
	CON_BRL = 32,          /* Braille console; never registered for printing */
	CON_EXTENDED = 64,     /* wants the extended record format */
	CON_SUSPENDED = 128,
	CON_NBCON = 256,       /* non-blocking console */
};

/* Position of a console in the console list. */
struct console_node {
	struct console *next = nullptr;
	struct console **pprev = nullptr;
};

struct nbcon_write_context;

struct console {
	char name[16] = {};
	s16 index = 0;             /* -1: no index chosen yet */
	void (*write)(struct console *co, const char *s, unsigned int count) = nullptr;
	int (*read)(struct console *co, char *s, unsigned int count) = nullptr;
	struct tty_driver *(*device)(struct console *co, int *index) = nullptr;
	void (*unblank)(void) = nullptr;
	int (*setup)(struct console *co, char *options) = nullptr;
	int (*exit)(struct console *co) = nullptr;
	int (*match)(struct console *co, char *name, int idx, char *options) = nullptr;
	s16 flags = 0;
	unsigned int cflag = 0;
	unsigned int ispeed = 0;
	unsigned int ospeed = 0;
	u64 seq = 0;               /* next record this (legacy) console prints */
	unsigned long dropped = 0; /* records lost for this console, not yet reported */
	void *data = nullptr;
	struct console_node node = {};
	/* Non-blocking console members. */
	void (*write_atomic)(struct console *con, struct nbcon_write_context *wctxt) = nullptr;
	void (*write_thread)(struct console *con, struct nbcon_write_context *wctxt) = nullptr;
	void (*device_lock)(struct console *con, unsigned long *flags) = nullptr;
	void (*device_unlock)(struct console *con, unsigned long flags) = nullptr;
	long nbcon_state = 0;
	long nbcon_seq = 0;
	void *nbcon_device_ctxt = nullptr;
	u64 nbcon_prev_seq = 0;
	struct printk_buffers *pbufs = nullptr;
	void *kthread = nullptr;
	void *rcuwait = nullptr;
	void *irq_work = nullptr;
};

enum con_flush_mode {
	CONSOLE_FLUSH_PENDING = 0,
	CONSOLE_REPLAY_ALL = 1,
};

__BEGIN_C
/* The console list, preferred console first. Walk with for_each_console under the list lock. */
extern struct console *console_list;

void register_console(struct console *newcon);
int unregister_console(struct console *console);
int unregister_console_locked(struct console *console);
void console_force_preferred_locked(struct console *con);
int add_preferred_console(const char *name, short idx, char *options);
int match_devname_and_update_preferred_console(const char *devname, const char *name, short idx);
void console_init(void);

void console_lock(void);
int console_trylock(void);
void console_unlock(void);
int is_console_locked(void);
void console_conditional_schedule(void);
void console_list_lock(void);
void console_list_unlock(void);
int console_srcu_read_lock(void);
void console_srcu_read_unlock(int cookie);
void console_verbose(void);
bool pr_flush(int timeout_ms, bool reset_on_progress);
void console_flush_on_panic(enum con_flush_mode mode);
void console_try_replay_all(void);
void printk_legacy_allow_panic_sync(void);
void console_stop(struct console *console);
void console_start(struct console *console);
void suspend_console(void);
void resume_console(void);
void console_unblank(void);
struct tty_driver *console_device(int *index);
/* "console=": the last one given names the system console. */
int console_setup(char *str);
int console_cpu_notify(unsigned int cpu);

extern int keep_bootcon;
extern int console_named_on_cmdline;
extern int preferred_console_index;
__END_C

#define for_each_console(con) for ((con) = console_list; (con); (con) = (con)->node.next)
