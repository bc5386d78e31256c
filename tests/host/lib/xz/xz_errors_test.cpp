// XZ decoder: the exact result for unsupported, truncated, corrupt and malformed streams, and the
// rules for calls that make no progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>

#include "xz_test_util.h"

using namespace xztest;

namespace {

struct dec_deleter {
	void operator()(xz_dec *s) const { xz_dec_end(s); }
};
using dec_ptr = std::unique_ptr<xz_dec, dec_deleter>;

// Decode in both a single call and in small slices; both must give want.
void expect_result(const bytes &xz, xz_ret want, const char *what, size_t out_cap = 1 << 20)
{
	SCOPED_TRACE(what);
	decode_result r = decode_single(xz, out_cap);
	EXPECT_EQ(r.ret, want) << "single call";
	if (r.ret != XZ_STREAM_END) {
		EXPECT_EQ(r.in_pos, 0u) << "single call must leave the positions alone on failure";
		EXPECT_EQ(r.out_pos, 0u);
	}
	dec_ptr dec(xz_dec_init(XZ_PREALLOC, 8 << 20));
	r = decode_multi(dec.get(), xz, 7, 4096, true, 9);
	EXPECT_EQ(r.ret, want) << "multi call";
}

bytes small_text() { return text_data(3000, 101); }

TEST(XzErrors, WrongMagicIsFormatError)
{
	bytes good = xz_compress(small_text(), "--check=crc32");
	for (size_t i = 0; i < 6; ++i) {
		bytes bad = good;
		bad[i] ^= 0x20;
		expect_result(bad, XZ_FORMAT_ERROR, "magic byte");
	}
	const char text[] = "this is not xz data at all";
	expect_result(bytes(text, text + sizeof(text)), XZ_FORMAT_ERROR, "text");
	expect_result(bytes{ 0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0 }, XZ_FORMAT_ERROR, "gzip");
}

TEST(XzErrors, FormatErrorComesWithTheTwelfthHeaderByte)
{
	bytes bad = xz_compress(small_text(), "--check=crc32");
	bad[0] = 0;
	dec_ptr dec(xz_dec_init(XZ_DYNALLOC, 1 << 20));
	bytes out(64);
	for (size_t i = 0; i < 12; ++i) {
		xz_buf b{ &bad[i], 0, 1, out.data(), 0, out.size() };
		xz_ret ret = xz_dec_run(dec.get(), &b);
		EXPECT_EQ(ret, i < 11 ? XZ_OK : XZ_FORMAT_ERROR) << "byte " << i;
		EXPECT_EQ(b.in_pos, 1u);
	}
}

TEST(XzErrors, UnsupportedChecksAreOptionsErrors)
{
	bytes plain = small_text();
	expect_result(xz_compress(plain, "--check=crc64"), XZ_OPTIONS_ERROR, "crc64");
	expect_result(xz_compress(plain, "--check=sha256"), XZ_OPTIONS_ERROR, "sha256");

	// Other IDs, in an otherwise valid stream with a correct header CRC.
	bytes base = xz_compress(plain, "--check=none");
	for (uint8_t id : { 2, 3, 4, 10, 15, 16, 0x80 }) {
		bytes h = stream_header(id);
		bytes xz = base;
		std::copy(h.begin(), h.end(), xz.begin());
		expect_result(xz, XZ_OPTIONS_ERROR, ("check id " + std::to_string(id)).c_str());
	}

	// The reserved first flag byte.
	bytes xz = base;
	xz[6] = 0x01;
	put_le32(&xz[8], crc32_ref(&xz[6], 2));
	expect_result(xz, XZ_OPTIONS_ERROR, "reserved stream flag");
}

TEST(XzErrors, UnsupportedFiltersAreOptionsErrors)
{
	bytes plain = elf_data(64 << 10);
	const char *chains[] = {
		"--delta=dist=4 --lzma2",
		"--arm --lzma2",
		"--powerpc --lzma2",
		"--ia64 --lzma2",
		"--sparc --lzma2",
		"--x86 --delta --lzma2", // three filters
	};
	for (const char *c : chains)
		expect_result(xz_compress(plain, std::string("--check=crc32 ") + c), XZ_OPTIONS_ERROR, c);
}

TEST(XzErrors, BlockHeaderFieldsRejected)
{
	bytes plain = small_text();
	bytes base = xz_compress(plain, "--check=crc32");
	const bytes x86 = { 0x04, 0x00 };
	auto with = [](bytes a, const bytes &b) {
		a.insert(a.end(), b.begin(), b.end());
		return a;
	};

	struct {
		const char *what;
		bytes header;
		xz_ret want;
	} cases[] = {
		{ "x86 start offset", block_header(with({ 0x04, 0x04, 0x10, 0, 0, 0 }, lzma2_filter(0x10)), -1, -1, 0x01),
		  XZ_OPTIONS_ERROR },
		{ "arm as first filter", block_header(with({ 0x07, 0x00 }, lzma2_filter(0x10)), -1, -1, 0x01),
		  XZ_OPTIONS_ERROR },
		{ "lzma1 filter id", block_header({ 0x01, 0x01, 0x10 }, -1, -1), XZ_OPTIONS_ERROR },
		{ "lzma2 properties size 2", block_header({ 0x21, 0x02, 0x10, 0x00 }, -1, -1), XZ_OPTIONS_ERROR },
		{ "dictionary property 40", block_header(lzma2_filter(40), -1, -1), XZ_OPTIONS_ERROR },
		{ "dictionary property 255", block_header(lzma2_filter(255), -1, -1), XZ_OPTIONS_ERROR },
		{ "reserved flag bit", block_header(lzma2_filter(0x10), -1, -1, 0x04), XZ_OPTIONS_ERROR },
		{ "four filters", block_header(lzma2_filter(0x10), -1, -1, 0x03), XZ_OPTIONS_ERROR },
		{ "padding not zero", block_header(with(lzma2_filter(0x10), { 0x00, 0x07 }), -1, -1), XZ_OPTIONS_ERROR },
		{ "x86 without lzma2 after it", block_header(x86, -1, -1, 0x01), XZ_DATA_ERROR },
		{ "no property byte", block_header({ 0x21, 0x01 }, -1, -1), XZ_DATA_ERROR },
		{ "size field runs past the header", block_header({ 0x80, 0x80, 0x80, 0x80 }, -1, -1, 0x40),
		  XZ_DATA_ERROR },
	};
	for (auto &c : cases)
		expect_result(replace_first_block_header(base, c.header), c.want, c.what);

	// The header's CRC32 itself.
	bytes hdr = block_header(lzma2_filter(0x10), -1, -1);
	hdr.back() ^= 1;
	expect_result(replace_first_block_header(base, hdr), XZ_DATA_ERROR, "header crc");
}

// The exhaustive cases below take long: each is split into shards by position (every
// kErrorShards-th prefix or byte), so the shards run side by side as separate test entries.
constexpr unsigned kErrorShards = 4;

class XzTruncated : public ::testing::TestWithParam<std::tuple<int, unsigned>> {};

TEST_P(XzTruncated, TruncatedStreams)
{
	// Every proper prefix of a stream: in a single call that is corrupt data and nothing moves;
	// in multi-call mode the decoder waits (XZ_OK), and fails once calls stop making progress.
	auto [which, shard] = GetParam();
	bytes plain = which == 0 ? small_text() : elf_data(6000);
	const char *options = which == 0 ? "--check=crc32 -T2 --block-size=1000" : "--check=none --x86 --lzma2";
	SCOPED_TRACE(options);
	bytes xz = xz_compress(plain, options);
	for (size_t len = shard; len < xz.size(); len += kErrorShards) {
		bytes cut(xz.begin(), xz.begin() + (long)len);
		decode_result r = decode_single(cut, plain.size() + 100);
		ASSERT_EQ(r.ret, XZ_DATA_ERROR) << "length " << len;
		ASSERT_EQ(r.in_pos, 0u);
		ASSERT_EQ(r.out_pos, 0u);

		dec_ptr dec(xz_dec_init(XZ_DYNALLOC, 8 << 20));
		r = decode_multi(dec.get(), cut, 5, 333, true, (uint32_t)len);
		ASSERT_EQ(r.ret, XZ_BUF_ERROR) << "length " << len;
		EXPECT_EQ(r.in_pos, len);
		// What came out so far is a prefix of the data.
		ASSERT_LE(r.out.size(), plain.size());
		EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), plain.begin()));
	}
}

