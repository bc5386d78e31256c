// Kernel and module parameters: named, typed variables set from text (the kernel command line, a
// module's argument string), the standard types and the argument parser.
#include <zorvo/cmdline.h>
#include <zorvo/err.h>
#include <zorvo/errno.h>
#include <zorvo/guard.h>
#include <zorvo/kstrtox.h>
#include <zorvo/moduleparam.h>
#include <zorvo/mutex.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>
#include <zorvo/slab.h>
#include <zorvo/sprintf.h>
#include <zorvo/string.h>
#include <asm/irqflags.h>

#define PARAM_GET_BUF_SIZE 4096
// Serialises setting and reading parameters (the built-in ones; modules would bring their own).
static DEFINE_MUTEX(param_lock);

extern "C" void kernel_param_lock(struct module *mod)
{
	(void)mod;
	mutex_lock(&param_lock);
}

extern "C" void kernel_param_unlock(struct module *mod)
{
	(void)mod;
	mutex_unlock(&param_lock);
}

static inline char dash2underscore(char c) { return c == '-' ? '_' : c; }

extern "C" bool parameqn(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (dash2underscore(a[i]) != dash2underscore(b[i]))
			return false;
	return true;
}

extern "C" bool parameq(const char *a, const char *b) { return parameqn(a, b, strlen(a) + 1); }

static void param_check_unsafe(const struct kernel_param *kp)
{
	if (kp->flags & KERNEL_PARAM_FL_UNSAFE) {
		pr_notice("Setting dangerous option %s - tainting kernel\n", kp->name);
		add_taint(TAINT_USER, LOCKDEP_STILL_OK);
	}
}

static int parse_one(char *param, char *val, const char *doing, const struct kernel_param *params,
                     unsigned int num_params, s16 min_level, s16 max_level, void *arg,
                     int (*handle_unknown)(char *param, char *val, const char *doing, void *arg))
{
	for (unsigned int i = 0; i < num_params; i++) {
		int err;

		if (!parameq(param, params[i].name))
			continue;
		if (params[i].level < min_level || params[i].level > max_level)
			return 0;
		if (!val && !(params[i].ops->flags & KERNEL_PARAM_OPS_FL_NOARG))
			return -EINVAL;
		kernel_param_lock(params[i].mod);
		param_check_unsafe(&params[i]);
		err = params[i].ops->set(val, &params[i]);
		kernel_param_unlock(params[i].mod);
		return err;
	}

	if (handle_unknown)
		return handle_unknown(param, val, doing, arg);
	return -ENOENT;
}

extern "C" char *parse_args(const char *doing, char *args, const struct kernel_param *params,
                            unsigned int num, s16 min_level, s16 max_level, void *arg,
                            int (*unknown)(char *param, char *val, const char *doing, void *arg))
{
	char *param, *val, *err = nullptr;

	args = skip_spaces(args);

	while (*args) {
		bool irq_was_disabled;
		int ret;

		args = next_arg(args, &param, &val);
		// Everything after a bare "--" is for somebody else.
		if (!val && strcmp(param, "--") == 0)
			return err ? err : args;

		irq_was_disabled = irqs_disabled();
		ret = parse_one(param, val, doing, params, num, min_level, max_level, arg, unknown);
		if (irq_was_disabled && !irqs_disabled())
			pr_warn("%s: option '%s' enabled irq's!\n", doing, param);

		switch (ret) {
		case 0:
			continue;
		case -ENOENT:
			pr_err("%s: Unknown parameter `%s'\n", doing, param);
			break;
		case -ENOSPC:
			pr_err("%s: `%s' too large for parameter `%s'\n", doing, val ? val : "", param);
			break;
		default:
			pr_err("%s: `%s' invalid for parameter `%s'\n", doing, val ? val : "", param);
			break;
		}
		// A positive result from a handler is a failure too, but must not be returned as if it
		// were a pointer to the text after "--".
		err = (char *)ERR_PTR(ret > 0 ? -EINVAL : ret);
	}
	return err;
}

// ---------------------------------------------------------------------------------------------
// Standard types.

#define STANDARD_PARAM_DEF(name, type, format, strtolfn)                                              \
	extern "C" int param_set_##name(const char *val, const struct kernel_param *kp)               \
	{                                                                                             \
		if (!val)                                                                             \
			return -EINVAL;                                                               \
		return strtolfn(val, 0, (type *)kp->arg);                                             \
	}                                                                                             \
	extern "C" int param_get_##name(char *buffer, const struct kernel_param *kp)                  \
	{                                                                                             \
		return scnprintf(buffer, PARAM_GET_BUF_SIZE, format "\n", *((type *)kp->arg));        \
	}                                                                                             \
	extern "C" const struct kernel_param_ops param_ops_##name = {                                 \
		0, param_set_##name, param_get_##name, nullptr,                                       \
	}

