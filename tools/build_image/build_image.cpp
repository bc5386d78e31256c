/*
 * build_image: host tool that describes and assembles the boot image.
 *
 *   build_image piggy --kernel <vmzorvo.stripped> --payload <vmzorvo.xz> --out <piggy.h>
 *       Checks the kernel's program headers (the decompressor moves segments in table order
 *       and relies on what is checked here) and writes the sizes the decompressor is built with.
 *
 *   build_image image --setup <setup.bin> --pm <vmzorvo-pm.elf> --kernel <vmzorvo.stripped>
 *                     --payload <vmzorvo.xz> --out <boot-image> [--corrupt-out <file>]
 *                     [--half-out <file>] [--setup-only-out <file>]
 *       Lays the setup block and the protected-mode part end to end, fills the header fields that
 *       depend on the build (sizes, offsets, PE section table), and refuses images that could not
 *       work: a protected-mode part with load-time relocations, or an init_size that would let
 *       the unpacked kernel overwrite the image (and the payload not yet read) at the end of the
 *       init_size area. --corrupt-out also writes a copy whose payload is damaged in the middle;
 *       --half-out a copy cut in the middle and --setup-only-out one cut down to its setup code
 *       (what an interrupted download leaves), which the setup code must refuse.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <uapi/asm/bootparam.h>

#include "boot_consts.h"

namespace {

constexpr uint64_t kLoadPhysicalAddr = 0x1000000;	// the kernel's link-time physical address
constexpr uint64_t kKernelImageSize = 0x20000000;	// the kernel's virtual mapping area
constexpr uint64_t kMinKernelAlign = 0x200000;		// 2 MiB
constexpr uint32_t kSetupSize = 0x4000;			// boot sector + 31 setup sectors
constexpr uint32_t kSetupSects = 31;
constexpr uint32_t kPayloadOffset = 0x2c4;
constexpr uint32_t kPeOffset = 0x40;
constexpr uint32_t kSectionTable = 0xf8;		// 0x40 + 4 + 20 + 0xa0
constexpr uint32_t kSectionSize = 40;

[[noreturn]] void fail(const std::string &msg)
{
	throw std::runtime_error(msg);
}

std::string hex(uint64_t v)
{
	char buf[32];
	snprintf(buf, sizeof(buf), "0x%llx", (unsigned long long)v);
	return buf;
}

uint64_t round_up(uint64_t v, uint64_t a)
{
	return (v + a - 1) / a * a;
}

std::vector<uint8_t> read_file(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	if (!f)
		fail("cannot open " + path);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::string &path, const std::vector<uint8_t> &data)
{
	std::string tmp = path + ".tmp";
	{
		std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
		if (!f)
			fail("cannot create " + tmp);
		f.write(reinterpret_cast<const char *>(data.data()), (std::streamsize)data.size());
		if (!f)
			fail("cannot write " + tmp);
	}
	if (std::rename(tmp.c_str(), path.c_str()) != 0)
		fail("cannot rename " + tmp + " to " + path);
}

template <typename T>
T get(const std::vector<uint8_t> &b, uint64_t off)
{
	if (off > b.size() || b.size() - off < sizeof(T))
		fail("read beyond the end of a file at " + hex(off));
	T v;
	memcpy(&v, b.data() + off, sizeof(T));
	return v;
}

template <typename T>
void put(std::vector<uint8_t> &b, uint64_t off, T v)
{
	if (off > b.size() || b.size() - off < sizeof(T))
		fail("write beyond the end of the image at " + hex(off));
	memcpy(b.data() + off, &v, sizeof(T));
}

// ---------------------------------------------------------------------------------------------
// The parts of ELF64 this tool reads.
struct Elf64Ehdr {
	uint8_t e_ident[16];
	uint16_t e_type, e_machine;
	uint32_t e_version;
	uint64_t e_entry, e_phoff, e_shoff;
	uint32_t e_flags;
	uint16_t e_ehsize, e_phentsize, e_phnum, e_shentsize, e_shnum, e_shstrndx;
};
struct Elf64Phdr {
	uint32_t p_type, p_flags;
	uint64_t p_offset, p_vaddr, p_paddr, p_filesz, p_memsz, p_align;
};
struct Elf64Shdr {
	uint32_t sh_name, sh_type;
	uint64_t sh_flags, sh_addr, sh_offset, sh_size;
	uint32_t sh_link, sh_info;
	uint64_t sh_addralign, sh_entsize;
};
struct Elf64Sym {
	uint32_t st_name;
	uint8_t st_info, st_other;
	uint16_t st_shndx;
	uint64_t st_value, st_size;
};
static_assert(sizeof(Elf64Ehdr) == 64 && sizeof(Elf64Phdr) == 56 && sizeof(Elf64Shdr) == 64 &&
	      sizeof(Elf64Sym) == 24);

constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_RELA = 4, SHT_DYNAMIC = 6,
		   SHT_NOBITS = 8, SHT_REL = 9, SHT_RELR = 19;
constexpr uint64_t SHF_ALLOC = 2;
constexpr uint16_t EM_X86_64 = 62;

struct Elf {
	std::string path;
	std::vector<uint8_t> data;
	Elf64Ehdr ehdr{};
	std::vector<Elf64Phdr> phdrs;
	std::vector<Elf64Shdr> shdrs;

	explicit Elf(const std::string &p) : path(p), data(read_file(p))
	{
		if (data.size() < sizeof(Elf64Ehdr) || memcmp(data.data(), "\x7f" "ELF", 4) != 0)
			fail(path + ": not an ELF file");
		ehdr = get<Elf64Ehdr>(data, 0);
		if (ehdr.e_ident[4] != 2 || ehdr.e_ident[5] != 1)
			fail(path + ": not a little-endian 64-bit ELF file");
		if (ehdr.e_machine != EM_X86_64)
			fail(path + ": not an x86-64 ELF file");
		if (ehdr.e_phnum && ehdr.e_phentsize != sizeof(Elf64Phdr))
			fail(path + ": unexpected program header size");
		for (unsigned i = 0; i < ehdr.e_phnum; i++)
			phdrs.push_back(get<Elf64Phdr>(data, ehdr.e_phoff + i * sizeof(Elf64Phdr)));
		if (ehdr.e_shnum && ehdr.e_shentsize != sizeof(Elf64Shdr))
			fail(path + ": unexpected section header size");
		for (unsigned i = 0; i < ehdr.e_shnum; i++)
			shdrs.push_back(get<Elf64Shdr>(data, ehdr.e_shoff + i * sizeof(Elf64Shdr)));
	}

	std::string section_name(const Elf64Shdr &sh) const
	{
		if (ehdr.e_shstrndx >= shdrs.size())
			return "?";
		const Elf64Shdr &str = shdrs[ehdr.e_shstrndx];
		uint64_t off = str.sh_offset + sh.sh_name;
		std::string name;
		while (off < data.size() && data[off])
			name += (char)data[off++];
		return name;
	}

	std::map<std::string, uint64_t> symbols() const
	{
		std::map<std::string, uint64_t> syms;
		for (const Elf64Shdr &sh : shdrs) {
			if (sh.sh_type != SHT_SYMTAB || sh.sh_link >= shdrs.size())
				continue;
			const Elf64Shdr &str = shdrs[sh.sh_link];
			for (uint64_t off = sh.sh_offset; off + sizeof(Elf64Sym) <= sh.sh_offset + sh.sh_size;
			     off += sizeof(Elf64Sym)) {
				Elf64Sym s = get<Elf64Sym>(data, off);
				std::string name;
				for (uint64_t p = str.sh_offset + s.st_name; p < data.size() && data[p]; p++)
					name += (char)data[p];
				if (!name.empty())
					syms[name] = s.st_value;
			}
		}
		return syms;
	}
};

// ---------------------------------------------------------------------------------------------
// The kernel: its segments must be movable in table order inside the output area.
struct KernelSizes {
	uint64_t output_len;		// size of the unpacked ELF file
	uint64_t kernel_total_size;	// from the link address to the end of the last segment
	uint64_t needed_size;		// both, rounded up to 2 MiB
};

KernelSizes check_kernel(const std::string &path)
{
	Elf k(path);
	uint64_t prev_end = kLoadPhysicalAddr;
	uint64_t end = 0;
	int loads = 0;

	for (const Elf64Phdr &ph : k.phdrs) {
		if (ph.p_type != PT_LOAD)
			continue;
		std::string where = path + ": PT_LOAD at paddr " + hex(ph.p_paddr);
		loads++;
		if (ph.p_align % kMinKernelAlign)
			fail(where + ": alignment " + hex(ph.p_align) + " is not a multiple of 2 MiB");
		if (ph.p_paddr < prev_end)
			fail(where + ": below the link address or not after the previous segment");
		uint64_t load_off = ph.p_paddr - kLoadPhysicalAddr;
		if (ph.p_offset < load_off)
			fail(where + ": file offset " + hex(ph.p_offset) + " below its load offset " +
			     hex(load_off) + " (moving it would overwrite unmoved data)");
		if (ph.p_filesz > ph.p_memsz)
			fail(where + ": file size above memory size");
		if (ph.p_offset > k.data.size() || k.data.size() - ph.p_offset < ph.p_filesz)
			fail(where + ": extends beyond the file");
		prev_end = ph.p_paddr + ph.p_memsz;
		end = prev_end;
	}
	if (!loads)
		fail(path + ": no loadable segment");
	if (k.ehdr.e_entry < kLoadPhysicalAddr || k.ehdr.e_entry >= end)
		fail(path + ": entry point " + hex(k.ehdr.e_entry) +
		     " is not a physical address inside the kernel");

	KernelSizes s;
	s.output_len = k.data.size();
	s.kernel_total_size = end - kLoadPhysicalAddr;
	s.needed_size = round_up(std::max(s.output_len, s.kernel_total_size), kMinKernelAlign);
	if (kLoadPhysicalAddr + s.needed_size > kKernelImageSize)
		fail(path + ": the kernel needs " + hex(s.needed_size) +
		     " bytes, beyond the kernel mapping area");
	return s;
}

std::vector<uint8_t> read_payload(const std::string &path)
{
	std::vector<uint8_t> p = read_file(path);
	static const uint8_t magic[6] = { 0xfd, '7', 'z', 'X', 'Z', 0x00 };
	if (p.size() < 32 || memcmp(p.data(), magic, sizeof(magic)) != 0)
		fail(path + ": not an XZ stream");
	return p;
}

int cmd_piggy(std::map<std::string, std::string> &opt)
{
	KernelSizes ks = check_kernel(opt.at("--kernel"));
	std::vector<uint8_t> payload = read_payload(opt.at("--payload"));

	std::string text = "/* Generated by build_image from the kernel and its payload: do not edit. */\n"
			   "#pragma once\n"
			   "#define Z_INPUT_LEN " + hex(payload.size()) + "\n"
			   "#define Z_OUTPUT_LEN " + hex(ks.output_len) + "\n"
			   "#define Z_KERNEL_TOTAL_SIZE " + hex(ks.kernel_total_size) + "\n";
	write_file(opt.at("--out"), std::vector<uint8_t>(text.begin(), text.end()));
	return 0;
}

