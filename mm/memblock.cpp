// The boot-time memory allocator.
//
// Two sorted lists of physical ranges: "memory" (RAM the platform reported) and "reserved" (ranges
// in use). Allocations carve an aligned range out of memory that is not reserved and record it as
// reserved. Every list operation is linear in the number of regions (plus a binary search to find
// where a range starts); nothing loops over the list once per region.
#include <zorvo/bug.h>
#include <zorvo/errno.h>
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/memblock.h>
#include <zorvo/mm.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>
#include <zorvo/slab.h>
#include <zorvo/string.h>
#include <asm/page_types.h>
#include <asm/setup.h>


static struct memblock_region memblock_memory_init_regions[INIT_MEMBLOCK_REGIONS] __initdata;
static struct memblock_region memblock_reserved_init_regions[INIT_MEMBLOCK_RESERVED_REGIONS] __initdata;

extern "C" {
struct memblock memblock __initdata = {
	.bottom_up = false,
	.current_limit = MEMBLOCK_ALLOC_ANYWHERE,
	.memory = { 0, INIT_MEMBLOCK_REGIONS, 0, memblock_memory_init_regions, "memory" },
	.reserved = { 0, INIT_MEMBLOCK_RESERVED_REGIONS, 0, memblock_reserved_init_regions, "reserved" },
};
}

/* The region filter recognises the memory list through this pointer (cleared at discard). */
static struct memblock_type *memblock_memory __initdata = &memblock.memory;

static int memblock_debug __initdata;
static bool system_has_some_mirror __initdata;
static int memblock_can_resize __initdata;
static int memblock_memory_in_slab __initdata;
static int memblock_reserved_in_slab __initdata;

/* Named reservations of the "reserve_mem=" option; they outlive boot. */
static struct reserve_mem_table reserved_mem_table[MEMBLOCK_RESERVE_MEM_MAX];
static int reserved_mem_count;

