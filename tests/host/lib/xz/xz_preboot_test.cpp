// The decoder as the boot decompressor builds it (XZ_PREBOOT): single-call mode only, with the
// CRC32 table built at run time by xz_crc32_init.
#include <gtest/gtest.h>

#include "xz_test_util.h"

using namespace xztest;

namespace {

class XzPreboot : public ::testing::Test {
protected:
	static void SetUpTestSuite() { xz_crc32_init(); }
};

TEST_F(XzPreboot, Crc32TableAndChaining)
{
	const uint8_t check[] = { '1', '2', '3', '4', '5', '6', '7', '8', '9' };
	EXPECT_EQ(xz_crc32(check, 9, 0), 0xCBF43926u);
	EXPECT_EQ(xz_crc32(check, 0, 0x12345678), 0x12345678u);

	bytes data = random_bytes(5000, 7);
	for (size_t split : { (size_t)0, (size_t)1, (size_t)255, (size_t)4999 }) {
		uint32_t a = xz_crc32(data.data(), split, 0);
		EXPECT_EQ(xz_crc32(data.data() + split, data.size() - split, a), crc32_ref(data.data(), data.size()));
	}
}

TEST_F(XzPreboot, OnlySingleCallModeIsBuilt)
{
	EXPECT_EQ(xz_dec_init(XZ_PREALLOC, 1 << 20), nullptr);
	EXPECT_EQ(xz_dec_init(XZ_DYNALLOC, 1 << 20), nullptr);
	xz_dec *s = xz_dec_init(XZ_SINGLE, 0);
	ASSERT_NE(s, nullptr);
	xz_dec_end(s);
}

TEST_F(XzPreboot, DecodesKernelLikeImages)
{
	// What the boot image carries: machine code through the x86 filter, CRC32 or no check.
	bytes elf = elf_data(2 << 20);
	bytes text = text_data(700 << 10, 3);
	struct {
		const bytes &plain;
		const char *options;
	} cases[] = {
		{ elf, "--check=crc32 --x86 --lzma2=preset=9e,dict=32MiB" },
		{ elf, "--check=none --x86 --lzma2 --block-size=300000" },
		{ text, "--check=crc32" },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.options);
		bytes xz = xz_compress(c.plain, c.options);
		decode_result r = decode_single(xz, c.plain.size());
		ASSERT_EQ(r.ret, XZ_STREAM_END);
		EXPECT_TRUE(r.out == c.plain);

		bytes bad = xz;
		bad[bad.size() / 2] ^= 1;
		EXPECT_EQ(decode_single(bad, c.plain.size()).ret, XZ_DATA_ERROR);
		EXPECT_EQ(decode_single(xz, c.plain.size() - 1).ret, XZ_BUF_ERROR);
	}
}

} // namespace
