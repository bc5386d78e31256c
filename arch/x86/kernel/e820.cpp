// The firmware memory map (E820): the kernel's three copies, their normalisation, the command-line
// edits ("mem=", "memmap="), the RAM limits and the hand-over to the boot-time allocator.
//
// Three tables: the current map (edited by everything here, used by the rest of the kernel), the
// map handed to a kexec'd kernel (the firmware's, less ranges the kernel reserved for itself), and
// the firmware map as given, exported read-only.
#include <zorvo/acpi.h>
#include <zorvo/bug.h>
#include <zorvo/early_ioremap.h>
#include <zorvo/errno.h>
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/memblock.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>
#include <zorvo/slab.h>
#include <zorvo/sort.h>
#include <zorvo/string.h>
#include <asm/e820/api.h>
#include <asm/page_types.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <asm/x86_init.h>

static struct e820_table e820_table_init __initdata;
static struct e820_table e820_table_kexec_init __initdata;
static struct e820_table e820_table_firmware_init __initdata;

extern "C" {
struct e820_table *e820_table = &e820_table_init;
struct e820_table *e820_table_kexec = &e820_table_kexec_init;
struct e820_table *e820_table_firmware = &e820_table_firmware_init;
unsigned long pci_mem_start;
}

/* The map was edited from the command line. */
static int userdef __initdata;

#define MAX_ARCH_PFN (1UL << (MAX_PHYSMEM_BITS - PAGE_SHIFT))

static inline u64 entry_end(const struct e820_entry *e)
{
	return e->addr + e->size;
}

/* ---- Queries ----------------------------------------------------------------------------------- */

static bool _e820__mapped_any(const struct e820_table *table, u64 start, u64 end, enum e820_type type)
{
	for (u32 i = 0; i < table->nr_entries; i++) {
		const struct e820_entry *entry = &table->entries[i];
		if (type && entry->type != type)
			continue;
		if (entry->addr >= end || entry_end(entry) <= start)
			continue;
		return true;
	}
	return false;
}

extern "C" bool e820__mapped_raw_any(u64 start, u64 end, enum e820_type type)
{
	return _e820__mapped_any(e820_table_firmware, start, end, type);
}

extern "C" bool e820__mapped_any(u64 start, u64 end, enum e820_type type)
{
	return _e820__mapped_any(e820_table, start, end, type);
}

static int cmp_entry_index(const void *a, const void *b, const void *priv)
{
	const struct e820_table *t = (const struct e820_table *)priv;
	u64 x = t->entries[*(const u8 *)a].addr, y = t->entries[*(const u8 *)b].addr;
	return x < y ? -1 : x > y;
}

/*
 * The entry that completes the coverage of [start, end) by entries of the type (any type for 0),
 * or NULL. The table may be unsorted between an edit and the next normalisation, so the entries
 * are visited in address order through a sorted index.
 */
static struct e820_entry *__e820__mapped_all(u64 start, u64 end, enum e820_type type)
{
	static_assert(E820_MAX_ENTRIES <= 256, "entry index fits a byte");
	u8 order[E820_MAX_ENTRIES];
	u32 n = e820_table->nr_entries;
	for (u32 i = 0; i < n; i++)
		order[i] = (u8)i;
	sort_r(order, n, sizeof(order[0]), cmp_entry_index, NULL, e820_table);

	for (u32 k = 0; k < n; k++) {
		struct e820_entry *entry = &e820_table->entries[order[k]];
		if (type && entry->type != type)
			continue;
		if (entry->addr >= end || entry_end(entry) <= start)
			continue;
		/* Entries are in address order: a gap before this one cannot be filled later. */
		if (entry->addr > start)
			return NULL;
		start = entry_end(entry);
		if (start >= end)
			return entry;
	}
	return NULL;
}

extern "C" bool e820__mapped_all(u64 start, u64 end, enum e820_type type)
{
	return __e820__mapped_all(start, end, type) != NULL;
}

