// XArray: the node tree, the cursor operations and the normal operations.
//
// Writers hold xa_lock. Readers take no lock and rely on: a node is complete before the slot that
// points to it is published (release order); marks are cleared before an entry is set to NULL; a
// retired node's slots hold the retry entry and its array field reads 1, and it is freed only after
// a grace period.
#include <zorvo/errno.h>
#include <zorvo/kernel.h>
#include <zorvo/radix-tree.h>
#include <zorvo/slab.h>
#include <zorvo/lockdep.h>
#include <zorvo/xarray.h>

// --- Small helpers --------------------------------------------------------------------------

static inline unsigned int xa_lock_type(const struct xarray *xa)
{
	return xa->xa_flags & 3;
}

static inline bool xa_track_free(const struct xarray *xa)
{
	return xa->xa_flags & XA_FLAGS_TRACK_FREE;
}

static inline bool xa_zero_busy(const struct xarray *xa)
{
	return xa->xa_flags & XA_FLAGS_ZERO_BUSY;
}

static inline void xa_mark_set(struct xarray *xa, xa_mark_t mark)
{
	if (!(xa->xa_flags & XA_FLAGS_MARK(mark)))
		xa->xa_flags |= XA_FLAGS_MARK(mark);
}

static inline void xa_mark_clear(struct xarray *xa, xa_mark_t mark)
{
	if (xa->xa_flags & XA_FLAGS_MARK(mark))
		xa->xa_flags &= ~XA_FLAGS_MARK(mark);
}

// Every mark but the free mark of an allocating array is cleared for an erased index.
static inline void xa_marks_clear(struct xarray *xa)
{
	for (xa_mark_t mark = 0; mark <= XA_MARK_MAX; mark++) {
		if (xa_track_free(xa) && mark == XA_FREE_MARK)
			xa_mark_set(xa, mark);
		else
			xa_mark_clear(xa, mark);
	}
}

static inline void *xa_head(const struct xarray *xa)
{
	return rcu_dereference(const_cast<struct xarray *>(xa)->xa_head);
}

static inline void *xa_head_locked(const struct xarray *xa)
{
	return xa->xa_head;
}

static inline void *xa_entry(const struct xa_node *node, unsigned int offset)
{
	return rcu_dereference(const_cast<struct xa_node *>(node)->slots[offset]);
}

static inline void *xa_entry_locked(const struct xa_node *node, unsigned int offset)
{
	return node->slots[offset];
}

static inline struct xa_node *xa_parent(const struct xa_node *node)
{
	return rcu_dereference(const_cast<struct xa_node *>(node)->parent);
}

static inline unsigned int get_offset(unsigned long index, const struct xa_node *node)
{
	return (index >> node->shift) & XA_CHUNK_MASK;
}

static inline bool node_get_mark(const struct xa_node *node, unsigned int offset, xa_mark_t mark)
{
	return (READ_ONCE(node->marks[mark][0]) >> offset) & 1;
}

// Returns the bit's previous value.
static inline bool node_set_mark(struct xa_node *node, unsigned int offset, xa_mark_t mark)
{
	unsigned long word = node->marks[mark][0];
	if (word & (1UL << offset))
		return true;
	WRITE_ONCE(node->marks[mark][0], word | (1UL << offset));
	return false;
}

static inline bool node_clear_mark(struct xa_node *node, unsigned int offset, xa_mark_t mark)
{
	unsigned long word = node->marks[mark][0];
	if (!(word & (1UL << offset)))
		return false;
	WRITE_ONCE(node->marks[mark][0], word & ~(1UL << offset));
	return true;
}

static inline bool node_any_mark(const struct xa_node *node, xa_mark_t mark)
{
	return node->marks[mark][0] != 0;
}

static inline void node_mark_all(struct xa_node *node, xa_mark_t mark)
{
	WRITE_ONCE(node->marks[mark][0], ~0UL);
}

// First set bit of a node's mark word at or after offset, or XA_CHUNK_SIZE.
static inline unsigned int node_find_mark(const struct xa_node *node, unsigned int offset, xa_mark_t mark)
{
	if (offset >= XA_CHUNK_SIZE)
		return XA_CHUNK_SIZE;
	unsigned long word = READ_ONCE(node->marks[mark][0]) & (~0UL << offset);
	return word ? (unsigned int)__builtin_ctzl(word) : XA_CHUNK_SIZE;
}

// The last index a head entry covers: a node's whole range, 0 for anything else.
static inline unsigned long max_index(const void *entry)
{
	if (!xa_is_node(entry))
		return 0;
	return (XA_CHUNK_SIZE << xa_to_node(entry)->shift) - 1;
}

static inline void *set_bounds(struct xa_state *xas)
{
	xas->xa_node = XAS_BOUNDS;
	return NULL;
}

static inline void xas_update(struct xa_state *xas, struct xa_node *node)
{
	if (xas->xa_update)
		xas->xa_update(node);
}

