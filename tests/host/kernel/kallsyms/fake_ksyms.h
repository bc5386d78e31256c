// A fake kernel symbol table for host tests: the tables the build tool would generate, for a
// symbol set whose addresses lie in a fake text area of the test program.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "../../../../tools/kallsyms/ksym_table.h"

namespace fake_ksyms {

// Layout of the fake area (offsets from its start).
constexpr uint64_t kTextEnd = 0x5000;      // _stext is at 0
constexpr uint64_t kInitStart = 0x8000;    // _sinittext
constexpr uint64_t kInitEnd = 0x9000;      // _einittext
constexpr uint64_t kAreaSize = 0x10000;

// Address of an offset in the fake area.
unsigned long at(uint64_t off);

// Symbols at offsets of the fake area (addr holds the offset).
struct Sym {
	std::string name;
	char type;
	uint64_t off;
};

// Builds the table with the build tool's code and installs it where kernel/kallsyms.cpp reads it.
ksym::Table install(const std::vector<Sym> &syms);
// The same with absolute addresses.
ksym::Table install_raw(const std::vector<ksym::Symbol> &syms);

} // namespace fake_ksyms
