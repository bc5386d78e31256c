// The ACPI table list and walker against firmware images built in a simulated physical memory:
// every table that fails a length, mapping or checksum check must be refused with a logged line
// and never reach a parser, and the walker must stop on bad entries.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>
#include <zorvo/acpi.h>
#include <zorvo/errno.h>
#include <asm/acpi.h>

int acpi_disabled;
int acpi_rsdt_forced;

namespace {

/* 2 MiB of "physical memory"; addresses below are physical addresses into it. */
constexpr u64 kPhysSize = 2u << 20;
std::vector<u8> phys(kPhysSize);
u64 rsdp_address;
int live_maps;

constexpr u64 kRsdp = 0xe0000;
constexpr u64 kXsdt = 0x100000;
constexpr u64 kRsdt = 0x101000;

void fix_checksum(u64 at, u32 len, u32 checksum_offset)
{
	phys[at + checksum_offset] = 0;
	phys[at + checksum_offset] = (u8)-acpi_checksum(&phys[at], len);
}

/* A table with the given signature and body; its checksum made right unless told otherwise. */
void put_table(u64 at, const char *sig, const std::vector<u8> &body, bool good_sum = true,
	       u8 revision = 1)
{
	struct acpi_table_header h = {};
	memcpy(h.signature, sig, 4);
	h.length = (u32)(sizeof(h) + body.size());
	h.revision = revision;
	memcpy(h.oem_id, "ZORVO ", 6);
	memcpy(&phys[at], &h, sizeof(h));
	if (!body.empty())
		memcpy(&phys[at + sizeof(h)], body.data(), body.size());
	fix_checksum(at, h.length, offsetof(struct acpi_table_header, checksum));
	if (!good_sum)
		phys[at + offsetof(struct acpi_table_header, checksum)] ^= 0x5a;
}

void set_length(u64 at, u32 len)
{
	memcpy(&phys[at + 4], &len, 4);
}

void put_root(u64 at, const char *sig, const std::vector<u64> &tables, bool wide)
{
	std::vector<u8> body;
	for (u64 t : tables) {
		for (unsigned i = 0; i < (wide ? 8u : 4u); i++)
			body.push_back((u8)(t >> (8 * i)));
	}
	put_table(at, sig, body);
}

void put_rsdp(u8 revision, u32 rsdt, u64 xsdt)
{
	struct acpi_table_rsdp r = {};
	memcpy(r.signature, "RSD PTR ", 8);
	memcpy(r.oem_id, "ZORVO ", 6);
	r.revision = revision;
	r.rsdt_physical_address = rsdt;
	r.length = sizeof(r);
	r.xsdt_physical_address = xsdt;
	r.checksum = (u8)-acpi_checksum(&r, ACPI_RSDP_CHECKSUM_LENGTH);
	r.extended_checksum = (u8)-acpi_checksum(&r, ACPI_RSDP_XCHECKSUM_LENGTH);
	memcpy(&phys[kRsdp], &r, sizeof(r));
	rsdp_address = kRsdp;
}

std::vector<u8> madt_body(const std::vector<std::vector<u8>> &entries)
{
	std::vector<u8> b = { 0, 0, 0xe0, 0xfe, 1, 0, 0, 0 };	/* address 0xfee00000, PC/AT flag */
	for (auto &e : entries)
		b.insert(b.end(), e.begin(), e.end());
	return b;
}

std::vector<u8> lapic_entry(u8 id) { return { 0, 8, id, id, 1, 0, 0, 0 }; }

/* A whole firmware image: RSDP v2 -> XSDT and RSDT listing the given tables. */
void build(const std::vector<u64> &tables)
{
	put_root(kXsdt, "XSDT", tables, true);
	put_root(kRsdt, "RSDT", tables, false);
	put_rsdp(2, (u32)kRsdt, kXsdt);
}

struct TablesTest : ::testing::Test {
	void SetUp() override
	{
		std::fill(phys.begin(), phys.end(), 0);
		rsdp_address = 0;
		live_maps = 0;
		acpi_disabled = 0;
		acpi_rsdt_forced = 0;
	}
	void TearDown() override { EXPECT_EQ(live_maps, 0) << "a table mapping was never released"; }

