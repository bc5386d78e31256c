// Building the kernel symbol table that the image embeds, from a list of symbols.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace ksym {

struct Symbol {
	std::string name;
	char type; // 't'/'T'/'W' text, 'r'/'R', 'd'/'D', 'b'/'B' section markers
	uint64_t addr;
};

// The arrays exactly as the kernel reads them (little-endian bytes where multi-byte).
struct Table {
	uint32_t num_syms = 0;
	std::vector<uint8_t> names;     // length-prefixed records in address order
	std::vector<uint32_t> markers;  // offset of every 256th record
	std::vector<int32_t> offsets;   // ~(addr - base), or addr itself when it fits in 31 bits
	uint64_t relative_base = 0;
	std::vector<uint8_t> seqs;      // 3-byte big-endian indexes in name order

	bool operator==(const Table &) const = default;
};

constexpr size_t kMaxNameLen = 511;

// Orders syms by address (stable: ties keep their given order) and builds the table. Symbols whose
// names are empty or longer than kMaxNameLen are dropped (listed in *dropped if given). Throws
// std::runtime_error for an address that the offsets cannot encode relative to base.
Table build_table(std::vector<Symbol> syms, uint64_t base, std::vector<std::string> *dropped = nullptr);

// The table as GNU assembler source defining kallsyms_num_syms, kallsyms_names, kallsyms_markers,
// kallsyms_offsets, kallsyms_relative_base and kallsyms_seqs_of_names in read-only data.
void write_asm(const Table &t, std::ostream &out);

} // namespace ksym
