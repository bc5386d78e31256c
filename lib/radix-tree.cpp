// Radix trees over the XArray's nodes: the node cache, the preload pool, insertion, lookup,
// deletion, tags, chunked iteration, and the free-slot search the IDR allocates from.
#include <zorvo/errno.h>
#include <zorvo/idr.h>
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/preempt.h>
#include <zorvo/radix-tree.h>
#include <zorvo/slab.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/rcupdate.h>
#include <zorvo/string.h>
#include <zorvo/xarray.h>

struct kmem_cache *radix_tree_node_cachep;

/* Each CPU keeps its own pool of preloaded nodes. */
static DEFINE_PER_CPU(struct radix_tree_preload, radix_tree_preloads);

static inline struct radix_tree_preload *this_cpu_preloads(void)
{
	return this_cpu_ptr(&radix_tree_preloads);
}

// The allocation-flag part of the root's flag word (no zone modifiers, no root tags).
#define RADIX_ROOT_GFP_MASK (__GFP_BITS_MASK & ~GFP_ZONEMASK)

static inline gfp_t root_gfp_mask(const struct radix_tree_root *root)
{
	return root->xa_flags & RADIX_ROOT_GFP_MASK;
}

static inline bool is_idr(const struct radix_tree_root *root)
{
	return root->xa_flags & ROOT_IS_IDR;
}

static inline int root_tag_get(const struct radix_tree_root *root, unsigned int tag)
{
	return !!(root->xa_flags & (1U << (tag + ROOT_TAG_SHIFT)));
}

static inline void root_tag_set(struct radix_tree_root *root, unsigned int tag)
{
	root->xa_flags |= (gfp_t)(1U << (tag + ROOT_TAG_SHIFT));
}

static inline void root_tag_clear(struct radix_tree_root *root, unsigned int tag)
{
	root->xa_flags &= ~(gfp_t)(1U << (tag + ROOT_TAG_SHIFT));
}

static inline void root_tag_clear_all(struct radix_tree_root *root)
{
	root->xa_flags &= (gfp_t)((1U << ROOT_TAG_SHIFT) - 1);
}

static inline unsigned int root_tags_get(const struct radix_tree_root *root)
{
	return root->xa_flags >> ROOT_TAG_SHIFT;
}

static inline int tag_get(const struct radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	return (READ_ONCE(node->tags[tag][0]) >> offset) & 1;
}

static inline void tag_set(struct radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	WRITE_ONCE(node->tags[tag][0], node->tags[tag][0] | (1UL << offset));
}

static inline void tag_clear(struct radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	WRITE_ONCE(node->tags[tag][0], node->tags[tag][0] & ~(1UL << offset));
}

static inline bool any_tag_set(const struct radix_tree_node *node, unsigned int tag)
{
	return node->tags[tag][0] != 0;
}

static inline void all_tag_set(struct radix_tree_node *node, unsigned int tag)
{
	WRITE_ONCE(node->tags[tag][0], ~0UL);
}

// First tagged slot at or after offset, or RADIX_TREE_MAP_SIZE.
static inline unsigned long radix_tree_find_next_bit(const struct radix_tree_node *node, unsigned int tag,
                                                     unsigned long offset)
{
	if (offset >= RADIX_TREE_MAP_SIZE)
		return RADIX_TREE_MAP_SIZE;
	unsigned long word = READ_ONCE(node->tags[tag][0]) & (~0UL << offset);
	return word ? (unsigned long)__builtin_ctzl(word) : RADIX_TREE_MAP_SIZE;
}

static inline struct radix_tree_node *entry_to_node(void *ptr)
{
	return (struct radix_tree_node *)((unsigned long)ptr & ~RADIX_TREE_INTERNAL_NODE);
}

static inline void *node_to_entry(void *ptr)
{
	return (void *)((unsigned long)ptr | RADIX_TREE_INTERNAL_NODE);
}

static inline unsigned long shift_maxindex(unsigned int shift)
{
	return (RADIX_TREE_MAP_SIZE << shift) - 1;
}

static inline unsigned long node_maxindex(const struct radix_tree_node *node)
{
	return shift_maxindex(node->shift);
}

