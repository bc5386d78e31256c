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

#define __define_initcall(fn, id)                                                                     \
	static initcall_t __initcall_##fn##id __used __section(".initcall" #id ".init") = fn

#define early_initcall(fn) __define_initcall(fn, early)
#define pure_initcall(fn) __define_initcall(fn, 0)
#define core_initcall(fn) __define_initcall(fn, 1)
#define postcore_initcall(fn) __define_initcall(fn, 2)
#define arch_initcall(fn) __define_initcall(fn, 3)
#define subsys_initcall(fn) __define_initcall(fn, 4)
#define fs_initcall(fn) __define_initcall(fn, 5)
#define device_initcall(fn) __define_initcall(fn, 6)
#define late_initcall(fn) __define_initcall(fn, 7)

/* Console set-up hooks run by console_init. */
#define console_initcall(fn) static initcall_t __con_initcall_##fn __used __section(".con_initcall.init") = fn
