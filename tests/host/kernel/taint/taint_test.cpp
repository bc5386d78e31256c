// The taint mask and its texts. The mask only ever grows, so every case runs in a child process
// of its own (a death-test fork) with a fresh mask.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include <zorvo/panic.h>

namespace {

struct TaintCase {
	std::vector<unsigned int> flags;
	const char *plain;   // print_tainted
	const char *verbose; // print_tainted_verbose
};

// Runs fn in a child; the child exits 0 when fn returns true.
template <typename Fn> void in_child(Fn fn)
{
	EXPECT_EXIT({ exit(fn() ? 0 : 1); }, testing::ExitedWithCode(0), "");
}

bool check_texts(const TaintCase &tc)
{
	for (unsigned int f : tc.flags)
		add_taint(f, LOCKDEP_STILL_OK);
	std::string plain = print_tainted(), verbose = print_tainted_verbose();
	if (plain != tc.plain || verbose != tc.verbose) {
		fprintf(stderr, "plain   [%s]\nverbose [%s]\n", plain.c_str(), verbose.c_str());
		return false;
	}
	return true;
}

TEST(Taint, TextsForSetsOfFlags)
{
	const TaintCase cases[] = {
		{ {}, "Not tainted", "Not tainted" },
		// One character per flag in bit order: W is the ninth.
		{ { TAINT_WARN }, "Tainted:         W         ", "Tainted: [W]=WARN" },
		{ { TAINT_FORCED_MODULE }, "Tainted: F                 ", "Tainted: [F]=FORCED_MODULE" },
		{ { TAINT_TEST }, "Tainted:                  N", "Tainted: [N]=TEST" },
		// Items are listed in bit order whatever the order of tainting.
		{ { TAINT_WARN, TAINT_MACHINE_CHECK }, "Tainted:    M    W         ",
		  "Tainted: [M]=MACHINE_CHECK, [W]=WARN" },
		{ { TAINT_DIE, TAINT_DIE }, "Tainted:       D           ", "Tainted: [D]=DIE" },
		// Bit 0 has no flag: it is recorded but has no letter.
		{ { 0 }, "Tainted:                   ", "Tainted: " },
	};
	for (const TaintCase &tc : cases) {
		SCOPED_TRACE(tc.plain);
		in_child([&] { return check_texts(tc); });
	}
}

TEST(Taint, EveryFlagSetFitsTheBuffers)
{
	in_child([] {
		for (unsigned int f = 0; f < TAINT_FLAGS_COUNT; f++)
			add_taint(f, LOCKDEP_STILL_OK);
		std::string plain = print_tainted(), verbose = print_tainted_verbose();
		return plain == "Tainted: FSRMBUDAWCIOELKXTN" &&
		       verbose == "Tainted: [F]=FORCED_MODULE, [S]=CPU_OUT_OF_SPEC, [R]=FORCED_RMMOD, "
		                  "[M]=MACHINE_CHECK, [B]=BAD_PAGE, [U]=USER, [D]=DIE, "
		                  "[A]=OVERRIDDEN_ACPI_TABLE, [W]=WARN, [C]=CRAP, "
		                  "[I]=FIRMWARE_WORKAROUND, [O]=OOT_MODULE, [E]=UNSIGNED_MODULE, "
		                  "[L]=SOFTLOCKUP, [K]=LIVEPATCH, [X]=AUX, [T]=RANDSTRUCT, [N]=TEST";
	});
}

TEST(Taint, TestAndGetReflectTheMask)
{
	in_child([] {
		add_taint(TAINT_BAD_PAGE, LOCKDEP_STILL_OK);
		add_taint(TAINT_USER, LOCKDEP_STILL_OK);
		return test_taint(TAINT_BAD_PAGE) && test_taint(TAINT_USER) && !test_taint(TAINT_WARN) &&
		       get_taint() == ((1UL << TAINT_BAD_PAGE) | (1UL << TAINT_USER));
	});
}

TEST(Taint, UnreliableLockdepTurnsLockDebuggingOffOnce)
{
	EXPECT_EXIT(
		{
			add_taint(TAINT_WARN, LOCKDEP_STILL_OK);
			if (!debug_locks)
				exit(2);
			add_taint(TAINT_CRAP, LOCKDEP_NOW_UNRELIABLE);
			add_taint(TAINT_CRAP, LOCKDEP_NOW_UNRELIABLE);
			exit(debug_locks ? 3 : 0);
		},
		testing::ExitedWithCode(0), "^.4Disabling lock debugging due to kernel taint\n$");
}

TEST(Taint, PanicOnTaintFiresForAMatchingFlagOnly)
{
	EXPECT_EXIT(
		{
			panic_on_taint = 1UL << TAINT_DIE;
			add_taint(TAINT_WARN, LOCKDEP_STILL_OK);
			exit(0);
		},
		testing::ExitedWithCode(0), "");
	EXPECT_DEATH(
		{
			panic_on_taint = 1UL << TAINT_DIE;
			add_taint(TAINT_DIE, LOCKDEP_STILL_OK);
		},
		"Kernel panic - not syncing: panic_on_taint set \\.\\.\\.");
}

TEST(Taint, PanicOnTaintIsClearedBeforeItPanics)
{
	// The panic itself may taint again; that must not recurse into a second panic.
	EXPECT_DEATH(
		{
			panic_on_taint = 1UL << TAINT_WARN;
			add_taint(TAINT_WARN, LOCKDEP_STILL_OK);
		},
		"panic_on_taint set");
	in_child([] {
		panic_on_taint = 0;
		add_taint(TAINT_WARN, LOCKDEP_STILL_OK);
		return panic_on_taint == 0;
	});
}

} // namespace
