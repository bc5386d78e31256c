/*
 * In-kernel tests: compiled only into the kernel's test build (vmzorvo-test), run at the end of
 * start-up when "ktest=" is on the command line, reporting TAP lines on the console.
 *
 *   KTEST(suite, name) { KEXPECT(cond); KEXPECT_EQ(a, b); ... }
 *       an ordinary test; "ktest=all" runs every one, "ktest=<suite>" one suite,
 *       "ktest=<suite>.<name>" one test.
 *   KTEST_CRASH(name) { ... }
 *       a test that is expected to stop the kernel (an oops, a panic): run alone with
 *       "ktest.crash=<name>"; the boot scenario judges the console output.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/printk.h>
#include <zorvo/types.h>

struct ktest_case {
	const char *suite;
	const char *name;
	void (*fn)(struct ktest_case *tc);
	bool crash;
	bool failed;
};

__BEGIN_C
extern struct ktest_case __start_ktest_cases[], __stop_ktest_cases[];
void ktest_fail(struct ktest_case *tc, const char *file, int line, const char *fmt, ...) __printf(4, 5);
void run_kernel_tests(void);
void run_kernel_benchmarks(void);
__END_C

#define __KTEST_DEFINE(suite_, name_, crash_)                                                         \
	static void ktest_fn_##suite_##_##name_(struct ktest_case *ktest_tc);                          \
	static struct ktest_case ktest_case_##suite_##_##name_ __used __section("ktest_cases")         \
		__aligned(8) = { #suite_, #name_, ktest_fn_##suite_##_##name_, crash_, false };        \
	static void ktest_fn_##suite_##_##name_([[maybe_unused]] struct ktest_case *ktest_tc)

#define KTEST(suite, name) __KTEST_DEFINE(suite, name, false)
#define KTEST_CRASH(name) __KTEST_DEFINE(crash, name, true)

#define KEXPECT(cond)                                                                                 \
	do {                                                                                          \
		if (!(cond))                                                                          \
			ktest_fail(ktest_tc, __FILE__, __LINE__, "expected %s", #cond);               \
	} while (0)

#define KEXPECT_EQ(a, b)                                                                              \
	do {                                                                                          \
		auto ktest_a = (a);                                                                   \
		auto ktest_b = (b);                                                                   \
		if (!(ktest_a == ktest_b))                                                            \
			ktest_fail(ktest_tc, __FILE__, __LINE__, "expected %s == %s (%lld vs %lld)",  \
			           #a, #b, (long long)ktest_a, (long long)ktest_b);                   \
	} while (0)

/* Stops the current test at the first failed expectation that follows. */
#define KASSERT(cond)                                                                                 \
	do {                                                                                          \
		if (!(cond)) {                                                                        \
			ktest_fail(ktest_tc, __FILE__, __LINE__, "expected %s", #cond);               \
			return;                                                                       \
		}                                                                                     \
	} while (0)