#define memblock_dbg(fmt, ...)                                                                        \
	do {                                                                                          \
		if (memblock_debug)                                                                   \
			pr_info(fmt, ##__VA_ARGS__);                                                  \
	} while (0)

/* ---- Services of other subsystems -------------------------------------------------------------- */

// Set by "kernelcore=mirror" in the zone set-up; this default serves builds without it.
extern "C" {
__weak bool mirrored_kernelcore;
}


/* ---- List primitives --------------------------------------------------------------------------- */

static inline phys_addr_t memblock_cap_size(phys_addr_t base, phys_addr_t *size)
{
	return *size = min(*size, PHYS_ADDR_MAX - base);
}

static inline phys_addr_t page_align(phys_addr_t x)
{
	return ALIGN(x, (phys_addr_t)PAGE_SIZE);
}

static inline phys_addr_t rgn_end(const struct memblock_region *r)
{
	return r->base + r->size;
}

/* Index of the region containing addr, or -1. */
static long memblock_search(const struct memblock_type *type, phys_addr_t addr)
{
	unsigned long lo = 0, hi = type->cnt;
	while (lo < hi) {
		unsigned long mid = (lo + hi) / 2;
		if (addr < type->regions[mid].base)
			hi = mid;
		else if (addr >= rgn_end(&type->regions[mid]))
			lo = mid + 1;
		else
			return (long)mid;
	}
	return -1;
}

/* Index of the first region that ends above addr (cnt when none does). */
static unsigned long memblock_first_above(const struct memblock_type *type, phys_addr_t addr)
{
	unsigned long lo = 0, hi = type->cnt;
	while (lo < hi) {
		unsigned long mid = (lo + hi) / 2;
		if (rgn_end(&type->regions[mid]) <= addr)
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo;
}

static void memblock_insert_region(struct memblock_type *type, unsigned long idx, phys_addr_t base,
                                   phys_addr_t size, enum memblock_flags flags)
{
	if (type->cnt >= type->max)
		panic("memblock: %s array overflow", type->name);
	struct memblock_region *rgn = &type->regions[idx];
	memmove(rgn + 1, rgn, (type->cnt - idx) * sizeof(*rgn));
	rgn->base = base;
	rgn->size = size;
	rgn->flags = flags;
	type->cnt++;
	type->total_size += size;
}

/* Removes regions [first, last) in one move. */
static void memblock_remove_regions(struct memblock_type *type, unsigned long first, unsigned long last)
{
	if (first >= last)
		return;
	for (unsigned long i = first; i < last; i++)
		type->total_size -= type->regions[i].size;
	memmove(&type->regions[first], &type->regions[last], (type->cnt - last) * sizeof(*type->regions));
	type->cnt -= last - first;
	if (type->cnt == 0) {
		WARN_ON(type->total_size != 0);
		type->regions[0].base = 0;
		type->regions[0].size = 0;
		type->regions[0].flags = MEMBLOCK_NONE;
	}
}

/*
 * Merges touching neighbours of equal flags among regions start-1 .. end (the pairs (i, i+1) with
 * i < end), compacting in one pass and moving the tail once.
 */
static void memblock_merge_regions(struct memblock_type *type, unsigned long start, unsigned long end)
{
	if (type->cnt < 2)
		return;
	unsigned long i = start ? start - 1 : 0;
	end = min(end, type->cnt - 1);
	if (i >= end)
		return;
	struct memblock_region *r = type->regions;
	unsigned long w = i;
	for (unsigned long j = i + 1; j <= end; j++) {
		if (rgn_end(&r[w]) == r[j].base && r[w].flags == r[j].flags) {
			r[w].size += r[j].size;
			continue;
		}
		if (rgn_end(&r[w]) > r[j].base)
			panic("memblock: %s regions overlap at %#llx", type->name,
			      (unsigned long long)r[j].base);
		r[++w] = r[j];
	}
	unsigned long removed = end - w;
	if (removed) {
		memmove(&r[w + 1], &r[end + 1], (type->cnt - end - 1) * sizeof(*r));
		type->cnt -= removed;
	}
}

/* ---- Growing a list ---------------------------------------------------------------------------- */

static bool should_skip_region(struct memblock_type *type, struct memblock_region *m, int nid, int flags)
{
	(void)nid; /* one node: node 0 and "any node" both match */
	if (type != memblock_memory)
		return false;
	if ((flags & MEMBLOCK_MIRROR) && !(m->flags & MEMBLOCK_MIRROR))
		return true;
	return false;
}

static enum memblock_flags choose_memblock_flags(void)
{
	return system_has_some_mirror ? MEMBLOCK_MIRROR : MEMBLOCK_NONE;
}

// Not built yet: time-based rate limiting; the first ten messages are printed, later ones dropped.
static void warn_mirror_fallback(phys_addr_t size)
{
	static unsigned int printed;
	if (printed < 10) {
		printed++;
		pr_warn("Could not allocate %pap bytes of mirrored memory\n", &size);
	}
}

/* Page-aligned search for the list arrays themselves, any node, falling back from mirrored memory. */
static phys_addr_t __init memblock_find_in_range(phys_addr_t start, phys_addr_t end, phys_addr_t size,
                                                 phys_addr_t align)
{
	enum memblock_flags flags = choose_memblock_flags();
	for (;;) {
		phys_addr_t ret = memblock_find_in_range_node(size, align, start, end, NUMA_NO_NODE, flags);
		if (ret || !(flags & MEMBLOCK_MIRROR))
			return ret;
		warn_mirror_fallback(size);
		flags = (enum memblock_flags)(flags & ~MEMBLOCK_MIRROR);
	}
}

/*
 * Doubles the array of a list. For the reserved list, the new array is searched away from
 * [new_area_start, new_area_start + new_area_size), the range about to be reserved.
 */
static int __init memblock_double_array(struct memblock_type *type, phys_addr_t new_area_start,
                                        phys_addr_t new_area_size)
{
	if (!memblock_can_resize)
		panic("memblock: cannot resize %s array\n", type->name);

	phys_addr_t old_size = type->max * sizeof(struct memblock_region);
	phys_addr_t new_size = old_size << 1;
	phys_addr_t old_alloc_size = page_align(old_size);
	phys_addr_t new_alloc_size = page_align(new_size);
	int *in_slab = type == &memblock.memory ? &memblock_memory_in_slab : &memblock_reserved_in_slab;
	bool use_slab = slab_is_available();
	struct memblock_region *new_array = nullptr;
	phys_addr_t addr = 0;

	if (use_slab) {
		new_array = (struct memblock_region *)kmalloc(new_size, GFP_KERNEL);
		addr = new_array ? __pa(new_array) : 0;
	} else {
		if (type != &memblock.reserved)
			new_area_start = new_area_size = 0;
		addr = memblock_find_in_range(new_area_start + new_area_size, memblock.current_limit,
		                              new_alloc_size, PAGE_SIZE);
		if (!addr && new_area_size)
			addr = memblock_find_in_range(0, min(new_area_start, memblock.current_limit),
			                              new_alloc_size, PAGE_SIZE);
		if (addr) {
			accept_memory(addr, new_alloc_size);
			new_array = (struct memblock_region *)__va(addr);
		}
	}
	if (!addr) {
		pr_err("memblock: Failed to double %s array from %ld to %ld entries !\n", type->name,
		       (long)type->max, (long)type->max * 2);
		return -1;
	}

	phys_addr_t new_end = addr + new_size - 1;
	memblock_dbg("memblock: %s is doubled to %ld at [%pa-%pa]", type->name, (long)type->max * 2, &addr,
	             &new_end);

	memcpy(new_array, type->regions, old_size);
	memset(new_array + type->max, 0, old_size);
	struct memblock_region *old_array = type->regions;
	type->regions = new_array;
	type->max <<= 1;

	if (*in_slab)
		kfree(old_array);
	else if (old_array != memblock_memory_init_regions && old_array != memblock_reserved_init_regions)
		memblock_free(old_array, old_alloc_size);

	/* Reserve the new array (the list it serves has room now, so this cannot recurse into us). */
	if (!use_slab && memblock_reserve(addr, new_alloc_size))
		panic("memblock: cannot reserve the doubled %s array", type->name);

	*in_slab = use_slab;
	return 0;
}

/* ---- Adding, isolating, removing --------------------------------------------------------------- */

/*
 * Adds [base, base + size) to a list: only the parts not yet covered are inserted, with the given
 * flags; covered parts keep the flags they have. A counting pass first sizes the insertion, so a
 * failure to grow leaves the list untouched.
 */
static int __init memblock_add_range(struct memblock_type *type, phys_addr_t base, phys_addr_t size,
                                     int nid, enum memblock_flags flags)
{
	(void)nid;
	if (!size)
		return 0;
	phys_addr_t end = base + memblock_cap_size(base, &size);

	if (type->regions[0].size == 0) {
		WARN_ON(type->cnt != 0 || type->total_size);
		type->regions[0].base = base;
		type->regions[0].size = size;
		type->regions[0].flags = flags;
		type->total_size = size;
		type->cnt = 1;
		return 0;
	}

	/* Counting pass over the regions that reach into the range. */
	unsigned long lo = memblock_first_above(type, base), hi = lo;
	unsigned long nr_new = 0;
	phys_addr_t b = base;
	for (; hi < type->cnt; hi++) {
		struct memblock_region *r = &type->regions[hi];
		if (r->base >= end)
			break;
		if (r->base > b)
			nr_new++;
		b = min(rgn_end(r), end);
	}
	if (b < end)
		nr_new++;
	if (!nr_new)
		return 0;

	while (type->cnt + nr_new > type->max)
		if (memblock_double_array(type, base, size) < 0)
			return -ENOMEM;

	/*
	 * Inserting pass, from the back: the regions after the range move up by nr_new at once, then
	 * regions lo .. hi-1 and the gaps between them are laid down in place, highest first.
	 */
	struct memblock_region *r = type->regions;
	memmove(&r[hi + nr_new], &r[hi], (type->cnt - hi) * sizeof(*r));
	unsigned long w = hi + nr_new;
	phys_addr_t added = 0;
	phys_addr_t gap_end = end;
	/* The region a gap is inserted before; a mismatch of flags with it merits a warning. */
	bool has_next = false;
	enum memblock_flags next_flags = MEMBLOCK_NONE;
	for (unsigned long i = hi; i-- > lo;) {
		struct memblock_region cur = r[i];
		phys_addr_t gap_start = max(rgn_end(&cur), base);
		if (gap_start < gap_end) {
			WARN_ON(has_next && next_flags != flags);
			r[--w] = { gap_start, gap_end - gap_start, flags };
			added += gap_end - gap_start;
		}
		r[--w] = cur;
		gap_end = cur.base;
		has_next = true;
		next_flags = cur.flags;
	}
	if (base < gap_end) {
		WARN_ON(has_next && next_flags != flags);
		r[--w] = { base, gap_end - base, flags };
		added += gap_end - base;
	}
	type->cnt += nr_new;
	type->total_size += added;
	memblock_merge_regions(type, lo, hi + nr_new);
	return 0;
}

/*
 * Splits the regions at base and base + size so that the range is made of whole regions, which
 * are [*start_rgn, *end_rgn) (both 0 when none lies inside).
 */
static int __init memblock_isolate_range(struct memblock_type *type, phys_addr_t base, phys_addr_t size,
                                         unsigned long *start_rgn, unsigned long *end_rgn)
{
	*start_rgn = *end_rgn = 0;
	if (!size)
		return 0;
	phys_addr_t end = base + memblock_cap_size(base, &size);

	while (type->cnt + 2 > type->max)
		if (memblock_double_array(type, base, size) < 0)
			return -ENOMEM;

	for (unsigned long idx = memblock_first_above(type, base); idx < type->cnt; idx++) {
		struct memblock_region *rgn = &type->regions[idx];
		phys_addr_t rbase = rgn->base, rend = rgn_end(rgn);
		if (rbase >= end)
			break;
		if (rend <= base)
			continue;
		if (rbase < base) {
			/* The region starts below the range: split off its lower part. */
			rgn->base = base;
			rgn->size -= base - rbase;
			type->total_size -= base - rbase;
			memblock_insert_region(type, idx, rbase, base - rbase, rgn->flags);
		} else if (rend > end) {
			/* The region ends above the range: split off its upper part, look at the lower. */
			rgn->base = end;
			rgn->size -= end - rbase;
			type->total_size -= end - rbase;
			memblock_insert_region(type, idx--, rbase, end - rbase, rgn->flags);
		} else {
			if (!*end_rgn)
				*start_rgn = idx;
			*end_rgn = idx + 1;
		}
	}
	return 0;
}

static int __init memblock_remove_range(struct memblock_type *type, phys_addr_t base, phys_addr_t size)
{
	unsigned long start_rgn, end_rgn;
	int ret = memblock_isolate_range(type, base, size, &start_rgn, &end_rgn);
	if (ret)
		return ret;
	memblock_remove_regions(type, start_rgn, end_rgn);
	return 0;
}

static int __init memblock_setclr_flag(struct memblock_type *type, phys_addr_t base, phys_addr_t size,
                                       bool set, enum memblock_flags flag)
{
	unsigned long start_rgn, end_rgn;
	int ret = memblock_isolate_range(type, base, size, &start_rgn, &end_rgn);
	if (ret)
		return ret;
	for (unsigned long i = start_rgn; i < end_rgn; i++) {
		struct memblock_region *r = &type->regions[i];
		r->flags = (enum memblock_flags)(set ? (r->flags | flag) : (r->flags & ~flag));
	}
	memblock_merge_regions(type, start_rgn, end_rgn);
	return 0;
}

extern "C" int __init memblock_add(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;
	memblock_dbg("%s: [%pa-%pa] %pS\n", __func__, &base, &end, __builtin_return_address(0));
	return memblock_add_range(&memblock.memory, base, size, MAX_NUMNODES, MEMBLOCK_NONE);
}

extern "C" int __init memblock_reserve(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;
	memblock_dbg("%s: [%pa-%pa] %pS\n", __func__, &base, &end, __builtin_return_address(0));
	return memblock_add_range(&memblock.reserved, base, size, MAX_NUMNODES, MEMBLOCK_NONE);
}

extern "C" int __init memblock_phys_free(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;
	memblock_dbg("%s: [%pa-%pa] %pS\n", __func__, &base, &end, __builtin_return_address(0));
	return memblock_remove_range(&memblock.reserved, base, size);
}

extern "C" void __init memblock_free(void *ptr, size_t size)
{
	if (ptr)
		memblock_phys_free(__pa(ptr), size);
}

extern "C" int __init memblock_mark_mirror(phys_addr_t base, phys_addr_t size)
{
	if (!mirrored_kernelcore)
		return 0;
	system_has_some_mirror = true;
	return memblock_setclr_flag(&memblock.memory, base, size, true, MEMBLOCK_MIRROR);
}

extern "C" int __init memblock_set_node(phys_addr_t, phys_addr_t, struct memblock_type *, int)
{
	return 0;
}

/* ---- Iteration --------------------------------------------------------------------------------- */

/* Gap k of a list: from the end of region k-1 (0 for k = 0) to the base of region k (all ones). */
static inline phys_addr_t gap_start(const struct memblock_type *t, unsigned long k)
{
	return k ? rgn_end(&t->regions[k - 1]) : 0;
}
static inline phys_addr_t gap_end(const struct memblock_type *t, unsigned long k)
{
	return k < t->cnt ? t->regions[k].base : PHYS_ADDR_MAX;
}

extern "C" void __next_mem_range(u64 *idx, int nid, enum memblock_flags flags,
                                 struct memblock_type *type_a, struct memblock_type *type_b,
                                 phys_addr_t *out_start, phys_addr_t *out_end, int *out_nid)
{
	unsigned long idx_a = (u32)*idx, idx_b = (u32)(*idx >> 32);

	for (; idx_a < type_a->cnt; idx_a++) {
		struct memblock_region *m = &type_a->regions[idx_a];
		phys_addr_t m_start = m->base, m_end = rgn_end(m);
		if (should_skip_region(type_a, m, nid, flags))
			continue;
		if (!type_b) {
			if (out_start)
				*out_start = m_start;
			if (out_end)
				*out_end = m_end;
			if (out_nid)
				*out_nid = 0;
			idx_a++;
			*idx = (u32)idx_a | (u64)idx_b << 32;
			return;
		}
		for (; idx_b < type_b->cnt + 1; idx_b++) {
			phys_addr_t r_start = gap_start(type_b, idx_b), r_end = gap_end(type_b, idx_b);
			if (r_start >= m_end)
				break;
			if (m_start < r_end) {
				if (out_start)
					*out_start = max(m_start, r_start);
				if (out_end)
					*out_end = min(m_end, r_end);
				if (out_nid)
					*out_nid = 0;
				if (m_end <= r_end)
					idx_a++;
				else
					idx_b++;
				*idx = (u32)idx_a | (u64)idx_b << 32;
				return;
			}
		}
	}
	*idx = ~0ULL;
}

extern "C" void __next_mem_range_rev(u64 *idx, int nid, enum memblock_flags flags,
                                     struct memblock_type *type_a, struct memblock_type *type_b,
                                     phys_addr_t *out_start, phys_addr_t *out_end, int *out_nid)
{
	long idx_a = (int)(u32)*idx, idx_b = (int)(u32)(*idx >> 32);

	if (*idx == ~0ULL) {
		idx_a = (long)type_a->cnt - 1;
		idx_b = type_b ? (long)type_b->cnt : 0;
	}
	for (; idx_a >= 0; idx_a--) {
		struct memblock_region *m = &type_a->regions[idx_a];
		phys_addr_t m_start = m->base, m_end = rgn_end(m);
		if (should_skip_region(type_a, m, nid, flags))
			continue;
		if (!type_b) {
			if (out_start)
				*out_start = m_start;
			if (out_end)
				*out_end = m_end;
			if (out_nid)
				*out_nid = 0;
			idx_a--;
			*idx = (u32)idx_a | (u64)(u32)idx_b << 32;
			return;
		}
		for (; idx_b >= 0; idx_b--) {
			phys_addr_t r_start = gap_start(type_b, idx_b), r_end = gap_end(type_b, idx_b);
			if (r_end <= m_start)
				break;
			if (m_end > r_start) {
				if (out_start)
					*out_start = max(m_start, r_start);
				if (out_end)
					*out_end = min(m_end, r_end);
				if (out_nid)
					*out_nid = 0;
				if (m_start >= r_start)
					idx_a--;
				else
					idx_b--;
				*idx = (u32)idx_a | (u64)(u32)idx_b << 32;
				return;
			}
		}
	}
	*idx = ~0ULL;
}

extern "C" void __next_mem_pfn_range(int *idx, int nid, unsigned long *out_start_pfn,
                                     unsigned long *out_end_pfn, int *out_nid)
{
	(void)nid;
	struct memblock_type *type = &memblock.memory;
	struct memblock_region *r = nullptr;
	while (++*idx < (int)type->cnt) {
		r = &type->regions[*idx];
		if (PFN_UP(r->base) < PFN_DOWN(rgn_end(r)))
			break;
	}
	if (*idx >= (int)type->cnt) {
		*idx = -1;
		return;
	}
	if (out_start_pfn)
		*out_start_pfn = PFN_UP(r->base);
	if (out_end_pfn)
		*out_end_pfn = PFN_DOWN(rgn_end(r));
	if (out_nid)
		*out_nid = 0;
}

/* ---- Allocation -------------------------------------------------------------------------------- */

/* Rounding for any non-zero alignment; an overflow shows as a result below x. */
static inline phys_addr_t align_down(phys_addr_t x, phys_addr_t a)
{
	return (a & (a - 1)) ? x - x % a : x & ~(a - 1);
}
static inline phys_addr_t align_up(phys_addr_t x, phys_addr_t a)
{
	return align_down(x + a - 1, a);
}

static phys_addr_t __init __memblock_find_range_bottom_up(phys_addr_t start, phys_addr_t end,
                                                          phys_addr_t size, phys_addr_t align, int nid,
                                                          enum memblock_flags flags)
{
	phys_addr_t this_start, this_end;
	u64 i;
	for_each_free_mem_range(i, nid, flags, &this_start, &this_end, NULL) {
		this_start = clamp(this_start, start, end);
		this_end = clamp(this_end, start, end);
		phys_addr_t cand = align_up(this_start, align);
		if (cand >= this_start && cand < this_end && this_end - cand >= size)
			return cand;
	}
	return 0;
}

static phys_addr_t __init __memblock_find_range_top_down(phys_addr_t start, phys_addr_t end,
                                                         phys_addr_t size, phys_addr_t align, int nid,
                                                         enum memblock_flags flags)
{
	phys_addr_t this_start, this_end;
	u64 i;
	for_each_free_mem_range_reverse(i, nid, flags, &this_start, &this_end, NULL) {
		this_start = clamp(this_start, start, end);
		this_end = clamp(this_end, start, end);
		if (this_end < size)
			continue;
		phys_addr_t cand = align_down(this_end - size, align);
		if (cand >= this_start)
			return cand;
	}
	return 0;
}

extern "C" phys_addr_t __init memblock_find_in_range_node(phys_addr_t size, phys_addr_t align,
                                                          phys_addr_t start, phys_addr_t end, int nid,
                                                          enum memblock_flags flags)
{
	if (end == MEMBLOCK_ALLOC_ACCESSIBLE || end == MEMBLOCK_ALLOC_NOLEAKTRACE)
		end = memblock.current_limit;
	/* The first page is never handed out: address 0 means failure. */
	start = max(start, (phys_addr_t)PAGE_SIZE);
	end = max(start, end);
	if (memblock.bottom_up)
		return __memblock_find_range_bottom_up(start, end, size, align, nid, flags);
	return __memblock_find_range_top_down(start, end, size, align, nid, flags);
}

extern "C" phys_addr_t __init memblock_alloc_range_nid(phys_addr_t size, phys_addr_t align,
                                                       phys_addr_t start, phys_addr_t end, int nid,
                                                       bool exact_nid)
{
	if (slab_is_available()) {
		WARN_ON_ONCE(1);
		void *p = kzalloc(size, GFP_NOWAIT | __GFP_NOWARN);
		return p ? __pa(p) : 0;
	}
	if (!align) {
		/* A zero alignment is a caller's mistake: say where, then use the cache line. */
		dump_stack();
		align = SMP_CACHE_BYTES;
	}

	enum memblock_flags flags = choose_memblock_flags();
	phys_addr_t found;
	for (;;) {
		found = memblock_find_in_range_node(size, align, start, end, nid, flags);
		if (found && !memblock_reserve(found, size))
			break;
		if (nid == 0 && !exact_nid) {
			found = memblock_find_in_range_node(size, align, start, end, NUMA_NO_NODE, flags);
			if (found && !memblock_reserve(found, size))
				break;
		}
		if (!(flags & MEMBLOCK_MIRROR))
			return 0;
		flags = (enum memblock_flags)(flags & ~MEMBLOCK_MIRROR);
		warn_mirror_fallback(size);
	}
	accept_memory(found, size);
	return found;
}

extern "C" phys_addr_t __init memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align,
                                                        phys_addr_t start, phys_addr_t end)
{
	memblock_dbg("%s: %llu bytes align=0x%llx from=%pa max_addr=%pa %pS\n", __func__,
	             (unsigned long long)size, (unsigned long long)align, &start, &end,
	             __builtin_return_address(0));
	return memblock_alloc_range_nid(size, align, start, end, NUMA_NO_NODE, false);
}

extern "C" phys_addr_t __init memblock_phys_alloc_try_nid(phys_addr_t size, phys_addr_t align, int nid)
{
	return memblock_alloc_range_nid(size, align, 0, MEMBLOCK_ALLOC_ACCESSIBLE, nid, false);
}

static void *__init memblock_alloc_internal(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
                                            phys_addr_t max_addr, int nid, bool exact_nid)
{
	if (max_addr > memblock.current_limit)
		max_addr = memblock.current_limit;
	phys_addr_t alloc = memblock_alloc_range_nid(size, align, min_addr, max_addr, nid, exact_nid);
	/* The lower bound is a wish: retry from the bottom before failing. */
	if (!alloc && min_addr)
		alloc = memblock_alloc_range_nid(size, align, 0, max_addr, nid, exact_nid);
	if (!alloc)
		return nullptr;
	return __va(alloc);
}

extern "C" void *__init memblock_alloc_exact_nid_raw(phys_addr_t size, phys_addr_t align,
                                                     phys_addr_t min_addr, phys_addr_t max_addr, int nid)
{
	memblock_dbg("%s: %llu bytes align=0x%llx nid=%d from=%pa max_addr=%pa %pS\n", __func__,
	             (unsigned long long)size, (unsigned long long)align, nid, &min_addr, &max_addr,
	             __builtin_return_address(0));
	return memblock_alloc_internal(size, align, min_addr, max_addr, nid, true);
}

extern "C" void *__init memblock_alloc_try_nid_raw(phys_addr_t size, phys_addr_t align,
                                                   phys_addr_t min_addr, phys_addr_t max_addr, int nid)
{
	memblock_dbg("%s: %llu bytes align=0x%llx nid=%d from=%pa max_addr=%pa %pS\n", __func__,
	             (unsigned long long)size, (unsigned long long)align, nid, &min_addr, &max_addr,
	             __builtin_return_address(0));
	return memblock_alloc_internal(size, align, min_addr, max_addr, nid, false);
}

extern "C" void *__init memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
                                               phys_addr_t max_addr, int nid)
{
	memblock_dbg("%s: %llu bytes align=0x%llx nid=%d from=%pa max_addr=%pa %pS\n", __func__,
	             (unsigned long long)size, (unsigned long long)align, nid, &min_addr, &max_addr,
	             __builtin_return_address(0));
	void *ptr = memblock_alloc_internal(size, align, min_addr, max_addr, nid, false);
	if (ptr)
		memset(ptr, 0, size);
	return ptr;
}