extern "C" int e820__get_entry_type(u64 start, u64 end)
{
	struct e820_entry *entry = __e820__mapped_all(start, end, (enum e820_type)0);
	return entry ? (int)entry->type : -EINVAL;
}

/* ---- Adding and printing ----------------------------------------------------------------------- */

/* Appends an entry (unsorted until the next normalisation); false when the table is full. */
static bool e820_append(struct e820_table *table, u64 start, u64 size, enum e820_type type)
{
	if (table->nr_entries >= E820_MAX_ENTRIES) {
		pr_err("too many entries; ignoring [mem %#010llx-%#010llx]\n", (unsigned long long)start,
		       (unsigned long long)(start + size - 1));
		return false;
	}
	table->entries[table->nr_entries++] = { start, size, type };
	return true;
}

extern "C" void __init __e820__range_add(struct e820_table *table, u64 start, u64 size, enum e820_type type)
{
	e820_append(table, start, size, type);
}

extern "C" void __init e820__range_add(u64 start, u64 size, enum e820_type type)
{
	e820_append(e820_table, start, size, type);
}

static void __init e820_print_type(enum e820_type type)
{
	switch (type) {
	case E820_TYPE_RAM:
	case E820_TYPE_RESERVED_KERN:
		pr_cont("usable");
		break;
	case E820_TYPE_RESERVED:
		pr_cont("reserved");
		break;
	case E820_TYPE_SOFT_RESERVED:
		pr_cont("soft reserved");
		break;
	case E820_TYPE_ACPI:
		pr_cont("ACPI data");
		break;
	case E820_TYPE_NVS:
		pr_cont("ACPI NVS");
		break;
	case E820_TYPE_UNUSABLE:
		pr_cont("unusable");
		break;
	case E820_TYPE_PMEM:
	case E820_TYPE_PRAM:
		pr_cont("persistent (type %u)", (unsigned int)type);
		break;
	default:
		pr_cont("type %u", (unsigned int)type);
		break;
	}
}

extern "C" void __init e820__print_table(const char *who)
{
	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *e = &e820_table->entries[i];
		pr_info("%s: [mem %#018Lx-%#018Lx] ", who, (unsigned long long)e->addr,
		        (unsigned long long)(entry_end(e) - 1));
		e820_print_type(e->type);
		pr_cont("\n");
	}
}

/* ---- Normalisation ----------------------------------------------------------------------------- */

/*
 * The map is rebuilt from its change points: each entry contributes a point where it starts and
 * one where it ends. Sweeping the sorted points while tracking the entries that cover the current
 * address, the type in force is the highest type among them; a new output entry starts wherever
 * that type changes. The covering set is a max-heap of entry indexes keyed by type; entries that
 * ended are dropped lazily when they reach the top, so the sweep is n log n.
 */
struct change_member {
	u64 addr;
	u32 idx;    /* entry the point belongs to */
	u32 is_end; /* 0 for the start point, 1 for the end point */
};

static struct change_member change_point_list[2 * E820_MAX_ENTRIES] __initdata;
static struct e820_entry new_entries[E820_MAX_ENTRIES] __initdata;
static u32 cover_heap[E820_MAX_ENTRIES] __initdata;
static bool cover_ended[E820_MAX_ENTRIES] __initdata;

static int __init cpcompare(const void *a, const void *b)
{
	const struct change_member *ap = (const struct change_member *)a;
	const struct change_member *bp = (const struct change_member *)b;
	if (ap->addr != bp->addr)
		return ap->addr > bp->addr ? 1 : -1;
	/* At one address, starts come before ends so that touching ranges of one type join. */
	return (int)ap->is_end - (int)bp->is_end;
}

static inline u32 heap_key(const struct e820_entry *entries, u32 idx)
{
	return (u32)entries[idx].type;
}

