// The boot command line: the copies kept for the running system, the early pass, the main
// pass's routing of unknown words to the first user program, and start-up's own boot handlers.
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/kstrtox.h>
#include <zorvo/cmdline.h>
#include <zorvo/memblock.h>
#include <zorvo/moduleparam.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>
#include <zorvo/start_kernel.h>
#include <zorvo/string.h>
#include <zorvo/sysctl.h>
#include <zorvo/utsname.h>

extern "C" {
char boot_cmdline[COMMAND_LINE_SIZE];
char *saved_cmdline;
unsigned int saved_cmdline_len;
int reset_devices;
bool rodata_protect = true;
int initcall_debug;
const char *rdinit_command = "/init";
const char *init_command;
const char *init_argv[MAX_INIT_ARGS + 2] = { "init", nullptr };
const char *init_envp[MAX_INIT_ENVS + 2] = { "HOME=/", "TERM=zorvo", nullptr };
bool randomize_kstack_offset;
const char *deferred_panic_kind;
const char *deferred_panic_param;
}

/* The words the main pass cuts up: init arguments and environment entries point into it. */
static char *parse_cmdline;

#ifdef ZORVO_HOST
extern "C" const struct obs_kernel_param *host_setup_table(size_t *count);
static const struct obs_kernel_param *setup_begin(void) { size_t n; return host_setup_table(&n); }
static const struct obs_kernel_param *setup_end(void) { size_t n; const obs_kernel_param *t = host_setup_table(&n); return t + n; }
#else
static const struct obs_kernel_param *setup_begin(void) { return __setup_start; }
static const struct obs_kernel_param *setup_end(void) { return __setup_end; }
#endif

/* Early pass: every early handler whose name matches, and "console" also reaches "earlycon". */
extern "C" int do_early_param(char *param, char *val, const char *, void *)
{
	for (const struct obs_kernel_param *p = setup_begin(); p < setup_end(); p++) {
		if ((p->early && parameq(param, p->str)) ||
		    (strcmp(param, "console") == 0 && strcmp(p->str, "earlycon") == 0)) {
			if (p->setup_func(val) != 0)
				pr_warn("Malformed early option '%s'\n", param);
		}
	}
	return 0;
}

extern "C" void __init parse_early_options(char *cmdline)
{
	parse_args("early options", cmdline, nullptr, 0, 0, 0, nullptr, do_early_param);
}

static bool early_params_done;

extern "C" void __init parse_early_param(void)
{
	static char tmp_cmdline[COMMAND_LINE_SIZE] __initdata;
	if (early_params_done)
		return;
	strscpy(tmp_cmdline, boot_cmdline, COMMAND_LINE_SIZE);
	parse_early_options(tmp_cmdline);
	early_params_done = true;
}

/* parse_args cut "name=value" at the '='; make the word whole again (dropping an opening quote). */
static void repair_env_string(char *param, char *val)
{
	if (!val)
		return;
	size_t len = strlen(param);
	if (val == param + len + 1) {
		val[-1] = '=';
	} else if (val == param + len + 2) {
		val[-2] = '=';
		memmove(val - 1, val, strlen(val) + 1);
	}
}

/* Offers the word to the main-pass handlers; true when it was consumed. */
static bool obsolete_checksetup(char *line)
{
	bool had_early_param = false;
	for (const struct obs_kernel_param *p = setup_begin(); p < setup_end(); p++) {
		size_t n = strlen(p->str);
		if (!parameqn(line, p->str, n))
			continue;
		if (p->early) {
			/* Handled in the early pass; a match of the whole name consumes the word. */
			if (line[n] == '\0' || line[n] == '=')
				had_early_param = true;
		} else if (!p->setup_func) {
			pr_warn("Parameter %s is obsolete, ignored\n", p->str);
			return true;
		} else if (p->setup_func(line + n)) {
			return true;
		}
	}
	return had_early_param;
}

static void defer_panic(const char *kind, const char *param)
{
	deferred_panic_kind = kind;
	deferred_panic_param = param;
}