/* ---- Queries ----------------------------------------------------------------------------------- */

extern "C" phys_addr_t __init memblock_phys_mem_size(void)
{
	return memblock.memory.total_size;
}

extern "C" phys_addr_t __init memblock_reserved_size(void)
{
	return memblock.reserved.total_size;
}

extern "C" unsigned long __init memblock_estimated_nr_free_pages(void)
{
	return PHYS_PFN(memblock_phys_mem_size() - memblock_reserved_size());
}

extern "C" phys_addr_t __init memblock_start_of_DRAM(void)
{
	return memblock.memory.regions[0].base;
}

extern "C" phys_addr_t __init memblock_end_of_DRAM(void)
{
	unsigned long idx = memblock.memory.cnt;
	return idx ? rgn_end(&memblock.memory.regions[idx - 1]) : 0;
}

extern "C" bool __init memblock_is_memory(phys_addr_t addr)
{
	return memblock_search(&memblock.memory, addr) != -1;
}

extern "C" bool __init memblock_is_reserved(phys_addr_t addr)
{
	return memblock_search(&memblock.reserved, addr) != -1;
}

extern "C" bool __init memblock_is_region_memory(phys_addr_t base, phys_addr_t size)
{
	long idx = memblock_search(&memblock.memory, base);
	phys_addr_t end = base + memblock_cap_size(base, &size);
	if (idx == -1)
		return false;
	return rgn_end(&memblock.memory.regions[idx]) >= end;
}

