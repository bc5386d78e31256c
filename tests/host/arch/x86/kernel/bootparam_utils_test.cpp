// The sentinel clean-up of boot_params: the kept ranges survive byte for byte, the rest is zero.
#include <gtest/gtest.h>
#include <string.h>
#include <asm/bootparam_utils.h>

TEST(SanitizeBootParams, KeepsTheLoaderFieldsAndZeroesTheRest)
{
	static struct boot_params bp, out;
	unsigned char *raw = (unsigned char *)&bp;
	for (size_t i = 0; i < sizeof(bp); i++)
		raw[i] = (unsigned char)(i * 7 + 1);
	sanitize_boot_params_into(&bp, &out);

	// Fields a loader that skipped clearing may have left stale.
	EXPECT_EQ(out.acpi_rsdp_addr, 0u);
	EXPECT_EQ(out.ext_ramdisk_image, 0u);
	EXPECT_EQ(out.ext_ramdisk_size, 0u);
	EXPECT_EQ(out.ext_cmd_line_ptr, 0u);
	EXPECT_EQ(out.kbd_status, 0u);
	EXPECT_EQ(out.sentinel, 0u);
	for (unsigned char c : out.edid_info.dummy)
		EXPECT_EQ(c, 0u);

	// Kept ranges, checked byte for byte.
	struct { size_t off, len; } kept[] = {
		{ 0x000, 64 }, { 0x040, 20 }, { 0x058, 8 }, { 0x060, 16 }, { 0x080, 16 }, { 0x090, 16 },
		{ 0x0a0, 16 }, { 0x0b0, 16 }, { 0x1c0, 32 }, { 0x1e0, 4 }, { 0x1e4, 4 }, { 0x1e8, 1 },
		{ 0x1e9, 1 }, { 0x1ea, 1 }, { 0x290, 64 }, { 0x1ec, 1 }, { 0x1f1, 123 }, { 0x2d0, 2560 },
		{ 0xd00, 492 }, { 0x13c, 4 },
	};
	bool in_kept[sizeof(out)] = {};
	const unsigned char *o = (const unsigned char *)&out;
	for (auto &k : kept) {
		EXPECT_EQ(memcmp(o + k.off, raw + k.off, k.len), 0) << "range at " << k.off;
		for (size_t i = 0; i < k.len; i++)
			in_kept[k.off + i] = true;
	}
	for (size_t i = 0; i < sizeof(out); i++) {
		if (!in_kept[i]) {
			EXPECT_EQ(o[i], 0u) << "byte " << i << " outside the kept ranges";
		}
	}
}
