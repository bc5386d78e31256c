// The kernel symbol table: lookups by address and by name over the tables the build embeds in the
// image (see kallsyms_internal.h for their layout), and the text forms of symbolised addresses.
//
// The tables are read-only and complete from boot, so kernel-table lookups take no lock and may
// run in any context, including the exception and NMI paths that print back-traces.
#include <zorvo/capability.h>
#include <zorvo/errno.h>
#include <zorvo/kallsyms.h>
#include <zorvo/user_namespace.h>
#include <zorvo/filter.h>
#include <zorvo/module.h>
#include <zorvo/perf_event.h>
#include <zorvo/sched.h>
#include <zorvo/sprintf.h>
#include <zorvo/string.h>
#include <asm/sections.h>
#include "kallsyms_internal.h"

// Seeing raw addresses takes the system-log capability in the initial namespace.
static inline bool cred_has_syslog(const struct cred *cred)
{
	return security_capable(cred, &init_user_ns, CAP_SYSLOG, CAP_OPT_NOAUDIT) == 0;
}

// ---------------------------------------------------------------------------------------------
// Reading the tables.

static inline bool is_ksym_addr(unsigned long addr)
{
	return (addr >= (unsigned long)_stext && addr < (unsigned long)_etext) ||
	       (addr >= (unsigned long)_sinittext && addr < (unsigned long)_einittext);
}

// One name record: its length prefix (1 or 2 bytes) and the length it encodes.
static inline unsigned int record_len(const u8 *rec, unsigned int *prefix)
{
	unsigned int len = rec[0];

	if (len & 0x80) {
		len = (len & 0x7f) | ((unsigned int)rec[1] << 7);
		*prefix = 2;
	} else {
		*prefix = 1;
	}
	return len;
}

// Offset in kallsyms_names of record pos: the marker of its group of 256, then a walk.
static unsigned int get_symbol_offset(unsigned long pos)
{
	unsigned int off = kallsyms_markers[pos >> 8];

	for (unsigned long i = 0; i < (pos & 0xff); i++) {
		unsigned int prefix;
		unsigned int len = record_len(&kallsyms_names[off], &prefix);
		off += prefix + len;
	}
	return off;
}

// Copies the name of the record at off into result (maxlen bytes with the NUL), stores its type,
// and returns the offset of the next record.
static unsigned int kallsyms_expand_symbol(unsigned int off, char *result, size_t maxlen,
                                           char *type)
{
	unsigned int prefix;
	unsigned int len = record_len(&kallsyms_names[off], &prefix);
	const u8 *data = &kallsyms_names[off + prefix];
	unsigned int next = off + prefix + len;

	if (type)
		*type = len ? (char)data[0] : '?';
	if (len) {
		data++;
		len--;
	}
	if (maxlen) {
		if (len >= maxlen)
			len = (unsigned int)maxlen - 1;
		memcpy(result, data, len);
		result[len] = '\0';
	}
	return next;
}

// Compares name with the name of the record at off, byte-wise like strcmp.
static int compare_symbol_name(const char *name, unsigned int off)
{
	unsigned int prefix;
	unsigned int len = record_len(&kallsyms_names[off], &prefix);
	const u8 *data = &kallsyms_names[off + prefix];
	size_t i;

	if (len) {
		data++;
		len--;
	}
	for (i = 0; i < len; i++) {
		unsigned char c = (unsigned char)name[i];
		if (!c)
			return -1; // name is a prefix of the symbol
		if (c != data[i])
			return c < data[i] ? -1 : 1;
	}
	return name[len] ? 1 : 0;
}

static unsigned int get_symbol_seq(unsigned int index)
{
	const u8 *p = &kallsyms_seqs_of_names[3 * index];

	return ((unsigned int)p[0] << 16) | ((unsigned int)p[1] << 8) | p[2];
}

// Index of the symbol containing addr (a kernel text address), with its size and offset.
static unsigned long get_symbol_pos(unsigned long addr, unsigned long *symbolsize,
                                    unsigned long *offset)
{
	unsigned long symbol_start, symbol_end = 0;
	unsigned long i, low = 0, high = kallsyms_num_syms, mid;

	while (high - low > 1) {
		mid = low + (high - low) / 2;
		if (kallsyms_sym_address((int)mid) <= addr)
			low = mid;
		else
			high = mid;
	}
	// Several names for one address: the first one wins.
	while (low && kallsyms_sym_address((int)low - 1) == kallsyms_sym_address((int)low))
		--low;

	symbol_start = kallsyms_sym_address((int)low);
	for (i = low + 1; i < kallsyms_num_syms; i++) {
		if (kallsyms_sym_address((int)i) > symbol_start) {
			symbol_end = kallsyms_sym_address((int)i);
			break;
		}
	}
	if (!symbol_end) {
		if (addr >= (unsigned long)_sinittext && addr < (unsigned long)_einittext)
			symbol_end = (unsigned long)_einittext;
		else
			symbol_end = (unsigned long)_etext;
	}
	if (symbolsize)
		*symbolsize = symbol_end - symbol_start;
	if (offset)
		*offset = addr - symbol_start;
	return low;
}

__BEGIN_C

unsigned long kallsyms_sym_address(int idx)
{
	s32 v = kallsyms_offsets[idx];

	if (v >= 0)
		return (unsigned long)(u32)v;
	return (unsigned long)(kallsyms_relative_base - 1 - v);
}