STANDARD_PARAM_DEF(byte, unsigned char, "%hhu", kstrtou8);
STANDARD_PARAM_DEF(short, short, "%hi", kstrtos16);
STANDARD_PARAM_DEF(ushort, unsigned short, "%hu", kstrtou16);
STANDARD_PARAM_DEF(int, int, "%i", kstrtoint);
STANDARD_PARAM_DEF(uint, unsigned int, "%u", kstrtouint);
STANDARD_PARAM_DEF(long, long, "%li", kstrtol);
STANDARD_PARAM_DEF(ulong, unsigned long, "%lu", kstrtoul);
STANDARD_PARAM_DEF(ullong, unsigned long long, "%llu", kstrtoull);
STANDARD_PARAM_DEF(hexint, unsigned int, "%#08x", kstrtouint);

extern "C" int param_set_uint_minmax(const char *val, const struct kernel_param *kp, unsigned int min,
                                     unsigned int max)
{
	unsigned int num;
	int ret;

	if (!val)
		return -EINVAL;
	ret = kstrtouint(val, 0, &num);
	if (ret)
		return ret;
	if (num < min || num > max)
		return -EINVAL;
	*((unsigned int *)kp->arg) = num;
	return 0;
}

// String values copied into allocated memory, so that they can be told apart from pointers into
// the command line (which are never freed).
struct kmalloced_param {
	struct kmalloced_param *next;
	char val[];
};
static DEFINE_SPINLOCK(kmalloced_params_lock);
static struct kmalloced_param *kmalloced_params; // protected by kmalloced_params_lock

static char *kmalloc_parameter(size_t size)
{
	struct kmalloced_param *p;

	p = (struct kmalloced_param *)kmalloc(sizeof(*p) + size, GFP_KERNEL);
	if (!p)
		return nullptr;
	spin_guard guard(&kmalloced_params_lock);
	p->next = kmalloced_params;
	kmalloced_params = p;
	return p->val;
}

static void maybe_kfree_parameter(void *param)
{
	struct kmalloced_param **pp, *found = nullptr;

	{
		spin_guard guard(&kmalloced_params_lock);
		for (pp = &kmalloced_params; *pp; pp = &(*pp)->next) {
			if ((*pp)->val == param) {
				found = *pp;
				*pp = found->next;
				break;
			}
		}
	}
	if (found)
		kfree(found);
}

#define CHARP_MAX_LEN 1024

extern "C" int param_set_charp(const char *val, const struct kernel_param *kp)
{
	size_t len;
	char *copy;

	if (!val)
		return -EINVAL;
	len = strnlen(val, CHARP_MAX_LEN + 1);
	if (len > CHARP_MAX_LEN) {
		pr_err("%s: string parameter too long\n", kp->name);
		return -ENOSPC;
	}

	if (slab_is_available()) {
		copy = kmalloc_parameter(len + 1);
		if (!copy)
			return -ENOMEM;
		memcpy(copy, val, len + 1);
	} else {
		copy = const_cast<char *>(val);
	}
	maybe_kfree_parameter(*(char **)kp->arg);
	*(char **)kp->arg = copy;
	return 0;
}

extern "C" int param_get_charp(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PARAM_GET_BUF_SIZE, "%s\n", *((char **)kp->arg));
}

extern "C" void param_free_charp(void *arg) { maybe_kfree_parameter(*((char **)arg)); }

extern "C" const struct kernel_param_ops param_ops_charp = {
	0, param_set_charp, param_get_charp, param_free_charp,
};

extern "C" int param_set_copystring(const char *val, const struct kernel_param *kp)
{
	const struct kparam_string *kps = kp->str;

	if (!val)
		return -EINVAL;
	if (strnlen(val, kps->maxlen) == kps->maxlen) {
		pr_err("%s: string doesn't fit in %u chars.\n", kp->name, kps->maxlen - 1);
		return -ENOSPC;
	}
	strcpy(kps->string, val);
	return 0;
}

extern "C" int param_get_string(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PARAM_GET_BUF_SIZE, "%s\n", kp->str->string);
}

extern "C" const struct kernel_param_ops param_ops_string = {
	0, param_set_copystring, param_get_string, nullptr,
};

extern "C" int param_set_bool(const char *val, const struct kernel_param *kp)
{
	// No value means "set it".
	if (!val)
		val = "1";
	return kstrtobool(val, (bool *)kp->arg);
}

extern "C" int param_get_bool(char *buffer, const struct kernel_param *kp)
{
	return sprintf(buffer, "%c\n", *(bool *)kp->arg ? 'Y' : 'N');
}

extern "C" const struct kernel_param_ops param_ops_bool = {
	KERNEL_PARAM_OPS_FL_NOARG, param_set_bool, param_get_bool, nullptr,
};

extern "C" int param_set_bool_enable_only(const char *val, const struct kernel_param *kp)
{
	bool orig_value = *(bool *)kp->arg;
	struct kernel_param dummy_kp = *kp;
	bool new_value;
	int err;

	dummy_kp.arg = &new_value;
	err = param_set_bool(val, &dummy_kp);
	if (err)
		return err;
	// Once on, it stays on.
	if (!new_value && orig_value)
		return -EROFS;
	if (new_value)
		*(bool *)kp->arg = true;
	return 0;
}