static void __init heap_push(const struct e820_entry *entries, u32 *heap, u32 *n, u32 idx)
{
	u32 i = (*n)++;
	while (i > 0) {
		u32 parent = (i - 1) / 2;
		if (heap_key(entries, heap[parent]) >= heap_key(entries, idx))
			break;
		heap[i] = heap[parent];
		i = parent;
	}
	heap[i] = idx;
}

static void __init heap_pop(const struct e820_entry *entries, u32 *heap, u32 *n)
{
	u32 last = heap[--*n], i = 0;
	for (;;) {
		u32 child = 2 * i + 1;
		if (child >= *n)
			break;
		if (child + 1 < *n && heap_key(entries, heap[child + 1]) > heap_key(entries, heap[child]))
			child++;
		if (heap_key(entries, heap[child]) <= heap_key(entries, last))
			break;
		heap[i] = heap[child];
		i = child;
	}
	if (*n)
		heap[i] = last;
}

static inline bool never_merged(u32 type)
{
	return type == E820_TYPE_PRAM || type == E820_TYPE_SOFT_RESERVED;
}

extern "C" int __init e820__update_table(struct e820_table *table)
{
	struct e820_entry *entries = table->entries;
	u32 max_nr_entries = ARRAY_SIZE(table->entries);

	if (table->nr_entries < 2)
		return -1;
	BUG_ON(table->nr_entries > max_nr_entries);
	for (u32 i = 0; i < table->nr_entries; i++)
		if (entries[i].addr + entries[i].size < entries[i].addr)
			return -1;

	u32 chg_nr = 0;
	for (u32 i = 0; i < table->nr_entries; i++) {
		if (!entries[i].size)
			continue;
		change_point_list[chg_nr++] = { entries[i].addr, i, 0 };
		change_point_list[chg_nr++] = { entry_end(&entries[i]), i, 1 };
	}
	sort(change_point_list, chg_nr, sizeof(change_point_list[0]), cpcompare, NULL);

	u32 heap_n = 0, new_nr_entries = 0, last_type = 0;
	u64 last_addr = 0;
	for (u32 i = 0; i < table->nr_entries; i++)
		cover_ended[i] = false;

	for (u32 p = 0; p < chg_nr; p++) {
		const struct change_member *cp = &change_point_list[p];
		if (cp->is_end)
			cover_ended[cp->idx] = true;
		else
			heap_push(entries, cover_heap, &heap_n, cp->idx);
		while (heap_n && cover_ended[cover_heap[0]])
			heap_pop(entries, cover_heap, &heap_n);
		u32 current_type = heap_n ? heap_key(entries, cover_heap[0]) : 0;

		if (current_type != last_type || never_merged(current_type)) {
			if (last_type) {
				new_entries[new_nr_entries].size = cp->addr - last_addr;
				/* An empty entry is dropped by reusing its slot. */
				if (new_entries[new_nr_entries].size != 0)
					if (++new_nr_entries >= max_nr_entries)
						break;
			}
			if (current_type) {
				new_entries[new_nr_entries].addr = cp->addr;
				new_entries[new_nr_entries].type = (enum e820_type)current_type;
				last_addr = cp->addr;
			}
			last_type = current_type;
		}
	}

	memcpy(entries, new_entries, new_nr_entries * sizeof(*entries));
	table->nr_entries = new_nr_entries;
	return 0;
}

extern "C" void __init e820__update_table_print(void)
{
	static struct e820_table before __initdata;
	u32 n = e820_table->nr_entries;
	before.nr_entries = n;
	memcpy(before.entries, e820_table->entries, n * sizeof(before.entries[0]));
	if (e820__update_table(e820_table))
		return;
	/* Print only what normalising actually changed. */
	if (e820_table->nr_entries == n && !memcmp(before.entries, e820_table->entries, n * sizeof(before.entries[0])))
		return;
	pr_info("modified physical RAM map:\n");
	e820__print_table("modified");
}

/* ---- Changing and removing ranges -------------------------------------------------------------- */

extern "C" u64 __init __e820__range_update(struct e820_table *table, u64 start, u64 size,
                                           enum e820_type old_type, enum e820_type new_type)
{
	u64 real_updated_size = 0;

