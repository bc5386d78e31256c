/*
 * XArray: a map from unsigned long indices to pointer-sized entries, as a radix tree of 64-slot
 * nodes with three mark bitmaps per node. Lookups run without locks under RCU; every change holds
 * the array's spinlock xa_lock.
 *
 * Entries are tagged by their two low bits: 00 a caller's pointer (4-byte aligned; NULL is the empty
 * slot), x1 a value entry (an integer up to LONG_MAX), 10 an internal entry of the array itself (child
 * node pointers, the retry and zero entries, and error numbers carried back from store operations).
 *
 * Two levels of interface: the xa_ operations build a cursor and take the lock themselves (the __xa_
 * forms expect it held); the xas_ operations work on a caller's cursor (struct xa_state) under the
 * lock or RCU that the caller holds.
 */
#pragma once
#include <stddef.h>
#include <zorvo/bug.h>
#include <zorvo/compiler.h>
#include <zorvo/err.h>
#include <zorvo/gfp.h>
#include <zorvo/list.h>
#include <zorvo/rcupdate.h>
#include <zorvo/spinlock.h>
#include <zorvo/types.h>

struct list_lru;

/* --- Entries ------------------------------------------------------------------------------- */

#define BITS_PER_XA_VALUE (64 - 1)

/* An integer (0 to LONG_MAX) stored as an entry. */
static inline void *xa_mk_value(unsigned long v)
{
	WARN_ON((long)v < 0);
	return (void *)((v << 1) | 1);
}
static inline unsigned long xa_to_value(const void *entry) { return (unsigned long)entry >> 1; }
static inline bool xa_is_value(const void *entry) { return (unsigned long)entry & 1; }

/* Pointers with a 2-bit tag in their low bits (tags 0, 1 and 3 only: 2 would read as internal). */
static inline void *xa_tag_pointer(void *p, unsigned long tag) { return (void *)((unsigned long)p | tag); }
static inline void *xa_untag_pointer(void *entry) { return (void *)((unsigned long)entry & ~3UL); }
static inline unsigned int xa_pointer_tag(void *entry) { return (unsigned long)entry & 3UL; }

static inline void *xa_mk_internal(unsigned long v) { return (void *)((v << 2) | 2); }
static inline unsigned long xa_to_internal(const void *entry) { return (unsigned long)entry >> 2; }
static inline bool xa_is_internal(const void *entry) { return ((unsigned long)entry & 3) == 2; }

/* Written into the slots of a node being retired: a reader meeting it restarts from the top. */
#define XA_RETRY_ENTRY xa_mk_internal(256)
/* A reserved index: occupied (not free), but read as NULL through the normal operations. */
#define XA_ZERO_ENTRY xa_mk_internal(257)

static inline bool xa_is_zero(const void *entry) { return unlikely(entry == XA_ZERO_ENTRY); }
static inline bool xa_is_retry(const void *entry) { return unlikely(entry == XA_RETRY_ENTRY); }

/* Sibling entries (parts of a multi-index entry) are never created here; the test is for readers. */
static inline bool xa_is_sibling(const void *entry)
{
	return xa_is_internal(entry) && entry < xa_mk_internal(63);
}

/* Internal entries up to the retry entry: the normal store operations refuse them. */
static inline bool xa_is_advanced(const void *entry)
{
	return xa_is_internal(entry) && entry <= XA_RETRY_ENTRY;
}

/* Error entries: a negative errno carried as an internal entry. */
static inline bool xa_is_err(const void *entry)
{
	return unlikely(xa_is_internal(entry) && entry >= xa_mk_internal(-MAX_ERRNO));
}
static inline int xa_err(void *entry)
{
	if (xa_is_err(entry))
		return (int)((long)entry >> 2);
	return 0;
}

/* --- Marks and flags ----------------------------------------------------------------------- */

typedef unsigned int xa_mark_t;
#define XA_MARK_0 ((xa_mark_t)0U)
#define XA_MARK_1 ((xa_mark_t)1U)
#define XA_MARK_2 ((xa_mark_t)2U)
#define XA_MARK_MAX XA_MARK_2
/* Any filter value above the marks selects every present entry. */
#define XA_PRESENT ((xa_mark_t)8U)
/* In arrays that allocate IDs, mark 0 means that the index is free. */
#define XA_FREE_MARK XA_MARK_0
#define XA_MAX_MARKS 3

enum xa_lock_type {
	XA_LOCK_IRQ = 1,
	XA_LOCK_BH = 2,
};