static inline unsigned int get_slot_offset(const struct radix_tree_node *parent, void __rcu **slot)
{
	return parent ? slot - parent->slots : 0;
}

static unsigned int radix_tree_descend(const struct radix_tree_node *parent, struct radix_tree_node **nodep,
                                       unsigned long index)
{
	unsigned int offset = (index >> parent->shift) & RADIX_TREE_MAP_MASK;
	void __rcu **entry = (void __rcu **)rcu_dereference(const_cast<struct radix_tree_node *>(parent)->slots[offset]);

	*nodep = (struct radix_tree_node *)entry;
	return offset;
}

// The root's top shift plus one level (0 for an empty or single-entry root) and the last index
// the tree covers.
static unsigned int radix_tree_load_root(const struct radix_tree_root *root, struct radix_tree_node **nodep,
                                         unsigned long *maxindex)
{
	struct radix_tree_node *node = (struct radix_tree_node *)rcu_dereference(
		const_cast<struct radix_tree_root *>(root)->xa_head);

	*nodep = node;
	if (likely(radix_tree_is_internal_node(node))) {
		node = entry_to_node(node);
		*maxindex = node_maxindex(node);
		return node->shift + RADIX_TREE_MAP_SHIFT;
	}
	*maxindex = 0;
	return 0;
}

// --- Nodes ----------------------------------------------------------------------------------

static void radix_tree_node_ctor(void *arg)
{
	struct radix_tree_node *node = (struct radix_tree_node *)arg;

	memset(node, 0, sizeof(*node));
	INIT_LIST_HEAD(&node->private_list);
}

// Nodes go back to the cache in the constructor's state, so that allocation need not clear them.
extern "C" void radix_tree_node_rcu_free(struct callback_head *head)
{
	struct radix_tree_node *node = container_of(head, struct radix_tree_node, callback_head);

	for (unsigned int i = 0; i < RADIX_TREE_MAP_SIZE; i++)
		node->slots[i] = NULL;
	for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
		node->tags[tag][0] = 0;
	INIT_LIST_HEAD(&node->private_list);
	kmem_cache_free(radix_tree_node_cachep, node);
}

static void radix_tree_node_free(struct radix_tree_node *node)
{
	// The list hook and the callback share storage: unlink a node its user left on a list.
	if (WARN_ON_ONCE(!list_empty(&node->private_list)))
		list_del_init(&node->private_list);
	node->array = (struct xarray *)1UL;
	// Readers may still be walking the node: it is freed after they are done.
	call_rcu(&node->callback_head, radix_tree_node_rcu_free);
}

static struct radix_tree_node *radix_tree_node_alloc(gfp_t gfp_mask, struct radix_tree_node *parent,
                                                     struct radix_tree_root *root, unsigned int shift,
                                                     unsigned int offset, unsigned int count,
                                                     unsigned int nr_values)
{
	struct radix_tree_node *ret = NULL;

	if (!(gfp_mask & __GFP_DIRECT_RECLAIM) && !in_interrupt()) {
		// Try the cache first so the node is charged as usual; the pool is the fallback.
		ret = (struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp_mask | __GFP_NOWARN);
		if (!ret) {
			struct radix_tree_preload *rtp = this_cpu_preloads();
			if (rtp->nr) {
				ret = rtp->nodes;
				rtp->nodes = ret->parent;
				rtp->nr--;
			}
		}
	} else {
		ret = (struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp_mask);
	}

	BUG_ON(radix_tree_is_internal_node(ret));
	if (ret) {
		ret->shift = shift;
		ret->offset = offset;
		ret->count = count;
		ret->nr_values = nr_values;
		ret->parent = parent;
		ret->array = root;
	}
	return ret;
}

// --- The preload pool -----------------------------------------------------------------------

extern "C" int __radix_tree_preload(gfp_t gfp_mask, unsigned int nr)
{
	struct radix_tree_preload *rtp;
	struct radix_tree_node *node;

	// Pooled nodes are charged when they are used, not now.
	gfp_mask &= ~__GFP_ACCOUNT;

	rtp = this_cpu_preloads();
	while (rtp->nr < nr) {
		node = (struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp_mask);
		if (!node)
			return -ENOMEM;
		// The allocation may have slept and moved the task to another CPU: look again.
		rtp = this_cpu_preloads();
		if (rtp->nr < nr) {
			node->parent = rtp->nodes;
			rtp->nodes = node;
			rtp->nr++;
		} else {
			kmem_cache_free(radix_tree_node_cachep, node);
		}
	}
	return 0;
}

