// The slab's pure logic: free pointers hidden behind the cache secret and the slot address, the
// place of the free pointer in an object slot, the choice of slab order, and the freelist of a new
// slab (address order, or a random sequence that must still hand out every object exactly once).
#include <gtest/gtest.h>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <vector>
#include "../../../../mm/slab.h"

namespace {

struct AlignedBuffer {
	void *p;
	explicit AlignedBuffer(size_t bytes) : p(std::aligned_alloc(PAGE_SIZE, bytes)) {}
	~AlignedBuffer() { std::free(p); }
	char *bytes() { return static_cast<char *>(p); }
};

struct kmem_cache make_cache(unsigned int object_size, slab_flags_t flags = 0, unsigned int align = 8,
                             void (*ctor)(void *) = nullptr, bool use_freeptr_offset = false,
                             unsigned int freeptr_offset = 0)
{
	struct kmem_cache s = {};
	s.object_size = object_size;
	s.flags = flags;
	s.align = align;
	s.ctor = ctor;
	slab_calculate_sizes(&s, use_freeptr_offset, freeptr_offset);
	s.reciprocal_size = reciprocal_value(s.size);
	return s;
}

// ---- Free-pointer encoding ----

TEST(SlubFreePointer, StoredWordIsNextXorSecretXorByteswappedSlotAddress)
{
	struct kmem_cache s = make_cache(64);
	s.random = 0x0123456789abcdefUL;
	AlignedBuffer buf(PAGE_SIZE);
	void *a = buf.bytes(), *b = buf.bytes() + 64;
	unsigned long slot = (unsigned long)a + s.offset;

	set_freepointer(&s, a, b);
	unsigned long stored = *(unsigned long *)slot;
	// Byte-reversed slot address computed by hand, not with the builtin the code uses.
	unsigned long swapped = 0;
	for (int i = 0; i < 8; i++)
		swapped |= ((slot >> (8 * i)) & 0xff) << (8 * (7 - i));
	EXPECT_EQ(stored, (unsigned long)b ^ s.random ^ swapped);
	EXPECT_NE(stored, (unsigned long)b); // never the plain pointer
	EXPECT_EQ(get_freepointer(&s, a), b);

	// The end of a list is the secret and the address alone.
	set_freepointer(&s, b, nullptr);
	unsigned long slot_b = (unsigned long)b + s.offset;
	EXPECT_EQ(*(unsigned long *)slot_b, s.random ^ __builtin_bswap64(slot_b));
	EXPECT_EQ(get_freepointer(&s, b), nullptr);
}

TEST(SlubFreePointer, SameSuccessorEncodesDifferentlyPerSecretAndPerSlot)
{
	struct kmem_cache s1 = make_cache(64), s2 = make_cache(64);
	s1.random = 0x1111222233334444UL;
	s2.random = 0x9999aaaabbbbccccUL;
	AlignedBuffer buf(PAGE_SIZE);
	void *a = buf.bytes(), *b = buf.bytes() + 64, *next = buf.bytes() + 128;

	set_freepointer(&s1, a, next);
	set_freepointer(&s1, b, next);
	unsigned long wa = *(unsigned long *)(buf.bytes() + s1.offset);
	unsigned long wb = *(unsigned long *)(buf.bytes() + 64 + s1.offset);
	EXPECT_NE(wa, wb);
	set_freepointer(&s2, a, next);
	EXPECT_NE(*(unsigned long *)(buf.bytes() + s2.offset), wa);
	// Decoding with the wrong secret does not give the pointer back.
	EXPECT_NE(get_freepointer(&s1, a), next);
	EXPECT_EQ(get_freepointer(&s2, a), next);
}

TEST(SlubFreePointerDeathTest, ObjectAsItsOwnSuccessorIsFatal)
{
	struct kmem_cache s = make_cache(64);
	AlignedBuffer buf(PAGE_SIZE);
	void *a = buf.bytes();

	EXPECT_DEATH(set_freepointer(&s, a, a), "BUG");
}

// ---- Object layout ----

void ctor_noop(void *) {}

struct LayoutCase {
	const char *what;
	unsigned int object_size;
	slab_flags_t flags;
	unsigned int align;
	bool ctor;
	bool use_freeptr_offset;
	unsigned int freeptr_offset;
	unsigned int inuse, offset, size;
};

TEST(SlubLayout, FreePointerPlacementAndSlotSize)
{
	const LayoutCase cases[] = {
		{"middle of a 40-byte object", 40, 0, 8, false, false, 0, 40, 16, 40},
		{"middle rounds down to 8", 100, 0, 8, false, false, 0, 104, 48, 104},
		{"8-byte object: at its start", 8, 0, 8, false, false, 0, 8, 0, 8},
		{"odd size rounded to 8", 13, 0, 8, false, false, 0, 16, 0, 16},
		{"constructor: after the object", 40, 0, 8, true, false, 0, 40, 40, 48},
		{"RCU-typesafe: after the object", 40, SLAB_TYPESAFE_BY_RCU, 8, false, false, 0, 40, 40, 48},
		{"RCU-typesafe with an explicit offset", 40, SLAB_TYPESAFE_BY_RCU, 8, false, true, 24, 40, 24, 40},
		{"explicit offset ignored without RCU", 40, 0, 8, false, true, 24, 40, 16, 40},
		{"poison: after the object", 40, SLAB_POISON, 8, false, false, 0, 40, 40, 48},
		{"red zone on a tiny object: after it", 4, SLAB_RED_ZONE, 8, false, false, 0, 8, 8, 16},
		{"red zone on an 8-byte object: inside", 8, SLAB_RED_ZONE, 8, false, false, 0, 8, 0, 8},
		{"slot rounded to the alignment", 40, 0, 64, false, false, 0, 40, 16, 64},
		{"constructor and alignment", 64, 0, 64, true, false, 0, 64, 64, 128},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		struct kmem_cache s = make_cache(c.object_size, c.flags, c.align, c.ctor ? ctor_noop : nullptr,
		                                 c.use_freeptr_offset, c.freeptr_offset);
		EXPECT_EQ(s.inuse, c.inuse);
		EXPECT_EQ(s.offset, c.offset);
		EXPECT_EQ(s.size, c.size);
		EXPECT_EQ(freeptr_outside_object(&s), c.offset >= c.inuse);
	}
}

TEST(SlubLayout, ObjectIndexByReciprocalMatchesDivision)
{
	for (unsigned int size : {8u, 24u, 40u, 96u, 192u, 200u, 712u, 1024u, 4000u, 8192u}) {
		struct kmem_cache s = make_cache(size);
		char *base = (char *)0x100000;
		unsigned int objects = (unsigned int)((PAGE_SIZE << 3) / s.size);
		for (unsigned int i = 0; i < objects; i++)
			ASSERT_EQ(__obj_to_index(&s, base, base + (unsigned long)i * s.size), i) << "size " << size;
	}
}

// ---- Slab order and limits ----

TEST(SlubGeometry, OrderFollowsMinimumObjectsAndWaste)
{
	struct Case {
		const char *what;
		unsigned int size, min_order, max_order, min_objects, present, possible;
		int order;
	} cases[] = {
		// 16 wanted objects capped at the 8 that order 3 holds; 768 bytes left is within 1/16.
		{"4000 bytes, 4 CPUs", 4000, 0, 3, 0, 4, 4, 3},
		// 8 objects fit one page with nothing left.
		{"32 bytes, 1 CPU", 32, 0, 3, 0, 1, 1, 0},
		// One present CPU but 8 possible ids: 4 * (fls(8) + 1) = 20 objects of 256 bytes.
		{"possible ids count when one CPU is present", 256, 0, 3, 0, 1, 8, 1},
		{"explicit minimum objects", 512, 0, 3, 32, 4, 4, 2},
		{"minimum order setting", 64, 2, 3, 0, 4, 4, 2},
		// One page leaves 448 bytes (> 256); two pages leave 440 (<= 512).
		{"waste within 1/16 needs a larger slab", 456, 0, 3, 1, 4, 4, 1},
		// No order up to 3 wastes at most 1/16 (order 2 leaves 1040 > 1024); 1/8 accepts order 2.
		{"no order within 1/16: 1/8 decides", 2192, 0, 3, 1, 4, 4, 2},
		// Order 10 would hold 524288 objects: the 15-bit count forces order 6 - 1.
		{"object count limit", 8, 10, 10, 0, 4, 4, 5},
		{"larger than the maximum order", 3 << 20, 0, 3, 0, 4, 4, 10},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(slab_calculate_order(c.size, c.min_order, c.max_order, c.min_objects, c.present, c.possible),
		          c.order);
	}
	EXPECT_EQ(slab_calculate_order(5 << 20, 0, 3, 0, 4, 4), -EINVAL);
}

TEST(SlubGeometry, PartialLimits)
{
	struct Case {
		unsigned int size, order;
		unsigned long min_partial;
		unsigned int cpu_partial, cpu_partial_slabs;
	} cases[] = {
		{4000, 3, 5, 24, 6},  // ceil(48 / 8)
		{32, 0, 5, 120, 2},   // ceil(240 / 128)
		{4096, 3, 6, 6, 2},   // ilog2 12 / 2; ceil(12 / 8)
		{256, 0, 5, 52, 7},   // ceil(104 / 16)
		{1 << 22, 10, 10, 6, 12}, // min_partial clamped to 10; one object per slab
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.size);
		struct kmem_cache s = {};
		s.size = c.size;
		s.oo = oo_make(c.order, c.size);
		slab_set_partial_limits(&s);
		EXPECT_EQ(s.min_partial, c.min_partial);
		EXPECT_EQ(s.cpu_partial, c.cpu_partial);
		EXPECT_EQ(s.cpu_partial_slabs, c.cpu_partial_slabs);
	}
	struct kmem_cache_order_objects oo = oo_make(3, 4000);
	EXPECT_EQ(oo.x, (3u << 16) + 8u);
	EXPECT_EQ(oo_order(oo), 3u);
	EXPECT_EQ(oo_objects(oo), 8u);
}