/* The first bit above the allocation flags: root mark m is bit XA_MARK_SHIFT + m of xa_flags. */
#define XA_MARK_SHIFT 25
static_assert(XA_MARK_SHIFT == __GFP_BITS_SHIFT, "root marks sit just above the allocation flags");

#define XA_FLAGS_LOCK_IRQ ((gfp_t)XA_LOCK_IRQ)
#define XA_FLAGS_LOCK_BH ((gfp_t)XA_LOCK_BH)
#define XA_FLAGS_TRACK_FREE ((gfp_t)4U)
#define XA_FLAGS_ZERO_BUSY ((gfp_t)8U)
#define XA_FLAGS_ALLOC_WRAPPED ((gfp_t)16U)
#define XA_FLAGS_ACCOUNT ((gfp_t)32U)
#define XA_FLAGS_MARK(mark) ((gfp_t)((1U << XA_MARK_SHIFT) << (unsigned int)(mark)))
/* An ID-allocating array from 0 (empty means all free) and one that never hands out 0. */
#define XA_FLAGS_ALLOC (XA_FLAGS_TRACK_FREE | XA_FLAGS_MARK(XA_FREE_MARK))
#define XA_FLAGS_ALLOC1 (XA_FLAGS_TRACK_FREE | XA_FLAGS_ZERO_BUSY)

/* --- Nodes --------------------------------------------------------------------------------- */

#define XA_CHUNK_SHIFT 6
#define XA_CHUNK_SIZE (1UL << XA_CHUNK_SHIFT)
#define XA_CHUNK_MASK (XA_CHUNK_SIZE - 1)
#define XA_MARK_LONGS 1

struct xarray;

struct xa_node {
	unsigned char shift;     /* index bits below this level: 0 for a leaf */
	unsigned char offset;    /* slot number in the parent */
	unsigned char count;     /* non-NULL slots */
	unsigned char nr_values; /* slots holding value entries */
	struct xa_node __rcu *parent;
	struct xarray *array; /* the owner; 1 once retired */
	union {
		struct list_head private_list; /* for the array's user while the node lives */
		struct callback_head callback_head; /* for freeing it after a grace period */
	};
	void __rcu *slots[XA_CHUNK_SIZE];
	union {
		unsigned long tags[XA_MAX_MARKS][XA_MARK_LONGS];
		unsigned long marks[XA_MAX_MARKS][XA_MARK_LONGS];
	};
};

/* Node pointers as slot contents: the node address with the internal tag. */
static inline bool xa_is_node(const void *entry) { return xa_is_internal(entry) && (unsigned long)entry > 4096; }
static inline struct xa_node *xa_to_node(const void *entry) { return (struct xa_node *)((unsigned long)entry - 2); }
static inline void *xa_mk_node(const struct xa_node *node) { return (void *)((unsigned long)node | 2); }

/* --- The array ----------------------------------------------------------------------------- */

struct xarray {
	spinlock_t xa_lock;
	gfp_t xa_flags; /* lock type, behaviour flags and root marks; not allocation flags; marks
	                   change under xa_lock */
	void __rcu *xa_head; /* changed under xa_lock; read under RCU */
};

#define XARRAY_INIT(name, flags) {__SPIN_LOCK_UNLOCKED(name.xa_lock), (gfp_t)(flags), NULL}
#define DEFINE_XARRAY_FLAGS(name, flags) struct xarray name = XARRAY_INIT(name, flags)
#define DEFINE_XARRAY(name) DEFINE_XARRAY_FLAGS(name, 0)
#define DEFINE_XARRAY_ALLOC(name) DEFINE_XARRAY_FLAGS(name, XA_FLAGS_ALLOC)
#define DEFINE_XARRAY_ALLOC1(name) DEFINE_XARRAY_FLAGS(name, XA_FLAGS_ALLOC1)

static inline void xa_init_flags(struct xarray *xa, gfp_t flags)
{
	spin_lock_init(&xa->xa_lock);
	xa->xa_flags = flags;
	xa->xa_head = NULL;
}
static inline void xa_init(struct xarray *xa) { xa_init_flags(xa, 0); }

static inline bool xa_empty(const struct xarray *xa) { return READ_ONCE(xa->xa_head) == NULL; }
static inline bool xa_marked(const struct xarray *xa, xa_mark_t mark) { return xa->xa_flags & XA_FLAGS_MARK(mark); }

/* The ID range of an allocation, both ends inclusive. */
struct xa_limit {
	u32 max;
	u32 min;
};
#define XA_LIMIT(_min, _max) (xa_limit{(u32)(_max), (u32)(_min)})
#define xa_limit_32b XA_LIMIT(0, U32_MAX)
#define xa_limit_31b XA_LIMIT(0, S32_MAX)
#define xa_limit_16b XA_LIMIT(0, U16_MAX)