// Put xa_index at the first index of slot offset of the current node (an offset of 64 carries
// into the levels above, and past the top wraps to 0).
static inline void xas_move_index(struct xa_state *xas, unsigned long offset)
{
	unsigned int shift = xas->xa_node->shift;
	xas->xa_index &= ~XA_CHUNK_MASK << shift;
	xas->xa_index += offset << shift;
}

static inline void xas_next_offset(struct xa_state *xas)
{
	unsigned int offset = ++xas->xa_offset;
	xas_move_index(xas, offset);
}

static inline void xas_set_offset(struct xa_state *xas)
{
	xas->xa_offset = get_offset(xas->xa_index, xas->xa_node);
}

static inline void *xas_result(struct xa_state *xas, void *curr)
{
	if (xas_error(xas))
		curr = xas->xa_node;
	return curr;
}

static inline void *xa_zero_to_null(void *entry)
{
	return xa_is_zero(entry) ? NULL : entry;
}

static inline gfp_t xa_node_gfp(const struct xarray *xa, gfp_t gfp)
{
	if (xa->xa_flags & XA_FLAGS_ACCOUNT)
		gfp |= __GFP_ACCOUNT;
	return gfp;
}

// --- Node lifetime --------------------------------------------------------------------------

// Hand a node that no reader may newly reach to the freeing path.
static void xa_node_retire(struct xa_node *node)
{
	// The user's list hook shares its storage with the callback: never free a node still linked.
	if (WARN_ON_ONCE(!list_empty(&node->private_list)))
		list_del_init(&node->private_list);
	node->array = (struct xarray *)1UL;
	// Readers may still be walking the node: it is freed after they are done.
	call_rcu(&node->callback_head, radix_tree_node_rcu_free);
}

static void *xas_alloc(struct xa_state *xas, unsigned int shift)
{
	struct xa_node *parent = xas->xa_node;
	struct xa_node *node = xas->xa_alloc;

	if (xas_invalid(xas))
		return NULL;

	if (node) {
		xas->xa_alloc = node->parent;
	} else {
		gfp_t gfp = xa_node_gfp(xas->xa, GFP_NOWAIT | __GFP_NOWARN);
		node = (struct xa_node *)kmem_cache_alloc_lru(radix_tree_node_cachep, xas->xa_lru, gfp);
		if (!node) {
			xas_set_err(xas, -ENOMEM);
			return NULL;
		}
	}

	if (parent) {
		node->offset = xas->xa_offset;
		parent->count++;
		BUG_ON(parent->count > XA_CHUNK_SIZE);
		xas_update(xas, parent);
	}
	node->shift = shift;
	node->count = 0;
	node->nr_values = 0;
	RCU_INIT_POINTER(node->parent, xas->xa_node);
	node->array = xas->xa;
	return node;
}

// Retire a whole subtree: its entries become retry entries, then each node goes, children first.
static void xas_free_nodes(struct xa_state *xas, struct xa_node *top)
{
	unsigned int offset = 0;
	struct xa_node *node = top;

	for (;;) {
		void *entry = xa_entry_locked(node, offset);

		if (node->shift && xa_is_node(entry)) {
			node = xa_to_node(entry);
			offset = 0;
			continue;
		}
		if (entry)
			RCU_INIT_POINTER(node->slots[offset], XA_RETRY_ENTRY);
		offset++;
		while (offset == XA_CHUNK_SIZE) {
			struct xa_node *parent = node->parent;

			offset = node->offset + 1;
			node->count = 0;
			node->nr_values = 0;
			xas_update(xas, node);
			bool last = node == top;
			xa_node_retire(node);
			if (last)
				return;
			node = parent;
		}
	}
}

// The top node has one entry left, in slot 0: make that the head, as often as possible.
static void xas_shrink(struct xa_state *xas)
{
	struct xarray *xa = xas->xa;
	struct xa_node *node = xas->xa_node;

	for (;;) {
		void *entry;

		if (node->count != 1)
			break;
		entry = xa_entry_locked(node, 0);
		if (!entry)
			break;
		if (!xa_is_node(entry) && node->shift)
			break;
		if (xa_is_zero(entry) && xa_zero_busy(xa))
			entry = NULL;
		xas->xa_node = XAS_BOUNDS;

		RCU_INIT_POINTER(xa->xa_head, entry);
		if (xa_track_free(xa) && !node_get_mark(node, 0, XA_FREE_MARK))
			xa_mark_clear(xa, XA_FREE_MARK);

		node->count = 0;
		node->nr_values = 0;
		if (!xa_is_node(entry))
			RCU_INIT_POINTER(node->slots[0], XA_RETRY_ENTRY);
		xas_update(xas, node);
		xa_node_retire(node);
		if (!xa_is_node(entry))
			break;
		node = xa_to_node(entry);
		node->parent = NULL;
	}
}

