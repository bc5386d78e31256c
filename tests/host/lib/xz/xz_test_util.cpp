#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "xz_test_util.h"

namespace fs = std::filesystem;

namespace xztest {

bytes text_data(size_t size, uint32_t seed)
{
	static const char *const words[] = {
		"kernel ", "page ", "the ", "of ", "memory ", "and ", "block ", "decoder ", "stream ",
		"dictionary ", "a ", "to ", "CALL ", "jump ", "\n", "0123456789 ", "zorvo ", "index ",
	};
	std::mt19937 rng(seed);
	bytes out;
	out.reserve(size);
	while (out.size() < size) {
		const char *w = words[rng() % (sizeof(words) / sizeof(words[0]))];
		for (const char *c = w; *c && out.size() < size; ++c)
			out.push_back((uint8_t)*c);
		// Now and then a random byte, so that literals stay frequent.
		if (rng() % 7 == 0 && out.size() < size)
			out.push_back((uint8_t)rng());
	}
	return out;
}

bytes random_bytes(size_t size, uint32_t seed)
{
	std::mt19937 rng(seed);
	bytes out(size);
	for (auto &b : out)
		b = (uint8_t)rng();
	return out;
}

bytes zero_runs(size_t size)
{
	bytes out(size, 0);
	for (size_t i = 0; i < size; i += 4099)
		out[i] = (uint8_t)(i / 4099);
	return out;
}

// Real x86 machine code: this program's executable segment, so that the x86 filter meets the
// branch patterns compilers emit. Taking the segment rather than the file's first bytes keeps the
// mix stable when code is added to or removed from the tests.
bytes elf_data(size_t max_size)
{
	std::ifstream f("/proc/self/exe", std::ios::binary);
	bytes file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
	EXPECT_GT(file.size(), 4096u) << "cannot read this program";
	auto get = [&](size_t off, size_t n) {
		uint64_t v = 0;
		for (size_t i = 0; i < n && off + i < file.size(); ++i)
			v |= (uint64_t)file[off + i] << (8 * i);
		return v;
	};
	bytes out;
	uint64_t phoff = get(0x20, 8), phentsize = get(0x36, 2), phnum = get(0x38, 2);
	for (uint64_t i = 0; i < phnum && out.empty(); ++i) {
		size_t ph = (size_t)(phoff + i * phentsize);
		bool load = get(ph, 4) == 1, exec = get(ph + 4, 4) & 1;
		uint64_t off = get(ph + 8, 8), size = get(ph + 0x20, 8);
		if (load && exec && off + size <= file.size())
			out.assign(file.begin() + (long)off, file.begin() + (long)(off + size));
	}
	EXPECT_FALSE(out.empty()) << "no executable segment in this program";
	if (out.size() > max_size)
		out.resize(max_size);
	return out;
}

bytes x86_opcode_soup(size_t size, uint32_t seed)
{
	static const uint8_t common[] = { 0xE8, 0xE9, 0x00, 0xFF, 0xE8, 0x00, 0xFF, 0x0F };
	std::mt19937 rng(seed);
	bytes out(size);
	for (auto &b : out)
		b = rng() % 4 ? common[rng() % sizeof(common)] : (uint8_t)rng();
	return out;
}

size_t x86_branch_candidates(const bytes &data)
{
	size_t n = 0;
	for (size_t i = 0; i + 4 < data.size(); ++i)
		if ((data[i] & 0xFE) == 0xE8 && (data[i + 4] == 0 || data[i + 4] == 0xFF))
			++n;
	return n;
}

namespace {
struct temp_dir {
	fs::path path;
	temp_dir()
	{
		const char *base = getenv("TMPDIR");
		std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zorvo-xz-XXXXXX";
		std::vector<char> buf(tmpl.begin(), tmpl.end());
		buf.push_back('\0');
		if (!mkdtemp(buf.data()))
			abort();
		path = buf.data();
	}
	~temp_dir() { fs::remove_all(path); }
};

bytes read_file(const fs::path &p)
{
	std::ifstream f(p, std::ios::binary);
	return bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
} // namespace

bytes xz_compress(const bytes &input, const std::string &options)
{
	static temp_dir dir;
	static int counter;
	fs::path in = dir.path / ("in" + std::to_string(counter));
	fs::path out = dir.path / ("out" + std::to_string(counter));
	++counter;
	{
		std::ofstream f(in, std::ios::binary);
		f.write((const char *)input.data(), (std::streamsize)input.size());
	}
	std::string cmd = "xz -c -q -T1 " + options + " '" + in.string() + "' > '" + out.string() + "'";
	int rc = std::system(cmd.c_str());
	EXPECT_EQ(rc, 0) << cmd;
	bytes result = read_file(out);
	fs::remove(in);
	fs::remove(out);
	EXPECT_GE(result.size(), 32u) << cmd;
	return result;
}

uint32_t crc32_ref(const uint8_t *p, size_t n, uint32_t crc)
{
	crc = ~crc;
	for (size_t i = 0; i < n; ++i) {
		crc ^= p[i];
		for (int k = 0; k < 8; ++k)
			crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
	}
	return ~crc;
}

void put_le32(uint8_t *p, uint32_t v)
{
	for (int i = 0; i < 4; ++i)
		p[i] = (uint8_t)(v >> (8 * i));
}

uint32_t get_le32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

bytes encode_vli(uint64_t v)
{
	bytes out;
	while (v >= 0x80) {
		out.push_back((uint8_t)(v | 0x80));
		v >>= 7;
	}
	out.push_back((uint8_t)v);
	return out;
}

xz_layout parse_layout(const bytes &xz)
{
	xz_layout l{};
	l.first_block = 12;
	l.footer = xz.size() - 12;
	uint32_t backward = get_le32(&xz[l.footer + 4]);
	l.index = l.footer - (size_t)(backward + 1) * 4;
	return l;
}

bytes stream_header(uint8_t check_id)
{
	bytes h = { 0xFD, '7', 'z', 'X', 'Z', 0, 0, check_id, 0, 0, 0, 0 };
	put_le32(&h[8], crc32_ref(&h[6], 2));
	return h;
}

bytes block_header(const bytes &filter_flags, int64_t compressed, int64_t uncompressed,
		   uint8_t extra_flags)
{
	bytes h = { 0, extra_flags };
	if (compressed >= 0) {
		h[1] |= 0x40;
		bytes v = encode_vli((uint64_t)compressed);
		h.insert(h.end(), v.begin(), v.end());
	}
	if (uncompressed >= 0) {
		h[1] |= 0x80;
		bytes v = encode_vli((uint64_t)uncompressed);
		h.insert(h.end(), v.begin(), v.end());
	}
	h.insert(h.end(), filter_flags.begin(), filter_flags.end());
	while ((h.size() + 4) % 4)
		h.push_back(0);
	h[0] = (uint8_t)((h.size() + 4) / 4 - 1);
	h.resize(h.size() + 4);
	put_le32(&h[h.size() - 4], crc32_ref(h.data(), h.size() - 4));
	return h;
}

bytes replace_first_block_header(const bytes &xz, const bytes &hdr)
{
	size_t old_size = ((size_t)xz[12] + 1) * 4;
	bytes out(xz.begin(), xz.begin() + 12);
	out.insert(out.end(), hdr.begin(), hdr.end());
	out.insert(out.end(), xz.begin() + 12 + (long)old_size, xz.end());
	return out;
}

bytes lzma2_filter(uint8_t dict_props)
{
	return { 0x21, 0x01, dict_props };
}

bytes build_stream(uint8_t check_id, const std::vector<block_desc> &blocks, const bytes *index_body,
		   uint8_t index_padding)
{
	bytes out = stream_header(check_id);
	bytes records = encode_vli(blocks.size());
	size_t check_size = check_id == 1 ? 4 : 0;

	for (const auto &blk : blocks) {
		out.insert(out.end(), blk.header.begin(), blk.header.end());
		out.insert(out.end(), blk.data.begin(), blk.data.end());
		while ((out.size()) % 4)
			out.push_back(0);
		if (check_id == 1) {
			uint8_t c[4];
			put_le32(c, crc32_ref(blk.uncompressed.data(), blk.uncompressed.size()));
			out.insert(out.end(), c, c + 4);
		}
		bytes u = encode_vli(blk.header.size() + blk.data.size() + check_size);
		bytes v = encode_vli(blk.uncompressed.size());
		records.insert(records.end(), u.begin(), u.end());
		records.insert(records.end(), v.begin(), v.end());
	}

	size_t index_start = out.size();
	const bytes &body = index_body ? *index_body : records;
	out.push_back(0);
	out.insert(out.end(), body.begin(), body.end());
	while ((out.size() - index_start) % 4)
		out.push_back(index_padding);
	uint8_t c[4];
	put_le32(c, crc32_ref(&out[index_start], out.size() - index_start));
	out.insert(out.end(), c, c + 4);

	size_t index_size = out.size() - index_start;
	bytes footer(12, 0);
	put_le32(&footer[4], (uint32_t)(index_size / 4 - 1));
	footer[9] = check_id;
	footer[10] = 'Y';
	footer[11] = 'Z';
	put_le32(&footer[0], crc32_ref(&footer[4], 6));
	out.insert(out.end(), footer.begin(), footer.end());
	return out;
}

bytes lzma2_stored(const bytes &data)
{
	bytes out;
	size_t pos = 0;
	bool first = true;
	do {
		size_t n = std::min<size_t>(data.size() - pos, 65536);
		if (n == 0)
			break;
		out.push_back(first ? 0x01 : 0x02);
		out.push_back((uint8_t)((n - 1) >> 8));
		out.push_back((uint8_t)(n - 1));
		out.insert(out.end(), data.begin() + (long)pos, data.begin() + (long)(pos + n));
		pos += n;
		first = false;
	} while (pos < data.size());
	out.push_back(0x00);
	return out;
}

bool xz_accepts(const bytes &xz, bytes *out)
{
	static temp_dir dir;
	static int counter;
	fs::path in = dir.path / ("c" + std::to_string(counter) + ".xz");
	fs::path res = dir.path / ("d" + std::to_string(counter));
	++counter;
	{
		std::ofstream f(in, std::ios::binary);
		f.write((const char *)xz.data(), (std::streamsize)xz.size());
	}
	std::string cmd = "xz -dc -q '" + in.string() + "' > '" + res.string() + "' 2>/dev/null";
	bool ok = std::system(cmd.c_str()) == 0;
	if (out)
		*out = read_file(res);
	fs::remove(in);
	fs::remove(res);
	return ok;
}

void fix_footer_crc(bytes &xz)
{
	size_t f = xz.size() - 12;
	put_le32(&xz[f], crc32_ref(&xz[f + 4], 6));
}

decode_result decode_single(const bytes &in, size_t out_cap, xz_dec *dec)
{
	xz_dec *s = dec ? dec : xz_dec_init(XZ_SINGLE, 0);
	EXPECT_NE(s, nullptr);
	decode_result r{};
	// Fresh heap buffers of exactly the given sizes, so that any access past either end is
	// caught; the output is left uninitialised (large and mostly untouched).
	bytes input(in);
	std::unique_ptr<uint8_t[]> out(out_cap ? new uint8_t[out_cap] : nullptr);
	xz_buf b{};
	b.in = input.empty() ? nullptr : input.data();
	b.in_size = input.size();
	b.out = out.get();
	b.out_size = out_cap;
	r.ret = xz_dec_run(s, &b);
	r.in_pos = b.in_pos;
	r.out_pos = b.out_pos;
	r.calls = 1;
	if (r.ret == XZ_STREAM_END)
		r.out.assign(out.get(), out.get() + b.out_pos);
	if (!dec)
		xz_dec_end(s);
	return r;
}

decode_result decode_multi(xz_dec *dec, const bytes &in, size_t in_step, size_t out_step,
			   bool randomise, uint32_t seed)
{
	std::mt19937 rng(seed);
	decode_result r{};
	size_t in_pos = 0;
	for (;;) {
		size_t is = randomise ? 1 + rng() % in_step : in_step;
		size_t os = randomise ? 1 + rng() % out_step : out_step;
		is = std::min(is, in.size() - in_pos);

		bytes in_slice(in.begin() + (long)in_pos, in.begin() + (long)(in_pos + is));
		std::unique_ptr<uint8_t[]> out_slice(new uint8_t[os]);
		xz_buf b{};
		b.in = in_slice.data();
		b.in_size = in_slice.size();
		b.out = out_slice.get();
		b.out_size = os;

		r.ret = xz_dec_run(dec, &b);
		++r.calls;
		EXPECT_LE(b.in_pos, b.in_size);
		EXPECT_LE(b.out_pos, b.out_size);
		in_pos += b.in_pos;
		r.out.insert(r.out.end(), out_slice.get(), out_slice.get() + b.out_pos);
		if (r.ret != XZ_OK)
			break;
		if (r.calls > 100000000) {
			ADD_FAILURE() << "decoder does not finish";
			break;
		}
	}
	r.in_pos = in_pos;
	return r;
}

} // namespace xztest