/* Everything the main pass does not know goes to the first program, as argument or environment. */
extern "C" int unknown_bootoption(char *param, char *val, const char *, void *)
{
	size_t len = strlen(param);

	if (sysctl_is_alias(param))
		return 0;
	repair_env_string(param, val);
	if (strstarts(param, "BOOT_IMAGE=") || strstarts(param, "kexec"))
		return 0;
	if (obsolete_checksetup(param))
		return 0;
	/* A parameter of a module that is not built in. */
	if (memchr(param, '.', len))
		return 0;
	if (deferred_panic_kind)
		return 0;

	if (val) {
		unsigned int i;
		for (i = 0; init_envp[i]; i++) {
			/* Same name followed by '=': replace in place. */
			if (!strncmp(param, init_envp[i], len + 1))
				break;
		}
		if (!init_envp[i] && i > MAX_INIT_ENVS) {
			defer_panic("env", param);
			return 0;
		}
		init_envp[i] = param;
	} else {
		unsigned int i;
		for (i = 0; init_argv[i]; i++)
			;
		if (i > MAX_INIT_ARGS) {
			defer_panic("init", param);
			return 0;
		}
		init_argv[i] = param;
	}
	return 0;
}

/* Words after "--" are arguments of the first program, whatever they look like. */
extern "C" int set_init_arg(char *param, char *val, const char *, void *)
{
	if (deferred_panic_kind)
		return 0;
	repair_env_string(param, val);
	for (unsigned int i = 0; i <= MAX_INIT_ARGS; i++) {
		if (!init_argv[i]) {
			init_argv[i] = param;
			return 0;
		}
	}
	defer_panic("init", param);
	return 0;
}

extern "C" bool cmdline_has_extra_options(void)
{
	return false;
}

extern "C" void __init print_unknown_bootoptions(void)
{
	if (deferred_panic_kind)
		return;
	if (!init_argv[1] && !init_envp[2])
		return;

	size_t len = 1;
	for (const char **p = &init_argv[1]; *p; p++)
		len += 1 + strlen(*p);
	for (const char **p = &init_envp[2]; *p; p++)
		len += 1 + strlen(*p);

	char *unknown = (char *)memblock_alloc(len, SMP_CACHE_BYTES);
	if (!unknown) {
		pr_err("%s: Failed to allocate %zu bytes\n", "print_unknown_bootoptions", len);
		return;
	}
	char *end = unknown;
	for (const char **p = &init_argv[1]; *p; p++)
		end += sprintf(end, " %s", *p);
	for (const char **p = &init_envp[2]; *p; p++)
		end += sprintf(end, " %s", *p);
	pr_notice("Unknown kernel command line parameters \"%s\", will be passed to user space.\n",
	          &unknown[1]);
	memblock_free(unknown, len);
}

/* Keeps the command line for the running system and a copy for the main pass to cut up. */
extern "C" char *__init setup_command_line(const char *command_line)
{
	size_t len = strlen(boot_cmdline) + 1;
	saved_cmdline = (char *)memblock_alloc(len, SMP_CACHE_BYTES);
	if (!saved_cmdline)
		panic("%s: Failed to allocate %zu bytes\n", "setup_command_line", len);
	len = strlen(command_line) + 1;
	parse_cmdline = (char *)memblock_alloc(len, SMP_CACHE_BYTES);
	if (!parse_cmdline)
		panic("%s: Failed to allocate %zu bytes\n", "setup_command_line", len);
	strcpy(saved_cmdline, boot_cmdline);
	strcpy(parse_cmdline, command_line);
	saved_cmdline_len = strlen(saved_cmdline);
	return parse_cmdline;
}

/*
 * Cuts a boot-configuration trailer off the initial RAM disk image: such files are not
 * supported, but the unpacker must not see one a boot loader appended.
 */
#define BOOTCONFIG_MAGIC "#BOOTCONFIG\n"
#define BOOTCONFIG_MAGIC_LEN 12
#define BOOTCONFIG_SIZE_MAX 32767

extern "C" void __init strip_bootconfig_trailer(unsigned long *start, unsigned long *end)
{
	if (!*end || *end < *start || *end - *start < 20)
		return;
	const unsigned char *data = nullptr;
	for (int align = 0; align < 4; align++) {
		const unsigned char *magic = (const unsigned char *)*end - align - BOOTCONFIG_MAGIC_LEN;
		if (!memcmp(magic, BOOTCONFIG_MAGIC, BOOTCONFIG_MAGIC_LEN)) {
			data = magic;
			break;
		}
	}
	if (!data)
		return;
	const unsigned char *hdr = data - 8;
	if ((unsigned long)hdr < *start)
		return;
	u32 size = hdr[0] | hdr[1] << 8 | hdr[2] << 16 | (u32)hdr[3] << 24;
	u32 csum = hdr[4] | hdr[5] << 8 | hdr[6] << 16 | (u32)hdr[7] << 24;
	if (size > BOOTCONFIG_SIZE_MAX) {
		pr_err("bootconfig size %u is greater than max size %d\n", size, BOOTCONFIG_SIZE_MAX);
		return;
	}
	if (size > (unsigned long)hdr - *start) {
		pr_err("bootconfig size %u is greater than initrd size %lu\n", size, *end - *start);
		return;
	}
	const unsigned char *cfg = hdr - size;
	u32 sum = 0;
	for (u32 i = 0; i < size; i++)
		sum += cfg[i];
	if (sum != csum) {
		pr_err("bootconfig checksum failed\n");
		return;
	}
	*end = (unsigned long)cfg;
}

