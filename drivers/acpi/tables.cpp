// The boot-time ACPI table list: the root pointer, the XSDT or RSDT it points to, and the tables
// they list. Every table is checked once (length, mapping, checksum) when the list is built; a
// table that fails is logged and left out, so no later lookup can hand it to a parser. Tables are
// read through short-lived early mappings, never kept mapped.
#include <zorvo/acpi.h>
#include <zorvo/errno.h>
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/memblock.h>
#include <zorvo/printk.h>
#include <zorvo/string.h>
#include <asm/acpi.h>

#define ACPI_MAX_TABLES 128

namespace {

/* One table the root lists and that passed the checks. */
struct acpi_table_desc {
	u64 address;
	u32 length;
	char signature[ACPI_NAMESEG_SIZE];
};

} // namespace

/* Written once by acpi_locate_initial_tables during single-threaded boot, read-only after. */
static struct acpi_table_desc initial_tables[ACPI_MAX_TABLES];
static int initial_table_count;
static bool initial_tables_located;

/* The shortest a table of a known signature can be and still hold what its parser reads. */
static const struct {
	char signature[ACPI_NAMESEG_SIZE + 1];
	u32 min_length;
} min_table_lengths[] = {
	{ ACPI_SIG_MADT, sizeof(struct acpi_table_madt) },
	{ ACPI_SIG_FADT, ACPI_FADT_V1_SIZE },
	{ ACPI_SIG_HPET, sizeof(struct acpi_table_hpet) },
	{ ACPI_SIG_BOOT, sizeof(struct acpi_table_boot) },
};

extern "C" u8 acpi_checksum(const void *buffer, u32 length)
{
	const u8 *p = (const u8 *)buffer;
	u8 sum = 0;

	for (u32 i = 0; i < length; i++)
		sum = (u8)(sum + p[i]);
	return sum;
}

static u32 min_length_of(const char *sig)
{
	for (const auto &m : min_table_lengths)
		if (!memcmp(m.signature, sig, ACPI_NAMESEG_SIZE))
			return m.min_length;
	return sizeof(struct acpi_table_header);
}

/*
 * Tables whose entries follow the common two-byte entry header and that the boot code walks:
 * their entry chain is checked once here, so that a chain that runs past the table is refused
 * as a whole rather than half parsed.
 */
static const struct {
	char signature[ACPI_NAMESEG_SIZE + 1];
	u32 header_size;
} entry_tables[] = {
	{ ACPI_SIG_MADT, sizeof(struct acpi_table_madt) },
};

/* Offset of the first entry that is too short or runs past the end, or 0 when all fit. */
static u32 acpi_bad_entry_offset(const u8 *table, u32 length, u32 header_size)
{
	u32 off = header_size;

	while (off < length) {
		if (length - off < sizeof(struct acpi_subtable_header))
			return off;
		u8 len = table[off + 1];
		if (len < sizeof(struct acpi_subtable_header) || len > length - off)
			return off;
		off += len;
	}
	return 0;
}

/* Printable form of a signature read from firmware: anything odd becomes '?'. */
static void printable_sig(char out[ACPI_NAMESEG_SIZE + 1], const char *sig)
{
	for (int i = 0; i < ACPI_NAMESEG_SIZE; i++)
		out[i] = (sig[i] >= 0x20 && sig[i] < 0x7f) ? sig[i] : '?';
	out[ACPI_NAMESEG_SIZE] = 0;
}

/*
 * Checks the table at phys: its header readable, its length at least its header (and what its
 * signature needs), within one mapping and not wrapping, and its bytes summing to zero. On
 * success fills *desc; on failure logs why and returns a negative errno.
 */