extern "C" int radix_tree_preload(gfp_t gfp_mask)
{
	WARN_ON_ONCE(!(gfp_mask & __GFP_DIRECT_RECLAIM));
	return __radix_tree_preload(gfp_mask, RADIX_TREE_PRELOAD_SIZE);
}

extern "C" int radix_tree_maybe_preload(gfp_t gfp_mask)
{
	if (gfp_mask & __GFP_DIRECT_RECLAIM)
		return __radix_tree_preload(gfp_mask, RADIX_TREE_PRELOAD_SIZE);
	return 0;
}

// The pool may fall short; the allocation that follows then reports the failure.
extern "C" void idr_preload(gfp_t gfp_mask)
{
	__radix_tree_preload(gfp_mask, IDR_PRELOAD_SIZE);
}

extern "C" int radix_tree_cpu_dead(unsigned int)
{
	struct radix_tree_preload *rtp = this_cpu_preloads();
	struct radix_tree_node *node;

	while (rtp->nr) {
		node = rtp->nodes;
		rtp->nodes = node->parent;
		node->parent = NULL;
		kmem_cache_free(radix_tree_node_cachep, node);
		rtp->nr--;
	}
	return 0;
}

// --- Growing and shrinking ------------------------------------------------------------------

// Grow at the top until index fits; returns the new top shift plus one level, or -ENOMEM.
static int radix_tree_extend(struct radix_tree_root *root, gfp_t gfp, unsigned long index, unsigned int shift)
{
	void *entry;
	unsigned int maxshift;

	maxshift = shift;
	while (index > shift_maxindex(maxshift))
		maxshift += RADIX_TREE_MAP_SHIFT;

	entry = root->xa_head;
	if (!entry && (!is_idr(root) || root_tag_get(root, IDR_FREE)))
		goto out;

	do {
		struct radix_tree_node *node = radix_tree_node_alloc(gfp, NULL, root, shift, 0, 1, 0);
		if (!node)
			return -ENOMEM;

		if (is_idr(root)) {
			all_tag_set(node, IDR_FREE);
			if (!root_tag_get(root, IDR_FREE)) {
				tag_clear(node, IDR_FREE, 0);
				root_tag_set(root, IDR_FREE);
			}
		} else {
			for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
				if (root_tag_get(root, tag))
					tag_set(node, tag, 0);
		}

		if (radix_tree_is_internal_node(entry)) {
			entry_to_node(entry)->offset = 0;
			entry_to_node(entry)->parent = node;
		} else if (xa_is_value(entry)) {
			node->nr_values = 1;
		}
		node->slots[0] = entry;
		entry = node_to_entry(node);
		rcu_assign_pointer(root->xa_head, entry);
		shift += RADIX_TREE_MAP_SHIFT;
	} while (shift <= maxshift);
out:
	return maxshift + RADIX_TREE_MAP_SHIFT;
}

// While the top node holds one entry in slot 0, make that the head. True if a node was freed.
static bool radix_tree_shrink(struct radix_tree_root *root)
{
	bool shrunk = false;

	for (;;) {
		struct radix_tree_node *node = (struct radix_tree_node *)root->xa_head;
		void *child;

		if (!radix_tree_is_internal_node(node))
			break;
		node = entry_to_node(node);

		if (node->count != 1)
			break;
		child = node->slots[0];
		if (!child)
			break;
		// An IDR keeps its last leaf: the head cannot say which IDs above 0 are free.
		if (!node->shift && is_idr(root))
			break;

		if (radix_tree_is_internal_node(child))
			entry_to_node(child)->parent = NULL;

		root->xa_head = child;
		if (is_idr(root) && !tag_get(node, IDR_FREE, 0))
			root_tag_clear(root, IDR_FREE);

		// Readers still holding the old top node find the retry entry, or the child node
		// itself, and restart or carry on correctly.
		node->count = 0;
		if (!radix_tree_is_internal_node(child))
			node->slots[0] = RADIX_TREE_RETRY;

		radix_tree_node_free(node);
		shrunk = true;
	}
	return shrunk;
}