// ---- Freelist of a new slab ----

std::mt19937 rng(12345);
unsigned int test_random_below(unsigned int n) { return std::uniform_int_distribution<unsigned int>(0, n - 1)(rng); }

int ctor_calls;
void counting_ctor(void *) { ctor_calls++; }

std::vector<char *> walk(const struct kmem_cache *s, void *head, size_t limit)
{
	std::vector<char *> seen;
	for (void *p = head; p && seen.size() <= limit; p = get_freepointer(s, p))
		seen.push_back((char *)p);
	return seen;
}

TEST(SlubFreelist, AddressOrderWithoutRandomSequence)
{
	struct kmem_cache s = make_cache(100, 0, 8, counting_ctor);
	s.random = 0x5a5a5a5a12345678UL;
	s.oo = oo_make(0, s.size);
	unsigned int objects = oo_objects(s.oo);
	AlignedBuffer buf(PAGE_SIZE);

	ctor_calls = 0;
	void *head = slab_build_freelist(&s, buf.p, objects, 0);
	std::vector<char *> seen = walk(&s, head, objects);
	ASSERT_EQ(seen.size(), objects);
	for (unsigned int i = 0; i < objects; i++)
		EXPECT_EQ(seen[i], buf.bytes() + (size_t)i * s.size);
	EXPECT_EQ(ctor_calls, (int)objects); // once per object, as it is linked
}