extern "C" bool __init memblock_overlaps_region(struct memblock_type *type, phys_addr_t base,
                                                phys_addr_t size)
{
	memblock_cap_size(base, &size);
	/* The first region ending above base is the only candidate to start below base + size. */
	unsigned long i = memblock_first_above(type, base);
	return i < type->cnt && type->regions[i].base < base + size;
}

extern "C" bool __init memblock_is_region_reserved(phys_addr_t base, phys_addr_t size)
{
	return memblock_overlaps_region(&memblock.reserved, base, size);
}

extern "C" bool __init memblock_has_mirror(void)
{
	return system_has_some_mirror;
}

extern "C" void __init memblock_set_current_limit(phys_addr_t limit)
{
	memblock.current_limit = limit;
}

extern "C" phys_addr_t __init memblock_get_current_limit(void)
{
	return memblock.current_limit;
}

extern "C" void __init memblock_set_bottom_up(bool enable)
{
	memblock.bottom_up = enable;
}

extern "C" bool __init memblock_bottom_up(void)
{
	return memblock.bottom_up;
}

/* ---- Trimming, life cycle, reports ------------------------------------------------------------- */

extern "C" void __init memblock_trim_memory(phys_addr_t align)
{
	struct memblock_type *type = &memblock.memory;
	struct memblock_region *r = type->regions;
	unsigned long w = 0;
	for (unsigned long i = 0; i < type->cnt; i++) {
		phys_addr_t orig_start = r[i].base, orig_end = rgn_end(&r[i]);
		phys_addr_t start = round_up(orig_start, align), end = round_down(orig_end, align);
		type->total_size -= r[i].size;
		if (start < orig_start || start >= end)
			continue; /* nothing whole is left (or rounding up overflowed) */
		r[w] = r[i];
		r[w].base = start;
		r[w].size = end - start;
		type->total_size += r[w].size;
		w++;
	}
	type->cnt = w;
	if (!w)
		r[0] = { 0, 0, MEMBLOCK_NONE };
}