// Free nodes left empty from node upward, then shrink the top. True if a node was freed.
static bool delete_node(struct radix_tree_root *root, struct radix_tree_node *node)
{
	bool deleted = false;

	do {
		struct radix_tree_node *parent;

		if (node->count) {
			if (node_to_entry(node) == root->xa_head)
				deleted |= radix_tree_shrink(root);
			return deleted;
		}

		parent = node->parent;
		if (parent) {
			parent->slots[node->offset] = NULL;
			parent->count--;
		} else {
			if (!is_idr(root))
				root_tag_clear_all(root);
			root->xa_head = NULL;
		}

		radix_tree_node_free(node);
		deleted = true;
		node = parent;
	} while (node);

	return deleted;
}

// --- Insertion and lookup -------------------------------------------------------------------

// Build the path to index; the slot (and its node, NULL for the head) come back through the
// out-parameters.
static int __radix_tree_create(struct radix_tree_root *root, unsigned long index,
                               struct radix_tree_node **nodep, void __rcu ***slotp)
{
	struct radix_tree_node *node = NULL, *child;
	void __rcu **slot = (void __rcu **)&root->xa_head;
	unsigned long maxindex;
	unsigned int shift, offset = 0;
	gfp_t gfp = root_gfp_mask(root);

	shift = radix_tree_load_root(root, &child, &maxindex);
	if (index > maxindex) {
		int error = radix_tree_extend(root, gfp, index, shift);
		if (error < 0)
			return error;
		shift = error;
		child = (struct radix_tree_node *)root->xa_head;
	}

	while (shift > 0) {
		shift -= RADIX_TREE_MAP_SHIFT;
		if (child == NULL) {
			child = radix_tree_node_alloc(gfp, node, root, shift, offset, 0, 0);
			if (!child)
				return -ENOMEM;
			rcu_assign_pointer(*slot, node_to_entry(child));
			if (node)
				node->count++;
		} else if (!radix_tree_is_internal_node(child)) {
			break;
		}

		node = entry_to_node(child);
		offset = radix_tree_descend(node, &child, index);
		slot = &node->slots[offset];
	}

	*nodep = node;
	*slotp = slot;
	return 0;
}

extern "C" int radix_tree_insert(struct radix_tree_root *root, unsigned long index, void *item)
{
	struct radix_tree_node *node;
	void __rcu **slot;
	int error;

	BUG_ON(radix_tree_is_internal_node(item));

	error = __radix_tree_create(root, index, &node, &slot);
	if (error)
		return error;

	if (*slot)
		return -EEXIST;
	rcu_assign_pointer(*slot, item);
	if (node) {
		unsigned int offset = get_slot_offset(node, slot);
		node->count++;
		if (xa_is_value(item))
			node->nr_values++;
		BUG_ON(tag_get(node, 0, offset));
		BUG_ON(tag_get(node, 1, offset));
		BUG_ON(tag_get(node, 2, offset));
	} else {
		BUG_ON(root_tags_get(root));
	}
	return 0;
}

extern "C" void *__radix_tree_lookup(const struct radix_tree_root *root, unsigned long index,
                                     struct radix_tree_node **nodep, void __rcu ***slotp)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;
	void __rcu **slot;

restart:
	parent = NULL;
	slot = (void __rcu **)&root->xa_head;
	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return NULL;

	while (radix_tree_is_internal_node(node)) {
		unsigned int offset;

		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);
		slot = parent->slots + offset;
		if (node == RADIX_TREE_RETRY)
			goto restart;
		if (parent->shift == 0)
			break;
	}

	if (nodep)
		*nodep = parent;
	if (slotp)
		*slotp = slot;
	return node;
}

extern "C" void __rcu **radix_tree_lookup_slot(const struct radix_tree_root *root, unsigned long index)
{
	void __rcu **slot;

	if (!__radix_tree_lookup(root, index, NULL, &slot))
		return NULL;
	return slot;
}

