// Exception tables: sorting self-relative entries and searching them by instruction address.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include <zorvo/extable.h>

namespace {

// A fake text area the entries point into, and the tables, near each other as in a kernel image
// (the 32-bit offsets reach only 2 GiB).
alignas(16) unsigned char text[4096];
exception_table_entry table_area[1024];

struct Table {
	exception_table_entry *e = table_area;
	size_t n = 0;
	exception_table_entry *data() { return e; }
	size_t size() const { return n; }
	exception_table_entry &operator[](size_t i) { return e[i]; }
	exception_table_entry *begin() const { return e; }
	exception_table_entry *end() const { return e + n; }
};

unsigned long insn_at(unsigned off)
{
	return (unsigned long)text + off;
}

struct Abs {
	unsigned long insn, fixup;
	int data;
	bool operator<(const Abs &o) const { return std::tie(insn, fixup, data) < std::tie(o.insn, o.fixup, o.data); }
	bool operator==(const Abs &o) const = default;
};

void store(Table &t, const std::vector<Abs> &a)
{
	ASSERT_LE(a.size(), std::size(table_area));
	t.n = a.size();
	for (size_t i = 0; i < a.size(); i++) {
		t[i].insn = (int)(a[i].insn - (unsigned long)&t[i].insn);
		t[i].fixup = (int)(a[i].fixup - (unsigned long)&t[i].fixup);
		t[i].data = a[i].data;
	}
}

std::vector<Abs> load(const Table &t)
{
	std::vector<Abs> a;
	for (const exception_table_entry &e : t)
		a.push_back({ ex_insn_addr(&e), ex_fixup_addr(&e), e.data });
	return a;
}

TEST(Extable, SortKeepsEveryEntrysTargets)
{
	std::mt19937 rng(7);
	for (size_t n : { 0u, 1u, 2u, 3u, 17u, 200u }) {
		std::vector<Abs> want;
		for (size_t i = 0; i < n; i++) {
			unsigned off = rng() % 2048;
			want.push_back({ insn_at(off), insn_at(2048 + rng() % 2048), (int)(rng() % 21) | ((int)i << 16) });
		}
		Table t;
		store(t, want);
		sort_extable(t.data(), t.data() + t.size());
		std::vector<Abs> got = load(t);
		EXPECT_TRUE(std::is_sorted(got.begin(), got.end(),
		                           [](const Abs &a, const Abs &b) { return a.insn < b.insn; }));
		// The same (instruction, fix-up, data) triples: only positions changed.
		std::sort(got.begin(), got.end());
		std::sort(want.begin(), want.end());
		EXPECT_EQ(got, want) << n;
	}
}

TEST(Extable, SortComparesAddressesNotFieldValues)
{
	// Instructions closer together than the 12-byte entries: the stored offsets decrease while
	// the addresses increase, so a sort on the raw fields would reverse this sorted table.
	std::vector<Abs> a;
	for (unsigned i = 0; i < 8; i++)
		a.push_back({ insn_at(100 + i), insn_at(900 + i), (int)i });
	Table t;
	store(t, a);
	ASSERT_GT(t[0].insn, t[1].insn);
	sort_extable(t.data(), t.data() + t.size());
	EXPECT_EQ(load(t), a);
}

TEST(Extable, SearchFindsExactInstructionAddressesOnly)
{
	// Unsorted input with a duplicate instruction address.
	std::vector<Abs> a = { { insn_at(40), insn_at(3000), 10 }, { insn_at(8), insn_at(3001), 11 },
		               { insn_at(41), insn_at(3002), 12 }, { insn_at(4000), insn_at(3003), 13 },
		               { insn_at(40), insn_at(3000), 10 }, { insn_at(0), insn_at(3004), 14 } };
	Table t;
	store(t, a);
	sort_extable(t.data(), t.data() + t.size());

	struct Case {
		unsigned long addr;
		int data; // -1: no entry
	} cases[] = {
		{ insn_at(0), 14 },     // first entry
		{ insn_at(4000), 13 },  // last entry
		{ insn_at(8), 11 },
		{ insn_at(40), 10 },    // duplicate: either copy
		{ insn_at(41), 12 },    // adjacent instruction
		{ insn_at(1), -1 },     // inside an instruction
		{ insn_at(39), -1 },
		{ insn_at(4001), -1 },  // beyond the last
		{ insn_at(0) - 1, -1 }, // before the first
		{ 0, -1 },
		{ ~0ul, -1 },
	};
	for (const Case &c : cases) {
		const exception_table_entry *e = search_extable(t.data(), t.size(), c.addr);
		if (c.data < 0) {
			EXPECT_EQ(e, nullptr) << std::hex << c.addr;
		} else {
			ASSERT_NE(e, nullptr) << std::hex << c.addr;
			EXPECT_EQ(ex_insn_addr(e), c.addr);
			EXPECT_EQ(e->data, c.data);
		}
	}
	EXPECT_EQ(search_extable(t.data(), 0, insn_at(0)), nullptr);
	EXPECT_EQ(search_extable(nullptr, 0, insn_at(0)), nullptr);
}

TEST(Extable, SearchEveryEntryOfLargeTables)
{
	std::mt19937 rng(11);
	std::vector<Abs> a;
	for (unsigned i = 0; i < 1000; i++)
		a.push_back({ insn_at(i * 3 + (rng() % 2) + 1), insn_at(3500), (int)i });
	std::shuffle(a.begin(), a.end(), rng);
	Table t;
	store(t, a);
	sort_extable(t.data(), t.data() + t.size());
	for (const Abs &x : a) {
		const exception_table_entry *e = search_extable(t.data(), t.size(), x.insn);
		ASSERT_NE(e, nullptr);
		EXPECT_EQ(e->data, x.data);
		EXPECT_EQ(search_extable(t.data(), t.size(), x.insn + (1ul << 40)), nullptr);
	}
}

// Data-word accessors: the immediate is signed, the register and flags are 4-bit fields.
TEST(Extable, DataWordFields)
{
	int d = FIXUP_IMM_REG | EX_DATA_REG(9) | EX_FLAG_CLEAR_DX | EX_DATA_IMM(-14);
	EXPECT_EQ(ex_data_type(d), FIXUP_IMM_REG);
	EXPECT_EQ(ex_data_reg(d), 9);
	EXPECT_EQ(ex_data_flags(d), 2);
	EXPECT_EQ(ex_data_imm(d), -14);
	EXPECT_EQ(ex_data_imm(FIXUP_EFAULT_REG), -14);
	EXPECT_EQ(ex_data_imm(EX_DATA_IMM(32767)), 32767);
}

} // namespace