	BUG_ON(old_type == new_type);
	if (size > (ULLONG_MAX - start))
		size = ULLONG_MAX - start;
	u64 end = start + size;

	printk(KERN_DEBUG "e820: update [mem %#010Lx-%#010Lx] ", (unsigned long long)start,
	       (unsigned long long)(end - 1));
	e820_print_type(old_type);
	pr_cont(" ==> ");
	e820_print_type(new_type);
	pr_cont("\n");

	/* Entries appended below have the new type or lie outside the range: no need to revisit. */
	u32 n = table->nr_entries;
	for (u32 i = 0; i < n; i++) {
		struct e820_entry *entry = &table->entries[i];
		if (entry->type != old_type)
			continue;
		u64 e_end = entry_end(entry);

		/* Completely covered by the range. */
		if (entry->addr >= start && e_end <= end) {
			entry->type = new_type;
			real_updated_size += entry->size;
			continue;
		}

		/* The range lies inside the entry with room on both sides: split in three. */
		if (entry->addr < start && e_end > end) {
			if (table->nr_entries + 2 > E820_MAX_ENTRIES) {
				/* No room for the pieces: leave the entry whole rather than lose its tail. */
				pr_err("too many entries; ignoring [mem %#010llx-%#010llx]\n",
				       (unsigned long long)start, (unsigned long long)(end - 1));
				continue;
			}
			e820_append(table, start, size, new_type);
			e820_append(table, end, e_end - end, entry->type);
			entry->size = start - entry->addr;
			real_updated_size += size;
			continue;
		}

		/* Partial overlap at one end. */
		u64 final_start = max(start, entry->addr);
		u64 final_end = min(end, e_end);
		if (final_start >= final_end)
			continue;
		if (!e820_append(table, final_start, final_end - final_start, new_type))
			continue;
		real_updated_size += final_end - final_start;
		entry->size -= final_end - final_start;
		if (entry->addr < final_start)
			continue;
		entry->addr = final_end;
	}
	return real_updated_size;
}

extern "C" u64 __init e820__range_update(u64 start, u64 size, enum e820_type old_type,
                                         enum e820_type new_type)
{
	return __e820__range_update(e820_table, start, size, old_type, new_type);
}

extern "C" u64 __init e820__range_update_table(struct e820_table *t, u64 start, u64 size,
                                               enum e820_type old_type, enum e820_type new_type)
{
	return __e820__range_update(t, start, size, old_type, new_type);
}

extern "C" u64 __init e820__range_remove(u64 start, u64 size, enum e820_type old_type, bool check_type)
{
	u64 real_removed_size = 0;

	if (size > (ULLONG_MAX - start))
		size = ULLONG_MAX - start;
	u64 end = start + size;

	printk(KERN_DEBUG "e820: remove [mem %#010Lx-%#010Lx] ", (unsigned long long)start,
	       (unsigned long long)(end - 1));
	if (check_type)
		e820_print_type(old_type);
	pr_cont("\n");

	u32 n = e820_table->nr_entries;
	for (u32 i = 0; i < n; i++) {
		struct e820_entry *entry = &e820_table->entries[i];
		if (check_type && entry->type != old_type)
			continue;
		u64 e_end = entry_end(entry);

		/* Completely covered: emptied, and dropped by the next normalisation. */
		if (entry->addr >= start && e_end <= end) {
			real_removed_size += entry->size;
			memset(entry, 0, sizeof(*entry));
			continue;
		}

		/* The range lies inside the entry: keep the head, append the tail. */
		if (entry->addr < start && e_end > end) {
			if (!e820_append(e820_table, end, e_end - end, entry->type))
				continue;
			entry->size = start - entry->addr;
			real_removed_size += size;
			continue;
		}

		u64 final_start = max(start, entry->addr);
		u64 final_end = min(end, e_end);
		if (final_start >= final_end)
			continue;
		real_removed_size += final_end - final_start;
		entry->size -= final_end - final_start;
		if (entry->addr < final_start)
			continue;
		entry->addr = final_end;
	}
	return real_removed_size;
}