static int acpi_check_table(u64 phys, struct acpi_table_desc *desc)
{
	char sig[ACPI_NAMESEG_SIZE + 1];
	struct acpi_table_header hdr;

	if (!phys)
		return -EINVAL;
	void *map = __acpi_map_table(phys, sizeof(hdr));
	if (!map) {
		pr_warn("ACPI: table at 0x%016llx cannot be mapped, ignored\n", (unsigned long long)phys);
		return -ENOMEM;
	}
	memcpy(&hdr, map, sizeof(hdr));
	__acpi_unmap_table(map, sizeof(hdr));
	printable_sig(sig, hdr.signature);

	u32 min_len = min_length_of(hdr.signature);
	if (hdr.length < min_len) {
		pr_warn("ACPI: [%s] table at 0x%016llx: length %u is shorter than %u, ignored\n", sig,
			(unsigned long long)phys, hdr.length, min_len);
		return -EINVAL;
	}
	if (phys + hdr.length < phys || hdr.length > acpi_map_limit(phys)) {
		pr_warn("ACPI: [%s] table at 0x%016llx: length %u runs past what can be mapped, ignored\n",
			sig, (unsigned long long)phys, hdr.length);
		return -EINVAL;
	}
	u32 len = hdr.length;
	map = __acpi_map_table(phys, len);
	if (!map) {
		pr_warn("ACPI: [%s] table at 0x%016llx: length %u runs past readable memory, ignored\n",
			sig, (unsigned long long)phys, hdr.length);
		return -EINVAL;
	}
	/* The header is read again under the full mapping: what is used must be what was summed. */
	memcpy(&hdr, map, sizeof(hdr));
	u8 sum = acpi_checksum(map, len);
	if (sum || hdr.length != len) {
		__acpi_unmap_table(map, len);
		pr_warn("ACPI: [%s] table at 0x%016llx: bad checksum (sum 0x%02x), ignored\n", sig,
			(unsigned long long)phys, sum);
		return -EINVAL;
	}
	for (const auto &t : entry_tables) {
		if (memcmp(t.signature, hdr.signature, ACPI_NAMESEG_SIZE))
			continue;
		u32 bad = acpi_bad_entry_offset((const u8 *)map, len, t.header_size);
		if (bad) {
			__acpi_unmap_table(map, len);
			pr_warn("ACPI: [%s] table at 0x%016llx: entry at offset %u runs past the table's end, ignored\n",
				sig, (unsigned long long)phys, bad);
			return -EINVAL;
		}
	}
	__acpi_unmap_table(map, len);
	pr_info("ACPI: %s 0x%016llX %06X (v%02d %-6.6s %-8.8s %08X %-4.4s %08X)\n", sig,
		(unsigned long long)phys, hdr.length, hdr.revision, hdr.oem_id, hdr.oem_table_id,
		hdr.oem_revision, hdr.asl_compiler_id, hdr.asl_compiler_revision);
	desc->address = phys;
	desc->length = hdr.length;
	memcpy(desc->signature, hdr.signature, ACPI_NAMESEG_SIZE);
	return 0;
}

/* The root pointer at phys, checked; returns the root table's address and entry size, or 0. */
static u64 acpi_check_rsdp(u64 phys, u32 *entry_size, u64 *rsdt_fallback)
{
	struct acpi_table_rsdp rsdp;

	void *map = __acpi_map_table(phys, sizeof(rsdp));
	if (!map)
		return 0;
	memcpy(&rsdp, map, sizeof(rsdp));
	__acpi_unmap_table(map, sizeof(rsdp));

	if (memcmp(rsdp.signature, ACPI_SIG_RSDP, 8) ||
	    acpi_checksum(&rsdp, ACPI_RSDP_CHECKSUM_LENGTH)) {
		pr_warn("ACPI: root pointer at 0x%016llx is not valid, ignored\n",
			(unsigned long long)phys);
		return 0;
	}
	pr_info("ACPI: RSDP 0x%016llX %06X (v%02d %-6.6s)\n", (unsigned long long)phys,
		rsdp.revision >= 2 ? rsdp.length : 20, rsdp.revision, rsdp.oem_id);
	*rsdt_fallback = rsdp.rsdt_physical_address;
	/* Revision 2 adds the 64-bit root, valid only under its own extended checksum. */
	if (rsdp.revision >= 2 && rsdp.xsdt_physical_address && !acpi_rsdt_forced) {
		if (rsdp.length < ACPI_RSDP_XCHECKSUM_LENGTH ||
		    acpi_checksum(&rsdp, ACPI_RSDP_XCHECKSUM_LENGTH)) {
			pr_warn("ACPI: root pointer's extended part is not valid, using the RSDT\n");
		} else {
			*entry_size = sizeof(u64);
			return rsdp.xsdt_physical_address;
		}
	}
	*entry_size = sizeof(u32);
	*rsdt_fallback = 0;
	return rsdp.rsdt_physical_address;
}

