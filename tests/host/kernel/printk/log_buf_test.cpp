// Log buffer set-up: the "log_buf_len" option and the move from the static ring buffer to a
// larger one, which keeps every record logged so far. The move happens once per run, so the
// steps form one ordered scenario.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zorvo_headers.h"
#include <zorvo/cpumask.h>


namespace {

std::vector<std::string> texts_since(u64 from)
{
	static char buf[2048];
	std::vector<std::string> out;
	printk_info info;
	printk_record r;
	u64 seq;
	prb_rec_init_rd(&r, &info, buf, sizeof(buf));
	prb_for_each_record(from, prb, seq, &r)
		out.emplace_back(buf, info.text_len);
	return out;
}

int set_len(const char *v)
{
	std::vector<char> b(v, v + strlen(v) + 1);
	return log_buf_len_setup(b.data());
}

// Each possible CPU beyond the first may add 4 KiB of messages; with enough CPUs the second call
// (per-CPU areas ready, no "log_buf_len=") grows the buffer by their share. The buffer moves once
// per run, so this runs in a child process.
TEST(LogBufferDeathTest, PossibleCpusGrowTheBuffer)
{
	EXPECT_EXIT(
		{
			for (unsigned int cpu = 0; cpu < 32; cpu++)
				set_cpu_possible(cpu, true);
			nr_cpu_ids = 32;
			setup_log_buf(1);
			setup_log_buf(0);
			// 31 * 4 KiB + 128 KiB, rounded up to a power of two.
			bool grown = prb != &printk_rb_static && log_buf_len_get() == 262144u;
			std::vector<std::string> msgs = texts_since(0);
			bool told = !msgs.empty() &&
			            msgs[msgs.size() - 4] == "printk: log_buf_len total cpu_extra contributions: 126976 bytes";
			exit(grown && told ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}

TEST(LogBuffer, LargerBufferReplacesTheStaticOneAndKeepsTheLog)
{
	for (int i = 0; i < 50; i++)
		_printk(KERN_INFO "before %d\n", i);
	std::vector<std::string> old_log = texts_since(0);
	ASSERT_GE(old_log.size(), 50u);

	EXPECT_EQ(log_buf_len_setup(nullptr), -EINVAL);

	// 100K rounds up to 128K, which is not larger than the static buffer.
	EXPECT_EQ(set_len("100K"), 0);
	setup_log_buf(1);
	EXPECT_EQ(prb, &printk_rb_static);
	EXPECT_EQ(log_buf_len_get(), 131072u);

	u64 from = prb_next_seq(prb);
	EXPECT_EQ(set_len("3G"), 0);
	std::vector<std::string> msgs = texts_since(from);
	ASSERT_EQ(msgs.size(), 1u);
	EXPECT_EQ(msgs[0], "printk: log_buf over 2G is not supported.");

	// A later, smaller request replaces it; 700K rounds up to 1M.
	EXPECT_EQ(set_len("700K"), 0);
	EXPECT_FALSE(printk_percpu_data_ready());
	setup_log_buf(1);
	ASSERT_NE(prb, &printk_rb_static);
	EXPECT_EQ(log_buf_len_get(), 1u << 20);
	EXPECT_EQ(prb->text_data_ring.size_bits, 20u);
	EXPECT_EQ(prb->desc_ring.count_bits, 15u); // one descriptor per 32 bytes
	EXPECT_EQ(log_buf_addr_get(), prb->text_data_ring.data);

	// Every record came along, renumbered from 0, followed by the two set-up lines.
	std::vector<std::string> new_log = texts_since(0);
	ASSERT_EQ(new_log.size(), old_log.size() + 1 + 2);
	for (size_t i = 0; i < old_log.size(); i++)
		EXPECT_EQ(new_log[i], old_log[i]);
	EXPECT_EQ(new_log[old_log.size()], "printk: log_buf over 2G is not supported.");
	EXPECT_EQ(new_log[new_log.size() - 2], "printk: log_buf_len: 1048576 bytes");
	const std::string &last = new_log.back();
	unsigned long free_bytes = 0, pct = 0;
	int end = 0;
	ASSERT_EQ(sscanf(last.c_str(), "printk: early log buf free: %lu(%lu%%)%n", &free_bytes, &pct, &end), 2)
		<< last;
	ASSERT_EQ((size_t)end, last.size()) << last;
	EXPECT_LT(free_bytes, 131072u - 50 * 16);
	EXPECT_GT(free_bytes, 131072u / 2);
	EXPECT_EQ(pct, free_bytes * 100 / 131072);

	// New messages go to the new buffer; the second call changes nothing but per-CPU readiness.
	_printk(KERN_INFO "after\n");
	EXPECT_EQ(texts_since(0).back(), "after");
	struct printk_ringbuffer *now = prb;
	setup_log_buf(0);
	EXPECT_EQ(prb, now);
	EXPECT_TRUE(printk_percpu_data_ready());
}

} // namespace
