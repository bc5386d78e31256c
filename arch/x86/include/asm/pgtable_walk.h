/*
 * One walker for the page tables of every level, used by the kernel (direct map, vmalloc, identity
 * maps) and by the decompressor (its identity map).
 *
 * A level is named by what one of its entries spans and numbered the way pg_level numbers leaf
 * sizes: 1 for the 4 KiB entries, 2 for 2 MiB, 3 for 1 GiB, 4 for the top-level table (the fifth
 * level is folded into it). Everything in which the levels differ is one row of pt_levels. A
 * caller says what to do at one entry; the walker steps through the entries that cover a range and
 * descends where the caller asks.
 *
 * Nothing here allocates, locks or logs: callers bring their own page supply and reports, so that
 * the decompressor can use it before any kernel service exists.
 */
#pragma once
#include <zorvo/errno.h>
#include <asm/pgtable_types.h>

enum class pt_level : int { pte = 1, pmd = 2, pud = 3, pgd = 4 };

constexpr pt_level pt_lower(pt_level l) { return pt_level(int(l) - 1); }

struct pt_level_info {
	unsigned int shift;   /* address bits below one entry's span */
	bool large_ok;        /* the large-page bit makes an entry a leaf here */
	u64 leaf_frame;       /* frame bits of a leaf at this level */
	u64 empty_ignore;     /* bits the processor may set in an entry that is otherwise empty */
	char name[4];         /* for reports of corrupt entries */
};

/* Indexed by level; no pointers, so the decompressor can use it before it relocates itself. */
inline constexpr pt_level_info pt_levels[] = {
	{ 0, false, 0, 0, "" },
	{ PAGE_SHIFT, false, PTE_PFN_MASK, 0, "pte" },
	{ PMD_SHIFT, true, PHYSICAL_PMD_PAGE_MASK, _PAGE_KNL_ERRATUM_MASK, "pmd" },
	{ PUD_SHIFT, true, PHYSICAL_PUD_PAGE_MASK, _PAGE_KNL_ERRATUM_MASK, "pud" },
	{ PGDIR_SHIFT, false, PTE_PFN_MASK, _PAGE_KNL_ERRATUM_MASK, "p4d" },
};

#define PT_ENTRIES 512

constexpr const pt_level_info &pt_info(pt_level l) { return pt_levels[int(l)]; }
constexpr unsigned long pt_size(pt_level l) { return 1UL << pt_info(l).shift; }
constexpr unsigned long pt_mask(pt_level l) { return ~(pt_size(l) - 1); }
constexpr unsigned int pt_index(pt_level l, unsigned long addr)
{
	return (addr >> pt_info(l).shift) & (PT_ENTRIES - 1);
}

/* The end of the entry span holding addr, or end if that comes first (end 0 is the top of memory). */
constexpr unsigned long pt_span_end(pt_level l, unsigned long addr, unsigned long end)
{
	unsigned long boundary = (addr | (pt_size(l) - 1)) + 1;
	return boundary - 1 < end - 1 ? boundary : end;
}

/* [addr, end) is exactly one entry's span. */
constexpr bool pt_whole_entry(pt_level l, unsigned long addr, unsigned long end)
{
	return !(addr & ~pt_mask(l)) && end - addr == pt_size(l);
}

/* A leaf of level l fits [addr, end) mapping phys: one whole entry, and phys aligned to it. */
constexpr bool pt_leaf_fits(pt_level l, unsigned long addr, unsigned long end, u64 phys)
{
	return pt_whole_entry(l, addr, end) && !(phys & ~pt_mask(l));
}

/* ---- What an entry holds ------------------------------------------------------------------------ */
constexpr bool pt_none(pt_level l, u64 e) { return !(e & ~pt_info(l).empty_ignore); }
constexpr bool pt_present(u64 e) { return e & _PAGE_PRESENT; }
/* A leaf above level 1: the large-page bit where the level allows one. */
constexpr bool pt_large(pt_level l, u64 e) { return pt_info(l).large_ok && (e & _PAGE_PSE); }
/* An entry that points to a lower table (at the top level the large-page bit is reserved). */
constexpr bool pt_table_entry(pt_level l, u64 e)
{
	return l != pt_level::pte && pt_present(e) && !(e & _PAGE_PSE);
}
/* The flags of a leaf: everything but its frame. */
constexpr u64 pt_leaf_flags(pt_level l, u64 e) { return e & ~pt_info(l).leaf_frame; }

/* ---- Where tables are, and writing entries -------------------------------------------------------- */
#ifdef ZORVO_PREBOOT
/*
 * The decompressor runs identity-mapped and alone: a table is at its physical address, and no
 * user copy of the top level exists to keep in step.
 */