	/* Locates the tables, returning the result and what was logged. */
	int locate(std::string *log)
	{
		::testing::internal::CaptureStderr();
		int rc = acpi_locate_initial_tables();
		*log = ::testing::internal::GetCapturedStderr();
		return rc;
	}
};

/* What a table handler saw. */
u64 seen_oem_revision;
u32 seen_length;
int seen_count;
int record_table(struct acpi_table_header *t)
{
	seen_count++;
	seen_length = t->length;
	seen_oem_revision = t->oem_revision;
	return 0;
}

} // namespace

extern "C" void *__acpi_map_table(unsigned long pa, unsigned long size)
{
	if (!pa || !size || pa + size > kPhysSize || pa + size < pa)
		return nullptr;
	live_maps++;
	return &phys[pa];
}

extern "C" void __acpi_unmap_table(void *map, unsigned long)
{
	if (map)
		live_maps--;
}

extern "C" u64 acpi_os_get_root_pointer(void)
{
	return rsdp_address;
}

TEST_F(TablesTest, GoodTablesAreFoundThroughTheXsdt)
{
	put_table(0x200000 - 0x10000, "APIC", madt_body({ lapic_entry(0), lapic_entry(1) }));
	put_table(0x110000, "HPET", std::vector<u8>(20, 0));
	build({ 0x200000 - 0x10000, 0x110000 });
	std::string log;
	ASSERT_EQ(locate(&log), 0) << log;

	seen_count = 0;
	EXPECT_EQ(acpi_table_parse("HPET", record_table), 0);
	EXPECT_EQ(seen_count, 1);
	EXPECT_EQ(seen_length, sizeof(struct acpi_table_hpet));
	EXPECT_EQ(acpi_table_parse("FACP", record_table), -ENODEV);
	EXPECT_EQ(acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC,
					[](union acpi_subtable_headers *, const unsigned long) { return 0; }, 0),
		  2);

	acpi_disabled = 1;
	EXPECT_EQ(acpi_table_parse("HPET", record_table), -ENODEV);
}

/* Each broken table is refused at location time with a line saying why; the boot goes on. */
TEST_F(TablesTest, BrokenTablesAreRefusedWithALoggedLine)
{
	struct Case {
		const char *name;
		void (*make)(u64 at);
		const char *logged;
	} cases[] = {
		{ "bad checksum", [](u64 at) { put_table(at, "APIC", madt_body({ lapic_entry(0) }), false); },
		  "bad checksum" },
		{ "shorter than a header", [](u64 at) { put_table(at, "APIC", madt_body({})); set_length(at, 20); },
		  "shorter" },
		{ "MADT too short for its fixed part", [](u64 at) { put_table(at, "APIC", { 0, 0, 0xe0, 0xfe }); },
		  "shorter than 44" },
		{ "MADT entry running past the end",
		  [](u64 at) { put_table(at, "APIC", madt_body({ lapic_entry(0), { 0, 8, 1, 1 } })); },
		  "entry at offset 52 runs past" },
		{ "MADT entry of length zero",
		  [](u64 at) { put_table(at, "APIC", madt_body({ { 0, 0, 1, 1, 1, 0, 0, 0 }, lapic_entry(1) })); },
		  "entry at offset 44 runs past" },
		{ "HPET too short", [](u64 at) { put_table(at, "HPET", std::vector<u8>(8, 0)); },
		  "shorter than 56" },
		{ "length past one mapping", [](u64 at) { put_table(at, "APIC", madt_body({})); set_length(at, 300 * 1024); },
		  "past what can be mapped" },
		{ "length past readable memory", [](u64) {
			  u64 at = kPhysSize - 64;
			  put_table(at, "APIC", madt_body({}));
			  set_length(at, 200);
		  }, "past readable memory" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::fill(phys.begin(), phys.end(), 0);
		u64 at = 0x120000;
		c.make(at);
		u64 where = strstr(c.name, "readable") ? kPhysSize - 64 : at;
		build({ where });
		std::string log;
		ASSERT_EQ(locate(&log), 0);
		EXPECT_NE(log.find(c.logged), std::string::npos) << log;
		EXPECT_NE(log.find("ignored"), std::string::npos) << log;
		seen_count = 0;
		EXPECT_EQ(acpi_table_parse(strstr(c.name, "HPET") ? "HPET" : "APIC", record_table), -ENODEV);
		EXPECT_EQ(seen_count, 0);
	}
}

/* A broken first copy does not hide a good second one, and the good one is what parsers get. */
TEST_F(TablesTest, FirstGoodTableOfASignatureWins)
{
	put_table(0x120000, "APIC", madt_body({ lapic_entry(0) }), false);
	put_table(0x130000, "APIC", madt_body({ lapic_entry(0), lapic_entry(1), lapic_entry(2) }));
	build({ 0x120000, 0x130000 });
	std::string log;
	ASSERT_EQ(locate(&log), 0);
	EXPECT_NE(log.find("bad checksum"), std::string::npos) << log;
	EXPECT_EQ(acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC,
					[](union acpi_subtable_headers *, const unsigned long) { return 0; }, 0),
		  3);
}