// Remove nodes left empty, from the cursor's node upward; the cursor ends on the survivor.
static void xas_delete_node(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;

	for (;;) {
		struct xa_node *parent;

		if (node->count)
			break;

		parent = node->parent;
		xas->xa_node = parent;
		xas->xa_offset = node->offset;
		xa_node_retire(node);

		if (!parent) {
			xas->xa->xa_head = NULL;
			xas->xa_node = XAS_BOUNDS;
			return;
		}

		parent->slots[xas->xa_offset] = NULL;
		parent->count--;
		BUG_ON(parent->count > XA_CHUNK_SIZE);
		node = parent;
		xas_update(xas, node);
	}

	if (!node->parent)
		xas_shrink(xas);
}

// --- Walking --------------------------------------------------------------------------------

static void *xas_start(struct xa_state *xas)
{
	void *entry;

	if (xas_valid(xas))
		return xas_reload(xas);
	if (xas_error(xas))
		return NULL;

	entry = xa_head(xas->xa);
	if (!xa_is_node(entry)) {
		if (xas->xa_index)
			return set_bounds(xas);
	} else {
		if ((xas->xa_index >> xa_to_node(entry)->shift) > XA_CHUNK_MASK)
			return set_bounds(xas);
	}

	xas->xa_node = NULL;
	return entry;
}

static inline void *xas_descend(struct xa_state *xas, struct xa_node *node)
{
	unsigned int offset = get_offset(xas->xa_index, node);
	void *entry = xa_entry(node, offset);

	xas->xa_node = node;
	xas->xa_offset = offset;
	return entry;
}

extern "C" void *xas_load(struct xa_state *xas)
{
	void *entry = xas_start(xas);

	while (xa_is_node(entry)) {
		struct xa_node *node = xa_to_node(entry);

		if (xas->xa_shift > node->shift)
			break;
		entry = xas_descend(xas, node);
		if (node->shift == 0)
			break;
	}
	return entry;
}

// --- Growing --------------------------------------------------------------------------------

// The last index the cursor's store covers.
static inline unsigned long xas_max(const struct xa_state *xas)
{
	unsigned long max = xas->xa_index;

	if (xas->xa_shift || xas->xa_sibs) {
		unsigned long mask = ((xas->xa_sibs + 1UL) << xas->xa_shift) - 1;
		max |= mask;
		if (mask == max)
			max++;
	}
	return max;
}

// Grow at the top until the top node covers the cursor's index. Returns the shift the top node
// of the grown tree has plus one level (0 when the head alone can hold index 0), or -ENOMEM.
static int xas_expand(struct xa_state *xas, void *head, unsigned long max)
{
	struct xarray *xa = xas->xa;
	struct xa_node *node = NULL;
	unsigned int shift = 0;

	if (!head) {
		if (max == 0)
			return 0;
		while ((max >> shift) >= XA_CHUNK_SIZE)
			shift += XA_CHUNK_SHIFT;
		return shift + XA_CHUNK_SHIFT;
	} else if (xa_is_node(head)) {
		node = xa_to_node(head);
		shift = node->shift + XA_CHUNK_SHIFT;
	}
	xas->xa_node = NULL;

	while (max > max_index(head)) {
		node = (struct xa_node *)xas_alloc(xas, shift);
		if (!node)
			return -ENOMEM;

		node->count = 1;
		if (xa_is_value(head))
			node->nr_values = 1;
		RCU_INIT_POINTER(node->slots[0], head);

		// Slot 0 carries whatever the whole array carried so far.
		for (xa_mark_t mark = 0; mark <= XA_MARK_MAX; mark++) {
			if (xa_track_free(xa) && mark == XA_FREE_MARK) {
				node_mark_all(node, XA_FREE_MARK);
				if (!xa_marked(xa, XA_FREE_MARK)) {
					node_clear_mark(node, 0, XA_FREE_MARK);
					xa_mark_set(xa, XA_FREE_MARK);
				}
			} else if (xa_marked(xa, mark)) {
				node_set_mark(node, 0, mark);
			}
		}

		if (xa_is_node(head)) {
			xa_to_node(head)->offset = 0;
			rcu_assign_pointer(xa_to_node(head)->parent, node);
		}
		head = xa_mk_node(node);
		rcu_assign_pointer(xa->xa_head, head);
		xas_update(xas, node);

		shift += XA_CHUNK_SHIFT;
	}

	xas->xa_node = node;
	return shift;
}