/* ---- RAM limits -------------------------------------------------------------------------------- */

/*
 * The frame after the last RAM or ACPI-table page below limit_pfn; an entry crossing the limit
 * makes the limit the answer. RAM that the kernel keeps for boot data counts as RAM.
 */
static unsigned long __init e820_end_pfn(unsigned long limit_pfn)
{
	unsigned long last_pfn = 0;
	unsigned long max_arch_pfn = MAX_ARCH_PFN;

	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *entry = &e820_table->entries[i];
		if (!is_ram_e820_type(entry->type) && entry->type != E820_TYPE_ACPI)
			continue;
		unsigned long start_pfn = entry->addr >> PAGE_SHIFT;
		unsigned long end_pfn = entry_end(entry) >> PAGE_SHIFT;
		if (start_pfn >= limit_pfn)
			continue;
		if (end_pfn > limit_pfn) {
			last_pfn = limit_pfn;
			break;
		}
		if (end_pfn > last_pfn)
			last_pfn = end_pfn;
	}
	if (last_pfn > max_arch_pfn)
		last_pfn = max_arch_pfn;
	pr_info("last_pfn = %#lx max_arch_pfn = %#lx\n", last_pfn, max_arch_pfn);
	return last_pfn;
}

extern "C" unsigned long __init e820__end_of_ram_pfn(void)
{
	return e820_end_pfn(MAX_ARCH_PFN);
}

extern "C" unsigned long __init e820__end_of_low_ram_pfn(void)
{
	return e820_end_pfn(1UL << (32 - PAGE_SHIFT));
}

/* ---- Boot-allocator hand-over and reserved allocations ----------------------------------------- */

extern "C" u64 __init e820__memblock_alloc_reserved(u64 size, u64 align)
{
	u64 addr = memblock_phys_alloc(size, align);
	if (addr) {
		e820__range_update_table(e820_table_kexec, addr, size, E820_TYPE_RAM, E820_TYPE_RESERVED);
		pr_info("update e820_table_kexec for e820__memblock_alloc_reserved()\n");
		e820__update_table(e820_table_kexec);
	}
	return addr;
}

extern "C" void __init e820__memblock_setup(void)
{
	/* The firmware map is known: from here on the allocator's arrays may grow. */
	memblock_allow_resize();

	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *entry = &e820_table->entries[i];
		if (entry->type == E820_TYPE_SOFT_RESERVED)
			memblock_reserve(entry->addr, entry->size);
		if (!is_ram_e820_type(entry->type))
			continue;
		memblock_add(entry->addr, entry->size);
	}

	/* Partial pages at region edges cannot be handed out. */
	memblock_trim_memory(PAGE_SIZE);
	memblock_dump_all();
}

/* ---- Command line ------------------------------------------------------------------------------ */

extern "C" int __init parse_memopt(char *p)
{
	if (!p)
		return -EINVAL;
	if (!strcmp(p, "nopentium")) {
		pr_warn("mem=nopentium ignored! (only supported on x86_32)\n");
		return -EINVAL;
	}
	char *end;
	u64 mem_size = memparse(p, &end);
	/* No number, or 0: refusing is better than removing all memory. */
	if (end == p || mem_size == 0)
		return -EINVAL;
	userdef = 1;
	e820__range_remove(mem_size, ULLONG_MAX - mem_size, E820_TYPE_RAM, true);
	return 0;
}
early_param("mem", parse_memopt);

