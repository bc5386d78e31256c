// The built boot image against the boot protocol and the PE format, its payload against the
// real xz tool, and the image tool's refusals of kernels and protected-mode parts that could not
// boot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <uapi/asm/bootparam.h>

namespace {

std::string build_dir()
{
	const char *d = getenv("ZORVO_BUILD_DIR");
	return d ? d : ".";
}

std::vector<uint8_t> read_file(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::string &path, const std::vector<uint8_t> &data)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f.write((const char *)data.data(), (std::streamsize)data.size());
}

template <typename T>
T at(const std::vector<uint8_t> &b, size_t off)
{
	T v{};
	if (off + sizeof(T) <= b.size())
		memcpy(&v, b.data() + off, sizeof(T));
	else
		ADD_FAILURE() << "read beyond the end at " << off;
	return v;
}

// Runs a shell command; returns its exit status and collects stdout and stderr.
int run(const std::string &cmd, std::string *out = nullptr)
{
	FILE *p = popen((cmd + " 2>&1").c_str(), "r");
	if (!p)
		return -1;
	std::string text;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
		text.append(buf, n);
	int status = pclose(p);
	if (out)
		*out = text;
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string temp_path(const std::string &name)
{
	return testing::TempDir() + "zorvo_" + std::to_string(getpid()) + "_" + name;
}

// ---------------------------------------------------------------------------------------------
class BootImage : public ::testing::Test {
protected:
	static inline std::vector<uint8_t> img;
	static void SetUpTestSuite()
	{
		img = read_file(build_dir() + "/boot-image");
	}
	void SetUp() override
	{
		ASSERT_GT(img.size(), 0x4000u) << "boot-image missing in " << build_dir();
	}
	uint32_t u32(size_t off) const { return at<uint32_t>(img, off); }
	uint16_t u16(size_t off) const { return at<uint16_t>(img, off); }
	uint8_t u8(size_t off) const { return at<uint8_t>(img, off); }
};

TEST_F(BootImage, SetupHeaderHoldsTheProtocolValues)
{
	struct Field {
		const char *name;
		size_t off, size;
		uint64_t value;
	} fields[] = {
		{ "setup_sects", 0x1f1, 1, 31 },	{ "root_flags", 0x1f2, 2, 1 },
		{ "vid_mode", 0x1fa, 2, 0xffff },	{ "boot_flag", 0x1fe, 2, 0xaa55 },
		{ "jump", 0x200, 2, 0x6aeb },		{ "header", 0x202, 4, 0x53726448 },
		{ "version", 0x206, 2, 0x020f },	{ "realmode_swtch", 0x208, 4, 0 },
		{ "start_sys_seg", 0x20c, 2, 0x1000 },	{ "type_of_loader", 0x210, 1, 0 },
		{ "loadflags", 0x211, 1, 0x01 },	{ "setup_move_size", 0x212, 2, 0x8000 },
		{ "code32_start", 0x214, 4, 0x100000 }, { "cmd_line_ptr", 0x228, 4, 0 },
		{ "initrd_addr_max", 0x22c, 4, 0x7fffffff },
		{ "kernel_alignment", 0x230, 4, 0x1000000 },
		{ "relocatable_kernel", 0x234, 1, 1 },	{ "min_alignment", 0x235, 1, 21 },
		{ "xloadflags", 0x236, 2, 0x003b },	{ "cmdline_size", 0x238, 4, 2047 },
		{ "payload_offset", 0x248, 4, 0x2c4 }, { "setup_data", 0x250, 4, 0 },
		{ "pref_address", 0x258, 4, 0x1000000 },
	};
	for (const Field &f : fields) {
		uint64_t v = f.size == 1 ? u8(f.off) : f.size == 2 ? u16(f.off) : u32(f.off);
		EXPECT_EQ(v, f.value) << f.name;
	}
	// The short jump lands right after the header, at 0x26c.
	EXPECT_EQ(0x202 + (int8_t)u8(0x201), 0x26c);
	// The setup signature closes the 31 setup sectors.
	EXPECT_EQ(u32(0x3ffc), 0x5a5aaa55u);
}

TEST_F(BootImage, SizesAndOffsetsDescribeTheFile)
{
	uint32_t pm_size = (uint32_t)img.size() - 0x4000;
	EXPECT_EQ(u32(0x1f4), (pm_size + 15) / 16) << "syssize";

	// kernel_version points at a terminated, printable string inside the setup code.
	size_t kv = 0x200 + u16(0x20e);
	ASSERT_LT(kv, 0x3ffcu);
	size_t end = kv;
	for (; end < 0x3ffc && img[end]; end++)
		EXPECT_TRUE(img[end] >= 0x20 && img[end] < 0x7f) << "byte " << end;
	EXPECT_GT(end, kv);
	EXPECT_LT(end, 0x3ffcu);

	// The payload: an XZ stream (header magic, footer magic) entirely inside the file.
	size_t pay = 0x4000 + u32(0x248), len = u32(0x24c);
	ASSERT_LE(pay + len, img.size());
	EXPECT_EQ(memcmp(&img[pay], "\xfd" "7zXZ\0", 6), 0);
	EXPECT_EQ(memcmp(&img[pay + len - 2], "YZ", 2), 0);

	// kernel_info: "ZToP", fixed size 16, total 16, setup_data types up to 9 plus indirect.
	size_t ki = 0x4000 + u32(0x268);
	ASSERT_LE(ki + 16, img.size());
	EXPECT_EQ(memcmp(&img[ki], "ZToP", 4), 0);
	EXPECT_EQ(u32(ki + 4), 16u);
	EXPECT_EQ(u32(ki + 8), 16u);
	EXPECT_EQ(u32(ki + 12), 0x80000009u);
}

TEST_F(BootImage, PeHeaderAndSectionTableAreConsistent)
{
	EXPECT_EQ(memcmp(&img[0], "MZ", 2), 0);
	EXPECT_EQ(u32(0x38), 0x818223cdu);
	EXPECT_EQ(u32(0x3c), 0x40u);
	EXPECT_EQ(memcmp(&img[0x40], "PE\0\0", 4), 0);
	EXPECT_EQ(u16(0x44), 0x8664);
	EXPECT_EQ(u16(0x46), 3);
	EXPECT_EQ(u32(0x50), 1u);
	EXPECT_EQ(u16(0x54), 0xa0);
	EXPECT_EQ(u16(0x56), 0x206);
	EXPECT_EQ(u16(0x58), 0x20b);
	EXPECT_EQ(u32(0x6c), 0x4000u);				// BaseOfCode
	EXPECT_EQ(at<uint64_t>(img, 0x70), 0u);			// ImageBase
	EXPECT_EQ(u32(0x78), 0x1000u);
	EXPECT_EQ(u32(0x7c), 0x200u);
	EXPECT_EQ(u16(0x84), 3);
	EXPECT_EQ(u32(0x94), 0x1000u);				// SizeOfHeaders
	EXPECT_EQ(u16(0x9c), 10);
	EXPECT_EQ(u16(0x9e), 0x100);
	EXPECT_EQ(u32(0xc4), 6u);
	for (size_t o = 0xc8; o < 0xf8; o++)
		EXPECT_EQ(img[o], 0) << "data directory byte " << o;
	for (size_t o = 0x170; o < 0x1f1; o++)
		ASSERT_EQ(img[o], 0xff) << "fill byte " << o;

	struct Section {
		char name[8];
		uint32_t vsize, va, rawsize, rawptr, relocs, lines;
		uint16_t nrelocs, nlines;
		uint32_t flags;
	};
	static_assert(sizeof(Section) == 40);
	Section s[3];
	memcpy(s, &img[0xf8], sizeof(s));
	EXPECT_STREQ(std::string(s[0].name, 8).c_str(), ".setup");
	EXPECT_STREQ(std::string(s[1].name, 8).c_str(), ".text");
	EXPECT_STREQ(std::string(s[2].name, 8).c_str(), ".data");
	EXPECT_EQ(s[0].flags, 0x42000040u);
	EXPECT_EQ(s[1].flags, 0x60000020u);
	EXPECT_EQ(s[2].flags, 0xc0000040u);

	// .setup, .text and .data follow each other; relative address equals file offset.
	EXPECT_EQ(s[0].va, 0x1000u);
	EXPECT_EQ(s[0].va + s[0].vsize, s[1].va);
	EXPECT_EQ(s[1].va, 0x4000u);
	EXPECT_EQ(s[1].va + s[1].vsize, s[2].va);
	for (const Section &x : s) {
		EXPECT_EQ(x.va, x.rawptr);
		EXPECT_EQ(x.va % 0x1000, 0u);
		EXPECT_EQ(x.rawsize % 0x200, 0u);
		EXPECT_GE(x.vsize, x.rawsize);
	}
	EXPECT_EQ(s[1].vsize, s[1].rawsize);
	EXPECT_EQ((size_t)s[2].rawptr + s[2].rawsize, img.size()) << ".data ends the file";

	EXPECT_EQ(u32(0x5c), s[1].vsize) << "SizeOfCode";
	EXPECT_EQ(u32(0x60), s[2].vsize) << "SizeOfInitializedData";
	EXPECT_EQ(u32(0x64), 0u);
	EXPECT_EQ(u32(0x90), s[2].va + s[2].vsize) << "SizeOfImage";
	EXPECT_EQ(u32(0x90) % 0x1000, 0u);

	// Both EFI entries lie in .text, after the payload.
	uint32_t entry = u32(0x68);
	uint32_t handover = 0x4000 + u32(0x264) + 0x200;
	uint32_t payload_end = 0x4000 + u32(0x248) + u32(0x24c);
	for (uint32_t e : { entry, handover }) {
		EXPECT_GE(e, payload_end);
		EXPECT_LT(e, s[1].va + s[1].vsize);
	}
}

TEST_F(BootImage, BinutilsReadsItAsAPeImageWithThreeSections)
{
	std::string out;
	ASSERT_EQ(run("objdump -h '" + build_dir() + "/boot-image'", &out), 0) << out;
	EXPECT_NE(out.find("file format pei-x86-64"), std::string::npos) << out;
	for (const char *name : { ".setup", ".text", ".data" })
		EXPECT_NE(out.find(name), std::string::npos) << name << "\n" << out;
}

TEST_F(BootImage, PayloadUnpacksToTheCarriedKernelAndInitSizeLeavesRoomForIt)
{
	size_t pay = 0x4000 + u32(0x248), len = u32(0x24c);
	ASSERT_LE(pay + len, img.size());
	std::string xzfile = temp_path("payload.xz"), elffile = temp_path("payload.elf");
	write_file(xzfile, std::vector<uint8_t>(img.begin() + pay, img.begin() + pay + len));
	ASSERT_EQ(run("xz -dc '" + xzfile + "' > '" + elffile + "'"), 0);
	std::vector<uint8_t> elf = read_file(elffile);
	unlink(xzfile.c_str());
	unlink(elffile.c_str());

	std::vector<uint8_t> kernel = read_file(build_dir() + "/arch/x86/boot/compressed/boot-image/vmzorvo.stripped");
	EXPECT_TRUE(elf == kernel) << "the payload is not the stripped kernel";
	ASSERT_GE(elf.size(), 64u);
	ASSERT_EQ(memcmp(elf.data(), "\x7f" "ELF", 4), 0);

	// Room the unpacked kernel needs: the file, or its segments in memory, rounded to 2 MiB.
	uint64_t phoff = at<uint64_t>(elf, 32);
	uint16_t phnum = at<uint16_t>(elf, 56);
	uint64_t mem_end = 0;
	for (unsigned i = 0; i < phnum; i++) {
		size_t ph = phoff + i * 56;
		if (at<uint32_t>(elf, ph) != 1)
			continue;
		uint64_t paddr = at<uint64_t>(elf, ph + 24), memsz = at<uint64_t>(elf, ph + 40);
		EXPECT_EQ(at<uint64_t>(elf, ph + 48) % 0x200000, 0u) << "PT_LOAD alignment";
		mem_end = std::max(mem_end, paddr + memsz - 0x1000000);
	}
	uint64_t needed = (std::max<uint64_t>(elf.size(), mem_end) + 0x1fffff) & ~0x1fffffULL;

	// The image moves to the end of the init_size area; in memory it spans SizeOfImage - 0x4000.
	uint64_t image_mem = u32(0x90) - 0x4000;
	uint64_t init_size = u32(0x260);
	EXPECT_GE(init_size, needed + image_mem)
		<< "unpacking would overwrite the moved image and its payload";
	EXPECT_EQ((init_size - image_mem) % 0x1000, 0u);
}

TEST_F(BootImage, CorruptTwinDiffersOnlyInsideThePayloadAndFailsItsCheck)
{
	std::vector<uint8_t> bad = read_file(build_dir() + "/boot-image-corrupt");
	ASSERT_EQ(bad.size(), img.size());
	size_t pay = 0x4000 + u32(0x248), len = u32(0x24c);
	size_t first = bad.size(), last = 0;
	for (size_t i = 0; i < bad.size(); i++) {
		if (bad[i] != img[i]) {
			first = std::min(first, i);
			last = i;
		}
	}
	ASSERT_LT(first, bad.size()) << "the twin is not damaged";
	EXPECT_GT(first, pay + 12) << "the XZ stream header must stay intact";
	EXPECT_LT(last, pay + len);

	std::string xzfile = temp_path("bad.xz");
	write_file(xzfile, std::vector<uint8_t>(bad.begin() + pay, bad.begin() + pay + len));
	EXPECT_NE(run("xz -t '" + xzfile + "'"), 0);
	unlink(xzfile.c_str());
}

// The setup code tells a truncated image by the end signature, which must close the part exactly
// where syssize says it ends; the truncated twins the boot scenarios load are prefixes without it.
TEST_F(BootImage, EndSignatureClosesTheImageAndTruncatedTwinsLackIt)
{
	size_t end = 0x4000 + (size_t)u32(0x1f4) * 16;
	ASSERT_EQ(end, img.size());
	EXPECT_EQ(u32(end - 4), 0x444e455au) << "\"ZEND\" missing at the end of the image";

	struct Twin {
		const char *file;
		size_t size;
	} twins[] = { { "boot-image-half", img.size() / 2 }, { "boot-image-setup-only", 0x4000 } };
	for (const Twin &t : twins) {
		SCOPED_TRACE(t.file);
		std::vector<uint8_t> cut = read_file(build_dir() + "/" + t.file);
		ASSERT_EQ(cut.size(), t.size);
		EXPECT_TRUE(std::equal(cut.begin(), cut.end(), img.begin()));
	}
}

// ---------------------------------------------------------------------------------------------
// Synthetic ELF files for the image tool.
struct Seg {
	uint64_t offset, paddr, filesz, memsz, align;
};

std::vector<uint8_t> make_kernel(const std::vector<Seg> &segs, uint64_t entry)
{
	uint64_t size = 64 + 56 * segs.size();
	for (const Seg &s : segs)
		size = std::max(size, s.offset + s.filesz);
	std::vector<uint8_t> f(size, 0);
	memcpy(&f[0], "\x7f" "ELF\x02\x01\x01", 7);
	auto put16 = [&](size_t o, uint16_t v) { memcpy(&f[o], &v, 2); };
	auto put32 = [&](size_t o, uint32_t v) { memcpy(&f[o], &v, 4); };
	auto put64 = [&](size_t o, uint64_t v) { memcpy(&f[o], &v, 8); };
	put16(16, 2);		// ET_EXEC
	put16(18, 62);		// x86-64
	put32(20, 1);
	put64(24, entry);
	put64(32, 64);		// e_phoff
	put16(52, 64);
	put16(54, 56);
	put16(56, (uint16_t)segs.size());
	for (size_t i = 0; i < segs.size(); i++) {
		size_t o = 64 + 56 * i;
		put32(o, 1);	// PT_LOAD
		put64(o + 8, segs[i].offset);
		put64(o + 16, segs[i].paddr + 0xffffffff80000000ULL);
		put64(o + 24, segs[i].paddr);
		put64(o + 32, segs[i].filesz);
		put64(o + 40, segs[i].memsz);
		put64(o + 48, segs[i].align);
	}
	return f;
}

std::string tool()
{
	return build_dir() + "/tools/build_image/build_image";
}

TEST(BuildImageTool, KernelSegmentsMustBeMovableInOrder)
{
	const uint64_t M2 = 0x200000, base = 0x1000000;
	struct Case {
		const char *what;
		std::vector<Seg> segs;
		uint64_t entry;
		bool ok;
	} cases[] = {
		{ "two 2 MiB-aligned segments", { { M2, base, 0x1000, 0x3000, M2 }, { 2 * M2, base + M2, 0x100, 0x100, M2 } }, base, true },
		{ "4 KiB alignment", { { M2, base, 0x1000, 0x1000, 0x1000 } }, base, false },
		{ "file offset below load offset", { { M2, base, 0x100, 0x100, M2 }, { M2 + 0x1000, base + 2 * M2, 0x100, 0x100, M2 } }, base, false },
		{ "segments out of order", { { 2 * M2, base + M2, 0x100, 0x100, M2 }, { M2, base, 0x100, 0x100, M2 } }, base, false },
		{ "overlapping memory images", { { M2, base, 0x100, M2 + 0x1000, M2 }, { 2 * M2, base + M2, 0x100, 0x100, M2 } }, base, false },
		{ "below the link address", { { M2, base - M2, 0x100, 0x100, M2 } }, base - M2, false },
		{ "virtual entry point", { { M2, base, 0x100, 0x100, M2 } }, 0xffffffff81000000ULL, false },
	};
	std::vector<uint8_t> payload = read_file(build_dir() + "/arch/x86/boot/compressed/boot-image/vmzorvo.stripped.xz");
	ASSERT_FALSE(payload.empty());
	std::string kfile = temp_path("kernel.elf"), pfile = temp_path("payload.xz"), hfile = temp_path("piggy.h");
	write_file(pfile, payload);

	for (const Case &c : cases) {
		write_file(kfile, make_kernel(c.segs, c.entry));
		unlink(hfile.c_str());
		std::string out;
		int rc = run("'" + tool() + "' piggy --kernel '" + kfile + "' --payload '" + pfile +
			     "' --out '" + hfile + "'", &out);
		EXPECT_EQ(rc == 0, c.ok) << c.what << ": " << out;
		if (c.ok) {
			std::vector<uint8_t> h = read_file(hfile);
			std::string text(h.begin(), h.end());
			char expect[128];
			snprintf(expect, sizeof(expect), "#define Z_KERNEL_TOTAL_SIZE 0x%llx\n",
				 (unsigned long long)(M2 + 0x100));
			EXPECT_NE(text.find(expect), std::string::npos) << text;
			snprintf(expect, sizeof(expect), "#define Z_INPUT_LEN 0x%zx\n", payload.size());
			EXPECT_NE(text.find(expect), std::string::npos) << text;
		}
	}
	// A payload that is not XZ data is refused too.
	write_file(kfile, make_kernel(cases[0].segs, base));
	write_file(pfile, std::vector<uint8_t>(64, 0x42));
	EXPECT_NE(run("'" + tool() + "' piggy --kernel '" + kfile + "' --payload '" + pfile + "' --out '" + hfile + "'"), 0);
	unlink(kfile.c_str());
	unlink(pfile.c_str());
	unlink(hfile.c_str());
}

TEST(BuildImageTool, RefusesProtectedModePartWithLoadTimeRelocations)
{
	// An ELF64 whose only content is one allocated RELA section with one entry.
	std::vector<uint8_t> f(0x200, 0);
	memcpy(&f[0], "\x7f" "ELF\x02\x01\x01", 7);
	auto put16 = [&](size_t o, uint16_t v) { memcpy(&f[o], &v, 2); };
	auto put32 = [&](size_t o, uint32_t v) { memcpy(&f[o], &v, 4); };
	auto put64 = [&](size_t o, uint64_t v) { memcpy(&f[o], &v, 8); };
	put16(16, 3);			// ET_DYN
	put16(18, 62);
	put64(40, 0x100);		// e_shoff
	put16(58, 64);			// e_shentsize
	put16(60, 3);			// e_shnum
	put16(62, 2);			// e_shstrndx
	const char names[] = "\0.rela.dyn\0.shstrtab";
	memcpy(&f[0x80], names, sizeof(names));
	size_t sh1 = 0x100 + 64, sh2 = 0x100 + 128;
	put32(sh1, 1);			// ".rela.dyn"
	put32(sh1 + 4, 4);		// SHT_RELA
	put64(sh1 + 8, 2);		// SHF_ALLOC
	put64(sh1 + 24, 0x40);		// offset
	put64(sh1 + 32, 24);		// one entry
	put64(sh1 + 56, 24);
	put32(sh2, 11);			// ".shstrtab"
	put32(sh2 + 4, 3);		// SHT_STRTAB
	put64(sh2 + 24, 0x80);
	put64(sh2 + 32, sizeof(names));

	std::string pm = temp_path("pm.elf"), out_img = temp_path("image");
	write_file(pm, f);
	std::string c = build_dir() + "/arch/x86/boot/compressed/boot-image/";
	std::string out;
	int rc = run("'" + tool() + "' image --setup '" + build_dir() + "/arch/x86/boot/setup.bin' --pm '" +
		     pm + "' --kernel '" + c + "vmzorvo.stripped' --payload '" + c +
		     "vmzorvo.stripped.xz' --out '" + out_img + "'", &out);
	EXPECT_NE(rc, 0);
	EXPECT_NE(out.find("relocation"), std::string::npos) << out;
	EXPECT_NE(access(out_img.c_str(), F_OK), 0) << "no image may be written";
	unlink(pm.c_str());
	unlink(out_img.c_str());
}

} // namespace
