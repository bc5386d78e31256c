// Delay-loop calibration: the order of the value sources, the BogoMIPS report printed once, and
// the timer method over a simulated free-running counter whose tick edges a test places.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zorvo/delay.h>
#include <zorvo/jiffies.h>
#include <zorvo/percpu-defs.h>
#include "fake_percpu.h"
#include "printk_capture.h"

namespace {

// The simulated counter advances `step` per read; a tick falls every `period` counts. A read that
// crosses one of the tick edges listed in `stall_edges` comes `stall` counts late, as if a long
// interrupt had run across the edge.
struct Counter {
	bool usable = true;
	unsigned long now = 1000000;
	unsigned long step = 10;
	unsigned long period = 100000;
	unsigned long reads = 0;
	std::vector<unsigned long> stall_edges;
	unsigned long stall = 0;
	unsigned long known = 0;
};
Counter counter;

void sync_jiffies()
{
	jiffies_64 = INITIAL_JIFFIES + counter.now / counter.period;
}

// The log without its level and continuation markers (an SOH byte and one character each).
std::string plain_log()
{
	std::string out;
	for (size_t i = 0; i < zorvo_host_log.size(); i++) {
		if (zorvo_host_log[i] == '\001') {
			i++;
			continue;
		}
		out += zorvo_host_log[i];
	}
	return out;
}

void reset(unsigned long period)
{
	counter = Counter();
	counter.period = period;
	sync_jiffies();
	preset_loops_per_jiffy = 0;
	timer_loops_per_jiffy = 0;
	for (unsigned int cpu = 0; cpu < 2; cpu++)
		per_cpu(cpu_loops_per_jiffy, cpu) = 0;
	fake_percpu_become(0);
	zorvo_host_log.clear();
}

} // namespace

extern "C" int read_current_timer(unsigned long *timer_val)
{
	if (!counter.usable)
		return -1;
	unsigned long next = counter.now + counter.step;
	unsigned long edge = next / counter.period;
	if (edge != counter.now / counter.period)
		for (unsigned long e : counter.stall_edges)
			if (e == edge)
				next += counter.stall;
	counter.now = next;
	counter.reads++;
	sync_jiffies();
	*timer_val = counter.now;
	return 0;
}

extern "C" unsigned long calibrate_delay_is_known(void)
{
	return counter.known;
}

// Only the loop search delays; it needs a running tick, so the tests here never reach it.
extern "C" void __delay(unsigned long)
{
	ADD_FAILURE() << "the loop search ran";
}

namespace {

class CalibrateDelay : public ::testing::Test {
protected:
	static void SetUpTestSuite() { fake_percpu_setup(2); }
	static void TearDownTestSuite() { fake_percpu_reset(); }
};

// First in the file: the report is printed on the first calibration of the system only.
TEST_F(CalibrateDelay, ReportPrintedOnceWithThePresetValue)
{
	reset(100000);
	preset_loops_per_jiffy = 1000000;
	timer_loops_per_jiffy = 5000;
	calibrate_delay();
	EXPECT_EQ(loops_per_jiffy, 1000000UL);
	EXPECT_NE(plain_log().find("Calibrating delay loop (skipped) preset value.. 200.00 BogoMIPS (lpj=1000000)\n"),
	          std::string::npos)
	    << plain_log();
	EXPECT_EQ(counter.reads, 0u) << "no measurement with a preset value";

	// Calibrating again (this CPU coming back online) keeps its value and prints nothing.
	zorvo_host_log.clear();
	preset_loops_per_jiffy = 7;
	calibrate_delay();
	EXPECT_EQ(loops_per_jiffy, 1000000UL);
	EXPECT_EQ(zorvo_host_log, "");
}

TEST_F(CalibrateDelay, SourcesInOrder)
{
	struct Case {
		const char *what;
		unsigned int cpu;
		unsigned long own, preset, fine, known;
		bool timer;
		unsigned long want;
	} cases[] = {
		{"own value first", 1, 4242, 1000, 2000, 3000, true, 4242},
		{"preset next", 1, 0, 1000, 2000, 3000, true, 1000},
		// After the first report the timer-derived value is no longer used: a secondary CPU
		// measures or reuses instead.
		{"not the timer-derived value", 1, 0, 0, 2000, 3000, true, 3000},
		// One period and the two reads that bracket its edges.
		{"the timer method", 1, 0, 0, 2000, 0, true, 100020},
	};
	// A first calibration has been reported: only then is the timer-derived value skipped.
	reset(100000);
	preset_loops_per_jiffy = 1;
	calibrate_delay();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		reset(100000);
		fake_percpu_become(c.cpu);
		per_cpu(cpu_loops_per_jiffy, c.cpu) = c.own;
		preset_loops_per_jiffy = c.preset;
		timer_loops_per_jiffy = c.fine;
		counter.known = c.known;
		counter.usable = c.timer;
		calibrate_delay();
		EXPECT_EQ(loops_per_jiffy, c.want);
		EXPECT_EQ(per_cpu(cpu_loops_per_jiffy, c.cpu), c.want);
	}
}

TEST_F(CalibrateDelay, TimerMethodMeasuresOneTick)
{
	// The counter starts on tick 10: sample k's first edge is tick 12 + 3k, its second 13 + 3k.
	struct Case {
		const char *what;
		std::vector<unsigned long> stall_edges;
		unsigned long stall;
		const char *log;
	} cases[] = {
		{"steady counter", {}, 0, nullptr},
		// A late read at an edge makes that sample disagree with itself: it is not used.
		{"one disturbed sample", {13}, 40000, nullptr},
		// A sample consistent in itself but 13.5% long: the mean is off by over 1/8 of itself,
		// so the largest is dropped.
		{"one long sample", {16}, 13500, "calibrate_delay_direct() dropping max bogoMips estimate 1 = "},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		reset(100000);
		// Calibrated once already, so the timer-derived value is not taken.
		preset_loops_per_jiffy = 1;
		calibrate_delay();
		preset_loops_per_jiffy = 0;
		reset(100000);
		counter.stall_edges = c.stall_edges;
		counter.stall = c.stall;
		fake_percpu_become(1);
		calibrate_delay();
		// The upper estimate spans from the last read before one edge to the first read after the
		// next: one period and two steps.
		EXPECT_EQ(loops_per_jiffy, 100020UL);
		if (c.log)
			EXPECT_NE(zorvo_host_log.find(c.log), std::string::npos) << zorvo_host_log;
		else
			EXPECT_EQ(zorvo_host_log.find("dropping"), std::string::npos) << zorvo_host_log;
	}
}

} // namespace