TEST(SlubFreelist, RandomSequenceCoversEveryObjectOnce)
{
	struct kmem_cache s = make_cache(64);
	s.random = 0xfeedfacecafebeefUL;
	s.oo = oo_make(1, s.size);
	unsigned int count = oo_objects(s.oo); // 128
	std::vector<unsigned int> seq(count);
	freelist_randomize(seq.data(), count, test_random_below);
	// A permutation of 0..count-1 before it is turned into byte offsets.
	EXPECT_EQ(std::set<unsigned int>(seq.begin(), seq.end()).size(), count);
	EXPECT_EQ(*std::max_element(seq.begin(), seq.end()), count - 1);
	for (auto &v : seq)
		v *= s.size;
	s.random_seq = seq.data();
	AlignedBuffer buf(PAGE_SIZE << 1);

	int adjacent = 0;
	for (unsigned int pos : {0u, 1u, count / 2, count - 1}) {
		SCOPED_TRACE(pos);
		void *head = slab_build_freelist(&s, buf.p, count, pos);
		EXPECT_EQ((char *)head, buf.bytes() + seq[pos]); // the walk starts at the chosen position
		std::vector<char *> seen = walk(&s, head, count);
		ASSERT_EQ(seen.size(), count);
		std::set<char *> unique(seen.begin(), seen.end());
		EXPECT_EQ(unique.size(), count);
		for (char *p : seen) {
			EXPECT_GE(p, buf.bytes());
			EXPECT_LT(p, buf.bytes() + (PAGE_SIZE << 1));
			EXPECT_EQ((size_t)(p - buf.bytes()) % s.size, 0u);
		}
		for (size_t i = 1; i < seen.size(); i++)
			adjacent += seen[i] == seen[i - 1] + s.size;
	}
	// Shuffled: consecutive hand-outs are mostly not neighbours (address order would give 127 each).
	EXPECT_LT(adjacent, 4 * 20);
}