// Make sure the path to the cursor's index exists; returns the entry in its slot (NULL on error).
static void *xas_create(struct xa_state *xas, bool allow_root)
{
	struct xarray *xa = xas->xa;
	void *entry;
	void __rcu **slot;
	struct xa_node *node = xas->xa_node;
	int shift;
	unsigned int order = xas->xa_shift;

	if (xas_top(node)) {
		entry = xa_head_locked(xa);
		xas->xa_node = NULL;
		if (!entry && xa_zero_busy(xa))
			entry = XA_ZERO_ENTRY;
		// An entry the head may not hold (a node pointer, the zero entry) gets a leaf even at
		// index 0; a single entry already in the head then moves into that leaf's slot 0.
		unsigned long max = xas_max(xas);
		if (!allow_root && !max)
			max = 1;
		shift = xas_expand(xas, entry, max);
		if (shift < 0)
			return NULL;
		entry = xa_head_locked(xa);
		slot = &xa->xa_head;
	} else if (xas_error(xas)) {
		return NULL;
	} else {
		unsigned int offset = xas->xa_offset;

		shift = node->shift;
		entry = xa_entry_locked(node, offset);
		slot = &node->slots[offset];
	}

	while (shift > (int)order) {
		shift -= XA_CHUNK_SHIFT;
		if (!entry) {
			node = (struct xa_node *)xas_alloc(xas, shift);
			if (!node)
				break;
			if (xa_track_free(xa))
				node_mark_all(node, XA_FREE_MARK);
			rcu_assign_pointer(*slot, xa_mk_node(node));
		} else if (xa_is_node(entry)) {
			node = xa_to_node(entry);
		} else {
			break;
		}
		entry = xas_descend(xas, node);
		slot = &node->slots[xas->xa_offset];
	}

	return entry;
}

extern "C" void xas_create_range(struct xa_state *xas)
{
	unsigned long first = xas->xa_index;
	unsigned char shift = xas->xa_shift;
	unsigned char sibs = xas->xa_sibs;
	unsigned long last = first + ((sibs + 1UL) << shift) - 1;

	if (xas_error(xas))
		return;

	// Leaf nodes for every index of the range, so that order-0 stores into it need no memory.
	// Work downwards from the last index, one leaf's worth of indices at a time.
	xas->xa_shift = 0;
	xas->xa_sibs = 0;
	xas->xa_index = last;
	xas->xa_node = XAS_RESTART;
	for (;;) {
		xas_create(xas, true);
		if (xas_error(xas))
			break;
		unsigned long chunk = xas->xa_index & ~XA_CHUNK_MASK;
		if (chunk <= first)
			break;
		xas->xa_index = chunk - 1;
		if (xas_is_node(xas)) {
			// Climb out of the finished nodes to the slot just before them, so that the next
			// creation starts there rather than at the top.
			struct xa_node *node = xas->xa_node;
			while (node->parent && node->offset == 0)
				node = node->parent;
			if (node->parent) {
				xas->xa_offset = node->offset - 1;
				xas->xa_node = node->parent;
				continue;
			}
		}
		xas->xa_node = XAS_RESTART;
	}

	xas->xa_shift = shift;
	xas->xa_sibs = sibs;
	xas->xa_index = first;
	if (xas_is_node(xas))
		xas_set_offset(xas);
}

// --- Marks ----------------------------------------------------------------------------------

extern "C" bool xas_get_mark(const struct xa_state *xas, xa_mark_t mark)
{
	if (xas_invalid(xas) || mark > XA_MARK_MAX)
		return false;
	if (!xas->xa_node)
		return xa_marked(xas->xa, mark);
	return node_get_mark(xas->xa_node, xas->xa_offset, mark);
}

extern "C" void xas_set_mark(const struct xa_state *xas, xa_mark_t mark)
{
	struct xa_node *node = xas->xa_node;
	unsigned int offset = xas->xa_offset;

	if (xas_invalid(xas) || mark > XA_MARK_MAX)
		return;

	while (node) {
		if (node_set_mark(node, offset, mark))
			return;
		offset = node->offset;
		node = node->parent;
	}

	xa_mark_set(xas->xa, mark);
}

extern "C" void xas_clear_mark(const struct xa_state *xas, xa_mark_t mark)
{
	struct xa_node *node = xas->xa_node;
	unsigned int offset = xas->xa_offset;

	if (xas_invalid(xas) || mark > XA_MARK_MAX)
		return;

	while (node) {
		if (!node_clear_mark(node, offset, mark))
			return;
		if (node_any_mark(node, mark))
			return;
		offset = node->offset;
		node = node->parent;
	}

	xa_mark_clear(xas->xa, mark);
}

extern "C" void xas_init_marks(const struct xa_state *xas)
{
	for (xa_mark_t mark = 0; mark <= XA_MARK_MAX; mark++) {
		if (xa_track_free(xas->xa) && mark == XA_FREE_MARK)
			xas_set_mark(xas, mark);
		else
			xas_clear_mark(xas, mark);
	}
}

// --- Storing --------------------------------------------------------------------------------

