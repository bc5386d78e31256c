// kallsyms: embeds the kernel symbol table in the kernel image.
//
//   kallsyms link -- <link command>   run as the link step's launcher: links the image with an
//                                     empty table, extracts its symbols, generates and assembles
//                                     the table, and links again until the symbol addresses are
//                                     stable (the table sits in read-only data after the text,
//                                     so usually the second link is final); then sorts the
//                                     image's exception table and writes the -o output.
//   kallsyms gen <elf> <out.s>        the table of an image, as assembler source
//   kallsyms sort-extable <elf>       sorts the exception table of an image in place
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ksym_elf.h"
#include "ksym_table.h"

extern char **environ;

namespace {

constexpr int kMaxLinks = 4;

int run(const std::vector<std::string> &cmd)
{
	std::vector<char *> argv;
	for (const std::string &a : cmd)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);
	pid_t pid;
	if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ))
		throw std::runtime_error("cannot run " + cmd[0] + ": " + strerror(errno));
	int status;
	while (waitpid(pid, &status, 0) < 0)
		if (errno != EINTR)
			throw std::runtime_error("waitpid: " + std::string(strerror(errno)));
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ksym::Table table_of(const std::string &elf)
{
	uint64_t base;
	std::vector<std::string> dropped;
	std::vector<ksym::Symbol> syms = ksym::read_kernel_symbols(elf, &base);
	ksym::Table t = ksym::build_table(std::move(syms), base, &dropped);
	for (const std::string &d : dropped)
		std::cerr << "kallsyms: " << elf << ": symbol name too long, left out: "
		          << d.substr(0, 64) << "...\n";
	return t;
}

void write_file(const std::string &path, const ksym::Table &t)
{
	std::ofstream out(path);
	ksym::write_asm(t, out);
	if (!out)
		throw std::runtime_error("cannot write " + path);
}

int link_mode(const std::vector<std::string> &cmd)
{
	if (cmd.empty())
		throw std::runtime_error("kallsyms link: no link command");
	// Find the output of the link command.
	size_t out_idx = 0;
	std::string output;
	for (size_t i = 1; i < cmd.size(); i++) {
		if (cmd[i] == "-o" && i + 1 < cmd.size()) {
			out_idx = i + 1;
			output = cmd[i + 1];
		} else if (cmd[i].rfind("-o", 0) == 0 && cmd[i].size() > 2 && out_idx == 0) {
			out_idx = i;
			output = cmd[i].substr(2);
		}
	}
	if (output.empty())
		throw std::runtime_error("kallsyms link: no -o in the link command");
	std::string dir = output + ".kallsyms";
	mkdir(dir.c_str(), 0755);

	auto link_pass = [&](int k, const ksym::Table &t) {
		std::string src = dir + "/kallsyms" + std::to_string(k) + ".s";
		std::string obj = dir + "/kallsyms" + std::to_string(k) + ".o";
		std::string elf = dir + "/image" + std::to_string(k);
		write_file(src, t);
		if (run({ cmd[0], "-c", "-x", "assembler", src, "-o", obj }))
			throw std::runtime_error("kallsyms: assembling " + src + " failed");
		std::vector<std::string> c = cmd;
		c[out_idx] = cmd[out_idx] == output ? elf : "-o" + elf;
		c.push_back(obj);
		return std::pair<int, std::string>(run(c), elf);
	};

	ksym::Table embedded; // what the current link carries: nothing at first
	std::string prev_elf;
	for (int k = 1; k <= kMaxLinks; k++) {
		auto [rc, elf] = link_pass(k, embedded);
		if (rc)
			return rc;
		if (!prev_elf.empty())
			unlink(prev_elf.c_str());
		prev_elf = elf;
		ksym::Table actual = table_of(elf);
		if (k > 1 && actual == embedded) {
			ksym::sort_image_extable(elf);
			if (rename(elf.c_str(), output.c_str()))
				throw std::runtime_error("cannot rename " + elf + " to " + output);
			return 0;
		}
		embedded = std::move(actual);
	}
	std::cerr << "kallsyms: symbol addresses still moving after " << kMaxLinks << " links\n";
	return 1;
}

} // namespace

int main(int argc, char **argv)
{
	try {
		std::vector<std::string> args(argv + 1, argv + argc);
		if (args.size() >= 2 && args[0] == "link" && args[1] == "--")
			return link_mode(std::vector<std::string>(args.begin() + 2, args.end()));
		if (args.size() == 3 && args[0] == "gen") {
			write_file(args[2], table_of(args[1]));
			return 0;
		}
		if (args.size() == 2 && args[0] == "sort-extable") {
			ksym::sort_image_extable(args[1]);
			return 0;
		}
		std::cerr << "usage: kallsyms link -- <link command> | gen <elf> <out.s> | "
		             "sort-extable <elf>\n";
		return 2;
	} catch (const std::exception &e) {
		std::cerr << "kallsyms: " << e.what() << '\n';
		return 1;
	}
}