/*
 * A shuffle must reach every order, each about equally often: a permutation-only check would miss
 * an off-by-one in the swap range (only cyclic orders: 6 of 24) or drawing from the whole list at
 * every step (all 24, but some half again as likely as others).
 */
TEST(SlubFreelist, ShuffleReachesEveryOrderEvenly)
{
	constexpr unsigned int kCount = 4, kOrders = 24, kRounds = 48000;
	std::map<std::vector<unsigned int>, unsigned int> seen;
	std::vector<unsigned int> seq(kCount);
	for (unsigned int r = 0; r < kRounds; r++) {
		freelist_randomize(seq.data(), kCount, test_random_below);
		seen[seq]++;
	}
	EXPECT_EQ(seen.size(), kOrders);
	/* 2,000 expected each; a standard deviation is about 44. */
	for (auto &[order, n] : seen)
		EXPECT_NEAR(n, kRounds / kOrders, kRounds / kOrders / 7)
			<< order[0] << order[1] << order[2] << order[3];
}

TEST(SlubFreelist, FallbackOrderSlabSkipsOffsetsBeyondIt)
{
	struct kmem_cache s = make_cache(256);
	s.oo = oo_make(2, s.size); // 64 objects in the preferred geometry
	unsigned int count = oo_objects(s.oo);
	std::vector<unsigned int> seq(count);
	freelist_randomize(seq.data(), count, test_random_below);
	for (auto &v : seq)
		v *= s.size;
	s.random_seq = seq.data();
	AlignedBuffer buf(PAGE_SIZE);
	unsigned int objects = (unsigned int)(PAGE_SIZE / s.size); // an order-0 fallback slab: 16

	for (unsigned int pos = 0; pos < count; pos += 7) {
		void *head = slab_build_freelist(&s, buf.p, objects, pos);
		std::vector<char *> seen = walk(&s, head, objects);
		ASSERT_EQ(seen.size(), objects);
		std::set<char *> unique(seen.begin(), seen.end());
		EXPECT_EQ(unique.size(), objects);
		for (char *p : seen)
			EXPECT_LT(p, buf.bytes() + PAGE_SIZE);
	}
}

TEST(SlubFreelist, SingleObjectSlabIsNeverShuffled)
{
	struct kmem_cache s = make_cache(3000);
	s.oo = oo_make(0, s.size);
	unsigned int seq[1] = {0};
	s.random_seq = seq;
	AlignedBuffer buf(PAGE_SIZE);

	void *head = slab_build_freelist(&s, buf.p, 1, 0);
	EXPECT_EQ(head, buf.p);
	EXPECT_EQ(get_freepointer(&s, head), nullptr);
}

} // namespace