extern "C" void __init memblock_allow_resize(void)
{
	memblock_can_resize = 1;
}

static void __init memblock_dump(struct memblock_type *type)
{
	pr_info(" %s.cnt  = 0x%lx\n", type->name, type->cnt);
	for (unsigned long idx = 0; idx < type->cnt; idx++) {
		struct memblock_region *rgn = &type->regions[idx];
		phys_addr_t base = rgn->base, size = rgn->size, end = base + size - 1;
		pr_info(" %s[%#x]\t[%pa-%pa], %pa bytes%s flags: %#x\n", type->name, (unsigned int)idx, &base,
		        &end, &size, "", (unsigned int)rgn->flags);
	}
}

extern "C" void __init memblock_dump_all(void)
{
	if (!memblock_debug)
		return;
	pr_info("MEMBLOCK configuration:\n");
	pr_info(" memory size = %pa reserved size = %pa\n", &memblock.memory.total_size,
	        &memblock.reserved.total_size);
	memblock_dump(&memblock.memory);
	memblock_dump(&memblock.reserved);
}

/* Frees [start, end) to the page allocator in naturally aligned blocks of at most 2^10 frames. */
static unsigned long __init __free_memory_core(phys_addr_t start, phys_addr_t end)
{
	unsigned long start_pfn = PFN_UP(start);
	unsigned long end_pfn = min(PFN_DOWN(end), low_pfn_limit);
	if (start_pfn >= end_pfn)
		return 0;
	for (unsigned long pfn = start_pfn; pfn < end_pfn;) {
		unsigned int order = pfn ? min((unsigned int)__builtin_ctzl(pfn), MAX_PAGE_ORDER) : MAX_PAGE_ORDER;
		while (pfn + (1UL << order) > end_pfn)
			order--;
		memblock_free_pages(pfn_valid(pfn) ? pfn_to_page(pfn) : nullptr, pfn, order);
		pfn += 1UL << order;
	}
	return end_pfn - start_pfn;
}