extern "C" void *xas_store(struct xa_state *xas, void *entry)
{
	struct xa_node *node;
	void __rcu **slot = &xas->xa->xa_head;
	void *first;

	// An entry spanning several slots would need sibling entries, which this array does not
	// have. Erasing a whole aligned slot of a node (order a multiple of the level size) is fine.
	if (xas->xa_sibs || (xas->xa_shift && (entry || xas->xa_shift % XA_CHUNK_SHIFT))) {
		if (!xas_error(xas))
			xas_set_err(xas, -EINVAL);
		return NULL;
	}

	if (entry) {
		bool allow_root = !xa_is_node(entry) && !xa_is_zero(entry);
		first = xas_create(xas, allow_root);
	} else {
		first = xas_load(xas);
	}

	if (xas_invalid(xas))
		return first;
	if (first == entry)
		return first;

	node = xas->xa_node;
	if (node)
		slot = &node->slots[xas->xa_offset];

	// Marks go first, so that a marked walk never meets the NULL.
	if (!entry)
		xas_init_marks(xas);

	rcu_assign_pointer(*slot, entry);
	if (xa_is_node(first) && (!node || node->shift))
		xas_free_nodes(xas, xa_to_node(first));

	if (!node)
		return first;

	int count = !first - !entry;
	int values = !!xa_is_value(entry) - !!xa_is_value(first);
	if (count || values) {
		node->count += count;
		node->nr_values += values;
		BUG_ON(node->count > XA_CHUNK_SIZE || node->nr_values > XA_CHUNK_SIZE);
		xas_update(xas, node);
		if (count < 0)
			xas_delete_node(xas);
	}
	return first;
}

// --- Iteration ------------------------------------------------------------------------------

extern "C" void *xas_find(struct xa_state *xas, unsigned long max)
{
	void *entry;

	if (xas_error(xas) || xas->xa_node == XAS_BOUNDS)
		return NULL;
	if (xas->xa_index > max)
		return set_bounds(xas);

	if (!xas->xa_node) {
		xas->xa_index = 1;
		return set_bounds(xas);
	} else if (xas->xa_node == XAS_RESTART) {
		entry = xas_load(xas);
		if (entry || xas_not_node(xas->xa_node))
			return entry;
	} else if (!xas->xa_node->shift && xas->xa_offset != (xas->xa_index & XA_CHUNK_MASK)) {
		xas->xa_offset = ((xas->xa_index - 1) & XA_CHUNK_MASK) + 1;
	}

	xas_next_offset(xas);

	while (xas->xa_node && xas->xa_index <= max) {
		if (unlikely(xas->xa_offset == XA_CHUNK_SIZE)) {
			xas->xa_offset = xas->xa_node->offset + 1;
			xas->xa_node = xa_parent(xas->xa_node);
			continue;
		}

		entry = xa_entry(xas->xa_node, xas->xa_offset);
		if (xa_is_node(entry)) {
			xas->xa_node = xa_to_node(entry);
			xas->xa_offset = 0;
			continue;
		}
		if (entry && !xa_is_sibling(entry))
			return entry;

		xas_next_offset(xas);
	}

	if (!xas->xa_node)
		xas->xa_node = XAS_BOUNDS;
	return NULL;
}

extern "C" void *xas_find_marked(struct xa_state *xas, unsigned long max, xa_mark_t mark)
{
	bool advance = true;
	void *entry;

	if (xas_error(xas) || mark > XA_MARK_MAX)
		return NULL;
	if (xas->xa_index > max)
		goto max;

	if (!xas->xa_node) {
		xas->xa_index = 1;
		goto out;
	} else if (xas_top(xas->xa_node)) {
		advance = false;
		entry = xa_head(xas->xa);
		xas->xa_node = NULL;
		if (xas->xa_index > max_index(entry))
			goto out;
		if (!xa_is_node(entry)) {
			if (xa_marked(xas->xa, mark))
				return entry;
			xas->xa_index = 1;
			goto out;
		}
		xas->xa_node = xa_to_node(entry);
		xas_set_offset(xas);
	}

	while (xas->xa_index <= max) {
		if (unlikely(xas->xa_offset == XA_CHUNK_SIZE)) {
			xas->xa_offset = xas->xa_node->offset + 1;
			xas->xa_node = xa_parent(xas->xa_node);
			if (!xas->xa_node)
				break;
			advance = false;
			continue;
		}

		unsigned int offset = node_find_mark(xas->xa_node, xas->xa_offset + advance, mark);
		advance = false;
		if (offset != xas->xa_offset) {
			xas_move_index(xas, offset);
			// (index - 1) >= max also catches a wrap of the index to 0.
			if (xas->xa_index - 1 >= max)
				goto max;
			xas->xa_offset = offset;
			if (offset == XA_CHUNK_SIZE)
				continue;
		}

		entry = xa_entry(xas->xa_node, xas->xa_offset);
		if (xa_is_node(entry)) {
			xas->xa_node = xa_to_node(entry);
			xas_set_offset(xas);
			continue;
		}
		if (!entry && !(xa_track_free(xas->xa) && mark == XA_FREE_MARK)) {
			advance = true;
			continue;
		}
		if (xa_is_sibling(entry)) {
			advance = true;
			continue;
		}
		return entry;
	}

out:
	if (xas->xa_index > max)
		goto max;
	return set_bounds(xas);
max:
	xas->xa_node = XAS_RESTART;
	return NULL;
}