INSTANTIATE_TEST_SUITE_P(Shards, XzTruncated,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Range(0u, kErrorShards)));

TEST(XzErrors, SingleCallOutputTooSmall)
{
	bytes text = text_data(20000, 111);
	bytes elf = elf_data(20000);
	struct {
		const bytes &plain;
		const char *options;
	} cases[] = {
		{ text, "--check=crc32" },
		{ text, "--check=none --block-size=5000" },
		{ elf, "--check=crc32 --x86 --lzma2" },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.options);
		bytes xz = xz_compress(c.plain, c.options);
		for (size_t cap : { (size_t)0, (size_t)1, c.plain.size() / 2, c.plain.size() - 5, c.plain.size() - 1 }) {
			decode_result r = decode_single(xz, cap);
			EXPECT_EQ(r.ret, XZ_BUF_ERROR) << "output " << cap;
			EXPECT_EQ(r.in_pos, 0u);
			EXPECT_EQ(r.out_pos, 0u);
		}
	}
}

class XzFlippedBit : public ::testing::TestWithParam<std::tuple<int, unsigned>> {};

TEST_P(XzFlippedBit, EveryFlippedBitIsCaught)
{
	// Sizes in the block headers (-T2), several blocks, a CRC32 check: each one-bit change
	// anywhere must be reported, as a format error in the magic and corrupt data elsewhere.
	auto [which, shard] = GetParam();
	bytes plain = text_data(2500, 121);
	const char *options = which == 0 ? "--check=crc32 -T2 --block-size=900" : "--check=crc32 --x86 --lzma2";
	SCOPED_TRACE(options);
	bytes xz = xz_compress(plain, options);
	for (size_t pos = shard; pos < xz.size(); pos += kErrorShards) {
		for (uint8_t bit : { 0x01, 0x10, 0x80 }) {
			bytes bad = xz;
			bad[pos] ^= bit;
			// A roomy output, so that a damaged chunk size cannot pass for a full
			// buffer.
			decode_result r = decode_single(bad, 4 << 20);
			ASSERT_EQ(r.ret, pos < 6 ? XZ_FORMAT_ERROR : XZ_DATA_ERROR)
				<< "byte " << pos << " bit " << (int)bit;
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Shards, XzFlippedBit,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Range(0u, kErrorShards)));

TEST(XzErrors, SizesThatDisagreeWithTheData)
{
	bytes plain = small_text();
	bytes base = xz_compress(plain, "--check=crc32");
	xz_layout l = parse_layout(base);
	size_t hsize = ((size_t)base[l.first_block] + 1) * 4;
	// The compressed size: up to the block padding and check.
	size_t compressed = 0;
	{
		// Unpadded size from the index record: header + compressed + check.
		size_t p = l.index + 2;
		uint64_t unpadded = 0;
		for (int shift = 0;; shift += 7) {
			unpadded |= (uint64_t)(base[p] & 0x7F) << shift;
			if (!(base[p++] & 0x80))
				break;
		}
		compressed = unpadded - hsize - 4;
	}
	bytes lz = lzma2_filter(base[l.first_block + 4]);

	struct {
		const char *what;
		int64_t c, u;
	} cases[] = {
		{ "uncompressed one more", -1, (int64_t)plain.size() + 1 },
		{ "uncompressed one less", -1, (int64_t)plain.size() - 1 },
		{ "compressed one more", (int64_t)compressed + 1, -1 },
		{ "compressed one less", (int64_t)compressed - 1, -1 },
	};
	for (auto &c : cases) {
		bytes hdr = block_header(lz, c.c, c.u);
		expect_result(replace_first_block_header(base, hdr), XZ_DATA_ERROR, c.what);
	}
	// And the right sizes are accepted (the header grew, so the index disagrees: build anew).
	bytes hdr = block_header(lz, (int64_t)compressed, (int64_t)plain.size());
	block_desc blk{ hdr, bytes(base.begin() + (long)(l.first_block + hsize),
				   base.begin() + (long)(l.first_block + hsize + compressed)), plain };
	bytes rebuilt = build_stream(1, { blk });
	ASSERT_TRUE(xz_accepts(rebuilt, nullptr));
	expect_result(rebuilt, XZ_STREAM_END, "exact sizes");
}

TEST(XzErrors, IndexAndFooterThatDisagree)
{
	bytes plain = text_data(20000, 131);
	bytes part(plain.begin(), plain.begin() + 100); // so that the index needs padding
	block_desc a{ block_header(lzma2_filter(4), -1, -1), lzma2_stored(plain), plain };
	block_desc b{ block_header(lzma2_filter(4), -1, -1), lzma2_stored(part), part };
	auto rec = [](uint64_t unpadded, uint64_t uncompressed) {
		bytes r = encode_vli(unpadded), v = encode_vli(uncompressed);
		r.insert(r.end(), v.begin(), v.end());
		return r;
	};
	uint64_t ua = a.header.size() + a.data.size() + 4, ub = b.header.size() + b.data.size() + 4;
	auto body = [&](uint64_t count, bytes records) {
		bytes r = encode_vli(count);
		r.insert(r.end(), records.begin(), records.end());
		return r;
	};
	bytes both = rec(ua, plain.size());
	bytes rb = rec(ub, part.size());
	both.insert(both.end(), rb.begin(), rb.end());

	struct {
		const char *what;
		bytes index_body;
		xz_ret want;
	} cases[] = {
		{ "as written", body(2, both), XZ_STREAM_END },
		{ "one record too few", body(1, rec(ua, plain.size())), XZ_DATA_ERROR },
		{ "one record too many", body(3, [&] { bytes r = both; bytes x = rec(8, 1); r.insert(r.end(), x.begin(), x.end()); return r; }()),
		  XZ_DATA_ERROR },
		{ "uncompressed size off", body(2, [&] { bytes r = rec(ua, plain.size() + 1); r.insert(r.end(), rb.begin(), rb.end()); return r; }()),
		  XZ_DATA_ERROR },
		{ "unpadded size off", body(2, [&] { bytes r = rec(ua + 1, plain.size()); r.insert(r.end(), rb.begin(), rb.end()); return r; }()),
		  XZ_DATA_ERROR },
		{ "records swapped", body(2, [&] { bytes r = rb; bytes x = rec(ua, plain.size()); r.insert(r.end(), x.begin(), x.end()); return r; }()),
		  XZ_DATA_ERROR },
		{ "count far above the blocks", body(1000, both), XZ_DATA_ERROR },
		{ "non-minimal count", [&] { bytes r = { 0x82, 0x00 }; r.insert(r.end(), both.begin(), both.end()); return r; }(),
		  XZ_DATA_ERROR },
		{ "ten-byte number", [&] { bytes r = { 0x02 }; for (int i = 0; i < 9; ++i) r.push_back(0x80); r.push_back(0x01); return r; }(),
		  XZ_DATA_ERROR },
	};
	for (auto &c : cases) {
		bytes xz = build_stream(1, { a, b }, &c.index_body);
		EXPECT_EQ(xz_accepts(xz, nullptr), c.want == XZ_STREAM_END) << c.what;
		expect_result(xz, c.want, c.what);
	}

	// The footer: backward size and stream flags, with a recomputed footer CRC.
	bytes good = build_stream(1, { a, b });
	struct {
		const char *what;
		size_t offset;
		uint8_t value;
	} footer_cases[] = {
		{ "backward size", 4, 1 },
		{ "backward size high byte", 7, 0x01 },
		{ "reserved flags", 8, 0x01 },
		{ "check type differs", 9, 0x00 },
	};
	for (auto &c : footer_cases) {
		bytes xz = good;
		size_t f = xz.size() - 12;
		xz[f + c.offset] = c.offset == 4 ? (uint8_t)(xz[f + 4] + c.value) : c.value;
		fix_footer_crc(xz);
		expect_result(xz, XZ_DATA_ERROR, c.what);
	}
	bytes xz = good;
	xz.back() = 'z';
	expect_result(xz, XZ_DATA_ERROR, "footer magic");

	// Index padding that is not zero, under a CRC32 that matches it.
	bytes padded = build_stream(1, { a, b }, nullptr, 0x01);
	ASSERT_NE(padded, good) << "the index needs padding for this case";
	expect_result(padded, XZ_DATA_ERROR, "index padding");
}

TEST(XzErrors, BadBlockPaddingAndCheck)
{
	// A stored chunk of 10 bytes: 3 + 10 + 1 = 14 bytes of LZMA2 data, so two padding bytes.
	bytes plain(10, 'q');
	block_desc blk{ block_header(lzma2_filter(0), -1, -1), lzma2_stored(plain), plain };
	bytes good = build_stream(1, { blk });
	expect_result(good, XZ_STREAM_END, "as built");
	size_t pad = 12 + blk.header.size() + blk.data.size();
	for (size_t i = 0; i < 2; ++i) {
		bytes bad = good;
		bad[pad + i] = 0x01;
		expect_result(bad, XZ_DATA_ERROR, "padding");
	}
	for (size_t i = 0; i < 4; ++i) {
		bytes bad = good;
		bad[pad + 2 + i] ^= 0x40;
		expect_result(bad, XZ_DATA_ERROR, "check");
	}
}

TEST(XzErrors, MalformedLzma2Chunks)
{
	bytes hello = { 'h', 'e', 'l', 'l', 'o' };
	auto stored = [](uint8_t control, const bytes &d) {
		bytes c = { control, 0, (uint8_t)(d.size() - 1) };
		c.insert(c.end(), d.begin(), d.end());
		return c;
	};
	auto cat = [](std::initializer_list<bytes> parts) {
		bytes r;
		for (auto &p : parts)
			r.insert(r.end(), p.begin(), p.end());
		return r;
	};
	// Raw LZMA2 data from xz, and an LZMA chunk carved from it.
	bytes plain = text_data(4000, 141);
	bytes raw = xz_compress(plain, "--format=raw --lzma2=dict=4KiB");
	ASSERT_GE(raw[0], 0xE0);
	size_t chunk_csize = ((size_t)raw[3] << 8 | raw[4]) + 1;
	bytes lzma_chunk(raw.begin(), raw.begin() + 6 + (long)chunk_csize);
	auto with_control = [&](uint8_t control) {
		bytes c = lzma_chunk;
		c[0] = (uint8_t)(control | (c[0] & 0x1F));
		return c;
	};
	auto with_props = [&](uint8_t props) {
		bytes c = lzma_chunk;
		c[5] = props;
		return c;
	};
	auto with_csize = [&](size_t csize) {
		bytes c = lzma_chunk;
		c[3] = (uint8_t)((csize - 1) >> 8);
		c[4] = (uint8_t)(csize - 1);
		c.resize(6 + csize);
		return c;
	};
	bytes end = { 0x00 };

	struct {
		const char *what;
		bytes lzma2;
		bytes expect; // decoded data when valid
		xz_ret want;
	} cases[] = {
		{ "carved chunk", cat({ lzma_chunk, end }), plain, XZ_STREAM_END },
		{ "stored, then lzma resetting the dictionary", cat({ stored(0x01, hello), lzma_chunk, end }),
		  cat({ hello, plain }), XZ_STREAM_END },
		{ "lzma, then stored continuing", cat({ lzma_chunk, stored(0x02, hello), end }),
		  cat({ plain, hello }), XZ_STREAM_END },
		{ "first range coder byte not zero", cat({ [&] { bytes c = lzma_chunk; c[6] = 0x01; return c; }(), end }),
		  {}, XZ_DATA_ERROR },
		{ "no dictionary reset first", cat({ stored(0x02, hello), end }), {}, XZ_DATA_ERROR },
		{ "lzma chunk without reset first", cat({ with_control(0xC0), end }), {}, XZ_DATA_ERROR },
		{ "control 0x03", cat({ stored(0x01, hello), { 0x03 }, end }), {}, XZ_DATA_ERROR },
		{ "control 0x7f", cat({ stored(0x01, hello), { 0x7F }, end }), {}, XZ_DATA_ERROR },
		{ "lzma without properties after stored reset", cat({ stored(0x01, hello), with_control(0xA0), end }),
		  {}, XZ_DATA_ERROR },
		{ "properties above 224", cat({ with_props(225), end }), {}, XZ_DATA_ERROR },
		{ "lc + lp above 4", cat({ with_props(3 + 2 * 9), end }), {}, XZ_DATA_ERROR },
		{ "compressed size below 5", cat({ with_csize(4), end }), {}, XZ_DATA_ERROR },
		{ "compressed size one short", cat({ with_csize(chunk_csize - 1), end }), {}, XZ_DATA_ERROR },
		{ "compressed size one long", cat({ with_csize(chunk_csize + 1), end }), {}, XZ_DATA_ERROR },
		{ "no end marker byte", lzma_chunk, {}, XZ_DATA_ERROR },
	};
	for (auto &c : cases) {
		block_desc blk{ block_header(lzma2_filter(0), -1, -1), c.lzma2,
				c.want == XZ_STREAM_END ? c.expect : bytes{} };
		bytes xz = build_stream(1, { blk });
		EXPECT_EQ(xz_accepts(xz, nullptr), c.want == XZ_STREAM_END) << c.what;
		expect_result(xz, c.want, c.what);
		if (c.want == XZ_STREAM_END) {
			decode_result r = decode_single(xz, c.expect.size());
			EXPECT_TRUE(r.out == c.expect) << c.what;
		}
	}
}

TEST(XzErrors, EndOfPayloadMarkerIsRejected)
{
	// LZMA data with an end marker (from the .lzma format, size unknown), put in an LZMA2
	// chunk that claims one byte more: decoding reaches the marker, a distance LZMA2 forbids.
	bytes plain = text_data(3000, 151);
	bytes lzma = xz_compress(plain, "--format=lzma --lzma1=dict=4KiB,lc=3,lp=0,pb=2");
	ASSERT_EQ(lzma[0], 0x5D);
	bytes payload(lzma.begin() + 13, lzma.end());
	ASSERT_LE(payload.size(), 65536u);
	size_t usize = plain.size() + 1;
	bytes chunk = { (uint8_t)(0xE0 | (usize - 1) >> 16), (uint8_t)((usize - 1) >> 8), (uint8_t)(usize - 1),
			(uint8_t)((payload.size() - 1) >> 8), (uint8_t)(payload.size() - 1), 0x5D };
	chunk.insert(chunk.end(), payload.begin(), payload.end());
	chunk.push_back(0x00);
	block_desc blk{ block_header(lzma2_filter(0), -1, -1), chunk, plain };
	expect_result(build_stream(0, { blk }), XZ_DATA_ERROR, "end marker");
}

TEST(XzErrors, MatchBeyondTheDeclaredDictionary)
{
	// 64 KiB of noise twice: the second copy is one match 64 KiB back. Declaring a 4 KiB
	// dictionary in the block header makes that distance invalid, even in single-call mode
	// where the output buffer holds the whole history.
	bytes noise = random_bytes(64 << 10, 171);
	bytes plain = noise;
	plain.insert(plain.end(), noise.begin(), noise.end());
	bytes xz = xz_compress(plain, "--check=crc32 --lzma2=dict=1MiB");
	expect_result(xz, XZ_STREAM_END, "as compressed", plain.size());

	bytes hdr = block_header(lzma2_filter(0), -1, -1); // 4 KiB
	bytes small = replace_first_block_header(xz, hdr);
	expect_result(small, XZ_DATA_ERROR, "dictionary too small for the data", plain.size());
}

TEST(XzMultiCall, NoProgressTwiceIsBufError)
{
	bytes plain = text_data(30000, 161);
	bytes xz = xz_compress(plain, "--check=crc32 --lzma2=dict=1MiB");
	dec_ptr dec(xz_dec_init(XZ_PREALLOC, 1 << 20));
	bytes out(plain.size());
	xz_buf b{ xz.data(), 0, 100, out.data(), 0, out.size() };

	ASSERT_EQ(xz_dec_run(dec.get(), &b), XZ_OK);
	EXPECT_EQ(b.in_pos, 100u);
	// Nothing new: first tolerated, second fails.
	EXPECT_EQ(xz_dec_run(dec.get(), &b), XZ_OK);
	// Progress in between clears the tolerance.
	b.in_size = 200;
	EXPECT_EQ(xz_dec_run(dec.get(), &b), XZ_OK);
	EXPECT_EQ(xz_dec_run(dec.get(), &b), XZ_OK);
	EXPECT_EQ(xz_dec_run(dec.get(), &b), XZ_BUF_ERROR);

	// Same with a full output buffer while output is pending.
	xz_dec_reset(dec.get());
	b = xz_buf{ xz.data(), 0, xz.size(), out.data(), 0, 1000 };
	ASSERT_EQ(xz_dec_run(dec.get(), &b), XZ_OK);
	EXPECT_EQ(b.out_pos, 1000u);
	EXPECT_EQ(xz_dec_run(dec.get(), &b), XZ_OK);
	EXPECT_EQ(xz_dec_run(dec.get(), &b), XZ_BUF_ERROR);
	// The caller may still go on after making room.
	xz_dec_reset(dec.get());
	b = xz_buf{ xz.data(), 0, xz.size(), out.data(), 0, out.size() };
	ASSERT_EQ(xz_dec_run(dec.get(), &b), XZ_STREAM_END);
	EXPECT_TRUE(out == plain);
}

TEST(XzInit, ModesAndEnd)
{
	EXPECT_EQ(xz_dec_init((xz_mode)3, 1 << 20), nullptr);
	xz_dec_end(nullptr); // accepted
	for (xz_mode m : { XZ_SINGLE, XZ_PREALLOC, XZ_DYNALLOC }) {
		xz_dec *s = xz_dec_init(m, 1 << 16);
		ASSERT_NE(s, nullptr);
		xz_dec_end(s);
	}
}

} // namespace