/* ---- Start-up's own boot handlers ------------------------------------------------------- */

static int __init set_debug_rodata(char *str)
{
	if (str && !strcmp(str, "on"))
		rodata_protect = true;
	else if (str && !strcmp(str, "off"))
		rodata_protect = false;
	else
		pr_warn("Invalid option string for rodata: '%s'\n", str ? str : "");
	return 0;
}
early_param("rodata", set_debug_rodata);

static int __init early_randomize_kstack_offset(char *str)
{
	bool on;
	int ret = kstrtobool(str, &on);
	if (ret)
		return ret;
	randomize_kstack_offset = on;
	return 0;
}
early_param("randomize_kstack_offset", early_randomize_kstack_offset);

/* Words given before "init=" or "rdinit=" are dropped: the program named there gets what follows. */
static void clear_init_args(void)
{
	for (unsigned int i = 1; i <= MAX_INIT_ARGS; i++)
		init_argv[i] = nullptr;
}

static int __init rdinit_setup(char *str)
{
	rdinit_command = str;
	clear_init_args();
	return 1;
}
__setup("rdinit=", rdinit_setup);

static int __init init_setup(char *str)
{
	init_command = str;
	clear_init_args();
	return 1;
}
__setup("init=", init_setup);

static int __init warn_bootconfig(char *)
{
	pr_warn("WARNING: 'bootconfig' found on the kernel command line but CONFIG_BOOT_CONFIG is not set.\n");
	return 0;
}
early_param("bootconfig", warn_bootconfig);

static int __init loglevel(char *str)
{
	int newlevel;
	if (get_option(&str, &newlevel)) {
		console_loglevel = newlevel;
		return 0;
	}
	return -EINVAL;
}
early_param("loglevel", loglevel);

static int __init quiet_kernel(char *)
{
	console_loglevel = CONSOLE_LOGLEVEL_QUIET;
	return 0;
}
early_param("quiet", quiet_kernel);

static int __init debug_kernel(char *)
{
	console_loglevel = CONSOLE_LOGLEVEL_DEBUG;
	return 0;
}
early_param("debug", debug_kernel);

static int __init set_reset_devices(char *)
{
	reset_devices = 1;
	return 1;
}
__setup("reset_devices", set_reset_devices);

static int __init early_hostname(char *arg)
{
	size_t bufsize = sizeof(init_uts_ns.name.nodename);
	size_t maxlen = bufsize - 1;
	if (!arg)
		return 0;
	ssize_t arglen = strscpy(init_uts_ns.name.nodename, arg, bufsize);
	if (arglen < 0)
		pr_warn("hostname parameter exceeds %zd characters and will be truncated", maxlen);
	return 0;
}
early_param("hostname", early_hostname);

#ifdef ZORVO_HOST
/* Host tests reach the handlers through their own table. */
extern "C" int host_set_debug_rodata(char *s) { return set_debug_rodata(s); }
extern "C" int host_rdinit_setup(char *s) { return rdinit_setup(s); }
extern "C" int host_init_setup(char *s) { return init_setup(s); }
extern "C" int host_loglevel(char *s) { return loglevel(s); }
extern "C" int host_quiet_kernel(char *s) { return quiet_kernel(s); }
extern "C" int host_early_hostname(char *s) { return early_hostname(s); }
extern "C" void host_reset_boot_options(void)
{
	for (auto &p : init_argv)
		p = nullptr;
	for (auto &p : init_envp)
		p = nullptr;
	init_argv[0] = "init";
	init_envp[0] = "HOME=/";
	init_envp[1] = "TERM=zorvo";
	init_command = nullptr;
	rdinit_command = "/init";
	deferred_panic_kind = nullptr;
	deferred_panic_param = nullptr;
	early_params_done = false;
}
#endif