static inline u64 *pt_table(u64 e) { return (u64 *)(unsigned long)(e & PTE_PFN_MASK); }
static inline u64 pt_phys(const void *table) { return (u64)(unsigned long)table; }
static inline void pt_set_top(u64 *slot, u64 v) { WRITE_ONCE(*slot, v); }
#else
#include <asm/pgtable.h>
static inline u64 *pt_table(u64 e) { return (u64 *)__va(e & PTE_PFN_MASK); }
static inline u64 pt_phys(const void *table) { return __pa(table); }
/* Top-level writes keep page-table isolation's user copy in step. */
static inline void pt_set_top(u64 *slot, u64 v) { set_pgd((pgd_t *)slot, __pgd(v)); }
#endif

static inline void pt_set(pt_level l, u64 *slot, u64 v)
{
	if (l == pt_level::pgd)
		pt_set_top(slot, v);
	else
		WRITE_ONCE(*slot, v);
}

/* Points an entry at a lower table. */
static inline void pt_link(pt_level l, u64 *slot, const void *table, u64 flags)
{
	pt_set(l, slot, pt_phys(table) | flags);
}

/* ---- The walker ----------------------------------------------------------------------------------- */

/*
 * What a visit returns: go on with the next entry, or descend into the table it put in *child; a
 * negative errno stops the walk, which returns it.
 */
enum : int { PT_NEXT = 0, PT_DESCEND = 1 };

/*
 * The lower table of a slot, for a visit that descends: a new one from alloc() (a zeroed page, or
 * NULL: -ENOMEM) linked in with flags when the slot is empty, *made telling so. A large leaf is
 * never split: -EBUSY.
 */
template <class Alloc>
int pt_descend_or_make(pt_level l, u64 *slot, u64 flags, Alloc &&alloc, u64 **child, bool *made)
{
	*made = false;
	if (pt_none(l, *slot)) {
		void *table = alloc();
		if (!table)
			return -ENOMEM;
		pt_link(l, slot, table, flags);
		*made = true;
	} else if (pt_large(l, *slot)) {
		return -EBUSY;
	}
	*child = pt_table(*slot);
	return PT_DESCEND;
}

/* The defaults of a walk's hooks; a walk's operations derive from it. */
struct pt_walk_ops {
	/* Lower tables are walked over their entry's whole span, not only the part inside the range. */
	static constexpr bool whole_entries = false;
	/* After a descent: r is the lower walk's result, the return value goes on in its place. */
	template <pt_level L> int ascend(u64 *, unsigned long, unsigned long, u64 *, int r) { return r; }
};

/*
 * Visits the entries of a level-L table that cover [addr, end), in order:
 * ops.visit<L>(slot, addr, next, &child) for each, where [addr, next) is the part of the entry's
 * span inside the range. After a descent, ops.ascend<L>(slot, addr, next, child, result).
 */
template <pt_level L, class Ops>
int pt_walk(Ops &ops, u64 *table, unsigned long addr, unsigned long end)
{
	u64 *slot = table + pt_index(L, addr);

	for (;;) {
		unsigned long next = pt_span_end(L, addr, end);
		u64 *child = nullptr;
		int r = ops.template visit<L>(slot, addr, next, &child);
		if constexpr (L != pt_level::pte) {
			if (r == PT_DESCEND) {
				unsigned long child_end = Ops::whole_entries ? pt_span_end(L, addr, 0) : next;
				r = pt_walk<pt_lower(L)>(ops, child, addr, child_end);
				r = ops.template ascend<L>(slot, addr, next, child, r);
			}
		}
		if (r < 0)
			return r;
		if (next == end)
			return 0;
		slot++;
		addr = next;
	}
}

/* Where a descent towards addr stops: a leaf, an empty entry, or one that is neither nor a table. */
struct pt_slot {
	u64 *slot;
	pt_level level;
};

template <pt_level L>
pt_slot pt_lookup(u64 *table, unsigned long addr)
{
	u64 *slot = table + pt_index(L, addr);
	if constexpr (L != pt_level::pte) {
		u64 e = READ_ONCE(*slot);
		if (pt_table_entry(L, e))
			return pt_lookup<pt_lower(L)>(pt_table(e), addr);
	}
	return { slot, L };
}

/*
 * Calls fn(table) for every table below a level-L table, lower ones first, descending no lower
 * than level Low: what goes when the table's own entry goes.
 */
template <pt_level L, pt_level Low, class Fn>
void pt_for_each_table_below(u64 *table, Fn &&fn)
{
	if constexpr (L > Low) {
		for (unsigned int i = 0; i < PT_ENTRIES; i++) {
			if (!pt_table_entry(L, table[i]))
				continue;
			u64 *child = pt_table(table[i]);
			pt_for_each_table_below<pt_lower(L), Low>(child, fn);
			fn(child);
		}
	}
}
