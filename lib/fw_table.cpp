// The firmware table walker: hands the variable-length entries of an ACPI table (or a device's
// CDAT) to per-type handlers. The entry header layout depends on the table's signature.
#include <zorvo/acpi.h>
#include <zorvo/errno.h>
#include <zorvo/printk.h>
#include <zorvo/string.h>

namespace {

enum acpi_subtable_type {
	ACPI_SUBTABLE_COMMON,
	ACPI_SUBTABLE_HMAT,
	ACPI_SUBTABLE_PRMT,
	ACPI_SUBTABLE_CEDT,
	CDAT_SUBTABLE,
};

struct acpi_subtable_entry {
	union acpi_subtable_headers *hdr;
	enum acpi_subtable_type type;
};

} // namespace

static unsigned long acpi_get_entry_type(const struct acpi_subtable_entry *entry)
{
	switch (entry->type) {
	case ACPI_SUBTABLE_COMMON:
		return entry->hdr->common.type;
	case ACPI_SUBTABLE_HMAT:
		return entry->hdr->hmat.type;
	case ACPI_SUBTABLE_PRMT:
		return 0;
	case ACPI_SUBTABLE_CEDT:
		return entry->hdr->cedt.type;
	case CDAT_SUBTABLE:
		return entry->hdr->cdat.type;
	}
	return 0;
}

static unsigned long acpi_get_entry_length(const struct acpi_subtable_entry *entry)
{
	switch (entry->type) {
	case ACPI_SUBTABLE_COMMON:
		return entry->hdr->common.length;
	case ACPI_SUBTABLE_HMAT:
		return entry->hdr->hmat.length;
	case ACPI_SUBTABLE_PRMT:
		return entry->hdr->prmt.length;
	case ACPI_SUBTABLE_CEDT:
		return entry->hdr->cedt.length;
	case CDAT_SUBTABLE:
		return entry->hdr->cdat.length;
	}
	return 0;
}

static unsigned long acpi_get_subtable_header_length(const struct acpi_subtable_entry *entry)
{
	switch (entry->type) {
	case ACPI_SUBTABLE_COMMON:
		return sizeof(entry->hdr->common);
	case ACPI_SUBTABLE_HMAT:
		return sizeof(entry->hdr->hmat);
	case ACPI_SUBTABLE_PRMT:
		return sizeof(entry->hdr->prmt);
	case ACPI_SUBTABLE_CEDT:
		return sizeof(entry->hdr->cedt);
	case CDAT_SUBTABLE:
		return sizeof(entry->hdr->cdat);
	}
	return 0;
}

static enum acpi_subtable_type acpi_get_subtable_type(const char *id)
{
	if (!strncmp(id, "HMAT", 4))
		return ACPI_SUBTABLE_HMAT;
	if (!strncmp(id, "PRMT", 4))
		return ACPI_SUBTABLE_PRMT;
	if (!strncmp(id, "CEDT", 4))
		return ACPI_SUBTABLE_CEDT;
	if (!strncmp(id, "CDAT", 4))
		return CDAT_SUBTABLE;
	return ACPI_SUBTABLE_COMMON;
}

static unsigned long acpi_table_length(const char *id, const union acpi_subtable_headers *hdr)
{
	if (!strncmp(id, "CDAT", 4))
		return ((const struct acpi_table_cdat *)hdr)->length;
	return ((const struct acpi_table_header *)hdr)->length;
}

static int call_handler(struct acpi_subtable_proc *proc, union acpi_subtable_headers *hdr,
			unsigned long end)
{
	if (proc->handler)
		return proc->handler(hdr, end);
	if (proc->handler_arg)
		return proc->handler_arg(hdr, proc->arg, end);
	return -EINVAL;
}

/*
 * Walks the entries after a table header of table_size bytes, up to the table's length or
 * max_length when that is smaller. Returns the number of entries matched (those past the
 * max_entries limit included) or -EINVAL on a failing handler or an entry of length zero. The
 * caller has checked that the table's whole length is readable; handlers check their entry
 * against the end they are given.
 */
extern "C" int acpi_parse_entries_array(const char *id, unsigned long table_size,
					union acpi_subtable_headers *table_header,
					unsigned long max_length, struct acpi_subtable_proc *proc,
					int proc_num, unsigned int max_entries)
{
	unsigned long table_len = acpi_table_length(id, table_header);
	unsigned long limit = (max_length && max_length < table_len) ? max_length : table_len;
	unsigned long table_end = (unsigned long)table_header + limit;
	struct acpi_subtable_entry entry;
	int count = 0;

	entry.type = acpi_get_subtable_type(id);
	entry.hdr = (union acpi_subtable_headers *)((unsigned long)table_header + table_size);
	unsigned long hdr_len = acpi_get_subtable_header_length(&entry);

	while ((unsigned long)entry.hdr + hdr_len < table_end) {
		unsigned long type = acpi_get_entry_type(&entry);

		for (int i = 0; i < proc_num; i++) {
			if (type != (unsigned long)proc[i].id)
				continue;
			if (!max_entries || (unsigned int)count < max_entries) {
				if (call_handler(&proc[i], entry.hdr, table_end))
					return -EINVAL;
			}
			proc[i].count++;
			count++;
			break;
		}

		unsigned long len = acpi_get_entry_length(&entry);
		if (len == 0) {
			pr_err("[%4.4s:0x%02x] Invalid zero length\n", id, proc[0].id);
			return -EINVAL;
		}
		entry.hdr = (union acpi_subtable_headers *)((unsigned long)entry.hdr + len);
	}

	if (max_entries && (unsigned int)count > max_entries)
		pr_warn("[%4.4s:0x%02x] ignored %i entries of %i found\n", id, proc[0].id,
			count - (int)max_entries, count);
	return count;
}

extern "C" int cdat_table_parse(int type, acpi_tbl_entry_handler_arg handler_arg, void *arg,
				struct acpi_table_cdat *table_header, unsigned long length)
{
	struct acpi_subtable_proc proc = {
		.id = type,
		.handler = nullptr,
		.handler_arg = handler_arg,
		.arg = arg,
		.count = 0,
	};

	if (!table_header)
		return -EINVAL;
	return acpi_parse_entries_array("CDAT", sizeof(struct acpi_table_cdat),
					(union acpi_subtable_headers *)table_header, length, &proc, 1,
					0);
}
