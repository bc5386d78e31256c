// The lockless log ring buffer: record format, placement of text blocks, wrap-around of both
// rings, lost-record detection, reopening of the newest record, and concurrent writers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "zorvo_headers.h"

namespace {

// A ring buffer with 2^count_bits descriptors and 2^size_bits bytes of text.
struct Ring {
	std::vector<prb_desc> descs;
	std::vector<printk_info> infos;
	std::vector<unsigned long> text; // unsigned long: the area must be 8-byte aligned
	printk_ringbuffer rb{};
	unsigned int size_bits;

	Ring(unsigned int count_bits, unsigned int size_bits_)
		: descs(1u << count_bits), infos(1u << count_bits), text((1u << size_bits_) / 8),
		  size_bits(size_bits_)
	{
		prb_init(&rb, (char *)text.data(), size_bits, descs.data(), count_bits, infos.data());
	}
	unsigned long size() const { return 1UL << size_bits; }
	const char *area() const { return (const char *)text.data(); }
};

// Write one record; returns its sequence number, or -1 if the reservation failed.
long long write_rec(Ring &r, const std::string &text, bool final = true, u32 caller = 7,
                    unsigned int *space = nullptr)
{
	prb_reserved_entry e;
	printk_record rec;

	prb_rec_init_wr(&rec, (unsigned int)text.size());
	if (!prb_reserve(&e, &r.rb, &rec))
		return -1;
	if (!text.empty())
		memcpy(rec.text_buf, text.data(), text.size());
	rec.info->text_len = (u16)text.size();
	rec.info->caller_id = caller;
	rec.info->level = 6;
	if (space)
		*space = prb_record_text_space(&e);
	u64 seq = rec.info->seq;
	if (final)
		prb_final_commit(&e);
	else
		prb_commit(&e);
	return (long long)seq;
}

struct ReadResult {
	bool found;
	u64 seq;
	std::string text;
	printk_info info;
};

ReadResult read_rec(Ring &r, u64 seq)
{
	static char buf[70000];
	ReadResult res{};
	printk_record rec;

	prb_rec_init_rd(&rec, &res.info, buf, sizeof(buf));
	res.found = prb_read_valid(&r.rb, seq, &rec);
	if (res.found) {
		res.seq = res.info.seq;
		res.text.assign(buf, res.info.text_len);
	}
	return res;
}

// The text of record n of a test: its length varies with n and the content identifies n.
std::string text_for(u64 n)
{
	std::string s = "rec" + std::to_string(n) + ":";
	size_t len = 1 + (n * 37) % 90;
	while (s.size() < len)
		s += (char)('a' + (n + s.size()) % 26);
	return s;
}

TEST(PrintkRingbuffer, BootstrapAndFirstRecord)
{
	Ring r(4, 10);
	const unsigned long desc0 = DESC0_ID(4);

	EXPECT_EQ(desc0, 0xffffffefUL);
	EXPECT_EQ(prb_first_valid_seq(&r.rb), 0u);
	EXPECT_EQ(prb_next_seq(&r.rb), 0u);
	EXPECT_EQ(prb_next_reserve_seq(&r.rb), 0u);
	EXPECT_FALSE(read_rec(r, 0).found);

	// Reserved but not committed: the reservation counts, the record is not readable.
	prb_reserved_entry e;
	printk_record rec;
	prb_rec_init_wr(&rec, 5);
	ASSERT_TRUE(prb_reserve(&e, &r.rb, &rec));
	EXPECT_EQ(rec.info->seq, 0u);
	EXPECT_EQ(e.id, desc0 + 1);
	EXPECT_EQ(e.id & 15, 0u);
	EXPECT_EQ(prb_next_reserve_seq(&r.rb), 1u);
	EXPECT_FALSE(read_rec(r, 0).found);
	EXPECT_EQ(prb_next_seq(&r.rb), 0u);

	memcpy(rec.text_buf, "hello", 5);
	rec.info->text_len = 5;
	prb_final_commit(&e);

	ReadResult rr = read_rec(r, 0);
	ASSERT_TRUE(rr.found);
	EXPECT_EQ(rr.seq, 0u);
	EXPECT_EQ(rr.text, "hello");
	EXPECT_EQ(prb_next_seq(&r.rb), 1u);
	EXPECT_EQ(prb_first_valid_seq(&r.rb), 0u);
	// Block: 8-byte id header, then the text, padded to 8.
	EXPECT_EQ(r.descs[0].text_blk_lpos.begin % r.size(), 0u);
	EXPECT_EQ(r.descs[0].text_blk_lpos.next - r.descs[0].text_blk_lpos.begin, 16u);
	EXPECT_EQ(*(const unsigned long *)r.area(), desc0 + 1);
}

TEST(PrintkRingbuffer, EmptyTextIsNotALostRecord)
{
	Ring r(4, 10);
	unsigned int space = 99;

	ASSERT_EQ(write_rec(r, "", true, 7, &space), 0);
	EXPECT_EQ(space, 0u);
	EXPECT_EQ(r.descs[0].text_blk_lpos.begin, EMPTY_LINE_LPOS);
	EXPECT_EQ(r.descs[0].text_blk_lpos.next, EMPTY_LINE_LPOS);
	ASSERT_EQ(write_rec(r, "x"), 1);

	ReadResult rr = read_rec(r, 0);
	ASSERT_TRUE(rr.found);
	EXPECT_EQ(rr.seq, 0u);
	EXPECT_EQ(rr.text, "");
}

TEST(PrintkRingbuffer, LargestTextFitsOneMoreByteIsRefused)
{
	Ring r(4, 10);
	const size_t max = r.size() - 16;

	EXPECT_EQ(write_rec(r, std::string(max + 1, 'y')), -1);
	// Refused before anything was touched: no descriptor used, no failure counted.
	EXPECT_EQ(prb_next_reserve_seq(&r.rb), 0u);
	EXPECT_EQ(r.rb.fail.counter, 0);

	ASSERT_EQ(write_rec(r, std::string(max, 'x')), 0);
	ReadResult rr = read_rec(r, 0);
	ASSERT_TRUE(rr.found);
	EXPECT_EQ(rr.text, std::string(max, 'x'));
}

TEST(PrintkRingbuffer, BlockCrossingTheEndMovesToIndexZero)
{
	Ring r(4, 9); // 512 bytes
	unsigned int space = 0;

	ASSERT_EQ(write_rec(r, std::string(300, 'a'), true, 7, &space), 0);
	EXPECT_EQ(space, 312u);
	// 264 bytes would cross the end at 512: the block starts over at index 0, and the 200 bytes
	// left at the end belong to it.
	ASSERT_EQ(write_rec(r, std::string(256, 'b'), true, 7, &space), 1);
	EXPECT_EQ(space, 200u + 264u);
	const prb_data_blk_lpos &b = r.descs[1].text_blk_lpos;
	EXPECT_EQ(b.begin % r.size(), 312u);
	EXPECT_EQ(b.next % r.size(), 264u);
	// The header is at both places; the text is at index 8.
	EXPECT_EQ(*(const unsigned long *)(r.area() + 312), r.descs[1].state_var.counter & DESC_ID_MASK);
	EXPECT_EQ(*(const unsigned long *)r.area(), r.descs[1].state_var.counter & DESC_ID_MASK);
	EXPECT_EQ(std::string(r.area() + 8, 256), std::string(256, 'b'));

	// Record 0's space was recycled for it.
	EXPECT_EQ(prb_first_valid_seq(&r.rb), 1u);
	ReadResult rr = read_rec(r, 0);
	ASSERT_TRUE(rr.found);
	EXPECT_EQ(rr.seq, 1u);
	EXPECT_EQ(rr.text, std::string(256, 'b'));
}

// Many records of different lengths: the data ring wraps many times and the descriptor ring
// too. Every record a reader gets is the one it claims to be; gaps are exactly the lost records.
TEST(PrintkRingbuffer, WrapAroundKeepsRecordsConsistent)
{
	struct Case {
		unsigned int count_bits, size_bits;
	};
	for (Case c : { Case{ 4, 10 }, Case{ 6, 9 }, Case{ 3, 12 } }) {
		SCOPED_TRACE("count_bits " + std::to_string(c.count_bits) + " size_bits " + std::to_string(c.size_bits));
		Ring r(c.count_bits, c.size_bits);
		const u64 total = 2000;

		for (u64 n = 0; n < total; n++) {
			ASSERT_EQ(write_rec(r, text_for(n)), (long long)n);

			// Read everything that is still there after each write, from the start.
			if (n % 97 == 0 || n == total - 1) {
				u64 expect_next = 0, last = 0;
				bool any = false;
				u64 seq = 0;
				for (;;) {
					ReadResult rr = read_rec(r, seq);
					if (!rr.found)
						break;
					ASSERT_GE(rr.seq, seq);
					ASSERT_EQ(rr.text, text_for(rr.seq));
					if (any) {
						ASSERT_GT(rr.seq, last);
					}
					any = true;
					last = rr.seq;
					seq = rr.seq + 1;
					expect_next = seq;
				}
				ASSERT_TRUE(any);
				EXPECT_EQ(last, n);
				EXPECT_EQ(expect_next, prb_next_seq(&r.rb));
				// Only the newest records survive, and without holes between them.
				u64 first = prb_first_valid_seq(&r.rb);
				EXPECT_LE(n - first + 1, 1u << c.count_bits);
				u64 count = 0;
				for (u64 s = first; read_rec(r, s).found; s = read_rec(r, s).seq + 1)
					count++;
				EXPECT_EQ(count, n - first + 1);
			}
		}
		EXPECT_EQ(r.rb.fail.counter, 0);
		EXPECT_EQ(prb_next_reserve_seq(&r.rb), total);
	}
}

TEST(PrintkRingbuffer, ReaderBehindTheTailSeesTheJump)
{
	Ring r(4, 10);
	for (u64 n = 0; n < 100; n++)
		ASSERT_EQ(write_rec(r, text_for(n)), (long long)n);

	u64 first = prb_first_valid_seq(&r.rb);
	ASSERT_GT(first, 10u);
	// A reader that last saw record 10 asks for 11 and is told how many it lost.
	ReadResult rr = read_rec(r, 11);
	ASSERT_TRUE(rr.found);
	EXPECT_EQ(rr.seq, first);
	EXPECT_EQ(rr.text, text_for(first));
}

TEST(PrintkRingbuffer, LineCountAndInfoOnlyReads)
{
	Ring r(4, 10);
	ASSERT_EQ(write_rec(r, "one\ntwo\nthree"), 0);
	ASSERT_EQ(write_rec(r, "single"), 1);

	printk_info info;
	unsigned int lines = 0;
	ASSERT_TRUE(prb_read_valid_info(&r.rb, 0, &info, &lines));
	EXPECT_EQ(lines, 3u);
	EXPECT_EQ(info.text_len, 13u);
	ASSERT_TRUE(prb_read_valid_info(&r.rb, 1, &info, &lines));
	EXPECT_EQ(lines, 1u);
	EXPECT_EQ(info.seq, 1u);
}

// A committed record stays open for its caller until another record is reserved.
TEST(PrintkRingbuffer, ReopenNewestRecord)
{
	Ring r(4, 10);
	prb_reserved_entry e;
	printk_record rec;

	ASSERT_EQ(write_rec(r, "ab", false, 7), 0);
	EXPECT_FALSE(read_rec(r, 0).found); // committed, not finalized

	// Another caller cannot extend it.
	prb_rec_init_wr(&rec, 3);
	EXPECT_FALSE(prb_reserve_in_last(&e, &r.rb, &rec, 8, 1024));
	EXPECT_EQ(rec.text_buf, nullptr);
	EXPECT_EQ(rec.info, nullptr);

	// The same caller can, and sees the whole text so far.
	prb_rec_init_wr(&rec, 3);
	ASSERT_TRUE(prb_reserve_in_last(&e, &r.rb, &rec, 7, 1024));
	EXPECT_EQ(rec.text_buf_size, 5u);
	EXPECT_EQ(std::string(rec.text_buf, rec.info->text_len), "ab");
	memcpy(rec.text_buf + rec.info->text_len, "cde", 3);
	rec.info->text_len += 3;
	prb_commit(&e);

	// The maximum size is enforced on the total.
	prb_rec_init_wr(&rec, 10);
	EXPECT_FALSE(prb_reserve_in_last(&e, &r.rb, &rec, 7, 12));

	// A new record finalizes it; it can no longer be reopened.
	ASSERT_EQ(write_rec(r, "next", false, 9), 1);
	ReadResult rr = read_rec(r, 0);
	ASSERT_TRUE(rr.found);
	EXPECT_EQ(rr.text, "abcde");
	prb_rec_init_wr(&rec, 1);
	EXPECT_FALSE(prb_reserve_in_last(&e, &r.rb, &rec, 7, 1024));

	// A final commit closes a record at once.
	ASSERT_EQ(write_rec(r, "closed", true, 9), 2);
	prb_rec_init_wr(&rec, 1);
	EXPECT_FALSE(prb_reserve_in_last(&e, &r.rb, &rec, 9, 1024));
}

TEST(PrintkRingbuffer, ExtendingIntoAWrapMovesTheText)
{
	Ring r(4, 9); // 512 bytes
	prb_reserved_entry e;
	printk_record rec;

	ASSERT_EQ(write_rec(r, std::string(300, 'a')), 0);          // [0, 312)
	ASSERT_EQ(write_rec(r, std::string(100, 'b'), false, 7), 1); // [312, 424)
	const u64 begin = r.descs[1].text_blk_lpos.begin;

	// Growing to 200 bytes (a 208-byte block) crosses the end: the block starts over at index 0.
	prb_rec_init_wr(&rec, 100);
	ASSERT_TRUE(prb_reserve_in_last(&e, &r.rb, &rec, 7, 1024));
	memset(rec.text_buf + rec.info->text_len, 'c', 100);
	rec.info->text_len += 100;
	EXPECT_EQ(prb_record_text_space(&e), 512u - 312u + 208u);
	prb_final_commit(&e);

	EXPECT_EQ(r.descs[1].text_blk_lpos.begin, begin);
	EXPECT_EQ(r.descs[1].text_blk_lpos.next % r.size(), 208u);
	ReadResult rr = read_rec(r, 1);
	ASSERT_TRUE(rr.found);
	EXPECT_EQ(rr.text, std::string(100, 'b') + std::string(100, 'c'));
	// Record 0 gave its space.
	EXPECT_EQ(read_rec(r, 0).seq, 1u);
}

// An unfinished record at the tail blocks the ring once it has wrapped around to it.
TEST(PrintkRingbuffer, StalledWriterBlocksReservationsUntilItCommits)
{
	Ring r(3, 12); // 8 descriptors, plenty of text space
	prb_reserved_entry stalled;
	printk_record rec;

	prb_rec_init_wr(&rec, 4);
	ASSERT_TRUE(prb_reserve(&stalled, &r.rb, &rec));
	memcpy(rec.text_buf, "slow", 4);
	rec.info->text_len = 4;

	for (int n = 1; n < 7; n++)
		ASSERT_EQ(write_rec(r, text_for(n)), n);
	// The next reservation needs the tail to move past the stalled record.
	EXPECT_EQ(write_rec(r, "x"), -1);
	EXPECT_EQ(write_rec(r, "y"), -1);
	EXPECT_EQ(r.rb.fail.counter, 2);
	// Readers do not get past the unfinished record either.
	EXPECT_FALSE(read_rec(r, 0).found);

	prb_final_commit(&stalled);
	EXPECT_EQ(read_rec(r, 0).text, "slow");
	EXPECT_EQ(write_rec(r, "z"), 7);
	EXPECT_EQ(read_rec(r, 0).text, "slow");
	// The next record reuses the slot of record 0.
	EXPECT_EQ(write_rec(r, "zz"), 8);
	ReadResult rr = read_rec(r, 0);
	ASSERT_TRUE(rr.found);
	EXPECT_EQ(rr.seq, 1u);
}

// A full data ring whose tail is an unfinished record: the new record keeps its sequence number
// but has no text, and readers skip it as lost.
TEST(PrintkRingbuffer, NoDataSpaceGivesALostRecord)
{
	Ring r(4, 9);
	prb_reserved_entry stalled;
	printk_record rec;

	prb_rec_init_wr(&rec, 400);
	ASSERT_TRUE(prb_reserve(&stalled, &r.rb, &rec));
	memset(rec.text_buf, 's', 400);
	rec.info->text_len = 400;

	EXPECT_EQ(write_rec(r, std::string(200, 'x')), -1);
	EXPECT_EQ(r.descs[1].text_blk_lpos.begin, FAILED_LPOS);
	prb_final_commit(&stalled);
	ASSERT_EQ(write_rec(r, "after"), 2);

	ReadResult rr = read_rec(r, 1);
	ASSERT_TRUE(rr.found);
	EXPECT_EQ(rr.seq, 2u);
	EXPECT_EQ(rr.text, "after");
	EXPECT_EQ(read_rec(r, 0).text, std::string(400, 's'));
}

// Writers on several threads and a reader at the same time: every record read is intact, and
// sequence numbers only grow.
TEST(PrintkRingbuffer, ConcurrentWritersAndReader)
{
	Ring r(4, 9); // small rings: records are overwritten while the reader copies them
	const int writers = 4, per_writer = 20000;
	std::atomic<int> done{ 0 };
	std::atomic<long> written{ 0 };

	auto writer = [&](int id) {
		for (int n = 0; n < per_writer; n++) {
			std::string t = "w" + std::to_string(id) + "n" + std::to_string(n) + ":";
			size_t len = t.size() + (size_t)((n * 7 + id) % 60);
			while (t.size() < len)
				t += (char)('A' + (t.size() + (size_t)n) % 26);
			if (write_rec(r, t, true, (u32)id) >= 0)
				written++;
		}
		done++;
	};

	auto check = [](const std::string &t) {
		size_t colon = t.find(':');
		if (t.empty() || t[0] != 'w' || colon == std::string::npos)
			return false;
		int n = std::stoi(t.substr(t.find('n') + 1));
		for (size_t i = colon + 1; i < t.size(); i++)
			if (t[i] != (char)('A' + (i + (size_t)n) % 26))
				return false;
		return true;
	};

	std::vector<std::thread> th;
	for (int i = 0; i < writers; i++)
		th.emplace_back(writer, i);

	u64 seq = 0, last = 0, reads = 0;
	bool any = false;
	std::string bad;
	char buf[256];
	while (done.load() < writers && bad.empty()) {
		printk_info info;
		printk_record rec;
		prb_rec_init_rd(&rec, &info, buf, sizeof(buf));
		if (!prb_read_valid(&r.rb, seq, &rec))
			continue;
		std::string t(buf, info.text_len);
		if (!check(t))
			bad = "seq " + std::to_string(info.seq) + " text '" + t + "'";
		else if (any && info.seq <= last)
			bad = "seq " + std::to_string(info.seq) + " after " + std::to_string(last);
		any = true;
		last = info.seq;
		seq = info.seq + 1;
		reads++;
	}
	for (auto &t : th)
		t.join();
	EXPECT_EQ(bad, "");

	EXPECT_GT(reads, 0u);
	EXPECT_GT(written.load(), 0);
	// Every stored record took a sequence number, and all of them are finished.
	EXPECT_GE(prb_next_reserve_seq(&r.rb), (u64)written.load());
	EXPECT_EQ(prb_next_seq(&r.rb), prb_next_reserve_seq(&r.rb));
	// The newest records are all there and intact.
	u64 newest = prb_next_seq(&r.rb) - 1;
	ReadResult rr = read_rec(r, newest);
	ASSERT_TRUE(rr.found);
	EXPECT_EQ(rr.seq, newest);
	EXPECT_TRUE(check(rr.text));
}

} // namespace