extern "C" void *radix_tree_lookup(const struct radix_tree_root *root, unsigned long index)
{
	return __radix_tree_lookup(root, index, NULL, NULL);
}

// --- Replacement and deletion ---------------------------------------------------------------

static void replace_slot(void __rcu **slot, void *item, struct radix_tree_node *node, int count, int values)
{
	if (node && (count || values)) {
		node->count += count;
		node->nr_values += values;
	}
	rcu_assign_pointer(*slot, item);
}

static bool node_tag_get(const struct radix_tree_root *root, const struct radix_tree_node *node,
                         unsigned int tag, unsigned int offset)
{
	if (node)
		return tag_get(node, tag, offset);
	return root_tag_get(root, tag);
}

// How a replacement changes the slot's occupancy. In an IDR an allocated ID (tag 0 clear) is
// occupied even while it holds NULL, and filling a free one occupies it whatever the new item.
static int calculate_count(const struct radix_tree_root *root, const struct radix_tree_node *node,
                           void __rcu **slot, void *item, void *old)
{
	if (is_idr(root)) {
		unsigned int offset = get_slot_offset(node, slot);
		bool free = node_tag_get(root, node, IDR_FREE, offset);
		if (!free)
			return 0;
		if (!old)
			return 1;
	}
	return !!item - !!old;
}

extern "C" void __radix_tree_replace(struct radix_tree_root *root, struct radix_tree_node *node,
                                     void __rcu **slot, void *item)
{
	void *old = *slot;
	int values = !!xa_is_value(item) - !!xa_is_value(old);
	int count = calculate_count(root, node, slot, item, old);

	// Without its node, a non-head slot's counts cannot be kept: refuse rather than corrupt.
	if (WARN_ON_ONCE(!node && slot != (void __rcu **)&root->xa_head && (count || values)))
		return;
	replace_slot(slot, item, node, count, values);

	if (!node)
		return;
	delete_node(root, node);
}

extern "C" void radix_tree_replace_slot(struct radix_tree_root *root, void __rcu **slot, void *item)
{
	__radix_tree_replace(root, NULL, slot, item);
}

extern "C" void radix_tree_iter_replace(struct radix_tree_root *root, const struct radix_tree_iter *iter,
                                        void __rcu **slot, void *item)
{
	__radix_tree_replace(root, iter->node, slot, item);
}

// Set (clear) a tag at offset of node and propagate it to the ancestors and the root.
static void node_tag_set(struct radix_tree_root *root, struct radix_tree_node *node, unsigned int tag,
                         unsigned int offset)
{
	while (node) {
		if (tag_get(node, tag, offset))
			return;
		tag_set(node, tag, offset);
		offset = node->offset;
		node = node->parent;
	}

	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);
}

static void node_tag_clear(struct radix_tree_root *root, struct radix_tree_node *node, unsigned int tag,
                           unsigned int offset)
{
	while (node) {
		if (!tag_get(node, tag, offset))
			return;
		tag_clear(node, tag, offset);
		if (any_tag_set(node, tag))
			return;
		offset = node->offset;
		node = node->parent;
	}

	if (root_tag_get(root, tag))
		root_tag_clear(root, tag);
}

static bool __radix_tree_delete(struct radix_tree_root *root, struct radix_tree_node *node, void __rcu **slot)
{
	void *old = *slot;
	int values = xa_is_value(old) ? -1 : 0;
	unsigned int offset = get_slot_offset(node, slot);

	if (is_idr(root)) {
		node_tag_set(root, node, IDR_FREE, offset);
	} else {
		for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
			node_tag_clear(root, node, tag, offset);
	}

	replace_slot(slot, NULL, node, -1, values);
	return node && delete_node(root, node);
}

extern "C" void radix_tree_iter_delete(struct radix_tree_root *root, struct radix_tree_iter *iter,
                                       void __rcu **slot)
{
	if (__radix_tree_delete(root, iter->node, slot)) {
		// The chunk's node may be gone: make the iteration take its next chunk from the top.
		iter->index = iter->next_index;
		iter->tags = 0;
	}
}