TEST_F(TablesTest, RootPointerAndRootTableFailures)
{
	std::string log;
	put_table(0x120000, "HPET", std::vector<u8>(20, 0));

	/* No root pointer at all. */
	EXPECT_EQ(locate(&log), -ENODEV);

	/* A root pointer whose checksum is wrong is not followed. */
	build({ 0x120000 });
	phys[kRsdp + 8] ^= 1;
	EXPECT_EQ(locate(&log), -ENODEV);
	EXPECT_NE(log.find("not valid"), std::string::npos) << log;
	EXPECT_EQ(acpi_table_parse("HPET", record_table), -ENODEV);

	/* A bad pointer from the loader leaves the BIOS area's copy to be found. */
	build({ 0x120000 });
	rsdp_address = 0x9000;
	memcpy(&phys[0x9000], "RSD PTR ", 8);
	ASSERT_EQ(locate(&log), 0) << log;
	EXPECT_EQ(acpi_table_parse("HPET", record_table), 0);

	/* A broken XSDT falls back to the RSDT, which lists the same tables. */
	build({ 0x120000 });
	phys[kXsdt + 9] ^= 0x33;
	ASSERT_EQ(locate(&log), 0) << log;
	EXPECT_NE(log.find("using the RSDT"), std::string::npos) << log;
	EXPECT_EQ(acpi_table_parse("HPET", record_table), 0);

	/* A bad extended checksum makes the 64-bit root untrusted too. */
	build({ 0x120000 });
	phys[kRsdp + offsetof(struct acpi_table_rsdp, extended_checksum)] ^= 1;
	phys[kXsdt + 9] ^= 0x33;	/* would be refused if it were read */
	ASSERT_EQ(locate(&log), 0) << log;
	EXPECT_EQ(log.find("XSDT refused"), std::string::npos) << log;
	EXPECT_EQ(acpi_table_parse("HPET", record_table), 0);

	/* The root table must carry the signature the root pointer promised. */
	build({ 0x120000 });
	memcpy(&phys[kRsdt], "XSDT", 4);
	fix_checksum(kRsdt, 36 + 4, 9);
	put_rsdp(0, (u32)kRsdt, 0);
	EXPECT_EQ(locate(&log), -ENODEV);
	EXPECT_NE(log.find("not an RSDT"), std::string::npos) << log;
}