/* Locking: the array's own spinning lock, in the plain, bottom-half and interrupt forms. */
#define xa_trylock(xa) spin_trylock(&(xa)->xa_lock)
#define xa_lock(xa) spin_lock(&(xa)->xa_lock)
#define xa_unlock(xa) spin_unlock(&(xa)->xa_lock)
#define xa_lock_bh(xa) spin_lock_bh(&(xa)->xa_lock)
#define xa_unlock_bh(xa) spin_unlock_bh(&(xa)->xa_lock)
#define xa_lock_irq(xa) spin_lock_irq(&(xa)->xa_lock)
#define xa_unlock_irq(xa) spin_unlock_irq(&(xa)->xa_lock)
#define xa_lock_irqsave(xa, flags) spin_lock_irqsave(&(xa)->xa_lock, flags)
#define xa_unlock_irqrestore(xa, flags) spin_unlock_irqrestore(&(xa)->xa_lock, flags)

/* --- The cursor ---------------------------------------------------------------------------- */

typedef void (*xa_update_node_t)(struct xa_node *node);

/*
 * xa_node is the node of the current slot, or a state: NULL at the root (the head is the current
 * entry), XAS_BOUNDS past the tree or the end of an iteration, XAS_RESTART to walk from the top
 * next time, or an error entry. The cursor is invalid while the two low bits are not both zero.
 */
struct xa_state {
	struct xarray *xa;
	unsigned long xa_index;
	unsigned char xa_shift;
	unsigned char xa_sibs;
	unsigned char xa_offset;
	unsigned char xa_pad;
	struct xa_node *xa_node;
	struct xa_node *xa_alloc; /* preallocated nodes, chained through parent */
	xa_update_node_t xa_update;
	struct list_lru *xa_lru;
};

#define XA_ERROR(errno) ((struct xa_node *)(((unsigned long)(long)(errno) << 2) | 2UL))
#define XAS_BOUNDS ((struct xa_node *)1UL)
#define XAS_RESTART ((struct xa_node *)3UL)

#define __XA_STATE(array, index, shift, sibs)                                                         \
	{(array), (unsigned long)(index), (unsigned char)(shift), (unsigned char)(sibs), 0, 0, XAS_RESTART, NULL, NULL, NULL}
#define XA_STATE(name, array, index) struct xa_state name = __XA_STATE(array, index, 0, 0)
/* A cursor for the aligned range of 1 << order indices holding index. */
#define XA_STATE_ORDER(name, array, index, order)                                                     \
	struct xa_state name = __XA_STATE(array, (index) >> (order) << (order),                       \
	                                  (order) - ((order) % XA_CHUNK_SHIFT),                       \
	                                  (1U << ((order) % XA_CHUNK_SHIFT)) - 1)

#define xas_marked(xas, mark) xa_marked((xas)->xa, (mark))
#define xas_trylock(xas) xa_trylock((xas)->xa)
#define xas_lock(xas) xa_lock((xas)->xa)
#define xas_unlock(xas) xa_unlock((xas)->xa)
#define xas_lock_bh(xas) xa_lock_bh((xas)->xa)
#define xas_unlock_bh(xas) xa_unlock_bh((xas)->xa)
#define xas_lock_irq(xas) xa_lock_irq((xas)->xa)
#define xas_unlock_irq(xas) xa_unlock_irq((xas)->xa)
#define xas_lock_irqsave(xas, flags) xa_lock_irqsave((xas)->xa, flags)
#define xas_unlock_irqrestore(xas, flags) xa_unlock_irqrestore((xas)->xa, flags)

static inline int xas_error(const struct xa_state *xas) { return xa_err(xas->xa_node); }
static inline void xas_set_err(struct xa_state *xas, long err) { xas->xa_node = XA_ERROR(err); }
static inline bool xas_invalid(const struct xa_state *xas) { return (unsigned long)xas->xa_node & 3; }
static inline bool xas_valid(const struct xa_state *xas) { return !xas_invalid(xas); }
static inline bool xas_is_node(const struct xa_state *xas) { return xas_valid(xas) && xas->xa_node; }
/* Not a node: a state code, or NULL. */
static inline bool xas_not_node(struct xa_node *node) { return ((unsigned long)node & 3) || !node; }
/* An error or restart: stepping does not move the index. */
static inline bool xas_frozen(struct xa_node *node) { return (unsigned long)node & 2; }
/* At the top: NULL, bounds or restart. */
static inline bool xas_top(struct xa_node *node) { return node <= XAS_RESTART; }