extern "C" void *radix_tree_delete_item(struct radix_tree_root *root, unsigned long index, void *item)
{
	struct radix_tree_node *node = NULL;
	void __rcu **slot = NULL;
	void *entry;

	entry = __radix_tree_lookup(root, index, &node, &slot);
	if (!slot)
		return NULL;
	// In an IDR an allocated ID may hold NULL; deleting it frees the ID.
	if (!entry && (!is_idr(root) || node_tag_get(root, node, IDR_FREE, get_slot_offset(node, slot))))
		return NULL;
	if (item && entry != item)
		return NULL;

	__radix_tree_delete(root, node, slot);
	return entry;
}

extern "C" void *radix_tree_delete(struct radix_tree_root *root, unsigned long index)
{
	return radix_tree_delete_item(root, index, NULL);
}

// --- Tags -----------------------------------------------------------------------------------

extern "C" void *radix_tree_tag_set(struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;

	BUG_ON(tag >= RADIX_TREE_MAX_TAGS);
	radix_tree_load_root(root, &node, &maxindex);
	BUG_ON(index > maxindex);

	while (radix_tree_is_internal_node(node)) {
		unsigned int offset;

		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);
		BUG_ON(!node);

		if (!tag_get(parent, tag, offset))
			tag_set(parent, tag, offset);
		if (!parent->shift)
			break;
	}
	BUG_ON(!node);

	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);
	return node;
}

extern "C" void *radix_tree_tag_clear(struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;
	unsigned int offset = 0;

	if (tag >= RADIX_TREE_MAX_TAGS)
		return NULL;
	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return NULL;

	parent = NULL;
	while (radix_tree_is_internal_node(node)) {
		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);
		if (!parent->shift)
			break;
	}

	if (node)
		node_tag_clear(root, parent, tag, offset);
	return node;
}

extern "C" void radix_tree_iter_tag_clear(struct radix_tree_root *root, const struct radix_tree_iter *iter,
                                          unsigned int tag)
{
	node_tag_clear(root, iter->node, tag, iter->index & RADIX_TREE_MAP_MASK);
}

extern "C" int radix_tree_tag_get(const struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;

	if (tag >= RADIX_TREE_MAX_TAGS || !root_tag_get(root, tag))
		return 0;

	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return 0;

	while (radix_tree_is_internal_node(node)) {
		unsigned int offset;

		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);
		if (!tag_get(parent, tag, offset))
			return 0;
		if (node == RADIX_TREE_RETRY || !parent->shift)
			break;
	}
	return 1;
}

extern "C" int radix_tree_tagged(const struct radix_tree_root *root, unsigned int tag)
{
	return tag < RADIX_TREE_MAX_TAGS && root_tag_get(root, tag);
}

// --- Iteration ------------------------------------------------------------------------------

static void set_iter_tags(struct radix_tree_iter *iter, const struct radix_tree_node *node, unsigned int offset,
                          unsigned int tag)
{
	if (!node) {
		iter->tags = 1;
		return;
	}
	iter->tags = READ_ONCE(node->tags[tag][0]) >> offset;
}

extern "C" void __rcu **radix_tree_iter_resume(void __rcu **, struct radix_tree_iter *iter)
{
	// End the chunk here: the next one starts after the current index (wrapping ends it).
	iter->next_index = iter->index + 1;
	iter->tags = 0;
	return NULL;
}

