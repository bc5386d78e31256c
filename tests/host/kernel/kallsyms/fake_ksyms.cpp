// A fake kernel symbol table for host tests (see fake_ksyms.h).
#include "fake_ksyms.h"

#include <cstring>
#include <stdexcept>

// The text bounds kernel/kallsyms.cpp reads, placed inside one fake area so that their order and
// distances are those of a kernel image.
asm(".pushsection .bss.fake_ktext, \"aw\", @nobits\n"
    ".balign 4096\n"
    ".globl fake_ktext\n"
    "fake_ktext: .zero 0x10000\n"
    ".globl _stext\n .set _stext, fake_ktext\n"
    ".globl _etext\n .set _etext, fake_ktext + 0x5000\n"
    ".globl _sinittext\n .set _sinittext, fake_ktext + 0x8000\n"
    ".globl _einittext\n .set _einittext, fake_ktext + 0x9000\n"
    ".popsection\n");

// Where the kernel reads the generated tables (const there; filled here at run time).
extern "C" {
extern char fake_ktext[];
uint32_t kallsyms_num_syms;
uint8_t kallsyms_names[1 << 20];
uint32_t kallsyms_markers[4096];
int32_t kallsyms_offsets[1 << 16];
uint64_t kallsyms_relative_base;
uint8_t kallsyms_seqs_of_names[3 << 16];
}

namespace fake_ksyms {

unsigned long at(uint64_t off)
{
	return (unsigned long)fake_ktext + off;
}

ksym::Table install(const std::vector<Sym> &syms)
{
	std::vector<ksym::Symbol> real;
	for (const Sym &s : syms)
		real.push_back({ s.name, s.type, at(s.off) });
	return install_raw(real);
}

ksym::Table install_raw(const std::vector<ksym::Symbol> &real)
{
	ksym::Table t = ksym::build_table(real, at(0));
	if (t.names.size() > sizeof(kallsyms_names) || t.offsets.size() > 1 << 16 ||
	    t.markers.size() > 4096)
		throw std::runtime_error("fake symbol table too large");
	kallsyms_num_syms = t.num_syms;
	memcpy(kallsyms_names, t.names.data(), t.names.size());
	memcpy(kallsyms_markers, t.markers.data(), t.markers.size() * sizeof(uint32_t));
	memcpy(kallsyms_offsets, t.offsets.data(), t.offsets.size() * sizeof(int32_t));
	kallsyms_relative_base = t.relative_base;
	memcpy(kallsyms_seqs_of_names, t.seqs.data(), t.seqs.size());
	return t;
}

} // namespace fake_ksyms