/* First root pointer on a 16-byte boundary in [start, start + length) that checks out, or 0. */
static u64 acpi_scan_rsdp(u64 start, u32 length)
{
	const u8 *map = (const u8 *)__acpi_map_table(start, length);
	u64 found = 0;

	if (!map)
		return 0;
	for (u32 off = 0; off + ACPI_RSDP_CHECKSUM_LENGTH <= length; off += 16) {
		if (memcmp(map + off, ACPI_SIG_RSDP, 8) ||
		    acpi_checksum(map + off, ACPI_RSDP_CHECKSUM_LENGTH))
			continue;
		found = start + off;
		break;
	}
	__acpi_unmap_table((void *)map, length);
	return found;
}

/* The BIOS places the root pointer in the first KiB of the EBDA or in 0xE0000-0xFFFFF. */
extern "C" u64 acpi_find_root_pointer(void)
{
	u16 ebda_seg = 0;
	void *map = __acpi_map_table(0x40e, sizeof(ebda_seg));

	if (map) {
		memcpy(&ebda_seg, map, sizeof(ebda_seg));
		__acpi_unmap_table(map, sizeof(ebda_seg));
	}
	u64 ebda = (u64)ebda_seg << 4;
	if (ebda >= 0x400 && ebda < 0xa0000) {
		u64 found = acpi_scan_rsdp(ebda, 1024);
		if (found)
			return found;
	}
	return acpi_scan_rsdp(0xe0000, 0x20000);
}

/* Reads the root table and records every listed table that passes the checks. */
static int acpi_read_root(u64 root, u32 entry_size)
{
	struct acpi_table_desc root_desc;

	if (acpi_check_table(root, &root_desc))
		return -EINVAL;
	const char *want = entry_size == sizeof(u64) ? ACPI_SIG_XSDT : ACPI_SIG_RSDT;
	if (memcmp(root_desc.signature, want, ACPI_NAMESEG_SIZE)) {
		pr_warn("ACPI: root table at 0x%016llx is not an %s, ignored\n",
			(unsigned long long)root, want);
		return -EINVAL;
	}
	u32 n = (root_desc.length - sizeof(struct acpi_table_header)) / entry_size;
	u64 addrs[ACPI_MAX_TABLES];
	if (n > ACPI_MAX_TABLES) {
		pr_warn("ACPI: %s lists %u tables, only the first %u are read\n", want, n,
			ACPI_MAX_TABLES);
		n = ACPI_MAX_TABLES;
	}
	const u8 *map = (const u8 *)__acpi_map_table(root, root_desc.length);
	if (!map)
		return -ENOMEM;
	for (u32 i = 0; i < n; i++) {
		const u8 *e = map + sizeof(struct acpi_table_header) + i * entry_size;
		if (entry_size == sizeof(u64)) {
			u64 a;
			memcpy(&a, e, sizeof(a));
			addrs[i] = a;
		} else {
			u32 a;
			memcpy(&a, e, sizeof(a));
			addrs[i] = a;
		}
	}
	__acpi_unmap_table((void *)map, root_desc.length);

	initial_table_count = 0;
	for (u32 i = 0; i < n; i++) {
		struct acpi_table_desc desc;
		if (acpi_check_table(addrs[i], &desc))
			continue;
		initial_tables[initial_table_count++] = desc;
	}
	return 0;
}