extern "C" void __rcu **radix_tree_next_chunk(const struct radix_tree_root *root, struct radix_tree_iter *iter,
                                              unsigned int flags)
{
	unsigned int tag = flags & RADIX_TREE_ITER_TAG_MASK;
	bool tagged = flags & RADIX_TREE_ITER_TAGGED;
	struct radix_tree_node *node, *child;
	unsigned long index, offset, maxindex;

	if (tagged && (tag >= RADIX_TREE_MAX_TAGS || !root_tag_get(root, tag)))
		return NULL;

	// A chunk that ended at the last index wrapped next_index to 0: the iteration is over.
	index = iter->next_index;
	if (!index && iter->index)
		return NULL;

restart:
	radix_tree_load_root(root, &child, &maxindex);
	if (index > maxindex)
		return NULL;
	if (!child)
		return NULL;

	if (!radix_tree_is_internal_node(child)) {
		// A single entry in the head.
		iter->index = index;
		iter->next_index = maxindex + 1;
		iter->tags = 1;
		iter->node = NULL;
		return (void __rcu **)&const_cast<struct radix_tree_root *>(root)->xa_head;
	}

	do {
		node = entry_to_node(child);
		offset = (index >> node->shift) & RADIX_TREE_MAP_MASK;

		// The first slot at or after offset that the iteration wants: tagged (when tagged)
		// and not empty.
		unsigned long found = offset;
		for (;;) {
			if (tagged)
				found = radix_tree_find_next_bit(node, tag, found);
			if (found == RADIX_TREE_MAP_SIZE)
				break;
			if (rcu_dereference(node->slots[found]))
				break;
			found++;
		}
		if (found != offset) {
			if (flags & RADIX_TREE_ITER_CONTIG)
				return NULL;
			index &= ~node_maxindex(node);
			index += found << node->shift;
			// Past the last index.
			if (!index)
				return NULL;
			if (found == RADIX_TREE_MAP_SIZE)
				goto restart;
			offset = found;
		}
		child = (struct radix_tree_node *)rcu_dereference(node->slots[offset]);
		if (!child)
			goto restart;
		if ((void *)child == RADIX_TREE_RETRY)
			break;
	} while (node->shift && radix_tree_is_internal_node(child));

	iter->index = (index & ~node_maxindex(node)) | offset;
	iter->next_index = (index | node_maxindex(node)) + 1;
	iter->node = node;
	if (tagged)
		set_iter_tags(iter, node, offset, tag);
	return node->slots + offset;
}

extern "C" unsigned int radix_tree_gang_lookup(const struct radix_tree_root *root, void **results,
                                               unsigned long first_index, unsigned int max_items)
{
	struct radix_tree_iter iter;
	void __rcu **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;

	radix_tree_for_each_slot(slot, root, &iter, first_index) {
		results[ret] = rcu_dereference(*slot);
		if (!results[ret])
			continue;
		if (radix_tree_is_internal_node(results[ret])) {
			slot = radix_tree_iter_retry(&iter);
			continue;
		}
		if (++ret == max_items)
			break;
	}
	return ret;
}

extern "C" unsigned int radix_tree_gang_lookup_tag(const struct radix_tree_root *root, void **results,
                                                   unsigned long first_index, unsigned int max_items,
                                                   unsigned int tag)
{
	struct radix_tree_iter iter;
	void __rcu **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;

	radix_tree_for_each_tagged(slot, root, &iter, first_index, tag) {
		results[ret] = rcu_dereference(*slot);
		if (!results[ret])
			continue;
		if (radix_tree_is_internal_node(results[ret])) {
			slot = radix_tree_iter_retry(&iter);
			continue;
		}
		if (++ret == max_items)
			break;
	}
	return ret;
}

extern "C" unsigned int radix_tree_gang_lookup_tag_slot(const struct radix_tree_root *root, void __rcu ***results,
                                                        unsigned long first_index, unsigned int max_items,
                                                        unsigned int tag)
{
	struct radix_tree_iter iter;
	void __rcu **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;

	radix_tree_for_each_tagged(slot, root, &iter, first_index, tag) {
		if (!rcu_dereference(*slot))
			continue;
		results[ret] = slot;
		if (++ret == max_items)
			break;
	}
	return ret;
}

// --- The IDR's tree operations --------------------------------------------------------------