extern "C" void __init memblock_free_all(void)
{
	struct memblock_region *region;
	struct zone *zone;

	/* The zones manage exactly what is released below. */
	for_each_zone(zone)
		zone->managed_pages = 0;
	for_each_reserved_mem_region(region)
		reserve_bootmem_region(region->base, rgn_end(region), 0);

	unsigned long count = 0;
	phys_addr_t start, end;
	u64 i;
	for_each_free_mem_range(i, NUMA_NO_NODE, MEMBLOCK_NONE, &start, &end, NULL)
		count += __free_memory_core(start, end);
	totalram_pages_add((long)count);
}

extern "C" void __init memblock_free_late(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;
	memblock_dbg("%s: [%pa-%pa] %pS\n", __func__, &base, &end, __builtin_return_address(0));
	unsigned long cursor = PFN_UP(base), end_pfn = PFN_DOWN(base + size);
	for (; cursor < end_pfn; cursor++) {
		memblock_free_pages(pfn_valid(cursor) ? pfn_to_page(cursor) : nullptr, cursor, 0);
		totalram_pages_add(1);
	}
}

extern "C" void __init memblock_discard(void)
{
	if (memblock.reserved.regions != memblock_reserved_init_regions) {
		phys_addr_t addr = __pa(memblock.reserved.regions);
		phys_addr_t size = page_align(sizeof(struct memblock_region) * memblock.reserved.max);
		if (memblock_reserved_in_slab)
			kfree(memblock.reserved.regions);
		else
			memblock_free_late(addr, size);
	}
	if (memblock.memory.regions != memblock_memory_init_regions) {
		phys_addr_t addr = __pa(memblock.memory.regions);
		phys_addr_t size = page_align(sizeof(struct memblock_region) * memblock.memory.max);
		if (memblock_memory_in_slab)
			kfree(memblock.memory.regions);
		else
			memblock_free_late(addr, size);
	}
	memblock_memory = nullptr;
}

