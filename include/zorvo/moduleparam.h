/* Kernel and module parameters: typed variables that can be set from text. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

/* Parameters of built-in code are named "<prefix><name>"; files define this before including. */
#ifndef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX ""
#endif

struct module;
struct kernel_param;

/* The value may be omitted: `set` is then called with no value. */
#define KERNEL_PARAM_OPS_FL_NOARG (1 << 0)

struct kernel_param_ops {
	unsigned int flags;
	int (*set)(const char *val, const struct kernel_param *kp);
	int (*get)(char *buffer, const struct kernel_param *kp);
	void (*free)(void *arg);
};

/* Setting an unsafe parameter taints the kernel; hardware parameters take no action here. */
enum {
	KERNEL_PARAM_FL_UNSAFE = (1 << 0),
	KERNEL_PARAM_FL_HWPARAM = (1 << 1),
};

struct kparam_string {
	unsigned int maxlen;   /* buffer size including the terminator */
	char *string;
};

struct kparam_array {
	unsigned int max;
	unsigned int elemsize;
	unsigned int *num;     /* elements set; NULL: always full */
	const struct kernel_param_ops *ops;
	void *elem;
};

struct kernel_param {
	const char *name;
	struct module *mod;
	const struct kernel_param_ops *ops;
	u16 perm;
	s8 level;              /* -1: ordinary; 0..7: applied before the initcalls of that level */
	u8 flags;
	union {
		void *arg;
		const struct kparam_string *str;
		const struct kparam_array *arr;
	};
};

__BEGIN_C
extern const struct kernel_param __start___param[], __stop___param[];

char *parse_args(const char *doing, char *args, const struct kernel_param *params, unsigned int num,
                 s16 min_level, s16 max_level, void *arg,
                 int (*unknown)(char *param, char *val, const char *doing, void *arg));
bool parameq(const char *name1, const char *name2);
bool parameqn(const char *name1, const char *name2, size_t n);
void kernel_param_lock(struct module *mod);
void kernel_param_unlock(struct module *mod);
void module_destroy_params(const struct kernel_param *params, unsigned int num);

extern const struct kernel_param_ops param_ops_byte;
extern const struct kernel_param_ops param_ops_short;
extern const struct kernel_param_ops param_ops_ushort;
extern const struct kernel_param_ops param_ops_int;
extern const struct kernel_param_ops param_ops_uint;
extern const struct kernel_param_ops param_ops_long;
extern const struct kernel_param_ops param_ops_ulong;
extern const struct kernel_param_ops param_ops_ullong;
extern const struct kernel_param_ops param_ops_hexint;
extern const struct kernel_param_ops param_ops_charp;
extern const struct kernel_param_ops param_ops_string;
extern const struct kernel_param_ops param_ops_bool;
extern const struct kernel_param_ops param_ops_bool_enable_only;
extern const struct kernel_param_ops param_ops_invbool;
extern const struct kernel_param_ops param_ops_bint;
extern const struct kernel_param_ops param_array_ops;

int param_set_byte(const char *val, const struct kernel_param *kp);
int param_get_byte(char *buffer, const struct kernel_param *kp);
int param_set_short(const char *val, const struct kernel_param *kp);
int param_get_short(char *buffer, const struct kernel_param *kp);
int param_set_ushort(const char *val, const struct kernel_param *kp);
int param_get_ushort(char *buffer, const struct kernel_param *kp);
int param_set_int(const char *val, const struct kernel_param *kp);
int param_get_int(char *buffer, const struct kernel_param *kp);
int param_set_uint(const char *val, const struct kernel_param *kp);
int param_get_uint(char *buffer, const struct kernel_param *kp);
int param_set_uint_minmax(const char *val, const struct kernel_param *kp, unsigned int min,
                          unsigned int max);