TEST_F(TablesTest, RootPointerIsFoundInTheBiosArea)
{
	put_table(0x120000, "HPET", std::vector<u8>(20, 0));
	build({ 0x120000 });
	/* Moved away from the handed-over address to a 16-byte boundary of the BIOS area. */
	memmove(&phys[0xf5a30], &phys[kRsdp], sizeof(struct acpi_table_rsdp));
	memset(&phys[kRsdp], 0, sizeof(struct acpi_table_rsdp));
	EXPECT_EQ(acpi_find_root_pointer(), 0xf5a30u);

	/* The EBDA (segment at 0x40E) is searched first. */
	memcpy(&phys[0x9fc00], &phys[0xf5a30], sizeof(struct acpi_table_rsdp));
	phys[0x40e] = 0xc0;
	phys[0x40f] = 0x9f;
	EXPECT_EQ(acpi_find_root_pointer(), 0x9fc00u);

	/* A corrupted copy is passed over. */
	phys[0x9fc00 + 3] ^= 1;
	EXPECT_EQ(acpi_find_root_pointer(), 0xf5a30u);
}

/* The entry walker, on tables held in buffers of exactly their length (overreads are caught). */

namespace {

std::vector<u8> table_bytes(const char *sig, u32 header_size, const std::vector<std::vector<u8>> &entries)
{
	std::vector<u8> t(header_size, 0);
	memcpy(t.data(), sig, 4);
	for (auto &e : entries)
		t.insert(t.end(), e.begin(), e.end());
	u32 len = (u32)t.size();
	memcpy(&t[4], &len, 4);
	return t;
}

int calls;
int count_entry(union acpi_subtable_headers *, const unsigned long) { calls++; return 0; }
int fail_entry(union acpi_subtable_headers *, const unsigned long) { return 1; }
int checked_lapic(union acpi_subtable_headers *h, const unsigned long end)
{
	auto *p = (struct acpi_madt_local_apic *)h;
	if (BAD_MADT_ENTRY(p, end))
		return -EINVAL;
	calls++;
	return 0;
}

int walk(std::vector<u8> &t, const char *sig, u32 header_size, struct acpi_subtable_proc *procs,
	 int n, unsigned max_entries, std::string *log, unsigned long max_length = 0)
{
	/* An exact-size heap copy: ASan reports any read past the table's end. */
	u8 *copy = new u8[t.size()];
	memcpy(copy, t.data(), t.size());
	::testing::internal::CaptureStderr();
	int rc = acpi_parse_entries_array(sig, header_size, (union acpi_subtable_headers *)copy,
					  max_length, procs, n, max_entries);
	*log = ::testing::internal::GetCapturedStderr();
	delete[] copy;
	return rc;
}

struct acpi_subtable_proc proc_for(int id, acpi_tbl_entry_handler h)
{
	return { id, h, nullptr, nullptr, 0 };
}

} // namespace

TEST(FwTableWalk, EntryErrorsStopTheWalk)
{
	std::string log;
	auto zero = table_bytes("APIC", 44, { lapic_entry(0), { 0, 0, 9, 9, 1, 0, 0, 0 }, lapic_entry(2) });
	struct acpi_subtable_proc p = proc_for(0, count_entry);
	calls = 0;
	EXPECT_EQ(walk(zero, "APIC", 44, &p, 1, 0, &log), -EINVAL);
	EXPECT_NE(log.find("[APIC:0x00] Invalid zero length"), std::string::npos) << log;
	EXPECT_EQ(calls, 2);	/* the zero-length entry itself reached its handler, nothing after */

	auto good = table_bytes("APIC", 44, { lapic_entry(0), lapic_entry(1) });
	p = proc_for(0, fail_entry);
	EXPECT_EQ(walk(good, "APIC", 44, &p, 1, 0, &log), -EINVAL);

	/* A matching proc without any handler is an error too. */
	p = proc_for(0, nullptr);
	EXPECT_EQ(walk(good, "APIC", 44, &p, 1, 0, &log), -EINVAL);

	/* A truncated last entry: the handler's bound check refuses it. */
	auto cut = table_bytes("APIC", 44, { lapic_entry(0), { 0, 8, 1, 1, 1 } });
	p = proc_for(0, checked_lapic);
	calls = 0;
	EXPECT_EQ(walk(cut, "APIC", 44, &p, 1, 0, &log), -EINVAL);
	EXPECT_EQ(calls, 1);

	/* An entry that claims to be shorter than its type is refused the same way. */
	auto shortlen = table_bytes("APIC", 44, { { 0, 6, 1, 1, 1, 0, 0, 0 } });
	p = proc_for(0, checked_lapic);
	EXPECT_EQ(walk(shortlen, "APIC", 44, &p, 1, 0, &log), -EINVAL);

	/* An entry length running past the end ends the walk without reading beyond it. */
	auto over = table_bytes("APIC", 44, { lapic_entry(0), { 9, 200, 0, 0 } });
	p = proc_for(0, count_entry);
	calls = 0;
	EXPECT_EQ(walk(over, "APIC", 44, &p, 1, 0, &log), 1);
}