extern "C" void __rcu **idr_get_free(struct radix_tree_root *root, struct radix_tree_iter *iter, gfp_t gfp,
                                     unsigned long max)
{
	struct radix_tree_node *node, *child;
	void __rcu **slot;
	unsigned long maxindex, start = iter->next_index;
	unsigned int shift, offset;

grow:
	node = NULL;
	offset = 0;
	slot = (void __rcu **)&root->xa_head;
	shift = radix_tree_load_root(root, &child, &maxindex);
	// Without root tag 0 everything inside the tree is taken.
	if (!root_tag_get(root, IDR_FREE)) {
		if (maxindex == ULONG_MAX)
			return (void __rcu **)ERR_PTR(-ENOSPC);
		if (start < maxindex + 1)
			start = maxindex + 1;
	}
	if (start > max)
		return (void __rcu **)ERR_PTR(-ENOSPC);

	if (start > maxindex) {
		int error = radix_tree_extend(root, gfp, start, shift);
		if (error < 0)
			return (void __rcu **)ERR_PTR(error);
		shift = error;
		child = (struct radix_tree_node *)root->xa_head;
	}
	// ID 0 gets a leaf like any other, so that the head never has to tell allocated from free.
	if (start == 0 && shift == 0)
		shift = RADIX_TREE_MAP_SHIFT;

	while (shift) {
		shift -= RADIX_TREE_MAP_SHIFT;
		if (child == NULL) {
			child = radix_tree_node_alloc(gfp, node, root, shift, offset, 0, 0);
			if (!child)
				return (void __rcu **)ERR_PTR(-ENOMEM);
			all_tag_set(child, IDR_FREE);
			rcu_assign_pointer(*slot, node_to_entry(child));
			if (node)
				node->count++;
		} else if (!radix_tree_is_internal_node(child)) {
			break;
		}

		node = entry_to_node(child);
		offset = radix_tree_descend(node, &child, start);
		if (!tag_get(node, IDR_FREE, offset)) {
			offset = radix_tree_find_next_bit(node, IDR_FREE, offset + 1);
			for (;;) {
				start &= ~node_maxindex(node);
				start += (unsigned long)offset << node->shift;
				// Above max, or wrapped past the last index.
				if (start - 1 >= max)
					return (void __rcu **)ERR_PTR(-ENOSPC);
				if (offset < RADIX_TREE_MAP_SIZE)
					break;
				// Nothing free left in this node: go on in the parent after it.
				offset = node->offset + 1;
				node = node->parent;
				if (!node)
					goto grow;
				offset = radix_tree_find_next_bit(node, IDR_FREE, offset);
			}
			shift = node->shift;
			child = (struct radix_tree_node *)node->slots[offset];
		}
		slot = &node->slots[offset];
	}

	iter->index = start;
	if (node)
		iter->next_index = 1 + ((start | node_maxindex(node)) < max ? (start | node_maxindex(node)) : max);
	else
		iter->next_index = 1;
	iter->node = node;
	set_iter_tags(iter, node, offset, IDR_FREE);
	return slot;
}

// Free a whole subtree, children before parents.
static void radix_tree_free_nodes(struct radix_tree_node *node)
{
	unsigned int offset = 0;
	struct radix_tree_node *child = entry_to_node(node);
	struct radix_tree_node *top = child;

	for (;;) {
		void *entry = child->slots[offset];
		if (xa_is_node(entry) && child->shift) {
			child = entry_to_node(entry);
			offset = 0;
			continue;
		}
		offset++;
		while (offset == RADIX_TREE_MAP_SIZE) {
			struct radix_tree_node *old = child;
			offset = child->offset + 1;
			child = child->parent;
			radix_tree_node_free(old);
			if (old == top)
				return;
		}
	}
}

extern "C" void idr_destroy(struct idr *idr)
{
	void *head = idr->idr_rt.xa_head;

	if (xa_is_node(head))
		radix_tree_free_nodes((struct radix_tree_node *)head);
	idr->idr_rt.xa_head = NULL;
	root_tag_set(&idr->idr_rt, IDR_FREE);
}

extern "C" void __init radix_tree_init(void)
{
	BUILD_BUG_ON(RADIX_TREE_MAX_TAGS + ROOT_TAG_SHIFT > 32);
	BUILD_BUG_ON(ROOT_IS_IDR & ~GFP_ZONEMASK);
	BUILD_BUG_ON(RADIX_ROOT_GFP_MASK != 0x1FFFFF0u);
	BUILD_BUG_ON(XA_CHUNK_SIZE > 255);
	radix_tree_node_cachep = kmem_cache_create("radix_tree_node", sizeof(struct radix_tree_node), 0,
	                                           SLAB_PANIC | SLAB_RECLAIM_ACCOUNT, radix_tree_node_ctor);
	// Not built yet: CPU hot-plug states; radix_tree_cpu_dead is registered as the "lib/radix:dead"
	// tear-down once they exist.
}