static int __init parse_memmap_one(char *p)
{
	if (!p)
		return -EINVAL;
	if (!strncmp(p, "exactmap", 8)) {
		e820_table->nr_entries = 0;
		userdef = 1;
		return 0;
	}

	char *oldp = p;
	u64 mem_size = memparse(p, &p);
	if (p == oldp)
		return -EINVAL;
	userdef = 1;

	u64 start_at;
	switch (*p) {
	case '@':
		start_at = memparse(p + 1, &p);
		e820__range_add(start_at, mem_size, E820_TYPE_RAM);
		break;
	case '#':
		start_at = memparse(p + 1, &p);
		e820__range_add(start_at, mem_size, E820_TYPE_ACPI);
		break;
	case '$':
		start_at = memparse(p + 1, &p);
		e820__range_add(start_at, mem_size, E820_TYPE_RESERVED);
		break;
	case '!':
		start_at = memparse(p + 1, &p);
		e820__range_add(start_at, mem_size, E820_TYPE_PRAM);
		break;
	case '%': {
		bool has_old = false, has_new = false;
		u32 old_type = 0, new_type = 0;
		start_at = memparse(p + 1, &p);
		if (*p == '-') {
			old_type = (u32)simple_strtoull(p + 1, &p, 0);
			has_old = true;
		}
		if (*p == '+') {
			new_type = (u32)simple_strtoull(p + 1, &p, 0);
			has_new = true;
		}
		if (*p != '\0')
			return -EINVAL;
		if (has_old && has_new) {
			if (old_type != new_type)
				e820__range_update(start_at, mem_size, (enum e820_type)old_type,
				                   (enum e820_type)new_type);
		} else if (has_new) {
			e820__range_add(start_at, mem_size, (enum e820_type)new_type);
		} else if (has_old) {
			e820__range_remove(start_at, mem_size, (enum e820_type)old_type, true);
		} else {
			e820__range_remove(start_at, mem_size, (enum e820_type)0, false);
		}
		break;
	}
	default:
		e820__range_remove(mem_size, ULLONG_MAX - mem_size, E820_TYPE_RAM, true);
		break;
	}
	return *p == '\0' ? 0 : -EINVAL;
}

extern "C" int __init parse_memmap_opt(char *str)
{
	while (str) {
		char *k = strchr(str, ',');
		if (k)
			*k++ = 0;
		/* A bad element is skipped; the others still apply. */
		parse_memmap_one(str);
		str = k;
	}
	return 0;
}
early_param("memmap", parse_memmap_opt);

/*
 * Whatever the firmware or the command line says, memory above the physical address width the
 * processor reports cannot be reached: a page-table entry pointing there has reserved bits set.
 * Drop it before anything is taken from it.
 */
static void __init e820_drop_beyond_phys_bits(void)
{
	unsigned int bits = boot_cpu_data.x86_phys_bits;
	if (!bits || bits >= 64)
		return;
	u64 limit = 1ULL << bits;
	bool dropped = false;
	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *entry = &e820_table->entries[i];
		if (entry_end(entry) <= limit)
			continue;
		u64 start = entry->addr > limit ? entry->addr : limit;
		if (is_ram_e820_type(entry->type))
			pr_warn("e820: RAM above the processor's %u-bit physical address space ignored: "
			        "[mem %#018Lx-%#018Lx]\n", bits, (unsigned long long)start,
			        (unsigned long long)(entry_end(entry) - 1));
		dropped = true;
	}
	if (!dropped)
		return;
	e820__range_remove(limit, ULLONG_MAX - limit, E820_TYPE_RAM, false);
	e820__update_table(e820_table);
}

extern "C" void __init e820__finish_early_params(void)
{
	if (userdef) {
		if (e820__update_table(e820_table) < 0) {
			early_printk("Invalid user supplied memory map");
			panic("Invalid user supplied memory map");
		}
		pr_info("user-defined physical RAM map:\n");
		e820__print_table("user");
	}
	e820_drop_beyond_phys_bits();
}

/* ---- Set-up from the boot data ----------------------------------------------------------------- */

