// XZ decoder against the xz tool: streams it makes are decoded byte for byte in every mode, with
// buffers handed over whole or in small (down to one-byte) slices.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "xz_test_util.h"

using namespace xztest;

namespace {

struct dec_deleter {
	void operator()(xz_dec *s) const { xz_dec_end(s); }
};
using dec_ptr = std::unique_ptr<xz_dec, dec_deleter>;

constexpr uint32_t kDictMax = 64u << 20;

struct roundtrip_case {
	const char *name;
	bytes (*make)();
	const char *options;
};

bytes empty() { return {}; }
bytes one_byte() { return { 'x' }; }
bytes text_100k() { return text_data(100 << 10, 1); }
bytes text_3m() { return text_data(3 << 20, 2); }
bytes text_1m() { return text_data(1 << 20, 3); }
bytes text_512k() { return text_data(512 << 10, 4); }
bytes random_300k() { return random_bytes(300 << 10, 5); }
bytes zeros_1m() { return zero_runs(1 << 20); }
bytes elf_3m() { return elf_data(3 << 20); }
bytes elf_1m() { return elf_data(1 << 20); }
bytes soup() { return x86_opcode_soup(400 << 10, 8); }
bytes mixed()
{
	bytes a = text_data(200 << 10, 6), r = random_bytes(100 << 10, 7), e = elf_data(400 << 10);
	a.insert(a.end(), r.begin(), r.end());
	a.insert(a.end(), e.begin(), e.end());
	return a;
}

const roundtrip_case kCases[] = {
	{ "empty_crc32", empty, "--check=crc32" },
	{ "empty_none", empty, "--check=none" },
	{ "one_byte", one_byte, "--check=crc32" },
	{ "text_100k", text_100k, "--check=crc32" },
	{ "text_3m_fast", text_3m, "--check=crc32 -1" },
	{ "text_3m_none", text_3m, "--check=none -6" },
	{ "random_uncompressed_chunks", random_300k, "--check=crc32" },
	{ "zero_runs_long_matches", zeros_1m, "--check=none --lzma2=preset=9,nice=273" },
	{ "dict_4k_wraps", text_1m, "--check=crc32 --lzma2=dict=4KiB" },
	{ "dict_12k_lc1_lp3_pb2", text_512k, "--check=crc32 --lzma2=dict=12KiB,lc=1,lp=3,pb=2" },
	{ "lc0_lp4_pb4", text_512k, "--check=crc32 --lzma2=lc=0,lp=4,pb=4" },
	{ "lc4_lp0_pb0", text_512k, "--check=crc32 --lzma2=lc=4,lp=0,pb=0" },
	{ "blocks_text", text_3m, "--check=crc32 --block-size=100000" },
	{ "elf_x86", elf_3m, "--check=crc32 --x86 --lzma2=preset=6" },
	{ "elf_x86_none_blocks", elf_1m, "--check=none --x86 --lzma2=preset=1 --block-size=200000" },
	{ "elf_plain", elf_1m, "--check=crc32" },
	{ "x86_opcode_soup", soup, "--check=crc32 --x86 --lzma2=preset=2" },
	{ "mixed_x86_dict_64k", mixed, "--check=crc32 --x86 --lzma2=dict=64KiB" },
};

class XzRoundTrip : public ::testing::TestWithParam<roundtrip_case> {
protected:
	// Inputs and streams are made once per case and shared by its tests.
	static const std::pair<bytes, bytes> &data(const roundtrip_case &c)
	{
		static std::map<std::string, std::pair<bytes, bytes>> cache;
		auto it = cache.find(c.name);
		if (it == cache.end()) {
			bytes in = c.make();
			bytes xz = xz_compress(in, c.options);
			it = cache.emplace(c.name, std::make_pair(std::move(in), std::move(xz))).first;
		}
		return it->second;
	}
};

TEST_P(XzRoundTrip, SingleCall)
{
	const auto &[plain, xz] = data(GetParam());
	// Exactly the right output size, and a larger buffer.
	for (size_t extra : { 0, 4096 }) {
		decode_result r = decode_single(xz, plain.size() + extra);
		ASSERT_EQ(r.ret, XZ_STREAM_END) << "extra " << extra;
		EXPECT_EQ(r.in_pos, xz.size());
		ASSERT_EQ(r.out.size(), plain.size());
		EXPECT_TRUE(r.out == plain);
	}
}

TEST_P(XzRoundTrip, PreallocLargeSlices)
{
	const auto &[plain, xz] = data(GetParam());
	dec_ptr dec(xz_dec_init(XZ_PREALLOC, kDictMax));
	ASSERT_NE(dec, nullptr);
	decode_result r = decode_multi(dec.get(), xz, 65536, 100000, true, 11);
	ASSERT_EQ(r.ret, XZ_STREAM_END);
	EXPECT_EQ(r.in_pos, xz.size());
	EXPECT_TRUE(r.out == plain);
}

TEST_P(XzRoundTrip, DynallocSmallSlices)
{
	const auto &[plain, xz] = data(GetParam());
	dec_ptr dec(xz_dec_init(XZ_DYNALLOC, kDictMax));
	ASSERT_NE(dec, nullptr);
	// Slices of 1 to 40 bytes of input and 1 to 100 of output: headers, LZMA input and the
	// BCJ tail are all split across calls.
	decode_result r = decode_multi(dec.get(), xz, 40, 100, true, 12);
	ASSERT_EQ(r.ret, XZ_STREAM_END);
	EXPECT_EQ(r.in_pos, xz.size());
	EXPECT_TRUE(r.out == plain);
}

INSTANTIATE_TEST_SUITE_P(Streams, XzRoundTrip, ::testing::ValuesIn(kCases),
			 [](const auto &info) { return std::string(info.param.name); });

TEST(XzTestData, ElfInputHasBranchesForTheX86Filter)
{
	// Without such opcodes the x86 cases would not exercise the filter at all.
	EXPECT_GT(x86_branch_candidates(elf_data(1 << 20)), 1000u);
}

TEST(XzMultiCall, OneByteAtATime)
{
	struct {
		bytes plain;
		const char *options;
	} cases[] = {
		{ text_data(48 << 10, 21), "--check=crc32 --lzma2=dict=4KiB" },
		{ elf_data(160 << 10), "--check=crc32 --x86 --lzma2" },
		{ random_bytes(70000, 22), "--check=none" },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.options);
		bytes xz = xz_compress(c.plain, c.options);
		// One byte in and one byte out per call; then one byte in with a roomy output, and
		// the reverse.
		const size_t steps[][2] = { { 1, 1 }, { 1, 65536 }, { 4096, 1 } };
		for (auto &st : steps) {
			dec_ptr dec(xz_dec_init(XZ_PREALLOC, 8 << 20));
			ASSERT_NE(dec, nullptr);
			decode_result r = decode_multi(dec.get(), xz, st[0], st[1]);
			ASSERT_EQ(r.ret, XZ_STREAM_END) << st[0] << "/" << st[1];
			EXPECT_EQ(r.in_pos, xz.size());
			EXPECT_TRUE(r.out == c.plain);
		}
	}
}