// ---------------------------------------------------------------------------------------------
// The protected-mode part.
struct PmPart {
	std::vector<uint8_t> image;		// file image, from offset 0 to _edata
	std::map<std::string, uint64_t> sym;
	uint64_t mem_size;			// in memory, zeroed area and page-table pool included
};

uint64_t need_sym(const std::map<std::string, uint64_t> &syms, const char *name)
{
	auto it = syms.find(name);
	if (it == syms.end())
		fail(std::string("protected-mode part: symbol ") + name + " missing");
	return it->second;
}

PmPart load_pm(const std::string &path)
{
	Elf pm(path);
	PmPart p;
	p.sym = pm.symbols();

	// Position independence is only real without load-time relocations.
	for (const Elf64Shdr &sh : pm.shdrs) {
		bool reloc = sh.sh_type == SHT_RELA || sh.sh_type == SHT_REL || sh.sh_type == SHT_RELR;
		if (reloc && (sh.sh_flags & SHF_ALLOC) && sh.sh_size)
			fail(path + ": " + std::to_string(sh.sh_size / (sh.sh_entsize ? sh.sh_entsize : 1)) +
			     " load-time relocation(s) in " + pm.section_name(sh) +
			     ": the protected-mode part must be position independent");
	}

	uint64_t edata = need_sym(p.sym, "_edata");
	p.mem_size = need_sym(p.sym, "_end");
	if (need_sym(p.sym, "startup_32") != 0 || need_sym(p.sym, "startup_64") != 0x200 ||
	    need_sym(p.sym, "input_data") != kPayloadOffset)
		fail(path + ": entries or payload not at 0, 0x200 and 0x2c4");
	if (edata % 0x200 || p.mem_size % 0x1000 || need_sym(p.sym, "_data") % 0x1000)
		fail(path + ": misaligned _data, _edata or _end");

	p.image.assign(edata, 0);
	for (const Elf64Shdr &sh : pm.shdrs) {
		if (!(sh.sh_flags & SHF_ALLOC) || sh.sh_type == SHT_NOBITS || !sh.sh_size)
			continue;
		if (sh.sh_addr >= edata) {
			if (sh.sh_type == SHT_PROGBITS && sh.sh_addr < p.mem_size)
				fail(path + ": section " + pm.section_name(sh) + " with contents in the zeroed area");
			continue; // dynamic-linking sections after the image, checked empty above
		}
		if (sh.sh_addr + sh.sh_size > edata)
			fail(path + ": section " + pm.section_name(sh) + " crosses _edata");
		if (sh.sh_offset + sh.sh_size > pm.data.size())
			fail(path + ": section " + pm.section_name(sh) + " beyond the file");
		memcpy(p.image.data() + sh.sh_addr, pm.data.data() + sh.sh_offset, sh.sh_size);
	}
	return p;
}

