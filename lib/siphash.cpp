// SipHash-2-4: four 64-bit state words keyed from k0 and k1, two compression rounds per 64-bit
// little-endian message word, a final word carrying the length in its top byte, and four
// finalisation rounds.
#include <zorvo/siphash.h>
#include <zorvo/string.h>

static inline u64 rol64(u64 w, unsigned int s) { return (w << s) | (w >> (64 - s)); }

namespace {
struct sip_state {
	u64 v0, v1, v2, v3;

	explicit sip_state(const siphash_key_t *key)
		: v0(0x736f6d6570736575ULL ^ key->key[0]), v1(0x646f72616e646f6dULL ^ key->key[1]),
		  v2(0x6c7967656e657261ULL ^ key->key[0]), v3(0x7465646279746573ULL ^ key->key[1])
	{
	}

	void round()
	{
		v0 += v1;
		v1 = rol64(v1, 13);
		v1 ^= v0;
		v0 = rol64(v0, 32);
		v2 += v3;
		v3 = rol64(v3, 16);
		v3 ^= v2;
		v0 += v3;
		v3 = rol64(v3, 21);
		v3 ^= v0;
		v2 += v1;
		v1 = rol64(v1, 17);
		v1 ^= v2;
		v2 = rol64(v2, 32);
	}

	void absorb(u64 m)
	{
		v3 ^= m;
		round();
		round();
		v0 ^= m;
	}

	u64 finish(u64 last)
	{
		absorb(last);
		v2 ^= 0xff;
		round();
		round();
		round();
		round();
		return (v0 ^ v1) ^ (v2 ^ v3);
	}
};
} // namespace

/* Little-endian load of n (< 8) bytes into the low bytes of a word. */
static u64 load_tail(const u8 *p, size_t n)
{
	u64 w = 0;
	for (size_t i = 0; i < n; i++)
		w |= (u64)p[i] << (8 * i);
	return w;
}

extern "C" u64 __siphash_unaligned(const void *data, size_t len, const siphash_key_t *key)
{
	const u8 *p = (const u8 *)data;
	sip_state s(key);
	size_t words = len / 8;

	for (size_t i = 0; i < words; i++, p += 8) {
		u64 m;
		memcpy(&m, p, sizeof(m)); /* x86 is little-endian */
		s.absorb(m);
	}
	return s.finish(((u64)len << 56) | load_tail(p, len & 7));
}

extern "C" u64 siphash_1u64(const u64 first, const siphash_key_t *key)
{
	sip_state s(key);
	s.absorb(first);
	return s.finish((u64)8 << 56);
}

extern "C" u64 siphash_2u64(const u64 first, const u64 second, const siphash_key_t *key)
{
	sip_state s(key);
	s.absorb(first);
	s.absorb(second);
	return s.finish((u64)16 << 56);
}

extern "C" u64 siphash_1u32(const u32 first, const siphash_key_t *key)
{
	sip_state s(key);
	return s.finish(((u64)4 << 56) | first);
}

extern "C" u64 siphash_3u32(const u32 first, const u32 second, const u32 third, const siphash_key_t *key)
{
	sip_state s(key);
	s.absorb(((u64)second << 32) | first);
	return s.finish(((u64)12 << 56) | third);
}