TEST(XzMultiCall, ManyRandomSplitsOfABcjStream)
{
	bytes plain = elf_data(300 << 10);
	bytes xz = xz_compress(plain, "--check=crc32 --x86 --lzma2=dict=32KiB --block-size=70000");
	for (uint32_t seed = 1; seed <= 12; ++seed) {
		dec_ptr dec(xz_dec_init(XZ_DYNALLOC, 1 << 20));
		decode_result r = decode_multi(dec.get(), xz, 1 + seed * 3, 1 + seed * 5, true, seed);
		ASSERT_EQ(r.ret, XZ_STREAM_END) << "seed " << seed;
		EXPECT_TRUE(r.out == plain) << "seed " << seed;
	}
}

TEST(XzDictionary, LimitAndMemlimit)
{
	bytes plain = text_data(300 << 10, 31);
	bytes xz = xz_compress(plain, "--check=crc32 --lzma2=dict=1MiB");
	const uint32_t dict = 1 << 20;

	struct {
		xz_mode mode;
		uint32_t dict_max;
		xz_ret want;
	} cases[] = {
		{ XZ_PREALLOC, dict, XZ_STREAM_END },
		{ XZ_PREALLOC, dict - 1, XZ_MEMLIMIT_ERROR },
		{ XZ_PREALLOC, 64 << 10, XZ_MEMLIMIT_ERROR },
		{ XZ_DYNALLOC, dict, XZ_STREAM_END },
		{ XZ_DYNALLOC, dict - 4096, XZ_MEMLIMIT_ERROR },
		{ XZ_SINGLE, 0, XZ_STREAM_END }, // single-call uses the output buffer: no limit
	};
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "mode " << c.mode << " dict_max " << c.dict_max);
		dec_ptr dec(xz_dec_init(c.mode, c.dict_max));
		ASSERT_NE(dec, nullptr);
		decode_result r = c.mode == XZ_SINGLE ? decode_single(xz, plain.size(), dec.get())
						      : decode_multi(dec.get(), xz, 4096, 4096);
		EXPECT_EQ(r.ret, c.want);
		if (c.want == XZ_STREAM_END) {
			EXPECT_TRUE(r.out == plain);
		}
	}
}

