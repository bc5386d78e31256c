// The allocator's failure messages: ten of them, one notice that it falls silent, then nothing.
// Its own program: the budget lasts for the life of the allocator.
#include <gtest/gtest.h>

#include <string>

#include "percpu_fixture.h"

using namespace pcpu_test;

namespace {
size_t count(const std::string &log, const std::string &what)
{
	size_t n = 0;
	for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
		n++;
	return n;
}

TEST(PercpuWarnings, TenFailuresAreReportedThenOneNoticeThenSilence)
{
	reset_allocator();
	set_possible_cpus({ 0, 1 });
	setup_first_chunk(4096, 8192, 28672, PAGE_SIZE);
	fail_create = true; /* a whole unit never fits beside the static and reserved regions */

	testing::internal::CaptureStderr();
	/* Failures asked to stay quiet do not use up the budget. */
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(__alloc_percpu_gfp(32768, 4096, GFP_KERNEL | __GFP_NOWARN), nullptr);
	std::string quiet = testing::internal::GetCapturedStderr();
	EXPECT_EQ(quiet, "");

	std::string log;
	for (int i = 0; i < 13; i++) {
		testing::internal::CaptureStderr();
		EXPECT_EQ(__alloc_percpu(32768, 4096), nullptr);
		std::string one = testing::internal::GetCapturedStderr();
		if (i < 10) {
			EXPECT_NE(one.find("percpu: allocation failed, size=32768 align=4096 atomic=0, failed to allocate new chunk\n"),
			          std::string::npos)
				<< "failure " << i << ": " << one;
		} else {
			EXPECT_EQ(one, "") << "failure " << i;
		}
		if (i == 9) {
			EXPECT_NE(one.find("percpu: limit reached, disable warning\n"), std::string::npos) << one;
		}
		log += one;
	}
	EXPECT_EQ(count(log, "percpu: allocation failed"), 10u);
	EXPECT_EQ(count(log, "limit reached"), 1u);
}
} // namespace