/* Walk from the top next time (after the array may have changed under a dropped lock). */
static inline void xas_reset(struct xa_state *xas) { xas->xa_node = XAS_RESTART; }

/* Skip a zero entry, and restart the walk after a retry entry; true if entry must not be used. */
static inline bool xas_retry(struct xa_state *xas, const void *entry)
{
	if (xa_is_zero(entry))
		return true;
	if (!xa_is_retry(entry))
		return false;
	xas_reset(xas);
	return true;
}

static inline void xas_set(struct xa_state *xas, unsigned long index)
{
	xas->xa_index = index;
	xas->xa_node = XAS_RESTART;
}

static inline void xas_set_order(struct xa_state *xas, unsigned long index, unsigned int order)
{
	xas->xa_index = order < 64 ? (index >> order) << order : 0;
	xas->xa_shift = order - (order % XA_CHUNK_SHIFT);
	xas->xa_sibs = (1 << (order % XA_CHUNK_SHIFT)) - 1;
	xas->xa_node = XAS_RESTART;
}

static inline void xas_set_update(struct xa_state *xas, xa_update_node_t update) { xas->xa_update = update; }
static inline void xas_set_lru(struct xa_state *xas, struct list_lru *lru) { xas->xa_lru = lru; }

__BEGIN_C
extern struct kmem_cache *radix_tree_node_cachep;

/* Advanced interface: the caller holds xa_lock for changes, or RCU for lookups. */
void *xas_load(struct xa_state *xas);
void *xas_store(struct xa_state *xas, void *entry);
void *xas_find(struct xa_state *xas, unsigned long max);
void *xas_find_marked(struct xa_state *xas, unsigned long max, xa_mark_t mark);
void *xas_find_conflict(struct xa_state *xas);
void *__xas_next(struct xa_state *xas);
void *__xas_prev(struct xa_state *xas);
void xas_pause(struct xa_state *xas);
bool xas_get_mark(const struct xa_state *xas, xa_mark_t mark);
void xas_set_mark(const struct xa_state *xas, xa_mark_t mark);
void xas_clear_mark(const struct xa_state *xas, xa_mark_t mark);
void xas_init_marks(const struct xa_state *xas);
void xas_create_range(struct xa_state *xas);
bool xas_nomem(struct xa_state *xas, gfp_t gfp);
bool __xas_nomem(struct xa_state *xas, gfp_t gfp);
void xas_destroy(struct xa_state *xas);
void xa_delete_node(struct xa_node *node, xa_update_node_t update);

/* Normal interface. */
void *xa_load(struct xarray *xa, unsigned long index);
void *xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp);
void *__xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp);
void *xa_erase(struct xarray *xa, unsigned long index);
void *__xa_erase(struct xarray *xa, unsigned long index);
void *__xa_cmpxchg(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp);
int __xa_insert(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp);
int __xa_alloc(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, gfp_t gfp);
int __xa_alloc_cyclic(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, u32 *next, gfp_t gfp);
bool xa_get_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void __xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void __xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void *xa_find(struct xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter);
void *xa_find_after(struct xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter);
unsigned int xa_extract(struct xarray *xa, void **dst, unsigned long start, unsigned long max, unsigned int n,
                        xa_mark_t filter);
void xa_destroy(struct xarray *xa);
__END_C

/* The entry at the cursor again, without walking (the cursor must be positioned). */
static inline void *xas_reload(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;

	if (node)
		return rcu_dereference(node->slots[xas->xa_offset]);
	return rcu_dereference(xas->xa->xa_head);
}

/* Step to index + 1 / index - 1 and return the entry there. */
static inline void *xas_next(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;

	if (unlikely(xas_not_node(node) || node->shift || xas->xa_offset == XA_CHUNK_MASK))
		return __xas_next(xas);
	xas->xa_index++;
	xas->xa_offset++;
	return rcu_dereference(node->slots[xas->xa_offset]);
}

static inline void *xas_prev(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;

	if (unlikely(xas_not_node(node) || node->shift || xas->xa_offset == 0))
		return __xas_prev(xas);
	xas->xa_index--;
	xas->xa_offset--;
	return rcu_dereference(node->slots[xas->xa_offset]);
}

/* Present entries (zero and retry entries included: use xas_retry) from the cursor up to max. */
#define xas_for_each(xas, entry, max) for (entry = xas_find(xas, max); entry; entry = xas_find(xas, max))
#define xas_for_each_marked(xas, entry, max, mark)                                                    \
	for (entry = xas_find_marked(xas, max, mark); entry; entry = xas_find_marked(xas, max, mark))
