// Reading the linked kernel image: its symbols, and the in-place sort of its exception table.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ksym_table.h"

namespace ksym {

// The symbols the table holds: everything in kernel text ([_stext, _etext) and
// [_sinittext, _einittext)) and the start and stop markers of sections. *base receives _stext.
std::vector<Symbol> read_kernel_symbols(const std::string &elf_path, uint64_t *base);

// Sorts the image's __ex_table (between __start___ex_table and __stop___ex_table) by instruction
// address, keeping each entry's targets, and clears main_extable_sort_needed. Returns the number
// of entries.
size_t sort_image_extable(const std::string &elf_path);

// The name a trace shows for a symbol: a C++ symbol name demangled to its function's name without
// the parameter list, return type or "const" (for example "cmdline_parse_core" for
// "_ZL18cmdline_parse_corePcPmS0_"), with a compiler clone's suffix kept as it is for C names
// ("foo.constprop.0"). Names that are not C++ symbols, or do not demangle, come back unchanged.
std::string readable_name(const std::string &name);

// Whether name is one of the section markers the table lists besides text symbols.
bool is_section_marker(const std::string &name);

} // namespace ksym
