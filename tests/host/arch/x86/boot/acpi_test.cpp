// The decompressor's search for the ACPI root pointer, over host memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "misc.h"

extern "C" {
struct boot_params *boot_params_ptr;
static std::string console;
void __putstr(const char *s)
{
	console += s;
}
void error(const char *msg)
{
	ADD_FAILURE() << "fatal: " << msg;
	abort();
}
}

namespace {

// A root pointer candidate: signature, checksums over 20 and (revision 2+) 36 bytes.
void put_rsdp(uint8_t *p, uint8_t revision, bool good20, bool good36)
{
	memset(p, 0, 36);
	memcpy(p, "RSD PTR ", 8);
	memcpy(p + 9, "ZORVO ", 6);
	p[15] = revision;
	p[16] = 0x40;
	p[20] = 36;
	uint8_t sum = 0;
	for (int i = 0; i < 20; i++)
		sum += p[i];
	p[8] = (uint8_t)(-sum + (good20 ? 0 : 1));
	sum = 0;
	for (int i = 0; i < 36; i++)
		sum += p[i];
	p[32] = (uint8_t)(-sum + (good36 ? 0 : 1));
}

TEST(BootRsdp, ScanTakesFirstValidCandidateOnSixteenByteSteps)
{
	struct Case {
		const char *what;
		std::vector<std::tuple<size_t, uint8_t, bool, bool>> candidates; // offset, rev, sums
		long expect; // offset of the result, -1 for none
	} cases[] = {
		{ "one valid ACPI 1.0 pointer", { { 0x40, 0, true, true } }, 0x40 },
		{ "bad checksum skipped", { { 0x10, 0, false, true }, { 0x20, 0, true, true } }, 0x20 },
		{ "revision 2 needs the extended checksum", { { 0x10, 2, true, false }, { 0x60, 2, true, true } }, 0x60 },
		{ "revision 1 ignores the extended checksum", { { 0x30, 1, true, false } }, 0x30 },
		{ "off a 16-byte boundary", { { 0x48, 0, true, true } }, -1 },
		{ "nothing", {}, -1 },
	};
	for (const Case &c : cases) {
		alignas(16) static uint8_t mem[0x400];
		memset(mem, 0, sizeof(mem));
		for (auto &[off, rev, g20, g36] : c.candidates)
			put_rsdp(mem + off, rev, g20, g36);
		unsigned long r = scan_mem_for_rsdp((unsigned long)mem, sizeof(mem) - 64);
		long got = r ? (long)(r - (unsigned long)mem) : -1;
		EXPECT_EQ(got, c.expect) << c.what;
	}
}

TEST(BootRsdp, LoaderValueIsKeptWithoutLookingFurther)
{
	static boot_params bp;
	memset(&bp, 0, sizeof(bp));
	bp.acpi_rsdp_addr = 0x12345678;
	memcpy(&bp.efi_info.efi_loader_signature, "EL64", 4); // would need a system table
	boot_params_ptr = &bp;
	EXPECT_EQ(get_rsdp_addr(), 0x12345678u);
}

// A 64-bit EFI system table whose configuration table lists the given GUIDs.
struct EfiFixture {
	alignas(8) uint8_t systab[0x78] = {};
	alignas(8) uint8_t config[4][24] = {};
	boot_params bp{};

	EfiFixture(std::vector<std::pair<const uint8_t *, uint64_t>> entries)
	{
		for (size_t i = 0; i < entries.size(); i++) {
			memcpy(config[i], entries[i].first, 16);
			memcpy(config[i] + 16, &entries[i].second, 8);
		}
		uint64_t n = entries.size(), tbl = (uint64_t)(uintptr_t)config;
		memcpy(systab + 0x68, &n, 8);
		memcpy(systab + 0x70, &tbl, 8);
		uint64_t st = (uint64_t)(uintptr_t)systab;
		memcpy(&bp.efi_info.efi_loader_signature, "EL64", 4);
		bp.efi_info.efi_systab = (uint32_t)st;
		bp.efi_info.efi_systab_hi = (uint32_t)(st >> 32);
		boot_params_ptr = &bp;
	}
};

// GUIDs in memory order.
const uint8_t acpi20_guid[16] = { 0x71, 0xe8, 0x68, 0x88, 0xf1, 0xe4, 0xd3, 0x11,
				  0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81 };
const uint8_t acpi10_guid[16] = { 0x30, 0x2d, 0x9d, 0xeb, 0x88, 0x2d, 0xd3, 0x11,
				  0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d };
const uint8_t other_guid[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };

TEST(BootRsdp, EfiConfigurationTablePrefersAcpi20)
{
	{
		EfiFixture f({ { other_guid, 0x1111 }, { acpi10_guid, 0x2222 }, { acpi20_guid, 0x3333 } });
		EXPECT_EQ(get_rsdp_addr(), 0x3333u);
	}
	{
		EfiFixture f({ { other_guid, 0x1111 }, { acpi10_guid, 0x2222 } });
		EXPECT_EQ(get_rsdp_addr(), 0x2222u);
	}
}

} // namespace
