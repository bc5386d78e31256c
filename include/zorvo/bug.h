/* BUG and WARN: trap sites recorded in the __bug_table section, and their reports. */
#pragma once
#include <stdarg.h>
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/panic.h>

struct pt_regs;

/* One record per trap site; the trap instruction is at &bug_addr_disp + bug_addr_disp. */
struct bug_entry {
	s32 bug_addr_disp;
	u16 flags;
	u16 __pad;
};
static_assert(sizeof(struct bug_entry) == 8, "bug_entry is 8 bytes");

#define BUGFLAG_WARNING (1 << 0)
#define BUGFLAG_ONCE (1 << 1)
#define BUGFLAG_DONE (1 << 2)
#define BUGFLAG_NO_CUT_HERE (1 << 3)
#define BUGFLAG_TAINT(taint) ((taint) << 8)
#define BUG_GET_TAINT(bug) ((bug)->flags >> 8)

enum bug_trap_type {
	BUG_TRAP_TYPE_NONE = 0,
	BUG_TRAP_TYPE_WARN = 1,
	BUG_TRAP_TYPE_BUG = 2,
};

/* The message of a warning that carries one, handed to __warn. */
struct warn_args {
	const char *fmt;
	va_list args;
};

__BEGIN_C
extern struct bug_entry __start___bug_table[], __stop___bug_table[];

enum bug_trap_type report_bug(unsigned long bug_addr, struct pt_regs *regs);
struct bug_entry *find_bug(unsigned long bugaddr);
void bug_get_file_line(struct bug_entry *bug, const char **file, unsigned int *line);
void generic_bug_clear_once(void);
/* Does addr hold the trap instruction of a BUG/WARN site? */
int is_valid_bugaddr(unsigned long addr);

void __warn(const char *file, int line, void *caller, unsigned int taint, struct pt_regs *regs,
            struct warn_args *args);
void __warn_printk(const char *fmt, ...) __printf(1, 2) __cold;
__END_C

#include <asm/bug.h>

#ifdef ZORVO_HOST
/* Host tests run kernel code as a user program: a warning is counted and logged, a BUG aborts. */
__BEGIN_C
void zorvo_host_warn(const char *file, int line, unsigned int flags);
extern unsigned int zorvo_host_warn_count; /* warnings so far, for tests */
void zorvo_host_warn_printk(const char *fmt, ...) __printf(1, 2);
[[noreturn]] void zorvo_host_bug(const char *file, int line);
__END_C
#define BUG() zorvo_host_bug(__FILE__, __LINE__)
#define __WARN_FLAGS(flags)                                                                           \
	do {                                                                                          \
		static bool __host_warned;                                                            \
		if (!((flags) & BUGFLAG_ONCE) || !__host_warned) {                                    \
			__host_warned = true;                                                         \
			zorvo_host_warn(__FILE__, __LINE__, BUGFLAG_WARNING | (flags));               \
		}                                                                                     \
	} while (0)
#define __WARN_printf(taint, ...)                                                                     \
	do {                                                                                          \
		zorvo_host_warn_printk(__VA_ARGS__);                                                  \
		__WARN_FLAGS(BUGFLAG_NO_CUT_HERE | BUGFLAG_TAINT(taint));                             \
	} while (0)
#else
#define __WARN_printf(taint, ...)                                                                     \
	do {                                                                                          \
		__warn_printk(__VA_ARGS__);                                                           \
		__WARN_FLAGS(BUGFLAG_NO_CUT_HERE | BUGFLAG_TAINT(taint));                             \
	} while (0)
#endif

#define __WARN() __WARN_FLAGS(BUGFLAG_TAINT(TAINT_WARN))

#define BUG_ON(condition)                                                                             \
	do {                                                                                          \
		if (unlikely(condition))                                                              \
			BUG();                                                                        \
	} while (0)

#define WARN_ON(condition)                                                                            \
	({                                                                                            \
		int __ret_warn_on = !!(condition);                                                    \
		if (unlikely(__ret_warn_on))                                                          \
			__WARN();                                                                     \
		unlikely(__ret_warn_on);                                                              \
	})

#define WARN(condition, ...)                                                                          \
	({                                                                                            \
		int __ret_warn_on = !!(condition);                                                    \
		if (unlikely(__ret_warn_on))                                                          \
			__WARN_printf(TAINT_WARN, __VA_ARGS__);                                       \
		unlikely(__ret_warn_on);                                                              \
	})

#define WARN_TAINT(condition, taint, ...)                                                             \
	({                                                                                            \
		int __ret_warn_on = !!(condition);                                                    \
		if (unlikely(__ret_warn_on))                                                          \
			__WARN_printf(taint, __VA_ARGS__);                                            \
		unlikely(__ret_warn_on);                                                              \
	})

#define WARN_ON_ONCE(condition)                                                                       \
	({                                                                                            \
		int __ret_warn_on = !!(condition);                                                    \
		if (unlikely(__ret_warn_on))                                                          \
			__WARN_FLAGS(BUGFLAG_ONCE | BUGFLAG_TAINT(TAINT_WARN));                       \
		unlikely(__ret_warn_on);                                                              \
	})

/*
 * Run-once guard of the message-carrying one-time warnings. The flags live in ".data.once" so that
 * clearing the warn-once state can reset them all at once.
 */
#ifdef ZORVO_HOST
#define __ONCE_FLAG_SECTION
#else
#define __ONCE_FLAG_SECTION __section(".data.once")
#endif
#define DO_ONCE_LITE_IF(condition, func, ...)                                                         \
	({                                                                                            \
		static bool __ONCE_FLAG_SECTION __already_done;                                       \
		bool __ret_do_once = !!(condition);                                                   \
		if (unlikely(__ret_do_once && !__already_done)) {                                     \
			__already_done = true;                                                        \
			func(__VA_ARGS__);                                                            \
		}                                                                                     \
		unlikely(__ret_do_once);                                                              \
	})

#define WARN_ONCE(condition, ...) DO_ONCE_LITE_IF(condition, WARN, 1, __VA_ARGS__)
#define WARN_TAINT_ONCE(condition, taint, ...) DO_ONCE_LITE_IF(condition, WARN_TAINT, 1, taint, __VA_ARGS__)

#define BUILD_BUG_ON(condition) static_assert(!(condition), "BUILD_BUG_ON(" #condition ")")
#define BUILD_BUG_ON_MSG(condition, msg) static_assert(!(condition), msg)
