// SipHash-2-4: published answers for the reference key and message, agreement with a plain
// byte-at-a-time model of the algorithm, and the fixed-word forms against the buffer form.
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <zorvo/siphash.h>

static siphash_key_t reference_key()
{
	/* Key bytes 00 01 ... 0f, read as two little-endian words. */
	return { { 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL } };
}

/* The algorithm as written in its description, one byte at a time, kept apart from the kernel's. */
static uint64_t model_siphash(const uint8_t *in, size_t len, uint64_t k0, uint64_t k1)
{
	auto rotl = [](uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
	uint64_t v[4] = { k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
		          k1 ^ 0x7465646279746573ULL };
	auto sipround = [&] {
		v[0] += v[1]; v[1] = rotl(v[1], 13); v[1] ^= v[0]; v[0] = rotl(v[0], 32);
		v[2] += v[3]; v[3] = rotl(v[3], 16); v[3] ^= v[2];
		v[0] += v[3]; v[3] = rotl(v[3], 21); v[3] ^= v[0];
		v[2] += v[1]; v[1] = rotl(v[1], 17); v[1] ^= v[2]; v[2] = rotl(v[2], 32);
	};
	/* The message padded with zeros to 8-byte words, its length in the last byte. */
	std::vector<uint8_t> padded(in, in + len);
	while (padded.size() % 8 != 7)
		padded.push_back(0);
	padded.push_back((uint8_t)len);
	for (size_t i = 0; i < padded.size(); i += 8) {
		uint64_t m = 0;
		for (int b = 7; b >= 0; b--)
			m = (m << 8) | padded[i + b];
		v[3] ^= m;
		sipround();
		sipround();
		v[0] ^= m;
	}
	v[2] ^= 0xff;
	for (int i = 0; i < 4; i++)
		sipround();
	return v[0] ^ v[1] ^ v[2] ^ v[3];
}

TEST(SipHash, PublishedAnswersForTheReferenceKey)
{
	siphash_key_t key = reference_key();
	uint8_t msg[64];
	for (int i = 0; i < 64; i++)
		msg[i] = (uint8_t)i;
	/* The worked example of the algorithm's paper (15 bytes) and the empty message. */
	EXPECT_EQ(__siphash_unaligned(msg, 15, &key), 0xa129ca6149be45e5ULL);
	EXPECT_EQ(__siphash_unaligned(msg, 0, &key), 0x726fdb47dd0e0e31ULL);
	EXPECT_EQ(model_siphash(msg, 15, key.key[0], key.key[1]), 0xa129ca6149be45e5ULL);
	EXPECT_EQ(model_siphash(msg, 0, key.key[0], key.key[1]), 0x726fdb47dd0e0e31ULL);
	/* All 64 reference lengths agree with the model. */
	for (size_t len = 0; len < 64; len++)
		EXPECT_EQ(__siphash_unaligned(msg, len, &key), model_siphash(msg, len, key.key[0], key.key[1]))
			<< "length " << len;
}

TEST(SipHash, AnyLengthAlignmentAndKeyMatchTheModel)
{
	std::mt19937_64 rng(2024);
	std::vector<uint8_t> buf(300);
	for (auto &b : buf)
		b = (uint8_t)rng();
	for (int round = 0; round < 200; round++) {
		siphash_key_t key = { { rng(), rng() } };
		size_t off = rng() % 8, len = rng() % 280;
		EXPECT_EQ(siphash(buf.data() + off, len, &key), model_siphash(buf.data() + off, len, key.key[0], key.key[1]))
			<< "offset " << off << " length " << len;
	}
}

TEST(SipHash, EveryKeyAndMessageBitMatters)
{
	siphash_key_t key = reference_key();
	uint8_t msg[24];
	for (int i = 0; i < 24; i++)
		msg[i] = (uint8_t)(i * 7);
	const uint64_t base = __siphash_unaligned(msg, sizeof(msg), &key);
	for (int b = 0; b < 128; b++) {
		siphash_key_t k = key;
		k.key[b / 64] ^= 1ULL << (b % 64);
		EXPECT_NE(__siphash_unaligned(msg, sizeof(msg), &k), base) << "key bit " << b;
	}
	for (int b = 0; b < 24 * 8; b++) {
		uint8_t m[24];
		memcpy(m, msg, sizeof(m));
		m[b / 8] ^= (uint8_t)(1 << (b % 8));
		EXPECT_NE(__siphash_unaligned(m, sizeof(m), &key), base) << "message bit " << b;
	}
	/* Trailing zero bytes are not padding: the length is part of the hash. */
	uint8_t zeros[8] = {};
	EXPECT_NE(__siphash_unaligned(zeros, 7, &key), __siphash_unaligned(zeros, 8, &key));
}

TEST(SipHash, FixedWordFormsEqualTheBufferForm)
{
	std::mt19937_64 rng(7);
	for (int round = 0; round < 50; round++) {
		siphash_key_t key = { { rng(), rng() } };
		uint64_t a = rng(), b = rng();
		uint32_t x = (uint32_t)rng(), y = (uint32_t)rng(), z = (uint32_t)rng();
		uint8_t buf[16];

		memcpy(buf, &a, 8);
		EXPECT_EQ(siphash_1u64(a, &key), __siphash_unaligned(buf, 8, &key));
		memcpy(buf + 8, &b, 8);
		EXPECT_EQ(siphash_2u64(a, b, &key), __siphash_unaligned(buf, 16, &key));
		memcpy(buf, &x, 4);
		EXPECT_EQ(siphash_1u32(x, &key), __siphash_unaligned(buf, 4, &key));
		memcpy(buf + 4, &y, 4);
		memcpy(buf + 8, &z, 4);
		EXPECT_EQ(siphash_3u32(x, y, z, &key), __siphash_unaligned(buf, 12, &key));
	}
}
