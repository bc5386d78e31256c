// Helpers of the XZ decoder tests: test data, the xz tool as the oracle, hand-built headers and
// decoding drivers.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Kernel headers last: <zorvo/compiler.h> defines names (__init) that libstdc++ uses, so files
// including this one include their standard headers first.
#include <zorvo/xz.h>

using bytes = std::vector<uint8_t>;

namespace xztest {

// Deterministic test inputs.
bytes text_data(size_t size, uint32_t seed);   // words and phrases: many matches and literals
bytes random_bytes(size_t size, uint32_t seed); // incompressible: uncompressed LZMA2 chunks
bytes zero_runs(size_t size);                  // long runs: the longest matches
bytes elf_data(size_t max_size);               // machine code: this test program itself
bytes x86_opcode_soup(size_t size, uint32_t seed); // dense E8/E9 and 00/FF bytes: every filter state
// Number of E8/E9 opcodes whose operand's top byte is 00 or FF: places the x86 filter converts.
size_t x86_branch_candidates(const bytes &data);

// Compress with the xz tool (e.g. "--check=crc32 --x86 --lzma2=preset=6"); fails the test if
// xz fails.
bytes xz_compress(const bytes &input, const std::string &options);

// The CRC32 of the .xz format, bit by bit (independent of the code under test).
uint32_t crc32_ref(const uint8_t *p, size_t n, uint32_t crc = 0);

// Stream layout of a single-stream .xz file.
struct xz_layout {
	size_t first_block;  // offset of the first block header
	size_t index;        // offset of the index indicator byte
	size_t footer;       // offset of the stream footer
};
xz_layout parse_layout(const bytes &xz);

// A stream header for this check ID (with a correct CRC32).
bytes stream_header(uint8_t check_id);
// A block header of the given fields with padding and a correct CRC32. Sizes < 0 are omitted;
// extra_flags is or-ed into the flags byte (bit 0 announces two filters).
bytes block_header(const bytes &filter_flags, int64_t compressed, int64_t uncompressed,
		   uint8_t extra_flags = 0);
// Filter records of the usual chains.
bytes lzma2_filter(uint8_t dict_props);
// A whole stream built by hand: header, the blocks (header, LZMA2 data, padding, check), the
// index (from the blocks, or index_body = count and records as given), the footer.
struct block_desc {
	bytes header;
	bytes data;         // the filtered (LZMA2) data
	bytes uncompressed; // what it decodes to, for the check and the index
};
bytes build_stream(uint8_t check_id, const std::vector<block_desc> &blocks,
		   const bytes *index_body = nullptr, uint8_t index_padding = 0);
// LZMA2 uncompressed chunks holding data (the first one resetting the dictionary), then the end.
bytes lzma2_stored(const bytes &data);
// Decode with the xz tool; true when it accepts the stream, output in *out.
bool xz_accepts(const bytes &xz, bytes *out);
void put_le32(uint8_t *p, uint32_t v);
uint32_t get_le32(const uint8_t *p);
bytes encode_vli(uint64_t v);
// Replace the first block header of xz with hdr.
bytes replace_first_block_header(const bytes &xz, const bytes &hdr);
// Recompute the stream footer's CRC32 after editing it.
void fix_footer_crc(bytes &xz);

struct decode_result {
	xz_ret ret;
	bytes out;
	size_t in_pos;   // input consumed when it returned
	size_t out_pos;  // output position when it returned (single-call)
	size_t calls;
};

// One call of a XZ_SINGLE decoder with an output buffer of out_cap bytes.
decode_result decode_single(const bytes &in, size_t out_cap, xz_dec *dec = nullptr);

// Multi-call decoding with input and output handed over in slices of 1..in_step and
// 1..out_step bytes (random sizes when randomise), each in a freshly allocated buffer so that a
// pointer kept across calls is caught. Stops at the first result other than XZ_OK.
decode_result decode_multi(xz_dec *dec, const bytes &in, size_t in_step, size_t out_step,
			   bool randomise = false, uint32_t seed = 1);

} // namespace xztest
