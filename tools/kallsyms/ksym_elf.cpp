// Reading the linked kernel image: its symbols, and the in-place sort of its exception table.
#include "ksym_elf.h"

#include <cxxabi.h>
#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

namespace ksym {

namespace {

struct Image {
	std::vector<uint8_t> data;
	const Elf64_Ehdr *eh = nullptr;
	const Elf64_Shdr *sh = nullptr;
	const Elf64_Sym *syms = nullptr;
	size_t nsyms = 0;
	const char *strtab = nullptr;
	size_t strtab_size = 0;

	explicit Image(const std::string &path)
	{
		std::ifstream in(path, std::ios::binary);
		if (!in)
			throw std::runtime_error("cannot open " + path);
		data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
		if (data.size() < sizeof(Elf64_Ehdr) || memcmp(data.data(), ELFMAG, SELFMAG) ||
		    data[EI_CLASS] != ELFCLASS64 || data[EI_DATA] != ELFDATA2LSB)
			throw std::runtime_error(path + ": not a little-endian 64-bit ELF file");
		eh = (const Elf64_Ehdr *)data.data();
		if (eh->e_shoff + (uint64_t)eh->e_shnum * sizeof(Elf64_Shdr) > data.size() || eh->e_shoff % 8)
			throw std::runtime_error(path + ": section headers out of the file or misaligned");
		sh = (const Elf64_Shdr *)(data.data() + eh->e_shoff);
		for (unsigned i = 0; i < eh->e_shnum; i++) {
			if (sh[i].sh_type != SHT_SYMTAB)
				continue;
			const Elf64_Shdr &st = sh[sh[i].sh_link];
			check(sh[i].sh_offset, sh[i].sh_size);
			check(st.sh_offset, st.sh_size);
			if (sh[i].sh_offset % 8)
				throw std::runtime_error(path + ": misaligned symbol table");
			syms = (const Elf64_Sym *)(data.data() + sh[i].sh_offset);
			nsyms = sh[i].sh_size / sizeof(Elf64_Sym);
			strtab = (const char *)data.data() + st.sh_offset;
			strtab_size = st.sh_size;
		}
		if (!syms)
			throw std::runtime_error(path + ": no symbol table");
	}

	void check(uint64_t off, uint64_t size) const
	{
		if (off > data.size() || size > data.size() - off)
			throw std::runtime_error("ELF section out of the file");
	}

	std::string name(const Elf64_Sym &s) const
	{
		if (s.st_name >= strtab_size)
			return {};
		return std::string(strtab + s.st_name, strnlen(strtab + s.st_name, strtab_size - s.st_name));
	}

	// The allocated section holding addr (end inclusive when nothing holds it strictly).
	const Elf64_Shdr *section_at(uint64_t addr) const
	{
		const Elf64_Shdr *edge = nullptr;
		for (unsigned i = 1; i < eh->e_shnum; i++) {
			if (!(sh[i].sh_flags & SHF_ALLOC))
				continue;
			if (addr >= sh[i].sh_addr && addr < sh[i].sh_addr + sh[i].sh_size)
				return &sh[i];
			if (addr == sh[i].sh_addr + sh[i].sh_size && !edge)
				edge = &sh[i];
		}
		return edge;
	}