extern "C" void __init e820__reserve_setup_data(void)
{
	u64 pa_data = boot_params.hdr.setup_data;
	if (!pa_data)
		return;

	while (pa_data) {
		struct setup_data *data = (struct setup_data *)early_memremap(pa_data, sizeof(*data));
		if (!data) {
			pr_warn("e820: failed to memremap setup_data entry\n");
			return;
		}
		unsigned long len = sizeof(*data);
		u64 pa_next = data->next;

		e820__range_update(pa_data, sizeof(*data) + data->len, E820_TYPE_RAM, E820_TYPE_RESERVED_KERN);

		if (data->type == SETUP_INDIRECT) {
			len += data->len;
			early_memunmap(data, sizeof(*data));
			data = (struct setup_data *)early_memremap(pa_data, len);
			if (!data) {
				pr_warn("e820: failed to memremap indirect setup_data\n");
				return;
			}
			const struct setup_indirect *indirect = (const struct setup_indirect *)data->data;
			if (indirect->type != SETUP_INDIRECT)
				e820__range_update(indirect->addr, indirect->len, E820_TYPE_RAM,
				                   E820_TYPE_RESERVED_KERN);
		}
		pa_data = pa_next;
		early_memunmap(data, len);
	}

	e820__update_table(e820_table);
	pr_info("extended physical RAM map:\n");
	e820__print_table("reserve setup_data");
}

extern "C" void __init e820__memory_setup_extended(u64 phys_addr, u32 data_len)
{
	if (data_len < sizeof(struct setup_data))
		return;
	struct setup_data *sdata = (struct setup_data *)early_memremap(phys_addr, data_len);
	if (!sdata) {
		pr_warn("e820: failed to memremap setup_data entry\n");
		return;
	}
	/* Never read past the mapping, whatever the record claims. */
	u32 len = min(sdata->len, data_len - (u32)sizeof(*sdata));
	u32 entries = len / sizeof(struct boot_e820_entry);
	const struct boot_e820_entry *extmap = (const struct boot_e820_entry *)sdata->data;
	for (u32 i = 0; i < entries; i++)
		__e820__range_add(e820_table, extmap[i].addr, extmap[i].size, (enum e820_type)extmap[i].type);

	e820__update_table(e820_table);
	memcpy(e820_table_kexec, e820_table, sizeof(*e820_table_kexec));
	memcpy(e820_table_firmware, e820_table, sizeof(*e820_table_firmware));
	early_memunmap(sdata, data_len);
	pr_info("extended physical RAM map:\n");
	e820__print_table("extended");
}

static bool __init boot_e820_valid(const struct boot_e820_entry *entries, u32 nr)
{
	if (nr < 2)
		return false;
	for (u32 i = 0; i < nr; i++) {
		u64 start = entries[i].addr, size = entries[i].size, end = start + size - 1;
		if (size && end < start)
			return false;
	}
	return true;
}

extern "C" const char *__init e820__memory_setup_default(void)
{
	const char *who = "BIOS-e820";
	u32 nr = boot_params.e820_entries;
	if (nr > E820_MAX_ENTRIES_ZEROPAGE)
		nr = E820_MAX_ENTRIES_ZEROPAGE;

	if (boot_e820_valid(boot_params.e820_table, nr)) {
		for (u32 i = 0; i < nr; i++) {
			const struct boot_e820_entry *e = &boot_params.e820_table[i];
			__e820__range_add(e820_table, e->addr, e->size, (enum e820_type)e->type);
		}
	} else {
		/* No usable list: a minimal map from the legacy memory sizes. */
		u64 mem_size = boot_params.alt_mem_k;
		who = "BIOS-e801";
		if (boot_params.screen_info.ext_mem_k > mem_size) {
			mem_size = boot_params.screen_info.ext_mem_k;
			who = "BIOS-88";
		}
		e820_table->nr_entries = 0;
		e820__range_add(0, 0x9f000, E820_TYPE_RAM);
		e820__range_add(1ULL << 20, mem_size << 10, E820_TYPE_RAM);
	}
	e820__update_table(e820_table);
	return who;
}