void check_setup(const std::vector<uint8_t> &s)
{
	if (s.size() != kSetupSize)
		fail("setup code is " + hex(s.size()) + " bytes, not " + hex(kSetupSize));
	if (s[0] != 'M' || s[1] != 'Z' || memcmp(&s[kPeOffset], "PE\0\0", 4) != 0 ||
	    get<uint16_t>(s, 0x58) != 0x20b)
		fail("setup code: MS-DOS or PE header missing");
	if (get<uint8_t>(s, 0x1f1) != kSetupSects || get<uint16_t>(s, 0x1fe) != BOOT_FLAG_MAGIC ||
	    get<uint32_t>(s, 0x202) != BOOT_HDR_MAGIC)
		fail("setup code: setup header missing");
	if (get<uint32_t>(s, kSetupSize - 4) != BOOT_SETUP_SIG)
		fail("setup code: setup signature not at its end");
}

int cmd_image(std::map<std::string, std::string> &opt)
{
	std::vector<uint8_t> setup = read_file(opt.at("--setup"));
	check_setup(setup);
	PmPart pm = load_pm(opt.at("--pm"));
	KernelSizes ks = check_kernel(opt.at("--kernel"));
	std::vector<uint8_t> payload = read_payload(opt.at("--payload"));

	uint64_t input_data = need_sym(pm.sym, "input_data");
	uint64_t input_end = need_sym(pm.sym, "input_data_end");
	if (input_end - input_data != payload.size() ||
	    memcmp(pm.image.data() + input_data, payload.data(), payload.size()) != 0)
		fail("the protected-mode part does not carry this payload");

	// The setup code tells a truncated file by this signature where syssize says the part ends.
	if (pm.image.size() % 16 || pm.image.size() < 4 ||
	    get<uint32_t>(pm.image, pm.image.size() - 4) != BOOT_IMAGE_END_SIG)
		fail("the protected-mode part does not end with its end signature");

	uint64_t kernel_info = need_sym(pm.sym, "kernel_info");
	if (get<uint32_t>(pm.image, kernel_info) != BOOT_KERNEL_INFO_MAGIC)
		fail("kernel_info record missing");

	/*
	 * init_size: the output area [0, needed_size) from the aligned load address, then the image
	 * moved to the very end of the area. The two must not overlap, or unpacking would overwrite
	 * the running decompressor and the payload it is still reading.
	 */
	uint64_t init_size = round_up(ks.needed_size + pm.mem_size, 0x1000);
	uint64_t image_at = init_size - pm.mem_size;
	if (image_at < ks.needed_size || image_at + input_data < ks.needed_size || image_at % 0x1000)
		fail("init_size " + hex(init_size) + " leaves no room between the output area (" +
		     hex(ks.needed_size) + " bytes) and the moved image (" + hex(pm.mem_size) + " bytes)");
	if (init_size > 0xffffffffULL)
		fail("init_size " + hex(init_size) + " does not fit the header");

	std::vector<uint8_t> img = setup;
	img.insert(img.end(), pm.image.begin(), pm.image.end());
	uint64_t pm_size = pm.image.size();
	uint64_t base = kSetupSize;

	// Setup header
	put<uint32_t>(img, 0x1f4, (uint32_t)((pm_size + 15) / 16));		// syssize
	put<uint32_t>(img, 0x248, (uint32_t)input_data);			// payload_offset
	put<uint32_t>(img, 0x24c, (uint32_t)payload.size());			// payload_length
	put<uint32_t>(img, 0x260, (uint32_t)init_size);				// init_size
	put<uint32_t>(img, 0x264, (uint32_t)(need_sym(pm.sym, "efi64_stub_entry") - 0x200)); // handover
	put<uint32_t>(img, 0x268, (uint32_t)kernel_info);			// kernel_info_offset

	// PE: .text from the protected-mode start to .data; .data in the file up to its end, in
	// memory up to the end of the zeroed area.
	uint64_t data_start = base + need_sym(pm.sym, "_data");
	uint64_t file_end = base + pm_size;
	uint64_t text_size = data_start - base;
	uint64_t data_vsize = round_up(base + pm.mem_size, 0x1000) - data_start;
	uint64_t efi_entry = base + need_sym(pm.sym, "efi_pe_entry");

	put<uint32_t>(img, 0x5c, (uint32_t)text_size);				// SizeOfCode
	put<uint32_t>(img, 0x60, (uint32_t)data_vsize);				// SizeOfInitializedData
	put<uint32_t>(img, 0x68, (uint32_t)efi_entry);				// AddressOfEntryPoint
	put<uint32_t>(img, 0x90, (uint32_t)(data_start + data_vsize));		// SizeOfImage

	uint64_t text_sh = kSectionTable + kSectionSize, data_sh = kSectionTable + 2 * kSectionSize;
	if (memcmp(&img[text_sh], ".text\0\0\0", 8) || memcmp(&img[data_sh], ".data\0\0\0", 8))
		fail("PE section table not where expected");
	put<uint32_t>(img, text_sh + 8, (uint32_t)text_size);			// VirtualSize
	put<uint32_t>(img, text_sh + 16, (uint32_t)text_size);			// SizeOfRawData
	put<uint32_t>(img, data_sh + 8, (uint32_t)data_vsize);			// VirtualSize
	put<uint32_t>(img, data_sh + 12, (uint32_t)data_start);			// VirtualAddress
	put<uint32_t>(img, data_sh + 16, (uint32_t)(file_end - data_start));	// SizeOfRawData
	put<uint32_t>(img, data_sh + 20, (uint32_t)data_start);			// PointerToRawData

	write_file(opt.at("--out"), img);

	if (opt.count("--corrupt-out")) {
		// Damage the middle of the compressed data; the stream header stays intact.
		std::vector<uint8_t> bad = img;
		uint64_t mid = base + input_data + payload.size() / 2;
		for (uint64_t i = 0; i < 16; i++)
			bad[mid + i] ^= 0xff;
		write_file(opt.at("--corrupt-out"), bad);
	}
	if (opt.count("--half-out"))
		write_file(opt.at("--half-out"), std::vector<uint8_t>(img.begin(), img.begin() + img.size() / 2));
	if (opt.count("--setup-only-out"))
		write_file(opt.at("--setup-only-out"), std::vector<uint8_t>(img.begin(), img.begin() + base));
	return 0;
}

std::map<std::string, std::string> parse_options(int argc, char **argv, int first)
{
	std::map<std::string, std::string> opt;
	for (int i = first; i < argc; i++) {
		std::string key = argv[i];
		if (key.rfind("--", 0) != 0 || i + 1 >= argc)
			fail("bad argument " + key);
		opt[key] = argv[++i];
	}
	return opt;
}

} // namespace

int main(int argc, char **argv)
{
	try {
		if (argc < 2)
			fail("usage: build_image piggy|image --option value ...");
		std::string cmd = argv[1];
		auto opt = parse_options(argc, argv, 2);
		if (cmd == "piggy")
			return cmd_piggy(opt);
		if (cmd == "image")
			return cmd_image(opt);
		fail("unknown command " + cmd);
	} catch (const std::out_of_range &) {
		fprintf(stderr, "build_image: missing option\n");
	} catch (const std::exception &e) {
		fprintf(stderr, "build_image: %s\n", e.what());
	}
	return 1;
}
