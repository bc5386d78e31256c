/*
 * Radix trees: the tag-oriented interface to the XArray's node tree. The root is an xarray whose flag
 * word also holds the allocation flags for nodes (bits 4-24) and the root tags (bits 25-27); tags are
 * the XArray's marks under another name. On top of the XArray this adds a pool of preallocated nodes
 * for insertions that cannot sleep, a chunked iterator and the slot operations the IDR is built on.
 *
 * Callers may not insert words whose low bits are 10 (internal entries); value entries are fine.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/gfp.h>
#include <zorvo/rcupdate.h>
#include <zorvo/types.h>
#include <zorvo/xarray.h>

#define radix_tree_root xarray
#define radix_tree_node xa_node

#define RADIX_TREE_MAP_SHIFT XA_CHUNK_SHIFT
#define RADIX_TREE_MAP_SIZE (1UL << RADIX_TREE_MAP_SHIFT)
#define RADIX_TREE_MAP_MASK (RADIX_TREE_MAP_SIZE - 1)
#define RADIX_TREE_MAX_TAGS XA_MAX_MARKS
#define RADIX_TREE_TAG_LONGS XA_MARK_LONGS

#define RADIX_TREE_ENTRY_MASK 3UL
#define RADIX_TREE_INTERNAL_NODE 2UL
#define RADIX_TREE_RETRY XA_RETRY_ENTRY

/* The root tags live above the allocation flags. */
#define ROOT_TAG_SHIFT XA_MARK_SHIFT
/* An IDR root (the XArray's track-free flag); tag 0 is then the free tag. */
#define ROOT_IS_IDR ((gfp_t)4)
#define IDR_FREE 0

/* Pool sizes: two full paths of an 11-level tree less one, and one path for the IDR. */
#define RADIX_TREE_INDEX_BITS (8 * sizeof(unsigned long))
#define RADIX_TREE_MAX_PATH ((RADIX_TREE_INDEX_BITS + RADIX_TREE_MAP_SHIFT - 1) / RADIX_TREE_MAP_SHIFT)
#define RADIX_TREE_PRELOAD_SIZE (RADIX_TREE_MAX_PATH * 2 - 1)
#define IDR_PRELOAD_SIZE RADIX_TREE_MAX_PATH

#define RADIX_TREE_INIT(name, mask) XARRAY_INIT(name, mask)
#define RADIX_TREE(name, mask) struct radix_tree_root name = RADIX_TREE_INIT(name, mask)
#define INIT_RADIX_TREE(root, mask) xa_init_flags(root, mask)

static inline bool radix_tree_is_internal_node(const void *ptr)
{
	return ((unsigned long)ptr & RADIX_TREE_ENTRY_MASK) == RADIX_TREE_INTERNAL_NODE;
}

static inline bool radix_tree_empty(const struct radix_tree_root *root) { return root->xa_head == NULL; }

/* Nodes set aside for one CPU's non-sleeping insertions. */
struct radix_tree_preload {
	struct {
	} lock; /* the per-CPU lock: empty while nothing preempts a CPU's holder */
	unsigned int nr;
	struct radix_tree_node *nodes; /* chained through parent */
};

/*
 * A chunk of the iteration: the slots of one node from index up to next_index - 1. tags holds the
 * tag bits of the remaining slots for tagged iteration (bit 0 = the current slot).
 */
struct radix_tree_iter {
	unsigned long index;
	unsigned long next_index;
	unsigned long tags;
	struct radix_tree_node *node;
};

#define RADIX_TREE_ITER_TAG_MASK 0x0fU
#define RADIX_TREE_ITER_TAGGED 0x10U
#define RADIX_TREE_ITER_CONTIG 0x20U

__BEGIN_C
void radix_tree_node_rcu_free(struct callback_head *head);

int radix_tree_preload(gfp_t gfp_mask);
int radix_tree_maybe_preload(gfp_t gfp_mask);
int __radix_tree_preload(gfp_t gfp_mask, unsigned int nr);
int radix_tree_cpu_dead(unsigned int cpu);

int radix_tree_insert(struct radix_tree_root *root, unsigned long index, void *item);
void *__radix_tree_lookup(const struct radix_tree_root *root, unsigned long index,
                          struct radix_tree_node **nodep, void __rcu ***slotp);
void *radix_tree_lookup(const struct radix_tree_root *root, unsigned long index);
void __rcu **radix_tree_lookup_slot(const struct radix_tree_root *root, unsigned long index);
void *radix_tree_delete_item(struct radix_tree_root *root, unsigned long index, void *item);
void *radix_tree_delete(struct radix_tree_root *root, unsigned long index);

void *radix_tree_tag_set(struct radix_tree_root *root, unsigned long index, unsigned int tag);
void *radix_tree_tag_clear(struct radix_tree_root *root, unsigned long index, unsigned int tag);
int radix_tree_tag_get(const struct radix_tree_root *root, unsigned long index, unsigned int tag);
int radix_tree_tagged(const struct radix_tree_root *root, unsigned int tag);

void __rcu **radix_tree_next_chunk(const struct radix_tree_root *root, struct radix_tree_iter *iter,
                                   unsigned int flags);
unsigned int radix_tree_gang_lookup(const struct radix_tree_root *root, void **results, unsigned long first_index,
                                    unsigned int max_items);