/* Finds the root pointer and builds the checked table list; -ENODEV when there is none. */
extern "C" int __init acpi_locate_initial_tables(void)
{
	u32 entry_size = 0;
	u64 fallback = 0;
	u64 rsdp = acpi_os_get_root_pointer();

	initial_table_count = 0;
	initial_tables_located = false;
	if (!rsdp)
		return -ENODEV;
	u64 root = acpi_check_rsdp(rsdp, &entry_size, &fallback);
	if (!root) {
		/* A bad pointer handed over by the loader: the BIOS areas may still hold a good one. */
		u64 found = acpi_find_root_pointer();
		if (!found || found == rsdp)
			return -ENODEV;
		root = acpi_check_rsdp(found, &entry_size, &fallback);
		if (!root)
			return -ENODEV;
	}
	if (acpi_read_root(root, entry_size)) {
		/* A broken XSDT leaves the 32-bit RSDT, which carries the same list. */
		if (!fallback)
			return -ENODEV;
		pr_warn("ACPI: XSDT refused, using the RSDT\n");
		if (acpi_read_root(fallback, sizeof(u32)))
			return -ENODEV;
	}
	initial_tables_located = true;
	return 0;
}

/* Keeps the boot allocator away from tables that firmware left in ordinary RAM. */
extern "C" void __init acpi_reserve_initial_tables(void)
{
	for (int i = 0; i < initial_table_count; i++)
		memblock_reserve(initial_tables[i].address, initial_tables[i].length);
}

// Not built yet: the ACPI interpreter, which would take the table list over here.
extern "C" void __init acpi_table_init_complete(void)
{
}

extern "C" int __init acpi_table_init(void)
{
	if (!initial_tables_located)
		return acpi_locate_initial_tables();
	return 0;
}

static const struct acpi_table_desc *acpi_find_table(const char *id)
{
	if (!initial_tables_located)
		return nullptr;
	for (int i = 0; i < initial_table_count; i++)
		if (!memcmp(initial_tables[i].signature, id, ACPI_NAMESEG_SIZE))
			return &initial_tables[i];
	return nullptr;
}

/* Calls handler on the first checked table with this signature; -ENODEV when there is none. */
extern "C" int acpi_table_parse(const char *id, acpi_tbl_table_handler handler)
{
	if (acpi_disabled)
		return -ENODEV;
	if (!id || !handler)
		return -EINVAL;
	const struct acpi_table_desc *desc = acpi_find_table(id);
	if (!desc)
		return -ENODEV;
	void *map = __acpi_map_table(desc->address, desc->length);
	if (!map)
		return -ENODEV;
	handler((struct acpi_table_header *)map);
	__acpi_unmap_table(map, desc->length);
	return 0;
}

extern "C" int acpi_table_parse_entries_array(const char *id, unsigned long table_size,
					      struct acpi_subtable_proc *proc, int proc_num,
					      unsigned int max_entries)
{
	if (acpi_disabled)
		return -ENODEV;
	if (!id || !proc || proc_num <= 0)
		return -EINVAL;
	const struct acpi_table_desc *desc = acpi_find_table(id);
	if (!desc)
		return -ENODEV;
	if (desc->length < table_size)
		return -EINVAL;
	void *map = __acpi_map_table(desc->address, desc->length);
	if (!map)
		return -ENODEV;
	int count = acpi_parse_entries_array(id, table_size, (union acpi_subtable_headers *)map, 0,
					     proc, proc_num, max_entries);
	__acpi_unmap_table(map, desc->length);
	return count;
}

extern "C" int acpi_table_parse_entries(const char *id, unsigned long table_size, int entry_id,
					acpi_tbl_entry_handler handler, unsigned int max_entries)
{
	struct acpi_subtable_proc proc = {
		.id = entry_id,
		.handler = handler,
		.handler_arg = nullptr,
		.arg = nullptr,
		.count = 0,
	};
	if (!handler)
		return -EINVAL;
	return acpi_table_parse_entries_array(id, table_size, &proc, 1, max_entries);
}

extern "C" int acpi_table_parse_madt(enum acpi_madt_type id, acpi_tbl_entry_handler handler,
				     unsigned int max_entries)
{
	return acpi_table_parse_entries(ACPI_SIG_MADT, sizeof(struct acpi_table_madt), id, handler,
					max_entries);
}