extern "C" void *xas_find_conflict(struct xa_state *xas)
{
	if (xas_error(xas) || !xas->xa_node)
		return NULL;
	if (xas_top(xas->xa_node)) {
		void *entry = xas_load(xas);
		// A fresh cursor beyond the tree ends at bounds: nothing conflicts.
		if (xas->xa_node == XAS_BOUNDS)
			return NULL;
		return entry;
	}
	return NULL;
}

extern "C" void *__xas_next(struct xa_state *xas)
{
	void *entry;

	if (xas_frozen(xas->xa_node))
		return xas_load(xas);

	xas->xa_index++;
	if (!xas->xa_node)
		return set_bounds(xas);
	if (xas->xa_node == XAS_BOUNDS)
		return xas_load(xas);

	// A leaf cursor always moves on; one parked on an empty slot of an upper node moves only when
	// the index leaves that slot's range.
	if (xas->xa_offset != get_offset(xas->xa_index, xas->xa_node))
		xas->xa_offset++;

	while (xas->xa_offset == XA_CHUNK_SIZE) {
		xas->xa_offset = xas->xa_node->offset + 1;
		xas->xa_node = xa_parent(xas->xa_node);
		if (!xas->xa_node)
			return set_bounds(xas);
	}

	for (;;) {
		entry = xa_entry(xas->xa_node, xas->xa_offset);
		if (!xa_is_node(entry))
			return entry;
		xas->xa_node = xa_to_node(entry);
		xas_set_offset(xas);
	}
}

extern "C" void *__xas_prev(struct xa_state *xas)
{
	void *entry;

	if (xas_frozen(xas->xa_node))
		return xas_load(xas);

	xas->xa_index--;
	if (!xas->xa_node)
		return set_bounds(xas);
	if (xas->xa_node == XAS_BOUNDS)
		return xas_load(xas);

	if (xas->xa_offset != get_offset(xas->xa_index, xas->xa_node))
		xas->xa_offset--;

	while (xas->xa_offset == 255) {
		xas->xa_offset = xas->xa_node->offset - 1;
		xas->xa_node = xa_parent(xas->xa_node);
		if (!xas->xa_node)
			return set_bounds(xas);
	}

	for (;;) {
		entry = xa_entry(xas->xa_node, xas->xa_offset);
		if (!xa_is_node(entry))
			return entry;
		xas->xa_node = xa_to_node(entry);
		xas_set_offset(xas);
	}
}

extern "C" void xas_pause(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;

	if (xas_invalid(xas))
		return;

	xas->xa_node = XAS_RESTART;
	if (node) {
		// Past the slot the cursor is on, whatever its level.
		unsigned long span = 1UL << node->shift;
		xas->xa_index = (xas->xa_index | (span - 1)) + 1;
		if (xas->xa_index == 0)
			xas->xa_node = XAS_BOUNDS;
	} else {
		xas->xa_index++;
		if (xas->xa_index == 0)
			xas->xa_node = XAS_BOUNDS;
	}
}

// --- Memory ---------------------------------------------------------------------------------

extern "C" void xas_destroy(struct xa_state *xas)
{
	struct xa_node *next, *node = xas->xa_alloc;

	while (node) {
		next = node->parent;
		node->parent = NULL;
		kmem_cache_free(radix_tree_node_cachep, node);
		node = next;
	}
	xas->xa_alloc = NULL;
}

static bool xas_nomem_alloc(struct xa_state *xas, gfp_t gfp)
{
	struct xa_node *node = (struct xa_node *)kmem_cache_alloc_lru(radix_tree_node_cachep, xas->xa_lru,
	                                                               xa_node_gfp(xas->xa, gfp));
	if (!node)
		return false;
	node->parent = xas->xa_alloc;
	xas->xa_alloc = node;
	xas->xa_node = XAS_RESTART;
	return true;
}

extern "C" bool xas_nomem(struct xa_state *xas, gfp_t gfp)
{
	if (xas->xa_node != XA_ERROR(-ENOMEM)) {
		xas_destroy(xas);
		return false;
	}
	return xas_nomem_alloc(xas, gfp);
}

