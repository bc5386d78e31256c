// CRC family: the standard check values, agreement with bit-at-a-time references over every
// alignment and length tail, chaining, and the CRC-32 shift.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

// Kernel headers last: <zorvo/compiler.h> defines names (__init) that libstdc++ uses.
#include <zorvo/crc-t10dif.h>
#include <zorvo/crc16.h>
#include <zorvo/crc32.h>
#include <zorvo/crc64.h>

namespace {

const uint8_t kCheck[] = { '1', '2', '3', '4', '5', '6', '7', '8', '9' };

// Bit-at-a-time references, straight from the polynomial definitions.
uint64_t ref_reflected(uint64_t crc, const uint8_t *p, size_t n, uint64_t poly)
{
	for (size_t i = 0; i < n; ++i) {
		crc ^= p[i];
		for (int k = 0; k < 8; ++k)
			crc = (crc & 1) ? (crc >> 1) ^ poly : crc >> 1;
	}
	return crc;
}

uint64_t ref_normal(uint64_t crc, const uint8_t *p, size_t n, uint64_t poly, int width)
{
	uint64_t top = 1ull << (width - 1);
	uint64_t mask = width == 64 ? ~0ull : (1ull << width) - 1;
	for (size_t i = 0; i < n; ++i) {
		crc ^= (uint64_t)p[i] << (width - 8);
		for (int k = 0; k < 8; ++k)
			crc = (crc & top) ? (crc << 1) ^ poly : crc << 1;
		crc &= mask;
	}
	return crc;
}

using crc_fn = std::function<uint64_t(uint64_t, const uint8_t *, size_t)>;

struct crc_case {
	const char *name;
	crc_fn fn;
	crc_fn ref;
	uint64_t mask;
};

std::vector<crc_case> all_crcs()
{
	return {
		{ "crc16", [](uint64_t c, const uint8_t *p, size_t n) { return (uint64_t)crc16((u16)c, p, n); },
		  [](uint64_t c, const uint8_t *p, size_t n) { return ref_reflected(c, p, n, 0xA001); }, 0xFFFF },
		{ "crc32_le", [](uint64_t c, const uint8_t *p, size_t n) { return (uint64_t)crc32_le((u32)c, p, n); },
		  [](uint64_t c, const uint8_t *p, size_t n) { return ref_reflected(c, p, n, 0xEDB88320); }, 0xFFFFFFFF },
		{ "__crc32c_le", [](uint64_t c, const uint8_t *p, size_t n) { return (uint64_t)__crc32c_le((u32)c, p, n); },
		  [](uint64_t c, const uint8_t *p, size_t n) { return ref_reflected(c, p, n, 0x82F63B78); }, 0xFFFFFFFF },
		{ "crc32_be", [](uint64_t c, const uint8_t *p, size_t n) { return (uint64_t)crc32_be((u32)c, p, n); },
		  [](uint64_t c, const uint8_t *p, size_t n) { return ref_normal(c, p, n, 0x04C11DB7, 32); }, 0xFFFFFFFF },
		{ "crc64_be", [](uint64_t c, const uint8_t *p, size_t n) { return crc64_be(c, p, n); },
		  [](uint64_t c, const uint8_t *p, size_t n) { return ref_normal(c, p, n, 0x42F0E1EBA9EA3693ull, 64); },
		  ~0ull },
		{ "crc64_rocksoft_generic",
		  [](uint64_t c, const uint8_t *p, size_t n) { return crc64_rocksoft_generic(c, p, n); },
		  [](uint64_t c, const uint8_t *p, size_t n) { return ~ref_reflected(~c, p, n, 0x9A6C9329AC4BC9B5ull); },
		  ~0ull },
		{ "crc_t10dif_update",
		  [](uint64_t c, const uint8_t *p, size_t n) { return (uint64_t)crc_t10dif_update((u16)c, p, n); },
		  [](uint64_t c, const uint8_t *p, size_t n) { return ref_normal(c, p, n, 0x8BB7, 16); }, 0xFFFF },
	};
}

TEST(Crc, StandardCheckValues)
{
	EXPECT_EQ(~crc32_le(~0u, kCheck, 9), 0xCBF43926u);
	EXPECT_EQ(~__crc32c_le(~0u, kCheck, 9), 0xE3069283u);
	EXPECT_EQ(~crc32_be(~0u, kCheck, 9), 0xFC891918u); // the big-endian form, inverted
	EXPECT_EQ(crc32_be(~0u, kCheck, 9), 0x0376E6E7u);  // and not inverted
	EXPECT_EQ(crc16(0, kCheck, 9), 0xBB3D);
	EXPECT_EQ(crc64_rocksoft(kCheck, 9), 0xAE8B14860A799888ull);
	EXPECT_EQ(crc64_be(0, kCheck, 9), 0x6C40DF5F0B497347ull);
	EXPECT_EQ(crc_t10dif(kCheck, 9), 0xD0DB);
	EXPECT_EQ(crc_t10dif_generic(0, kCheck, 9), 0xD0DB);
}

TEST(Crc, AliasesAreTheBaseFunctions)
{
	EXPECT_EQ(crc32_le(0x1234, kCheck, 9), crc32_le_base(0x1234, kCheck, 9));
	EXPECT_EQ(__crc32c_le(0x1234, kCheck, 9), __crc32c_le_base(0x1234, kCheck, 9));
	EXPECT_EQ(crc32_be(0x1234, kCheck, 9), crc32_be_base(0x1234, kCheck, 9));
}

TEST(Crc, MatchesBitwiseReferenceAtEveryAlignmentAndLength)
{
	// Every start offset within 8 bytes and every length up to 70 (all head and tail shapes of
	// the slicing loop), plus long buffers, from several seeds, including length 0.
	std::mt19937_64 rng(1);
	std::vector<uint8_t> buf(40000 + 8);
	for (auto &b : buf)
		b = (uint8_t)rng();
	std::vector<size_t> lengths;
	for (size_t n = 0; n <= 70; ++n)
		lengths.push_back(n);
	for (size_t n : { 255, 256, 1023, 4096, 4099, 40000 })
		lengths.push_back(n);

	for (const auto &c : all_crcs()) {
		SCOPED_TRACE(c.name);
		for (uint64_t seed : { 0ull, ~0ull, 0x0123456789ABCDEFull }) {
			seed &= c.mask;
			for (size_t off = 0; off < 8; ++off) {
				for (size_t n : lengths) {
					if (off + n > buf.size())
						continue;
					ASSERT_EQ(c.fn(seed, &buf[off], n), c.ref(seed, &buf[off], n) & c.mask)
						<< "offset " << off << " length " << n;
				}
			}
			EXPECT_EQ(c.fn(seed, buf.data(), 0), seed) << "length 0 returns the crc";
		}
	}
}

TEST(Crc, ChainsOverSplitBuffers)
{
	std::mt19937 rng(2);
	std::vector<uint8_t> buf(3001);
	for (auto &b : buf)
		b = (uint8_t)rng();
	for (const auto &c : all_crcs()) {
		SCOPED_TRACE(c.name);
		uint64_t whole = c.fn(c.mask & 0x5A5A5A5A5A5A5A5Aull, buf.data(), buf.size());
		for (size_t split : { 0, 1, 3, 8, 13, 1500, 3000, 3001 }) {
			uint64_t a = c.fn(c.mask & 0x5A5A5A5A5A5A5A5Aull, buf.data(), split);
			EXPECT_EQ(c.fn(a, buf.data() + split, buf.size() - split), whole) << "split " << split;
		}
	}
	// The unseeded entry points chain the same way.
	EXPECT_EQ(crc64_rocksoft_update(crc64_rocksoft(buf.data(), 100), buf.data() + 100, buf.size() - 100),
		  crc64_rocksoft(buf.data(), buf.size()));
	EXPECT_EQ(crc_t10dif_update(crc_t10dif(buf.data(), 7), buf.data() + 7, buf.size() - 7),
		  crc_t10dif(buf.data(), buf.size()));
}

TEST(Crc, ShiftCombinesPartialCrcs)
{
	struct {
		const char *name;
		u32 (*crc)(u32, const void *, size_t);
		u32 (*shift)(u32, size_t);
	} cases[] = {
		{ "crc32", crc32_le, crc32_le_shift },
		{ "crc32c", __crc32c_le, __crc32c_le_shift },
	};
	std::mt19937 rng(3);
	std::vector<uint8_t> buf(300000);
	for (auto &b : buf)
		b = (uint8_t)rng();

	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		for (size_t la : { 0, 1, 17, 1000 }) {
			for (size_t lb : { 0, 1, 2, 3, 4, 5, 7, 8, 9, 31, 64, 1000, 4097, 65536, 299000 }) {
				if (la + lb > buf.size())
					continue;
				u32 seed = ~0u;
				u32 a = c.crc(seed, buf.data(), la);
				u32 b = c.crc(0, buf.data() + la, lb);
				EXPECT_EQ(c.shift(a, lb) ^ b, c.crc(seed, buf.data(), la + lb))
					<< "A " << la << " B " << lb;
			}
		}
		// Shifting is feeding zero bytes.
		std::vector<uint8_t> zeros(100000, 0);
		for (size_t n : { 1, 4, 6, 12, 99999 })
			EXPECT_EQ(c.shift(0xDEADBEEF, n), c.crc(0xDEADBEEF, zeros.data(), n)) << n;
	}
}

TEST(Crc, TransformParametersReportTheFallback)
{
	// Before any crypto driver registers, the table code serves and the parameters say so.
	char page[4096];
	memset(page, 'x', sizeof(page));
	int n = crc_t10dif_transform_show(page, nullptr);
	EXPECT_EQ(std::string(page, (size_t)n), "fallback\n");
	memset(page, 'x', sizeof(page));
	n = crc64_rocksoft_transform_show(page, nullptr);
	EXPECT_EQ(std::string(page, (size_t)n), "fallback\n");
	EXPECT_EQ(page[n], '\0');
}

} // namespace
