// The build tool's reading of a linked image: which symbols the table takes (and with which type
// letters), and the in-place sort of the image's exception table. The image is a small ELF file
// written here with the layout of a kernel image.
#include <gtest/gtest.h>
#include <elf.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../../../../tools/kallsyms/ksym_elf.h"

namespace {

constexpr uint64_t kText = 0xffffffff81000000, kRodata = 0xffffffff81200000,
		   kData = 0xffffffff81400000, kBss = 0xffffffff81401000, kInit = 0xffffffff81402000;

struct Sec {
	const char *name;
	uint32_t type;
	uint64_t flags, addr;
	std::vector<uint8_t> bytes; // for PROGBITS
	uint64_t size;              // for NOBITS
};

class FakeImage {
public:
	FakeImage()
	{
		secs = {
			{ ".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, kText, std::vector<uint8_t>(0x1000), 0 },
			{ ".rodata", SHT_PROGBITS, SHF_ALLOC, kRodata, std::vector<uint8_t>(0x100), 0 },
			{ ".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, kData, std::vector<uint8_t>(0x10), 0 },
			{ ".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, kBss, {}, 0x100 },
			{ ".init", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE | SHF_EXECINSTR, kInit, std::vector<uint8_t>(0x100), 0 },
		};
		strtab.push_back(0);
		syms.push_back({});
	}

	// Section index 1.. as in secs; SHN_ABS and SHN_UNDEF allowed.
	void sym(const char *name, int sec, uint64_t value, int bind, int type)
	{
		Elf64_Sym s{};
		s.st_name = (uint32_t)strtab.size();
		strtab.insert(strtab.end(), name, name + strlen(name) + 1);
		s.st_info = (unsigned char)ELF64_ST_INFO(bind, type);
		s.st_shndx = (uint16_t)sec;
		s.st_value = value;
		syms.push_back(s);
	}

	std::vector<uint8_t> &bytes(int sec) { return secs[sec - 1].bytes; }

	void write(const std::string &path)
	{
		// Locals first, as linkers order them.
		std::stable_sort(syms.begin() + 1, syms.end(), [](const Elf64_Sym &a, const Elf64_Sym &b) {
			return ELF64_ST_BIND(a.st_info) == STB_LOCAL && ELF64_ST_BIND(b.st_info) != STB_LOCAL;
		});
		std::vector<uint8_t> shstr(1, 0);
		auto shname = [&](const char *n) {
			uint32_t off = (uint32_t)shstr.size();
			shstr.insert(shstr.end(), n, n + strlen(n) + 1);
			return off;
		};
		std::vector<uint8_t> out(sizeof(Elf64_Ehdr));
		std::vector<Elf64_Shdr> sh(1);
		auto add = [&](const char *name, uint32_t type, uint64_t flags, uint64_t addr,
		               const void *data, uint64_t size, uint64_t nobits_size) {
			Elf64_Shdr h{};
			out.resize((out.size() + 7) & ~size_t(7));
			h.sh_name = shname(name);
			h.sh_type = type;
			h.sh_flags = flags;
			h.sh_addr = addr;
			h.sh_offset = out.size();
			h.sh_size = data ? size : nobits_size;
			h.sh_addralign = 8;
			if (data)
				out.insert(out.end(), (const uint8_t *)data, (const uint8_t *)data + size);
			sh.push_back(h);
			return sh.size() - 1;
		};
		for (Sec &s : secs)
			add(s.name, s.type, s.flags, s.addr, s.type == SHT_NOBITS ? nullptr : s.bytes.data(),
			    s.bytes.size(), s.size);
		size_t strndx = secs.size() + 2;
		size_t symndx = add(".symtab", SHT_SYMTAB, 0, 0, syms.data(), syms.size() * sizeof(Elf64_Sym), 0);
		sh[symndx].sh_link = (uint32_t)strndx;
		sh[symndx].sh_entsize = sizeof(Elf64_Sym);
		add(".strtab", SHT_STRTAB, 0, 0, strtab.data(), strtab.size(), 0);
		size_t shstrndx = sh.size();
		uint32_t self = shname(".shstrtab");
		add(".shstrtab", SHT_STRTAB, 0, 0, shstr.data(), shstr.size(), 0);
		sh[shstrndx].sh_name = self;
		// The name table grew after it was copied: copy it again at the end.
		sh[shstrndx].sh_offset = out.size();
		sh[shstrndx].sh_size = shstr.size();
		out.insert(out.end(), shstr.begin(), shstr.end());

		Elf64_Ehdr eh{};
		memcpy(eh.e_ident, ELFMAG, SELFMAG);
		eh.e_ident[EI_CLASS] = ELFCLASS64;
		eh.e_ident[EI_DATA] = ELFDATA2LSB;
		eh.e_ident[EI_VERSION] = EV_CURRENT;
		eh.e_type = ET_EXEC;
		eh.e_machine = EM_X86_64;
		eh.e_version = EV_CURRENT;
		eh.e_ehsize = sizeof(eh);
		eh.e_shentsize = sizeof(Elf64_Shdr);
		eh.e_shnum = (uint16_t)sh.size();
		eh.e_shstrndx = (uint16_t)shstrndx;
		out.resize((out.size() + 7) & ~size_t(7));
		eh.e_shoff = out.size();
		out.insert(out.end(), (uint8_t *)sh.data(), (uint8_t *)(sh.data() + sh.size()));
		memcpy(out.data(), &eh, sizeof(eh));
		std::ofstream f(path, std::ios::binary);
		f.write((const char *)out.data(), (std::streamsize)out.size());
	}

private:
	std::vector<Sec> secs;
	std::vector<Elf64_Sym> syms;
	std::vector<char> strtab;
};

std::string temp_path()
{
	char p[] = "/tmp/ksym_elf_testXXXXXX";
	int fd = mkstemp(p);
	close(fd);
	return p;
}

std::vector<uint8_t> read_file(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	return { std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>() };
}

// The image's symbols of every kind; the expected table takes text and section markers only.
FakeImage image()
{
	FakeImage img;
	img.sym("head_64.S", SHN_ABS, 0, STB_LOCAL, STT_FILE);
	img.sym("", 1, kText, STB_LOCAL, STT_SECTION);
	img.sym("_text", 1, kText, STB_GLOBAL, STT_NOTYPE);
	img.sym("_stext", 1, kText, STB_GLOBAL, STT_NOTYPE);
	img.sym("local_fn", 1, kText + 0x10, STB_LOCAL, STT_FUNC);
	img.sym("global_fn", 1, kText + 0x20, STB_GLOBAL, STT_FUNC);
	img.sym("weak_fn", 1, kText + 0x30, STB_WEAK, STT_FUNC);
	img.sym("asm_label", 1, kText + 0x40, STB_GLOBAL, STT_NOTYPE);
	img.sym(".Llocal", 1, kText + 0x50, STB_LOCAL, STT_NOTYPE);
	img.sym("_ZL18cmdline_parse_corePcPmS0_", 1, kText + 0x60, STB_LOCAL, STT_FUNC);
	img.sym("_ZL9pfn_validm", 1, kText + 0x70, STB_LOCAL, STT_FUNC);
	img.sym("_ZL9pfn_validm", 1, kText + 0x80, STB_LOCAL, STT_FUNC);
	img.sym("_etext", 1, kText + 0x1000, STB_GLOBAL, STT_NOTYPE);
	img.sym("__start_rodata", 2, kRodata, STB_GLOBAL, STT_NOTYPE);
	img.sym("a_table", 2, kRodata + 8, STB_LOCAL, STT_OBJECT);
	img.sym("__start___ex_table", 2, kRodata + 0x40, STB_GLOBAL, STT_NOTYPE);
	img.sym("__stop___ex_table", 2, kRodata + 0x40 + 3 * 12, STB_GLOBAL, STT_NOTYPE);
	img.sym("_sdata", 3, kData, STB_GLOBAL, STT_NOTYPE);
	img.sym("main_extable_sort_needed", 3, kData + 4, STB_GLOBAL, STT_OBJECT);
	img.sym("__bss_start", 4, kBss, STB_GLOBAL, STT_NOTYPE);
	img.sym("some_bss", 4, kBss + 8, STB_LOCAL, STT_OBJECT);
	img.sym("_sinittext", 5, kInit, STB_GLOBAL, STT_NOTYPE);
	img.sym("init_fn", 5, kInit, STB_LOCAL, STT_FUNC);
	img.sym("_einittext", 5, kInit + 0x80, STB_GLOBAL, STT_NOTYPE);
	img.sym("BRK_SIZE", SHN_ABS, 0x26000, STB_GLOBAL, STT_NOTYPE);
	img.sym("undefined_ref", SHN_UNDEF, 0, STB_GLOBAL, STT_NOTYPE);
	return img;
}

TEST(KsymElf, TakesTextSymbolsAndSectionMarkers)
{
	std::string path = temp_path();
	image().write(path);
	uint64_t base = 0;
	std::vector<ksym::Symbol> syms = ksym::read_kernel_symbols(path, &base);
	unlink(path.c_str());
	EXPECT_EQ(base, kText);

	using T = std::tuple<std::string, char, uint64_t>;
	std::set<T> got, want = {
		{ "_text", 'T', kText },           { "_stext", 'T', kText },
		{ "local_fn", 't', kText + 0x10 }, { "global_fn", 'T', kText + 0x20 },
		{ "weak_fn", 'W', kText + 0x30 },  { "asm_label", 'T', kText + 0x40 },
		{ "cmdline_parse_core", 't', kText + 0x60 },
		{ "pfn_valid", 't', kText + 0x70 }, { "pfn_valid", 't', kText + 0x80 },
		{ "_etext", 'T', kText + 0x1000 }, { "__start_rodata", 'R', kRodata },
		{ "__start___ex_table", 'R', kRodata + 0x40 }, { "__stop___ex_table", 'R', kRodata + 0x64 },
		{ "_sdata", 'D', kData },          { "__bss_start", 'B', kBss },
		{ "_sinittext", 'T', kInit },      { "init_fn", 't', kInit },
		{ "_einittext", 'T', kInit + 0x80 },
	};
	for (const ksym::Symbol &s : syms)
		got.insert({ s.name, s.type, s.addr });
	EXPECT_EQ(got, want);
	EXPECT_EQ(syms.size(), want.size());
}

// File-local C++ functions carry mangled names; traces show the function's name the way the
// C-linkage ones read.
TEST(KsymElf, MangledFileLocalNamesReadAsPlainFunctionNames)
{
	static const struct {
		const char *symbol, *shown;
	} cases[] = {
		{ "_ZL18cmdline_parse_corePcPmS0_", "cmdline_parse_core" },
		{ "_ZL3fooi.constprop.0", "foo.constprop.0" },
		{ "_ZL3fooi.isra.0.cold", "foo.isra.0.cold" },
		{ "_Z4walkIL5Level1EEvm", "walk<(Level)1>" },
		{ "_ZN12_GLOBAL__N_13barEv", "bar" },
		{ "_ZNK1S1fEv", "S::f" },
		{ "_ZL3bazPFviE", "baz" },
		{ "_ZZL19overlap_memmap_initmPmE5r_idx", "overlap_memmap_init::r_idx" },
		{ "_ZZ17parse_early_paramE11tmp_cmdline", "parse_early_param::tmp_cmdline" },
		{ "start_kernel", "start_kernel" },
		{ "_Zbroken", "_Zbroken" },
		{ "foo.constprop.0", "foo.constprop.0" },
	};
	for (const auto &c : cases)
		EXPECT_EQ(ksym::readable_name(c.symbol), c.shown) << c.symbol;
}

TEST(KsymElf, SortsTheExceptionTableInPlaceAndClearsTheFlag)
{
	FakeImage img = image();
	// Three entries out of order: instruction text offsets 0x30, 0x10, 0x20, each with its own
	// resume address and data word.
	const uint64_t insns[3] = { 0x30, 0x10, 0x20 };
	std::vector<uint8_t> &ro = img.bytes(2);
	for (int i = 0; i < 3; i++) {
		uint64_t at = kRodata + 0x40 + 12 * i;
		int32_t f[3] = { (int32_t)(kText + insns[i] - at), (int32_t)(kText + 0x800 + insns[i] - (at + 4)),
			         (int32_t)(100 + insns[i]) };
		memcpy(&ro[0x40 + 12 * i], f, 12);
	}
	uint32_t one = 1;
	memcpy(&img.bytes(3)[4], &one, 4);
	std::string path = temp_path();
	img.write(path);
	std::vector<uint8_t> before = read_file(path);

	EXPECT_EQ(ksym::sort_image_extable(path), 3u);
	std::vector<uint8_t> after = read_file(path);
	unlink(path.c_str());
	ASSERT_EQ(after.size(), before.size());

	// Find .rodata and .data in the file through the section headers.
	const Elf64_Ehdr *eh = (const Elf64_Ehdr *)after.data();
	const Elf64_Shdr *sh = (const Elf64_Shdr *)(after.data() + eh->e_shoff);
	const uint8_t *rodata = after.data() + sh[2].sh_offset, *data = after.data() + sh[3].sh_offset;
	for (int i = 0; i < 3; i++) {
		int32_t f[3];
		memcpy(f, rodata + 0x40 + 12 * i, 12);
		uint64_t at = kRodata + 0x40 + 12 * i;
		uint64_t insn = at + f[0] - kText, fixup = at + 4 + f[1] - kText;
		EXPECT_EQ(insn, 0x10u * (i + 1));
		EXPECT_EQ(fixup, 0x800 + insn);
		EXPECT_EQ(f[2], (int32_t)(100 + insn));
	}
	uint32_t flag;
	memcpy(&flag, data + 4, 4);
	EXPECT_EQ(flag, 0u);
	// Nothing else changed.
	size_t diff = 0;
	for (size_t i = 0; i < after.size(); i++)
		diff += after[i] != before[i];
	EXPECT_LE(diff, 3u * 12 + 4);
}

} // namespace