TEST(XzDictionary, DynallocGrowsAcrossStreamsAndSurvivesErrors)
{
	// One decoder, reset between streams whose dictionaries grow and shrink again; a failed
	// stream in the middle must not spoil the next one.
	const char *dicts[] = { "64KiB", "1MiB", "4KiB", "3MiB", "256KiB" };
	dec_ptr dec(xz_dec_init(XZ_DYNALLOC, 4 << 20));
	ASSERT_NE(dec, nullptr);
	uint32_t seed = 40;
	for (const char *d : dicts) {
		SCOPED_TRACE(d);
		bytes plain = text_data(400 << 10, ++seed);
		bytes xz = xz_compress(plain, std::string("--check=crc32 --lzma2=dict=") + d);

		bytes bad = xz;
		bad[bad.size() / 2] ^= 0x10;
		decode_result r = decode_multi(dec.get(), bad, 1000, 1000);
		EXPECT_NE(r.ret, XZ_STREAM_END);

		xz_dec_reset(dec.get());
		r = decode_multi(dec.get(), xz, 777, 5000, true, seed);
		ASSERT_EQ(r.ret, XZ_STREAM_END);
		EXPECT_TRUE(r.out == plain);
		xz_dec_reset(dec.get());
	}
}

TEST(XzSingleCall, DecoderIsReusedWithoutReset)
{
	dec_ptr dec(xz_dec_init(XZ_SINGLE, 0));
	ASSERT_NE(dec, nullptr);
	bytes a = text_data(50000, 51), b = elf_data(90000);
	bytes xa = xz_compress(a, "--check=crc32"), xb = xz_compress(b, "--check=none --x86 --lzma2");
	bytes bad = xa;
	bad.pop_back();
	for (int round = 0; round < 2; ++round) {
		decode_result r = decode_single(xa, a.size(), dec.get());
		ASSERT_EQ(r.ret, XZ_STREAM_END);
		EXPECT_TRUE(r.out == a);
		EXPECT_EQ(decode_single(bad, a.size(), dec.get()).ret, XZ_DATA_ERROR);
		r = decode_single(xb, b.size(), dec.get());
		ASSERT_EQ(r.ret, XZ_STREAM_END);
		EXPECT_TRUE(r.out == b);
	}
}