extern "C" const struct kernel_param_ops param_ops_bool_enable_only = {
	KERNEL_PARAM_OPS_FL_NOARG, param_set_bool_enable_only, param_get_bool, nullptr,
};

extern "C" int param_set_invbool(const char *val, const struct kernel_param *kp)
{
	struct kernel_param dummy_kp = *kp;
	bool boolval;
	int ret;

	dummy_kp.arg = &boolval;
	ret = param_set_bool(val, &dummy_kp);
	if (ret == 0)
		*(bool *)kp->arg = !boolval;
	return ret;
}

extern "C" int param_get_invbool(char *buffer, const struct kernel_param *kp)
{
	return sprintf(buffer, "%c\n", (*(bool *)kp->arg) ? 'N' : 'Y');
}

extern "C" const struct kernel_param_ops param_ops_invbool = {
	0, param_set_invbool, param_get_invbool, nullptr,
};

extern "C" int param_set_bint(const char *val, const struct kernel_param *kp)
{
	struct kernel_param boolkp = *kp;
	bool v;
	int ret;

	boolkp.arg = &v;
	ret = param_set_bool(val, &boolkp);
	if (ret == 0)
		*(int *)kp->arg = v;
	return ret;
}

extern "C" const struct kernel_param_ops param_ops_bint = {
	KERNEL_PARAM_OPS_FL_NOARG, param_set_bint, param_get_int, nullptr,
};

// ---------------------------------------------------------------------------------------------
// Arrays: comma-separated lists of elements of one type. The caller holds the parameter lock.

extern "C" int param_array_set(const char *val, const struct kernel_param *kp)
{
	const struct kparam_array *arr = kp->arr;
	struct kernel_param elem_kp = *kp;
	unsigned int temp_num;
	unsigned int *num = arr->num ? arr->num : &temp_num;
	char *item = const_cast<char *>(val);
	char save;

	if (!val)
		return -EINVAL;

	*num = 0;
	elem_kp.arg = arr->elem;
	do {
		size_t len;
		int ret;

		if (*num == arr->max) {
			pr_err("%s: can only take %i arguments\n", kp->name, (int)arr->max);
			return -EINVAL;
		}
		len = strcspn(item, ",");
		save = item[len];
		item[len] = '\0';
		ret = arr->ops->set(item, &elem_kp);
		if (ret != 0)
			return ret;
		elem_kp.arg = (char *)elem_kp.arg + arr->elemsize;
		item += len + 1;
		(*num)++;
	} while (save == ',');
	return 0;
}

// Each element's text replaces the previous element's newline with ','. The element getters
// assume a whole page, so each is formatted into a scratch page and copied as far as it fits.
extern "C" int param_array_get(char *buffer, const struct kernel_param *kp)
{
	const struct kparam_array *arr = kp->arr;
	unsigned int count = arr->num ? *arr->num : arr->max;
	struct kernel_param p = *kp;
	size_t off = 0;
	char *scratch;
	int ret = 0;

	scratch = (char *)kmalloc(PARAM_GET_BUF_SIZE, GFP_KERNEL);
	if (!scratch)
		return -ENOMEM;

	for (unsigned int i = 0; i < count; i++) {
		size_t len;

		if (i && off && buffer[off - 1] == '\n')
			buffer[off - 1] = ',';
		p.arg = (char *)arr->elem + (size_t)arr->elemsize * i;
		ret = arr->ops->get(scratch, &p);
		if (ret < 0)
			goto out;
		len = (size_t)ret;
		if (len > PARAM_GET_BUF_SIZE - 1 - off)
			len = PARAM_GET_BUF_SIZE - 1 - off;
		memcpy(buffer + off, scratch, len);
		off += len;
		if (off == PARAM_GET_BUF_SIZE - 1)
			break;
	}
	buffer[off] = '\0';
	ret = (int)off;
out:
	kfree(scratch);
	return ret;
}

extern "C" void param_array_free(void *arg)
{
	const struct kparam_array *arr = (const struct kparam_array *)arg;
	unsigned int count = arr->num ? *arr->num : arr->max;

	if (!arr->ops->free)
		return;
	for (unsigned int i = 0; i < count; i++)
		arr->ops->free((char *)arr->elem + (size_t)arr->elemsize * i);
}

extern "C" const struct kernel_param_ops param_array_ops = {
	0, param_array_set, param_array_get, param_array_free,
};

extern "C" void module_destroy_params(const struct kernel_param *params, unsigned int num)
{
	for (unsigned int i = 0; i < num; i++)
		if (params[i].ops->free)
			params[i].ops->free(params[i].arg);
}

// Not built yet: the sysfs presentation of parameters under /sys/module (kobjects and sysfs).