/* Entries already present where the cursor would store. */
#define xas_for_each_conflict(xas, entry) while ((entry = xas_find_conflict(xas)))

/* --- Normal operations, inline forms ------------------------------------------------------- */

static inline void *xa_store_bh(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	void *curr;
	xa_lock_bh(xa);
	curr = __xa_store(xa, index, entry, gfp);
	xa_unlock_bh(xa);
	return curr;
}

static inline void *xa_store_irq(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	void *curr;
	xa_lock_irq(xa);
	curr = __xa_store(xa, index, entry, gfp);
	xa_unlock_irq(xa);
	return curr;
}

static inline void *xa_erase_bh(struct xarray *xa, unsigned long index)
{
	void *entry;
	xa_lock_bh(xa);
	entry = __xa_erase(xa, index);
	xa_unlock_bh(xa);
	return entry;
}

static inline void *xa_erase_irq(struct xarray *xa, unsigned long index)
{
	void *entry;
	xa_lock_irq(xa);
	entry = __xa_erase(xa, index);
	xa_unlock_irq(xa);
	return entry;
}

/* Store entry if the index holds old (a reserved index counts as holding NULL); returns what was there. */
static inline void *xa_cmpxchg(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp)
{
	void *curr;
	xa_lock(xa);
	curr = __xa_cmpxchg(xa, index, old, entry, gfp);
	xa_unlock(xa);
	return curr;
}

static inline void *xa_cmpxchg_irq(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp)
{
	void *curr;
	xa_lock_irq(xa);
	curr = __xa_cmpxchg(xa, index, old, entry, gfp);
	xa_unlock_irq(xa);
	return curr;
}

/* Store entry only at an empty index: 0, -EBUSY (occupied or reserved), -ENOMEM or -EINVAL. */
[[nodiscard]] static inline int xa_insert(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	int err;
	xa_lock(xa);
	err = __xa_insert(xa, index, entry, gfp);
	xa_unlock(xa);
	return err;
}

[[nodiscard]] static inline int xa_insert_irq(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	int err;
	xa_lock_irq(xa);
	err = __xa_insert(xa, index, entry, gfp);
	xa_unlock_irq(xa);
	return err;
}

/* Store entry at the lowest free index within limit: 0 with *id set, -EBUSY, -ENOMEM or -EINVAL. */
[[nodiscard]] static inline int xa_alloc(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, gfp_t gfp)
{
	int err;
	xa_lock(xa);
	err = __xa_alloc(xa, id, entry, limit, gfp);
	xa_unlock(xa);
	return err;
}

[[nodiscard]] static inline int xa_alloc_irq(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit,
                                             gfp_t gfp)
{
	int err;
	xa_lock_irq(xa);
	err = __xa_alloc(xa, id, entry, limit, gfp);
	xa_unlock_irq(xa);
	return err;
}

/* As xa_alloc, searching from *next and wrapping to limit.min once; 1 when it wrapped. */
static inline int xa_alloc_cyclic(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, u32 *next,
                                  gfp_t gfp)
{
	int err;
	xa_lock(xa);
	err = __xa_alloc_cyclic(xa, id, entry, limit, next, gfp);
	xa_unlock(xa);
	return err;
}

/* Reserve an empty index (it reads as NULL but is not free); release it again if still reserved. */
[[nodiscard]] static inline int xa_reserve(struct xarray *xa, unsigned long index, gfp_t gfp)
{
	return xa_err(xa_cmpxchg(xa, index, NULL, XA_ZERO_ENTRY, gfp));
}

static inline void xa_release(struct xarray *xa, unsigned long index)
{
	xa_cmpxchg(xa, index, XA_ZERO_ENTRY, NULL, 0);
}

#define xa_for_each_range(xa, index, entry, start, last)                                              \
	for (index = start, entry = xa_find(xa, &index, last, XA_PRESENT); entry;                      \
	     entry = xa_find_after(xa, &index, last, XA_PRESENT))
#define xa_for_each_start(xa, index, entry, start) xa_for_each_range(xa, index, entry, start, ~0UL)
#define xa_for_each(xa, index, entry) xa_for_each_start(xa, index, entry, 0)
#define xa_for_each_marked(xa, index, entry, filter)                                                  \
	for (index = 0, entry = xa_find(xa, &index, ~0UL, filter); entry;                              \
	     entry = xa_find_after(xa, &index, ~0UL, filter))
