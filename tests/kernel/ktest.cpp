// The in-kernel test runner of the test build: selects tests from the command line and reports
// them as TAP on the console.
#include <stdarg.h>
#include <zorvo/init.h>
#include <zorvo/ktest.h>
#include <zorvo/printk.h>
#include <zorvo/sprintf.h>
#include <zorvo/string.h>

static const char *ktest_filter;
static const char *ktest_crash;

static int __init ktest_setup(char *str)
{
	ktest_filter = str;
	return 1;
}
__setup("ktest=", ktest_setup);

static int __init ktest_crash_setup(char *str)
{
	ktest_crash = str;
	return 1;
}
__setup("ktest.crash=", ktest_crash_setup);

extern "C" void ktest_fail(struct ktest_case *tc, const char *file, int line, const char *fmt, ...)
{
	char msg[256];
	va_list args;
	va_start(args, fmt);
	vscnprintf(msg, sizeof(msg), fmt, args);
	va_end(args);
	tc->failed = true;
	pr_info("    # %s.%s: %s:%d: %s\n", tc->suite, tc->name, file, line, msg);
}

/* "all", a suite name, or suite.name. */
static bool selected(const struct ktest_case *tc)
{
	if (!strcmp(ktest_filter, "all"))
		return true;
	size_t n = strlen(tc->suite);
	if (strncmp(ktest_filter, tc->suite, n))
		return false;
	return ktest_filter[n] == '\0' || (ktest_filter[n] == '.' && !strcmp(ktest_filter + n + 1, tc->name));
}

extern "C" void run_kernel_tests(void)
{
	if (ktest_crash) {
		for (struct ktest_case *tc = __start_ktest_cases; tc < __stop_ktest_cases; tc++) {
			if (tc->crash && !strcmp(tc->name, ktest_crash)) {
				pr_info("ktest: crash test %s\n", tc->name);
				tc->fn(tc);
				pr_info("ktest: crash test %s returned\n", tc->name);
				return;
			}
		}
		// A misspelt or renamed crash test must not look like a run that crashed as planned.
		pr_info("ktest: no crash test named %s\n", ktest_crash);
		pr_info("not ok 1 - crash.%s # no such crash test\n", ktest_crash);
		return;
	}
	if (!ktest_filter)
		return;

	unsigned int total = 0, n = 0, failed = 0;
	for (struct ktest_case *tc = __start_ktest_cases; tc < __stop_ktest_cases; tc++)
		total += !tc->crash && selected(tc);
	pr_info("TAP version 13\n");
	if (!total) {
		// A selection that names nothing is a mistake (a renamed suite, a typo), not an empty
		// pass: report it as a failed test so that nobody reads "0 failed" as success.
		pr_info("1..1\n");
		pr_info("not ok 1 - %s # no such test suite or test\n", ktest_filter);
		pr_info("ktest: 0 passed, 1 failed\n");
		return;
	}
	pr_info("1..%u\n", total);
	for (struct ktest_case *tc = __start_ktest_cases; tc < __stop_ktest_cases; tc++) {
		if (tc->crash || !selected(tc))
			continue;
		tc->failed = false;
		tc->fn(tc);
		n++;
		failed += tc->failed;
		pr_info("%s %u - %s.%s\n", tc->failed ? "not ok" : "ok", n, tc->suite, tc->name);
	}
	pr_info("ktest: %u passed, %u failed\n", n - failed, failed);
}