// The same with the array's lock held: a sleeping allocation drops it in the lock type's manner.
extern "C" bool __xas_nomem(struct xa_state *xas, gfp_t gfp)
{
	unsigned int lock_type = xa_lock_type(xas->xa);
	bool ok;

	if (xas->xa_node != XA_ERROR(-ENOMEM)) {
		xas_destroy(xas);
		return false;
	}
	if (!(gfp & __GFP_DIRECT_RECLAIM))
		return xas_nomem_alloc(xas, gfp);

	// The caller's lock is let go around the allocation, and taken back.
	lockdep_assert_held(&xas->xa->xa_lock);
	if (lock_type == XA_LOCK_IRQ)
		xas_unlock_irq(xas);
	else if (lock_type == XA_LOCK_BH)
		xas_unlock_bh(xas);
	else
		xas_unlock(xas);
	ok = xas_nomem_alloc(xas, gfp);
	if (lock_type == XA_LOCK_IRQ)
		xas_lock_irq(xas);
	else if (lock_type == XA_LOCK_BH)
		xas_lock_bh(xas);
	else
		xas_lock(xas);
	return ok;
}

extern "C" void xa_delete_node(struct xa_node *node, xa_update_node_t update)
{
	struct xa_state xas = {};

	xas.xa = node->array;
	xas.xa_shift = node->shift + XA_CHUNK_SHIFT;
	xas.xa_index = xas.xa_shift < 64 ? (unsigned long)node->offset << xas.xa_shift : 0;
	xas.xa_offset = node->offset;
	xas.xa_node = node->parent;
	xas.xa_update = update;
	if (!xas.xa_node) {
		// The top node: its slot is the head.
		xas.xa_node = NULL;
		xas.xa_index = 0;
	}
	xas_store(&xas, NULL);
}

// --- Normal operations ----------------------------------------------------------------------

extern "C" void *xa_load(struct xarray *xa, unsigned long index)
{
	XA_STATE(xas, xa, index);
	void *entry;

	rcu_read_lock();
	do {
		entry = xa_zero_to_null(xas_load(&xas));
	} while (xas_retry(&xas, entry));
	rcu_read_unlock();
	return entry;
}

extern "C" void *__xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, index);
	void *curr;

	lockdep_assert_held(&xa->xa_lock);

	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return XA_ERROR(-EINVAL);
	if (xa_track_free(xa) && !entry)
		entry = XA_ZERO_ENTRY;

	do {
		curr = xas_store(&xas, entry);
		if (xa_track_free(xa))
			xas_clear_mark(&xas, XA_FREE_MARK);
	} while (__xas_nomem(&xas, gfp));

	return xas_result(&xas, xa_zero_to_null(curr));
}

extern "C" void *xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	void *curr;

	xa_lock(xa);
	curr = __xa_store(xa, index, entry, gfp);
	xa_unlock(xa);
	return curr;
}

extern "C" void *__xa_erase(struct xarray *xa, unsigned long index)
{
	XA_STATE(xas, xa, index);

	lockdep_assert_held(&xa->xa_lock);
	return xas_result(&xas, xa_zero_to_null(xas_store(&xas, NULL)));
}

extern "C" void *xa_erase(struct xarray *xa, unsigned long index)
{
	void *entry;

	xa_lock(xa);
	entry = __xa_erase(xa, index);
	xa_unlock(xa);
	return entry;
}

extern "C" void *__xa_cmpxchg(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, index);
	void *curr;

	lockdep_assert_held(&xa->xa_lock);

	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return XA_ERROR(-EINVAL);

	do {
		curr = xas_load(&xas);
		// A reserved index reads as NULL, so it matches an expected NULL: otherwise the NULL
		// handed back would look like success to a caller whose store never happened.
		if (curr == old || (!old && xa_is_zero(curr))) {
			xas_store(&xas, entry);
			if (xa_track_free(xa) && entry && !curr)
				xas_clear_mark(&xas, XA_FREE_MARK);
		}
	} while (__xas_nomem(&xas, gfp));

	return xas_result(&xas, xa_zero_to_null(curr));
}

extern "C" int __xa_insert(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, index);
	void *curr;

	lockdep_assert_held(&xa->xa_lock);

	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (!entry)
		entry = XA_ZERO_ENTRY;

	do {
		curr = xas_load(&xas);
		if (!curr) {
			xas_store(&xas, entry);
			if (xa_track_free(xa))
				xas_clear_mark(&xas, XA_FREE_MARK);
		} else {
			xas_set_err(&xas, -EBUSY);
		}
	} while (__xas_nomem(&xas, gfp));

	return xas_error(&xas);
}

extern "C" int __xa_alloc(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, gfp_t gfp)
{
	XA_STATE(xas, xa, 0);

	lockdep_assert_held(&xa->xa_lock);

	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (WARN_ON_ONCE(!xa_track_free(xa)))
		return -EINVAL;
	if (!entry)
		entry = XA_ZERO_ENTRY;

	do {
		xas.xa_index = limit.min;
		xas_find_marked(&xas, limit.max, XA_FREE_MARK);
		if (xas.xa_node == XAS_RESTART)
			xas_set_err(&xas, -EBUSY);
		else
			*id = (u32)xas.xa_index;
		xas_store(&xas, entry);
		xas_clear_mark(&xas, XA_FREE_MARK);
	} while (__xas_nomem(&xas, gfp));

	return xas_error(&xas);
}