TEST(XzStream, DataAfterTheFooterIsNotConsumed)
{
	bytes plain = text_data(10000, 61);
	bytes xz = xz_compress(plain, "--check=crc32");
	bytes padded = xz;
	for (int i = 0; i < 16; ++i)
		padded.push_back(i & 1 ? 0xFF : 0x00); // looks like stream padding or another stream

	decode_result r = decode_single(padded, plain.size());
	EXPECT_EQ(r.ret, XZ_STREAM_END);
	EXPECT_EQ(r.in_pos, xz.size());

	dec_ptr dec(xz_dec_init(XZ_PREALLOC, 8 << 20));
	r = decode_multi(dec.get(), padded, 5, 999, true, 3);
	EXPECT_EQ(r.ret, XZ_STREAM_END);
	EXPECT_EQ(r.in_pos, xz.size());
	EXPECT_TRUE(r.out == plain);
}

TEST(XzStream, HandBuiltStoredChunksAgreeWithXz)
{
	// Uncompressed LZMA2 chunks written here, in a container written here: xz and the decoder
	// must agree on the result, which validates the hand-built streams the error tests use.
	bytes plain = text_data(150000, 71); // three stored chunks
	block_desc blk{ block_header(lzma2_filter(0), -1, -1), lzma2_stored(plain), plain };
	block_desc blk2{ block_header(lzma2_filter(8), -1, (int64_t)plain.size() / 2),
			 lzma2_stored(bytes(plain.begin(), plain.begin() + (long)plain.size() / 2)),
			 bytes(plain.begin(), plain.begin() + (long)plain.size() / 2) };
	for (uint8_t check : { 0, 1 }) {
		bytes xz = build_stream(check, { blk, blk2 });
		bytes want = plain;
		want.insert(want.end(), blk2.uncompressed.begin(), blk2.uncompressed.end());
		bytes by_xz;
		ASSERT_TRUE(xz_accepts(xz, &by_xz));
		EXPECT_TRUE(by_xz == want);

		decode_result r = decode_single(xz, want.size());
		ASSERT_EQ(r.ret, XZ_STREAM_END);
		EXPECT_TRUE(r.out == want);
		dec_ptr dec(xz_dec_init(XZ_PREALLOC, 1 << 20));
		r = decode_multi(dec.get(), xz, 3, 7, true, 5);
		ASSERT_EQ(r.ret, XZ_STREAM_END);
		EXPECT_TRUE(r.out == want);
	}
}

TEST(XzStream, EmptyBcjBlockWhenTheOutputIsAlreadyFull)
{
	// A last block with the x86 filter and no data, reached with the output exactly full: its
	// end must still be read, in both modes.
	bytes hello = { 'h', 'e', 'l', 'l', 'o' };
	bytes x86_lzma2 = { 0x04, 0x00, 0x21, 0x01, 0x00 };
	block_desc first{ block_header(lzma2_filter(0), -1, -1), lzma2_stored(hello), hello };
	block_desc empty_bcj{ block_header(x86_lzma2, -1, -1, 0x01), { 0x00 }, {} };
	bytes xz = build_stream(1, { first, empty_bcj });
	bytes by_xz;
	ASSERT_TRUE(xz_accepts(xz, &by_xz));
	EXPECT_TRUE(by_xz == hello);

	decode_result r = decode_single(xz, hello.size());
	EXPECT_EQ(r.ret, XZ_STREAM_END);
	EXPECT_TRUE(r.out == hello);

	dec_ptr dec(xz_dec_init(XZ_PREALLOC, 1 << 20));
	bytes out(hello.size());
	xz_buf b{ xz.data(), 0, xz.size(), out.data(), 0, out.size() };
	EXPECT_EQ(xz_dec_run(dec.get(), &b), XZ_STREAM_END);
	EXPECT_EQ(b.in_pos, xz.size());
	EXPECT_TRUE(out == hello);
}

} // namespace