unsigned int radix_tree_gang_lookup_tag(const struct radix_tree_root *root, void **results,
                                        unsigned long first_index, unsigned int max_items, unsigned int tag);
unsigned int radix_tree_gang_lookup_tag_slot(const struct radix_tree_root *root, void __rcu ***results,
                                             unsigned long first_index, unsigned int max_items, unsigned int tag);

void radix_tree_replace_slot(struct radix_tree_root *root, void __rcu **slot, void *item);
void __radix_tree_replace(struct radix_tree_root *root, struct radix_tree_node *node, void __rcu **slot,
                          void *item);
void radix_tree_iter_replace(struct radix_tree_root *root, const struct radix_tree_iter *iter, void __rcu **slot,
                             void *item);
void radix_tree_iter_delete(struct radix_tree_root *root, struct radix_tree_iter *iter, void __rcu **slot);
void radix_tree_iter_tag_clear(struct radix_tree_root *root, const struct radix_tree_iter *iter, unsigned int tag);
void __rcu **radix_tree_iter_resume(void __rcu **slot, struct radix_tree_iter *iter);

void __rcu **idr_get_free(struct radix_tree_root *root, struct radix_tree_iter *iter, gfp_t gfp,
                          unsigned long max);
__END_C

/* Nothing preempts a CPU between a preload and its use, so ending one has nothing to undo. */
static inline void radix_tree_preload_end(void) {}

static inline void *radix_tree_deref_slot(void __rcu **slot) { return rcu_dereference(*slot); }
static inline void *radix_tree_deref_slot_protected(void __rcu **slot) { return *slot; }
/* A slot content that sends the reader back to the top. */
static inline int radix_tree_deref_retry(void *arg) { return unlikely(radix_tree_is_internal_node(arg)); }
static inline int radix_tree_exception(void *arg) { return unlikely((unsigned long)arg & RADIX_TREE_ENTRY_MASK); }

/* Start an iteration at start. */
static __always_inline void __rcu **radix_tree_iter_init(struct radix_tree_iter *iter, unsigned long start)
{
	iter->index = 0;
	iter->next_index = start;
	return NULL;
}

/* Look at the current index again (after a retry entry): the next chunk starts there. */
static inline void __rcu **radix_tree_iter_retry(struct radix_tree_iter *iter)
{
	iter->next_index = iter->index;
	iter->tags = 0;
	return NULL;
}

static inline unsigned long __radix_tree_iter_add(struct radix_tree_iter *iter, unsigned long slots)
{
	return iter->index + slots;
}

static __always_inline long radix_tree_chunk_size(const struct radix_tree_iter *iter)
{
	return (long)(iter->next_index - iter->index);
}

/* The next slot of the current chunk, or NULL when the chunk is done. */
static __always_inline void __rcu **radix_tree_next_slot(void __rcu **slot, struct radix_tree_iter *iter,
                                                         unsigned int flags)
{
	if (flags & RADIX_TREE_ITER_TAGGED) {
		iter->tags >>= 1;
		if (likely(iter->tags & 1UL)) {
			iter->index = __radix_tree_iter_add(iter, 1);
			return slot + 1;
		}
		if (flags & RADIX_TREE_ITER_CONTIG) {
			/* An untagged slot before the end of the chunk ends a contiguous iteration. */
			if (iter->index + 1 < iter->next_index)
				iter->next_index = 0;
			return NULL;
		}
		if (unlikely(!iter->tags))
			return NULL;
		unsigned int offset = (unsigned int)__builtin_ctzl(iter->tags);
		iter->tags >>= offset++;
		iter->index = __radix_tree_iter_add(iter, offset);
		return slot + offset;
	} else {
		long count = radix_tree_chunk_size(iter);

		while (--count > 0) {
			slot++;
			iter->index = __radix_tree_iter_add(iter, 1);
			if (likely(*slot))
				return slot;
			if (flags & RADIX_TREE_ITER_CONTIG) {
				/* A hole ends a contiguous iteration. */
				iter->next_index = 0;
				break;
			}
		}
	}
	return NULL;
}

#define radix_tree_for_each_slot(slot, root, iter, start)                                             \
	for (slot = radix_tree_iter_init(iter, start); slot || (slot = radix_tree_next_chunk(root, iter, 0)); \
	     slot = radix_tree_next_slot(slot, iter, 0))

#define radix_tree_for_each_contig(slot, root, iter, start)                                           \
	for (slot = radix_tree_iter_init(iter, start);                                                \
	     slot || (slot = radix_tree_next_chunk(root, iter, RADIX_TREE_ITER_CONTIG));               \
	     slot = radix_tree_next_slot(slot, iter, RADIX_TREE_ITER_CONTIG))

#define radix_tree_for_each_tagged(slot, root, iter, start, tag)                                      \
	for (slot = radix_tree_iter_init(iter, start);                                                \
	     slot || (slot = radix_tree_next_chunk(root, iter, RADIX_TREE_ITER_TAGGED | (tag)));       \
	     slot = radix_tree_next_slot(slot, iter, RADIX_TREE_ITER_TAGGED | (tag)))

__BEGIN_C
void radix_tree_init(void);
__END_C