/* ---- Boot options ------------------------------------------------------------------------------ */

extern "C" int __init early_memblock(char *p)
{
	if (p && strstr(p, "debug"))
		memblock_debug = 1;
	return 0;
}
early_param("memblock", early_memblock);

/* A size with an optional 0x or 0 prefix and a K, M, G, T, P or E suffix; *ok is false without digits. */
static phys_addr_t parse_reserve_mem_size(char *s, char **end, bool *ok)
{
	phys_addr_t v = memparse(s, end);
	*ok = *end != s;
	return v;
}

extern "C" int reserve_mem(char *p)
{
	if (!p)
		return -EINVAL;
	if (reserved_mem_count >= MEMBLOCK_RESERVE_MEM_MAX)
		return -EBUSY;

	char *end;
	bool ok;
	phys_addr_t size = parse_reserve_mem_size(p, &end, &ok);
	if (!ok || !size || *end != ':')
		return -EINVAL;
	p = end + 1;
	phys_addr_t align = parse_reserve_mem_size(p, &end, &ok);
	if (!ok || *end != ':')
		return -EINVAL;
	if (align < SMP_CACHE_BYTES)
		align = SMP_CACHE_BYTES;
	const char *name = end + 1;
	size_t len = strlen(name);
	if (len < 1 || len >= RESERVE_MEM_NAME_SIZE)
		return -EINVAL;
	bool visible = false;
	for (size_t i = 0; i < len; i++)
		if (!isspace(name[i]))
			visible = true;
	if (!visible)
		return -EINVAL;
	phys_addr_t unused_start, unused_size;
	if (reserve_mem_find_by_name(name, &unused_start, &unused_size))
		return -EBUSY;

	phys_addr_t start = memblock_phys_alloc_range(size, align, 0, MEMBLOCK_ALLOC_ACCESSIBLE);
	if (!start)
		return -ENOMEM;

	struct reserve_mem_table *map = &reserved_mem_table[reserved_mem_count++];
	memset(map->name, 0, sizeof(map->name));
	memcpy(map->name, name, min(len, sizeof(map->name) - 1));
	map->start = start;
	map->size = size;
	return 1;
}
__setup("reserve_mem=", reserve_mem);

extern "C" int reserve_mem_find_by_name(const char *name, phys_addr_t *start, phys_addr_t *size)
{
	for (int i = 0; i < reserved_mem_count; i++) {
		struct reserve_mem_table *map = &reserved_mem_table[i];
		if (!map->size)
			continue;
		if (!strcmp(name, map->name)) {
			*start = map->start;
			*size = map->size;
			return 1;
		}
	}
	return 0;
}