int kallsyms_lookup_names(const char *name, unsigned int *start, unsigned int *end)
{
	long low = 0, high = (long)kallsyms_num_syms - 1, mid = 0;
	int ret = 1;

	while (low <= high) {
		mid = low + (high - low) / 2;
		ret = compare_symbol_name(name, get_symbol_offset(get_symbol_seq((unsigned int)mid)));
		if (ret > 0)
			low = mid + 1;
		else if (ret < 0)
			high = mid - 1;
		else
			break;
	}
	if (ret)
		return -ESRCH;

	low = mid;
	while (low > 0 &&
	       !compare_symbol_name(name, get_symbol_offset(get_symbol_seq((unsigned int)low - 1))))
		low--;
	*start = (unsigned int)low;
	if (end) {
		high = mid;
		while (high < (long)kallsyms_num_syms - 1 &&
		       !compare_symbol_name(name,
		                            get_symbol_offset(get_symbol_seq((unsigned int)high + 1))))
			high++;
		*end = (unsigned int)high;
	}
	return 0;
}

unsigned long kallsyms_lookup_name(const char *name)
{
	unsigned int i;

	if (!*name)
		return 0;
	if (!kallsyms_lookup_names(name, &i, nullptr))
		return kallsyms_sym_address((int)get_symbol_seq(i));
	return module_kallsyms_lookup_name(name);
}

int kallsyms_on_each_match_symbol(int (*fn)(void *data, unsigned long addr), const char *name,
                                  void *data)
{
	unsigned int i, start, end;
	int ret;

	if (kallsyms_lookup_names(name, &start, &end))
		return 0;
	for (i = start; i <= end; i++) {
		ret = fn(data, kallsyms_sym_address((int)get_symbol_seq(i)));
		cond_resched();
		if (ret)
			return ret;
	}
	return 0;
}

int kallsyms_on_each_symbol(int (*fn)(void *data, const char *name, unsigned long addr),
                            void *data)
{
	char namebuf[KSYM_NAME_LEN];
	unsigned int off = 0;
	int ret;

	for (unsigned int i = 0; i < kallsyms_num_syms; i++) {
		off = kallsyms_expand_symbol(off, namebuf, sizeof(namebuf), nullptr);
		ret = fn(data, namebuf, kallsyms_sym_address((int)i));
		cond_resched();
		if (ret)
			return ret;
	}
	return 0;
}

int kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize,
                                unsigned long *offset)
{
	char namebuf[KSYM_NAME_LEN];

	if (is_ksym_addr(addr) && kallsyms_num_syms) {
		get_symbol_pos(addr, symbolsize, offset);
		return 1;
	}
	return !!module_address_lookup(addr, symbolsize, offset, nullptr, namebuf) ||
	       !!bpf_address_lookup(addr, symbolsize, offset, namebuf);
}

const char *kallsyms_lookup(unsigned long addr, unsigned long *symbolsize, unsigned long *offset,
                            char **modname, char *namebuf)
{
	const char *ret;

	namebuf[KSYM_NAME_LEN - 1] = '\0';
	namebuf[0] = '\0';

	if (is_ksym_addr(addr) && kallsyms_num_syms) {
		unsigned long pos = get_symbol_pos(addr, symbolsize, offset);
		kallsyms_expand_symbol(get_symbol_offset(pos), namebuf, KSYM_NAME_LEN, nullptr);
		if (modname)
			*modname = nullptr;
		return namebuf;
	}

	const char *mod = nullptr;
	ret = module_address_lookup(addr, symbolsize, offset, &mod, namebuf);
	if (ret) {
		if (modname)
			*modname = const_cast<char *>(mod);
		return ret;
	}
	ret = bpf_address_lookup(addr, symbolsize, offset, namebuf);
	if (ret && modname)
		*modname = nullptr;
	return ret;
}

int lookup_symbol_name(unsigned long addr, char *symname)
{
	symname[0] = '\0';
	symname[KSYM_NAME_LEN - 1] = '\0';

	if (is_ksym_addr(addr) && kallsyms_num_syms) {
		unsigned long pos = get_symbol_pos(addr, nullptr, nullptr);
		kallsyms_expand_symbol(get_symbol_offset(pos), symname, KSYM_NAME_LEN, nullptr);
		return 0;
	}
	return lookup_module_symbol_name(addr, symname);
}

__END_C

// The symbolised text of address + symbol_offset. The back-trace forms pass -1 so that a return
// address is attributed to the call before it; the offset printed is still the given address's.
static int __sprint_symbol(char *buffer, unsigned long address, int symbol_offset, bool add_offset)
{
	char *modname;
	const char *name;
	unsigned long offset, size;
	int len;

	address += symbol_offset;
	name = kallsyms_lookup(address, &size, &offset, &modname, buffer);
	if (!name)
		return sprintf(buffer, "0x%lx", address - symbol_offset);

	if (name != buffer)
		strcpy(buffer, name);
	len = (int)strlen(buffer);
	offset -= symbol_offset;

	if (add_offset)
		len += sprintf(buffer + len, "+%#lx/%#lx", offset, size);
	if (modname)
		len += sprintf(buffer + len, " [%s]", modname);
	return len;
}

__BEGIN_C

int sprint_symbol(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, 0, true);
}

// Build identifiers are not kept: the same text as the plain forms.
int sprint_symbol_build_id(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, 0, true);
}

int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, 0, false);
}

int sprint_backtrace(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, -1, true);
}

int sprint_backtrace_build_id(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, -1, true);
}

bool kallsyms_show_value(const struct cred *cred)
{
	switch (kptr_restrict) {
	case 0:
		if (perf_event_paranoid <= 1)
			return true;
		[[fallthrough]];
	case 1:
		return cred_has_syslog(cred);
	default:
		return false;
	}
}

__END_C
