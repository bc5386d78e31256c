// The taint mask: flags that record, for the rest of the run, that something happened which makes
// the kernel's state less trustworthy. Bits are only ever added.
#include <zorvo/init.h>
#include <zorvo/kstrtox.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>
#include <zorvo/sprintf.h>
#include <zorvo/string.h>

#define TAINT_FLAG(taint, _c_true, _c_false, _module) { _c_true, _c_false, _module, #taint }

extern "C" {
// Indexed by bit; bit 0 has no flag and is never shown.
const struct taint_flag taint_flags[TAINT_FLAGS_COUNT] = {
	{ 0, 0, false, nullptr },
	TAINT_FLAG(FORCED_MODULE, 'F', ' ', true),
	TAINT_FLAG(CPU_OUT_OF_SPEC, 'S', ' ', false),
	TAINT_FLAG(FORCED_RMMOD, 'R', ' ', false),
	TAINT_FLAG(MACHINE_CHECK, 'M', ' ', false),
	TAINT_FLAG(BAD_PAGE, 'B', ' ', false),
	TAINT_FLAG(USER, 'U', ' ', false),
	TAINT_FLAG(DIE, 'D', ' ', false),
	TAINT_FLAG(OVERRIDDEN_ACPI_TABLE, 'A', ' ', false),
	TAINT_FLAG(WARN, 'W', ' ', false),
	TAINT_FLAG(CRAP, 'C', ' ', true),
	TAINT_FLAG(FIRMWARE_WORKAROUND, 'I', ' ', false),
	TAINT_FLAG(OOT_MODULE, 'O', ' ', true),
	TAINT_FLAG(UNSIGNED_MODULE, 'E', ' ', true),
	TAINT_FLAG(SOFTLOCKUP, 'L', ' ', false),
	TAINT_FLAG(LIVEPATCH, 'K', ' ', true),
	TAINT_FLAG(AUX, 'X', ' ', true),
	TAINT_FLAG(RANDSTRUCT, 'T', ' ', true),
	TAINT_FLAG(TEST, 'N', ' ', true),
};

unsigned long panic_on_taint;
bool panic_on_taint_nousertaint;
}

static unsigned long tainted_mask;

// Room for "Tainted: " and every flag's item in the verbose form.
static char taint_buf[304];

extern "C" int test_taint(unsigned int flag)
{
	return (__atomic_load_n(&tainted_mask, __ATOMIC_RELAXED) >> flag) & 1;
}

extern "C" unsigned long get_taint(void)
{
	return __atomic_load_n(&tainted_mask, __ATOMIC_RELAXED);
}

extern "C" void add_taint(unsigned int flag, enum lockdep_ok lockdep_ok)
{
	if (lockdep_ok == LOCKDEP_NOW_UNRELIABLE && debug_locks_off())
		pr_warn("Disabling lock debugging due to kernel taint\n");

	__atomic_fetch_or(&tainted_mask, 1UL << flag, __ATOMIC_RELAXED);

	/* Fires once: the setting is cleared before the panic, which itself may taint. */
	if (get_taint() & READ_ONCE(panic_on_taint)) {
		panic_on_taint = 0;
		panic("panic_on_taint set ...");
	}
}

static const char *_print_tainted(bool verbose)
{
	unsigned long mask = get_taint();
	const size_t size = sizeof(taint_buf);
	const char *sep = "";
	size_t pos;

	if (!mask) {
		snprintf(taint_buf, size, "Not tainted");
		return taint_buf;
	}

	pos = snprintf(taint_buf, size, "Tainted: ");
	for (unsigned int i = 0; i < TAINT_FLAGS_COUNT; i++) {
		const struct taint_flag *t = &taint_flags[i];
		bool is_set = (mask >> i) & 1;

		if (!t->c_true)
			continue;
		if (!verbose) {
			if (pos + 1 < size)
				taint_buf[pos++] = is_set ? t->c_true : t->c_false;
		} else if (is_set) {
			pos += snprintf(taint_buf + pos, size - pos, "%s[%c]=%s", sep, t->c_true, t->desc);
			if (pos > size - 1)
				pos = size - 1;
			sep = ", ";
		}
	}
	taint_buf[pos] = '\0';
	return taint_buf;
}

extern "C" const char *print_tainted(void)
{
	return _print_tainted(false);
}

extern "C" const char *print_tainted_verbose(void)
{
	return _print_tainted(true);
}

// "panic_on_taint=<hex mask>[,nousertaint]": panic as soon as one of these flags is set.
static int __init __maybe_unused panic_on_taint_setup(char *s)
{
	char *taint_str;
	unsigned long bits;

	if (!s)
		return -22;
	taint_str = strsep(&s, ",");
	if (kstrtoul(taint_str, 16, &bits))
		return -22;
	bits &= TAINT_FLAGS_MAX;
	if (!bits)
		return -22;
	panic_on_taint = bits;
	if (s && !strcmp(s, "nousertaint"))
		panic_on_taint_nousertaint = true;
	pr_info("panic_on_taint: bitmask=0x%lx nousertaint_mode=%s\n", panic_on_taint,
	        panic_on_taint_nousertaint ? "enabled" : "disabled");
	return 0;
}
early_param("panic_on_taint", panic_on_taint_setup);
