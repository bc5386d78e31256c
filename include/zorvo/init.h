/* Boot-only sections, boot parameters (__setup) and initcall levels. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

#define COMMAND_LINE_SIZE 2048

typedef int (*initcall_t)(void);

/* One built-in boot handler: name (with a trailing '=' when it takes a value), handler, early flag. */
struct obs_kernel_param {
	const char *str;
	int (*setup_func)(char *);
	int early;
};

__BEGIN_C
extern const struct obs_kernel_param __setup_start[], __setup_end[];
extern char boot_cmdline[COMMAND_LINE_SIZE];
extern char *saved_cmdline;
extern unsigned int saved_cmdline_len;
void parse_early_param(void);
void parse_early_options(char *cmdline);
__END_C

#define __setup_param(str, unique_id, fn, early)                                                     \
	static const char __setup_str_##unique_id[] __initconst __aligned(1) = str;                   \
	static const struct obs_kernel_param __setup_##unique_id __used __section(".init.setup")     \
		__aligned(__alignof__(struct obs_kernel_param)) = { __setup_str_##unique_id, fn, early }

/* A handler of the main pass; returns 1 when it consumed the word. */
#define __setup(str, fn) __setup_param(str, fn, fn, 0)
/* A handler of the early pass (runs inside setup_arch); returns 0 or a negative error. */
#define early_param(str, fn) __setup_param(str, fn, fn, 1)

/*
 * Initcall tables: one contiguous array of 32-bit offsets, each from the entry's own address to
 * its function, split into nine consecutive ranges (early, then levels 0-7) that run in that
 * order; within a range, entries run in link order. Offsets keep the table half the size of a
 * pointer table and free of relocations. The entry is emitted by a tiny boot-only function that
 * is never called: only inline assembly can store "function minus here", and C++ names are
 * mangled, so the assembler must get the symbol from the compiler.
 */
typedef int initcall_entry_t;

static inline initcall_t initcall_from_entry(const initcall_entry_t *entry)
{
	return (initcall_t)((unsigned long)entry + (long)*entry);
}

#define __define_initcall(fn, id)                                                                     \
	[[maybe_unused]] static constexpr initcall_t __initcall_type_##fn##id = fn;                   \
	static void __used __section(".init.text") __initcall_stub_##fn##id(void)                     \
	{                                                                                             \
		asm volatile(".pushsection .initcall" #id ".init, \"a\"\n\t"                           \
		             ".balign 4\n\t"                                                            \
		             ".long %c0 - .\n\t"                                                        \
		             ".popsection" ::"i"(fn));                                                \
	}

#define early_initcall(fn) __define_initcall(fn, early)
#define pure_initcall(fn) __define_initcall(fn, 0)
#define core_initcall(fn) __define_initcall(fn, 1)
#define postcore_initcall(fn) __define_initcall(fn, 2)
#define arch_initcall(fn) __define_initcall(fn, 3)
#define subsys_initcall(fn) __define_initcall(fn, 4)
#define fs_initcall(fn) __define_initcall(fn, 5)
#define device_initcall(fn) __define_initcall(fn, 6)
#define late_initcall(fn) __define_initcall(fn, 7)

__BEGIN_C
/* The ranges of the table, from the linker script: level n runs [__initcallN_start, next start). */
extern const initcall_entry_t __initcall_start[], __initcall0_start[], __initcall1_start[],
	__initcall2_start[], __initcall3_start[], __initcall4_start[], __initcall5_start[],
	__initcall6_start[], __initcall7_start[], __initcall_end[];
int do_one_initcall(initcall_t fn);
bool initcall_blacklisted(initcall_t fn);
void trace_initcall_start_cb(void *data, initcall_t fn);
void trace_initcall_finish_cb(void *data, initcall_t fn, int ret);
int ignore_unknown_bootoption(char *param, char *val, const char *doing, void *arg);
__END_C

/* Console set-up hooks run by console_init. */
#define console_initcall(fn) static initcall_t __con_initcall_##fn __used __section(".con_initcall.init") = fn