extern "C" void __init e820__memory_setup(void)
{
	/* The platform's hook; natively the firmware's own map. */
	const char *who = x86_init.resources.memory_setup();
	memcpy(e820_table_kexec, e820_table, sizeof(*e820_table_kexec));
	memcpy(e820_table_firmware, e820_table, sizeof(*e820_table_firmware));
	pr_info("BIOS-provided physical RAM map:\n");
	e820__print_table(who);
}

/* ---- Resources, PCI gap, late life ------------------------------------------------------------- */

extern "C" const char *e820_type_to_string(const struct e820_entry *entry)
{
	switch (entry->type) {
	case E820_TYPE_RESERVED_KERN:
	case E820_TYPE_RAM:
		return "System RAM";
	case E820_TYPE_ACPI:
		return "ACPI Tables";
	case E820_TYPE_NVS:
		return "ACPI Non-volatile Storage";
	case E820_TYPE_UNUSABLE:
		return "Unusable memory";
	case E820_TYPE_PRAM:
		return "Persistent Memory (legacy)";
	case E820_TYPE_PMEM:
		return "Persistent Memory";
	case E820_TYPE_RESERVED:
		return "Reserved";
	case E820_TYPE_SOFT_RESERVED:
		return "Soft Reserved";
	default:
		return "Unknown E820 type";
	}
}

// Not built yet: the I/O memory resource tree and the firmware-map interface; nothing is published.
extern "C" void __init e820__reserve_resources(void)
{
}

// Not built yet: the I/O memory resource tree; there is nothing to insert or pad.
extern "C" void __init e820__reserve_resources_late(void)
{
}

extern "C" void __init e820__register_nosave_regions(unsigned long)
{
}

extern "C" int __init e820__register_nvs_regions(void)
{
	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *entry = &e820_table->entries[i];
		if (entry->type == E820_TYPE_NVS)
			acpi_nvs_register(entry->addr, entry->size);
	}
	return 0;
}
core_initcall(e820__register_nvs_regions);

/* The largest hole below 4 GiB (at least *gapsize), searching from the top; ties go lower. */
static bool __init e820_search_gap(unsigned long *gapstart, unsigned long *gapsize)
{
	u64 last = 1ULL << 32;
	bool found = false;
	for (u32 i = e820_table->nr_entries; i-- > 0;) {
		u64 start = e820_table->entries[i].addr;
		u64 end = entry_end(&e820_table->entries[i]);
		if (end < last) {
			u64 gap = last - end;
			if (gap >= *gapsize) {
				*gapsize = gap;
				*gapstart = end;
				found = true;
			}
		}
		if (start < last)
			last = start;
	}
	return found;
}

extern "C" void __init e820__setup_pci_gap(void)
{
	unsigned long gapstart = 0, gapsize = 0x400000;
	if (!e820_search_gap(&gapstart, &gapsize)) {
		gapstart = (max_pfn << PAGE_SHIFT) + (1UL << 20);
		gapsize = 0x400000;
		pr_err("Cannot find an available gap in the 32-bit address range\n");
		pr_err("PCI devices with unassigned 32-bit BARs may not work!\n");
	}
	pci_mem_start = gapstart;
	pr_info("[mem %#010lx-%#010lx] available for PCI devices\n", gapstart, gapstart + gapsize - 1);
}

static struct e820_table *__init e820_table_to_heap(const struct e820_table *table)
{
	size_t size = offsetof(struct e820_table, entries) + sizeof(struct e820_entry) * table->nr_entries;
	struct e820_table *n = (struct e820_table *)kmalloc(size, GFP_KERNEL);
	if (!n)
		panic("e820: cannot move the memory map out of boot memory");
	memcpy(n, table, size);
	return n;
}

extern "C" void __init e820__reallocate_tables(void)
{
	e820_table = e820_table_to_heap(e820_table);
	e820_table_kexec = e820_table_to_heap(e820_table_kexec);
	e820_table_firmware = e820_table_to_heap(e820_table_firmware);
}