TEST(FwTableWalk, EntryLimitStillCountsEveryMatch)
{
	std::string log;
	auto t = table_bytes("APIC", 44, { lapic_entry(0), lapic_entry(1), { 1, 12, 0, 0, 0, 0, 0xc0, 0xfe, 0, 0, 0, 0 },
					    lapic_entry(2), lapic_entry(3), lapic_entry(4) });
	struct acpi_subtable_proc procs[2] = { proc_for(0, count_entry), proc_for(1, count_entry) };
	calls = 0;
	EXPECT_EQ(walk(t, "APIC", 44, procs, 2, 2, &log), 6);
	EXPECT_EQ(calls, 2);
	EXPECT_EQ(procs[0].count, 5);
	EXPECT_EQ(procs[1].count, 1);
	EXPECT_NE(log.find("[APIC:0x00] ignored 4 entries of 6 found"), std::string::npos) << log;

	/* A length limit below the table's own length hides the entries past it. */
	struct acpi_subtable_proc p = proc_for(0, count_entry);
	calls = 0;
	EXPECT_EQ(walk(t, "APIC", 44, &p, 1, 0, &log, 44 + 16), 2);
}

TEST(FwTableWalk, EntryLayoutFollowsTheSignature)
{
	std::string log;
	/* HMAT: 16-bit type 0x123, 32-bit length 12. */
	std::vector<u8> hmat_entry = { 0x23, 0x01, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0 };
	auto hmat = table_bytes("HMAT", 40, { hmat_entry, hmat_entry });
	struct acpi_subtable_proc p = proc_for(0x123, count_entry);
	calls = 0;
	EXPECT_EQ(walk(hmat, "HMAT", 40, &p, 1, 0, &log), 2);
	EXPECT_EQ(calls, 2);
	/* The same bytes read as common entries never carry type 0x123. */
	auto other = table_bytes("SRAT", 40, { hmat_entry });
	p = proc_for(0x123, count_entry);
	calls = 0;
	EXPECT_LE(walk(other, "SRAT", 40, &p, 1, 0, &log), 0);
	EXPECT_EQ(calls, 0);

	/* CDAT: its own 16-byte header, length at offset 0. */
	std::vector<u8> cdat(16, 0);
	std::vector<u8> dsmas = { 0, 0, 8, 0, 1, 2, 3, 4 };
	cdat.insert(cdat.end(), dsmas.begin(), dsmas.end());
	u32 len = (u32)cdat.size();
	memcpy(cdat.data(), &len, 4);
	u8 *copy = new u8[cdat.size()];
	memcpy(copy, cdat.data(), cdat.size());
	int n = cdat_table_parse(0, [](union acpi_subtable_headers *, void *arg, const unsigned long) {
		(*(int *)arg)++;
		return 0;
	}, &calls, (struct acpi_table_cdat *)copy, cdat.size());
	delete[] copy;
	EXPECT_EQ(n, 1);
	EXPECT_EQ(cdat_table_parse(0, nullptr, nullptr, nullptr, 0), -EINVAL);
}