int param_set_long(const char *val, const struct kernel_param *kp);
int param_get_long(char *buffer, const struct kernel_param *kp);
int param_set_ulong(const char *val, const struct kernel_param *kp);
int param_get_ulong(char *buffer, const struct kernel_param *kp);
int param_set_ullong(const char *val, const struct kernel_param *kp);
int param_get_ullong(char *buffer, const struct kernel_param *kp);
int param_set_hexint(const char *val, const struct kernel_param *kp);
int param_get_hexint(char *buffer, const struct kernel_param *kp);
int param_set_charp(const char *val, const struct kernel_param *kp);
int param_get_charp(char *buffer, const struct kernel_param *kp);
void param_free_charp(void *arg);
int param_set_copystring(const char *val, const struct kernel_param *kp);
int param_get_string(char *buffer, const struct kernel_param *kp);
int param_set_bool(const char *val, const struct kernel_param *kp);
int param_get_bool(char *buffer, const struct kernel_param *kp);
int param_set_bool_enable_only(const char *val, const struct kernel_param *kp);
int param_set_invbool(const char *val, const struct kernel_param *kp);
int param_get_invbool(char *buffer, const struct kernel_param *kp);
int param_set_bint(const char *val, const struct kernel_param *kp);
int param_array_set(const char *val, const struct kernel_param *kp);
int param_array_get(char *buffer, const struct kernel_param *kp);
void param_array_free(void *arg);
__END_C

/* C types behind the standard parameter types, for the type check of module_param. */
#define param_type_byte unsigned char
#define param_type_short short
#define param_type_ushort unsigned short
#define param_type_int int
#define param_type_uint unsigned int
#define param_type_long long
#define param_type_ulong unsigned long
#define param_type_ullong unsigned long long
#define param_type_hexint unsigned int
#define param_type_charp char *
#define param_type_bool bool
#define param_type_bool_enable_only bool
#define param_type_invbool bool
#define param_type_bint int

#define __param_concat_(a, b) a##b
#define __param_concat(a, b) __param_concat_(a, b)

/* One record in the "__param" section; name is the full text, prefix included. */
#define __module_param_call(prefix, name, ops, arg, perm, level, flags)                              \
	static const char __param_str_##name[] = prefix #name;                                       \
	static const struct kernel_param __param_##name __used __section("__param")                   \
		__aligned(__alignof__(struct kernel_param)) = { __param_str_##name, nullptr, ops,        \
	                                                        (perm), (level), (flags), { arg } }

#define module_param_cb(name, ops, arg, perm)                                                         \
	__module_param_call(MODULE_PARAM_PREFIX, name, ops, arg, perm, -1, 0)
#define module_param_cb_unsafe(name, ops, arg, perm)                                                  \
	__module_param_call(MODULE_PARAM_PREFIX, name, ops, arg, perm, -1, KERNEL_PARAM_FL_UNSAFE)

#define module_param_named(name, value, type, perm)                                                   \
	static_assert(__is_same(__typeof__(value), param_type_##type), "parameter type mismatch");    \
	module_param_cb(name, &param_ops_##type, &(value), perm)
#define module_param_named_unsafe(name, value, type, perm)                                            \
	static_assert(__is_same(__typeof__(value), param_type_##type), "parameter type mismatch");    \
	module_param_cb_unsafe(name, &param_ops_##type, &(value), perm)
#define module_param(name, type, perm) module_param_named(name, name, type, perm)

/* A parameter of the kernel core: no prefix, the bare name on the command line. */
#define core_param(name, var, type, perm)                                                             \
	static_assert(__is_same(__typeof__(var), param_type_##type), "parameter type mismatch");      \
	__module_param_call("", name, &param_ops_##type, &(var), perm, -1, 0)
#define core_param_unsafe(name, var, type, perm)                                                      \
	static_assert(__is_same(__typeof__(var), param_type_##type), "parameter type mismatch");      \
	__module_param_call("", name, &param_ops_##type, &(var), perm, -1, KERNEL_PARAM_FL_UNSAFE)

/* A fixed-size string buffer parameter. */
#define module_param_string(name, string, len, perm)                                                  \
	static const struct kparam_string __param_string_##name = { len, string };                    \
	__module_param_call(MODULE_PARAM_PREFIX, name, &param_ops_string,                              \
	                    .str = &__param_string_##name, perm, -1, 0)

/* A comma-separated array parameter; nump may be NULL. */
#define module_param_array_named(name, array, type, nump, perm)                                       \
	static const struct kparam_array __param_arr_##name = {                                       \
		ARRAY_SIZE(array), sizeof(array[0]), nump, &param_ops_##type, array };                    \
	__module_param_call(MODULE_PARAM_PREFIX, name, &param_array_ops,                               \
	                    .arr = &__param_arr_##name, perm, -1, 0)
#define module_param_array(name, type, nump, perm) module_param_array_named(name, name, type, nump, perm)