extern "C" int __xa_alloc_cyclic(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, u32 *next,
                                 gfp_t gfp)
{
	u32 min = limit.min;
	int ret;

	limit.min = max(min, *next);
	ret = __xa_alloc(xa, id, entry, limit, gfp);
	if ((xa->xa_flags & XA_FLAGS_ALLOC_WRAPPED) && ret == 0) {
		xa->xa_flags &= ~XA_FLAGS_ALLOC_WRAPPED;
		ret = 1;
	}

	// Only a full upper part sends the search back to the bottom; a lack of memory is reported
	// as it is rather than turned into an out-of-order allocation.
	if (ret == -EBUSY && limit.min > min) {
		limit.min = min;
		ret = __xa_alloc(xa, id, entry, limit, gfp);
		if (ret == 0)
			ret = 1;
	}

	if (ret >= 0) {
		*next = *id + 1;
		if (*next == 0)
			xa->xa_flags |= XA_FLAGS_ALLOC_WRAPPED;
	}
	return ret;
}

extern "C" void __xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark)
{
	XA_STATE(xas, xa, index);
	void *entry = xas_load(&xas);

	lockdep_assert_held(&xa->xa_lock);

	if (entry)
		xas_set_mark(&xas, mark);
}

extern "C" void __xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark)
{
	XA_STATE(xas, xa, index);
	void *entry = xas_load(&xas);

	lockdep_assert_held(&xa->xa_lock);

	if (entry)
		xas_clear_mark(&xas, mark);
}

extern "C" void xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark)
{
	xa_lock(xa);
	__xa_set_mark(xa, index, mark);
	xa_unlock(xa);
}

extern "C" void xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark)
{
	xa_lock(xa);
	__xa_clear_mark(xa, index, mark);
	xa_unlock(xa);
}

extern "C" bool xa_get_mark(struct xarray *xa, unsigned long index, xa_mark_t mark)
{
	XA_STATE(xas, xa, index);
	void *entry;
	bool found = false;

	if (mark > XA_MARK_MAX)
		return false;
	rcu_read_lock();
	entry = xas_start(&xas);
	while (xas_get_mark(&xas, mark)) {
		if (!xa_is_node(entry)) {
			found = true;
			break;
		}
		entry = xas_descend(&xas, xa_to_node(entry));
	}
	rcu_read_unlock();
	return found;
}

static inline void *xas_find_filtered(struct xa_state *xas, unsigned long max, xa_mark_t filter)
{
	if (filter <= XA_MARK_MAX)
		return xas_find_marked(xas, max, filter);
	return xas_find(xas, max);
}

extern "C" void *xa_find(struct xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter)
{
	XA_STATE(xas, xa, *indexp);
	void *entry;

	rcu_read_lock();
	do {
		entry = xas_find_filtered(&xas, max, filter);
	} while (xas_retry(&xas, entry));
	rcu_read_unlock();

	if (entry)
		*indexp = xas.xa_index;
	return entry;
}

extern "C" void *xa_find_after(struct xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter)
{
	XA_STATE(xas, xa, *indexp + 1);
	void *entry;

	if (xas.xa_index == 0)
		return NULL;

	rcu_read_lock();
	for (;;) {
		entry = xas_find_filtered(&xas, max, filter);
		if (xas_invalid(&xas))
			break;
		if (!xas_retry(&xas, entry))
			break;
	}
	rcu_read_unlock();

	if (entry)
		*indexp = xas.xa_index;
	return entry;
}

extern "C" unsigned int xa_extract(struct xarray *xa, void **dst, unsigned long start, unsigned long max,
                                   unsigned int n, xa_mark_t filter)
{
	XA_STATE(xas, xa, start);
	void *entry;
	unsigned int i = 0;

	if (!n)
		return 0;

	rcu_read_lock();
	for (entry = xas_find_filtered(&xas, max, filter); entry; entry = xas_find_filtered(&xas, max, filter)) {
		if (xas_retry(&xas, entry))
			continue;
		dst[i++] = entry;
		if (i == n)
			break;
	}
	rcu_read_unlock();
	return i;
}

extern "C" void xa_destroy(struct xarray *xa)
{
	XA_STATE(xas, xa, 0);
	unsigned long flags;
	void *entry;

	xas.xa_node = NULL;
	xas_lock_irqsave(&xas, flags);
	entry = xa_head_locked(xa);
	RCU_INIT_POINTER(xa->xa_head, NULL);
	xa_marks_clear(xa);
	if (xa_zero_busy(xa))
		xa_mark_clear(xa, XA_FREE_MARK);
	if (xa_is_node(entry))
		xas_free_nodes(&xas, xa_to_node(entry));
	xas_unlock_irqrestore(&xas, flags);
}
