// Parsing bitmaps from hexadecimal masks and range lists.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <zorvo/bitmap-str.h>
#include <zorvo/errno.h>

namespace {

std::set<unsigned int> bits_of(const unsigned long *map, unsigned int nbits)
{
	std::set<unsigned int> s;
	for (unsigned int i = 0; i < nbits; i++)
		if (map[i / 64] & (1ul << (i % 64)))
			s.insert(i);
	return s;
}

std::set<unsigned int> range(unsigned int a, unsigned int b)
{
	std::set<unsigned int> s;
	for (unsigned int i = a; i <= b; i++)
		s.insert(i);
	return s;
}

TEST(BitmapParselist, RegionsGroupsAndErrors)
{
	struct Case {
		const char *text;
		int nbits;
		int ret;
		std::set<unsigned int> bits;
	} cases[] = {
		{ "0-3,8,N", 16, 0, { 0, 1, 2, 3, 8, 15 } },
		{ "0-15:2/4", 16, 0, { 0, 1, 4, 5, 8, 9, 12, 13 } },
		{ "all:1/2", 8, 0, { 0, 2, 4, 6 } },
		{ "ALL", 5, 0, { 0, 1, 2, 3, 4 } },
		{ " ,1 3\n9", 16, 0, { 1, 3 } },
		{ "", 16, 0, {} },
		{ "2-5:3/3", 16, 0, { 2, 3, 4, 5 } },
		{ "0-9:3/4", 16, 0, { 0, 1, 2, 4, 5, 6, 8, 9 } },
		{ "5-3", 16, -EINVAL, {} },
		{ "16", 16, -ERANGE, {} },
		{ "0-16", 16, -ERANGE, {} },
		{ "0-3:2/0", 16, -EINVAL, {} },
		{ "0-3:3/2", 16, -EINVAL, {} },
		{ "1-", 16, -EINVAL, {} },
		{ "-1", 16, -EINVAL, {} },
		{ "1x", 16, -EINVAL, {} },
		{ "0-3:1", 16, -EINVAL, {} },
		{ "4294967296", 16, -EOVERFLOW, {} },
	};
	for (const auto &c : cases) {
		unsigned long map[2] = { ~0ul, ~0ul };
		EXPECT_EQ(bitmap_parselist(c.text, map, c.nbits), c.ret) << c.text;
		if (c.ret == 0) {
			EXPECT_EQ(bits_of(map, c.nbits), c.bits) << c.text;
		}
	}
}

TEST(BitmapParselist, HugeGroupLengthDoesNotWrap)
{
	unsigned long map[2];
	EXPECT_EQ(bitmap_parselist("5-9:1/4294967295", map, 16), 0);
	EXPECT_EQ(bits_of(map, 16), (std::set<unsigned int>{ 5 }));
}

TEST(BitmapParse, HexChunksFromTheEnd)
{
	struct Case {
		const char *text;
		int nbits;
		int ret;
		std::set<unsigned int> bits;
	} cases[] = {
		{ "1,00000001", 64, 0, { 0, 32 } },
		{ "ff", 64, 0, range(0, 7) },
		{ "f0\n123", 64, 0, range(4, 7) },
		{ "100000000", 64, -EOVERFLOW, {} },
		{ "10", 4, -EOVERFLOW, {} },
		{ "f", 4, 0, range(0, 3) },
		{ "1,2,3", 64, -EOVERFLOW, {} },
		{ "1, 2", 64, 0, { 1, 32 } },
		{ "fg", 64, -EINVAL, {} },
		{ "x,1", 64, -EINVAL, {} },
		{ "", 64, 0, {} },
		{ "80000000,00000000,00000001", 96, 0, { 0, 95 } },
	};
	for (const auto &c : cases) {
		unsigned long map[2] = { ~0ul, ~0ul };
		EXPECT_EQ(bitmap_parse(c.text, strlen(c.text), map, c.nbits), c.ret) << c.text;
		if (c.ret == 0) {
			EXPECT_EQ(bits_of(map, c.nbits), c.bits) << c.text;
		}
	}
	// The length bounds the text.
	unsigned long map[1];
	EXPECT_EQ(bitmap_parse("ff00", 2, map, 32), 0);
	EXPECT_EQ(bits_of(map, 32), range(0, 7));
}

} // namespace