	bool lookup(const char *want, uint64_t *value) const
	{
		for (size_t i = 1; i < nsyms; i++) {
			if (syms[i].st_shndx != SHN_UNDEF && name(syms[i]) == want) {
				*value = syms[i].st_value;
				return true;
			}
		}
		return false;
	}
};

char type_char(const Image &img, const Elf64_Sym &s)
{
	const Elf64_Shdr *sec = nullptr;
	if (s.st_shndx == SHN_ABS || s.st_shndx >= img.eh->e_shnum)
		sec = img.section_at(s.st_value);
	else
		sec = &img.sh[s.st_shndx];
	char c = 'r';
	if (sec) {
		if (sec->sh_flags & SHF_EXECINSTR)
			c = 't';
		else if (sec->sh_type == SHT_NOBITS)
			c = 'b';
		else if (sec->sh_flags & SHF_WRITE)
			c = 'd';
	}
	int bind = ELF64_ST_BIND(s.st_info);
	if (bind == STB_WEAK && c == 't')
		return 'W';
	if (bind == STB_GLOBAL || bind == STB_WEAK)
		c = (char)(c - 'a' + 'A');
	return c;
}

} // namespace

// The position of the bracket that opens the group closing at s[close] (one of ")>]}").
static size_t opening_bracket(const std::string &s, size_t close)
{
	int depth = 0;
	for (size_t i = close + 1; i-- > 0;) {
		char c = s[i];
		if (c == ')' || c == '>' || c == ']' || c == '}')
			depth++;
		else if ((c == '(' || c == '<' || c == '[' || c == '{') && --depth == 0)
			return i;
	}
	return std::string::npos;
}

std::string readable_name(const std::string &name)
{
	if (name.compare(0, 2, "_Z") != 0)
		return name;
	int status = -1;
	char *raw = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
	if (status != 0 || !raw)
		return name;
	std::string d(raw);
	free(raw);

	// Compiler clones: "f(int) [clone .constprop.0] [clone .cold]" keeps ".constprop.0.cold".
	std::string clones;
	for (;;) {
		size_t at = d.rfind(" [clone ");
		if (at == std::string::npos || d.back() != ']')
			break;
		clones.insert(0, d.substr(at + 8, d.size() - at - 9));
		d.erase(at);
	}
	for (const char *q : { " const", " volatile", " &&", " &" }) {
		size_t n = strlen(q);
		if (d.size() > n && d.compare(d.size() - n, n, q) == 0)
			d.erase(d.size() - n);
	}
	// The parameter list, then a return type (templates carry one) before the last space outside
	// brackets.
	if (!d.empty() && d.back() == ')') {
		size_t open = opening_bracket(d, d.size() - 1);
		if (open != std::string::npos && open > 0)
			d.erase(open);
	}
	int depth = 0;
	size_t cut = 0;
	for (size_t i = 0; i < d.size(); i++) {
		char c = d[i];
		if (c == '(' || c == '<' || c == '[' || c == '{')
			depth++;
		else if (c == ')' || c == '>' || c == ']' || c == '}')
			depth--;
		else if (c == ' ' && depth == 0)
			cut = i + 1;
	}
	d.erase(0, cut);
	// A function as the scope of a static variable loses its parameter list too.
	for (size_t at = d.find(")::"); at != std::string::npos; at = d.find(")::", at)) {
		size_t open = opening_bracket(d, at);
		if (open == std::string::npos || open == 0 || d[open - 1] == ':' ||
		    d[open - 1] == ' ') {
			at += 3;
			continue;
		}
		d.erase(open, at + 1 - open);
		at = open;
	}
	for (size_t at; (at = d.find("(anonymous namespace)::")) != std::string::npos;)
		d.erase(at, 23);
	return d.empty() ? name : d + clones;
}

bool is_section_marker(const std::string &n)
{
	static const char *const prefixes[] = { "__start_", "__stop_",  "__end_",  "__init_",
		                                "__initcall", "__con_initcall", "__setup_", "__bss_",
		                                "__brk_", "__sched_text_", "__cpuidle_text_", "__lock_text_",
		                                "__sched_class_" };
	static const char *const names[] = { "_text", "_stext", "_etext", "_sdata", "_edata",
		                             "_sinittext", "_einittext", "_end" };
	for (const char *p : prefixes)
		if (n.compare(0, strlen(p), p) == 0)
			return true;
	for (const char *p : names)
		if (n == p)
			return true;
	return false;
}

std::vector<Symbol> read_kernel_symbols(const std::string &elf_path, uint64_t *base)
{
	Image img(elf_path);
	uint64_t stext, etext, sinit = 0, einit = 0;

	if (!img.lookup("_stext", &stext) || !img.lookup("_etext", &etext))
		throw std::runtime_error(elf_path + ": no _stext/_etext");
	img.lookup("_sinittext", &sinit);
	img.lookup("_einittext", &einit);
	*base = stext;

	std::vector<Symbol> out;
	for (size_t i = 1; i < img.nsyms; i++) {
		const Elf64_Sym &s = img.syms[i];
		int type = ELF64_ST_TYPE(s.st_info);
		if (s.st_shndx == SHN_UNDEF || type == STT_FILE || type == STT_SECTION)
			continue;
		std::string n = img.name(s);
		if (n.empty() || n.compare(0, 2, ".L") == 0 || n[0] == '$')
			continue;
		uint64_t a = s.st_value;
		bool text = (a >= stext && a < etext) || (a >= sinit && a < einit);
		if (!text && !is_section_marker(n))
			continue;
		out.push_back({ readable_name(n), type_char(img, s), a });
	}
	return out;
}

size_t sort_image_extable(const std::string &elf_path)
{
	Image img(elf_path);
	uint64_t start, stop, flag;

	if (!img.lookup("__start___ex_table", &start) || !img.lookup("__stop___ex_table", &stop))
		return 0;
	if (stop < start || (stop - start) % 12)
		throw std::runtime_error(elf_path + ": malformed __ex_table bounds");
	size_t n = (stop - start) / 12;
	if (n) {
		const Elf64_Shdr *sec = img.section_at(start);
		if (!sec || sec->sh_type != SHT_PROGBITS || stop > sec->sh_addr + sec->sh_size)
			throw std::runtime_error(elf_path + ": __ex_table is not in a loaded section");
		uint64_t off = sec->sh_offset + (start - sec->sh_addr);
		img.check(off, n * 12);

		struct Abs {
			uint64_t insn, fixup;
			int32_t data;
		};
		std::vector<Abs> e(n);
		for (size_t i = 0; i < n; i++) {
			int32_t f[3];
			memcpy(f, &img.data[off + 12 * i], 12);
			uint64_t at = start + 12 * i;
			e[i] = { at + (int64_t)f[0], at + 4 + (int64_t)f[1], f[2] };
		}
		std::stable_sort(e.begin(), e.end(),
		                 [](const Abs &a, const Abs &b) { return a.insn < b.insn; });
		for (size_t i = 0; i < n; i++) {
			uint64_t at = start + 12 * i;
			int64_t d0 = (int64_t)(e[i].insn - at), d1 = (int64_t)(e[i].fixup - (at + 4));
			if (d0 != (int32_t)d0 || d1 != (int32_t)d1)
				throw std::runtime_error(elf_path + ": __ex_table entry out of range");
			int32_t f[3] = { (int32_t)d0, (int32_t)d1, e[i].data };
			memcpy(&img.data[off + 12 * i], f, 12);
		}
	}
	if (img.lookup("main_extable_sort_needed", &flag)) {
		const Elf64_Shdr *sec = img.section_at(flag);
		if (!sec || sec->sh_type != SHT_PROGBITS)
			throw std::runtime_error(elf_path + ": main_extable_sort_needed has no file bytes");
		uint64_t off = sec->sh_offset + (flag - sec->sh_addr);
		img.check(off, 4);
		memset(&img.data[off], 0, 4);
	}
	std::ofstream outf(elf_path, std::ios::binary | std::ios::trunc);
	outf.write((const char *)img.data.data(), (std::streamsize)img.data.size());
	if (!outf)
		throw std::runtime_error("cannot write " + elf_path);
	return n;
}

} // namespace ksym
