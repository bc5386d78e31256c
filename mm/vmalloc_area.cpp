// Kernel virtual address space: free space in an augmented red-black tree, busy and lazily freed
// areas in per-node trees, per-node pools of recently freed areas, and the lazy purge that returns
// unmapped areas once one TLB flush has covered a whole batch of them.
#include <zorvo/bitmap.h>
#include <zorvo/bitops.h>
#include <zorvo/bug.h>
#include <zorvo/err.h>
#include <zorvo/errno.h>
#include <zorvo/find.h>
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/list.h>
#include <zorvo/mutex.h>
#include <zorvo/notifier.h>
#include <zorvo/printk.h>
#include <zorvo/rbtree_augmented.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/slab.h>
#include <zorvo/smp.h>
#include <zorvo/spinlock.h>
#include <asm/tlbflush.h>
#include "vmalloc_internal.h"

/* ---- Address windows ------------------------------------------------------------------------- */

extern "C" bool is_vmalloc_or_module_addr(const void *x)
{
	unsigned long addr = (unsigned long)x;

	if (addr >= MODULES_VADDR && addr < MODULES_END)
		return true;
	return is_vmalloc_addr(x);
}

static inline bool is_power_of_2(unsigned long n)
{
	return n && !(n & (n - 1));
}

/* ---- Module state ---------------------------------------------------------------------------- */

struct rb_list {
	struct rb_root root;   /* protected by lock */
	struct list_head head; /* protected by lock */
	spinlock_t lock;
};

struct vmap_pool {
	struct list_head head;
	unsigned long len;
};

struct vmap_node {
	struct vmap_pool pool[MAX_VA_SIZE_PAGES]; /* lists protected by pool_lock */
	spinlock_t pool_lock;
	bool skip_populate;
	struct rb_list busy; /* protected by busy.lock */
	struct rb_list lazy; /* protected by lazy.lock */
	struct list_head purge_list;
	// Not built yet: workqueues; each node is purged by the CPU running the purge.
	unsigned long nr_purged;
};

static DEFINE_SPINLOCK(free_vmap_area_lock);
static LIST_HEAD(free_vmap_area_list);                /* protected by free_vmap_area_lock */
static struct rb_root free_vmap_area_root = RB_ROOT; /* protected by free_vmap_area_lock */

static struct kmem_cache *vmap_area_cachep;

/* A spare record per CPU for the one clip that needs a second record. */
static DEFINE_PER_CPU(struct vmap_area *, ne_fit_preload_node);

static struct vmap_node single;
static struct vmap_node *vmap_nodes = &single;
static unsigned int nr_vmap_nodes = 1;
static unsigned int vmap_zone_size = 1;

static long vmap_lazy_nr;
static DEFINE_MUTEX(vmap_purge_mutex);
static BLOCKING_NOTIFIER_HEAD(vmap_notify_list);
static bool vmap_initialized;

bool vmap_area_initialized(void) { return READ_ONCE(vmap_initialized); }
unsigned int vmap_nr_nodes(void) { return nr_vmap_nodes; }
unsigned long vmap_lazy_pages(void) { return (unsigned long)__atomic_load_n(&vmap_lazy_nr, __ATOMIC_RELAXED); }
void vmap_purge_lock(void) { mutex_lock(&vmap_purge_mutex); }
void vmap_purge_unlock(void) { mutex_unlock(&vmap_purge_mutex); }

static inline unsigned long va_size(const struct vmap_area *va)
{
	return va->va_end - va->va_start;
}

static inline unsigned long get_subtree_max_size(const struct rb_node *node)
{
	return node ? rb_entry(node, struct vmap_area, rb_node)->subtree_max_size : 0;
}

RB_DECLARE_CALLBACKS_MAX(static, free_vmap_area_rb_augment_cb, struct vmap_area, rb_node, unsigned long,
                         subtree_max_size, va_size)

/* ---- Nodes ----------------------------------------------------------------------------------- */

static inline unsigned int addr_to_node_id(unsigned long addr)
{
	return (unsigned int)((addr / vmap_zone_size) % nr_vmap_nodes);
}

static inline struct vmap_node *addr_to_node(unsigned long addr)
{
	return &vmap_nodes[addr_to_node_id(addr)];
}

static inline struct vmap_node *id_to_node(unsigned int id)
{
	return &vmap_nodes[id % nr_vmap_nodes];
}

/* The node tag is the node index plus one, above the kind marks; 0 means no node. */
static unsigned long encode_vn_id(unsigned int node_id)
{
	if (node_id < nr_vmap_nodes)
		return (unsigned long)(node_id + 1) << BITS_PER_BYTE;
	WARN_ONCE(1, "Encode wrong node id (%u)\n", node_id);
	return 0;
}

/* The node index of a tag, or nr_vmap_nodes when the tag names no valid node. */
static unsigned int decode_vn_id(unsigned long val)
{
	unsigned int node_id = (unsigned int)(val >> BITS_PER_BYTE) - 1;

	if (node_id < nr_vmap_nodes)
		return node_id;
	if (val >> BITS_PER_BYTE)
		WARN_ONCE(1, "Decode wrong node id (%d)\n", (int)node_id);
	return nr_vmap_nodes;
}

static inline bool is_vn_id_valid(unsigned int node_id)
{
	return node_id < nr_vmap_nodes;
}

/* ---- Tree operations ------------------------------------------------------------------------- */

static struct vmap_area *__find_vmap_area(unsigned long addr, struct rb_root *root)
{
	struct rb_node *n = root->rb_node;

	while (n) {
		struct vmap_area *va = rb_entry(n, struct vmap_area, rb_node);

		if (addr < va->va_start)
			n = n->rb_left;
		else if (addr >= va->va_end)
			n = n->rb_right;
		else
			return va;
	}
	return nullptr;
}

/*
 * Where va would be linked, walking from the root (or from a given node when root is NULL).
 * NULL on an overlap, which is reported: the tree is left as it is.
 */
static struct rb_node **find_va_links(struct vmap_area *va, struct rb_root *root, struct rb_node *from,
                                      struct rb_node **parent)
{
	struct vmap_area *tmp_va = nullptr;
	struct rb_node **link;

	if (root) {
		link = &root->rb_node;
		if (!*link) {
			*parent = nullptr;
			return link;
		}
	} else {
		link = &from;
	}

	do {
		tmp_va = rb_entry(*link, struct vmap_area, rb_node);
		if (va->va_end <= tmp_va->va_start) {
			link = &(*link)->rb_left;
		} else if (va->va_start >= tmp_va->va_end) {
			link = &(*link)->rb_right;
		} else {
			WARN(1, "vmalloc bug: 0x%lx-0x%lx overlaps with 0x%lx-0x%lx\n", va->va_start, va->va_end,
			     tmp_va->va_start, tmp_va->va_end);
			return nullptr;
		}
	} while (*link);

	*parent = &tmp_va->rb_node;
	return link;
}

/* The list entry va follows once linked at link under parent (the head when it becomes first). */
static struct list_head *get_va_prev_sibling(struct rb_node *parent, struct rb_node **link, struct list_head *head)
{
	if (!parent)
		return head;
	struct list_head *list = &rb_entry(parent, struct vmap_area, rb_node)->list;
	return (&parent->rb_right == link) ? list : list->prev;
}

static void augment_tree_propagate_from(struct vmap_area *va)
{
	free_vmap_area_rb_augment_cb_propagate(&va->rb_node, nullptr);
}

static void __link_va(struct vmap_area *va, struct rb_root *root, struct rb_node *parent, struct rb_node **link,
                      struct list_head *head, bool augment)
{
	struct list_head *prev = get_va_prev_sibling(parent, link, head);

	rb_link_node(&va->rb_node, parent, link);
	if (augment) {
		/* Counted as 0 until it is linked, then its own size propagates upward. */
		va->subtree_max_size = 0;
		augment_tree_propagate_from(va);
		rb_insert_augmented(&va->rb_node, root, &free_vmap_area_rb_augment_cb);
	} else {
		rb_insert_color(&va->rb_node, root);
	}
	list_add(&va->list, prev);
}

static void __unlink_va(struct vmap_area *va, struct rb_root *root, bool augment)
{
	if (WARN_ON(RB_EMPTY_NODE(&va->rb_node)))
		return;
	if (augment)
		rb_erase_augmented(&va->rb_node, root, &free_vmap_area_rb_augment_cb);
	else
		rb_erase(&va->rb_node, root);
	list_del_init(&va->list);
	RB_CLEAR_NODE(&va->rb_node);
}

static void insert_vmap_area(struct vmap_area *va, struct rb_root *root, struct list_head *head)
{
	struct rb_node *parent;
	struct rb_node **link = find_va_links(va, root, nullptr, &parent);

	if (link)
		__link_va(va, root, parent, link, head, false);
}

static void insert_vmap_area_augment(struct vmap_area *va, struct rb_node *from, struct rb_root *root,
                                     struct list_head *head)
{
	struct rb_node *parent;
	struct rb_node **link = from ? find_va_links(va, nullptr, from, &parent) : find_va_links(va, root, nullptr, &parent);

	if (link)
		__link_va(va, root, parent, link, head, true);
}

/*
 * Merge va into free space, coalescing with the neighbours it touches. Returns the area that now
 * holds va's range, or NULL when va overlapped existing free space (reported, va not kept: its
 * record is the caller's to drop).
 */
static struct vmap_area *__merge_or_add_vmap_area(struct vmap_area *va, struct rb_root *root,
                                                  struct list_head *head, bool augment)
{
	struct rb_node *parent;
	struct rb_node **link = find_va_links(va, root, nullptr, &parent);
	bool merged = false;

	if (!link)
		return nullptr;

	struct list_head *prev = get_va_prev_sibling(parent, link, head);
	struct list_head *next = prev->next;

	if (next != head) {
		struct vmap_area *sibling = list_entry(next, struct vmap_area, list);
		if (sibling->va_start == va->va_end) {
			sibling->va_start = va->va_start;
			kmem_cache_free(vmap_area_cachep, va);
			va = sibling;
			merged = true;
		}
	}

	if (prev != head) {
		struct vmap_area *sibling = list_entry(prev, struct vmap_area, list);
		if (sibling->va_end == va->va_start) {
			/* The merged next node goes; prev takes its whole range. */
			if (merged)
				__unlink_va(va, root, augment);
			sibling->va_end = va->va_end;
			kmem_cache_free(vmap_area_cachep, va);
			va = sibling;
			merged = true;
		}
	}

	if (!merged)
		__link_va(va, root, parent, link, head, augment);
	else if (augment)
		augment_tree_propagate_from(va);
	return va;
}

static struct vmap_area *merge_or_add_vmap_area_augment(struct vmap_area *va, struct rb_root *root,
                                                        struct list_head *head)
{
	struct vmap_area *res = __merge_or_add_vmap_area(va, root, head, true);

	if (!res)
		kmem_cache_free(vmap_area_cachep, va);
	return res;
}

/* ---- The fit --------------------------------------------------------------------------------- */

/* The aligned start va offers for the request, or 0 when it offers none. */
static bool is_within_this_va(const struct vmap_area *va, unsigned long size, unsigned long align,
                              unsigned long vstart)
{
	unsigned long va_start = va->va_start;
	unsigned long nva_start_addr = va_start > vstart ? ALIGN(va_start, align) : ALIGN(vstart, align);

	if (nva_start_addr + size < nva_start_addr || nva_start_addr < vstart)
		return false;
	return nva_start_addr + size <= va->va_end;
}

/* The lowest-addressed free area that can hold the request; every step skips too-small subtrees. */
static struct vmap_area *find_vmap_lowest_match(struct rb_root *root, unsigned long size, unsigned long align,
                                                unsigned long vstart, bool adjust_search_size)
{
	unsigned long length = adjust_search_size ? size + align - 1 : size;
	struct rb_node *node = root->rb_node;

	while (node) {
		struct vmap_area *va = rb_entry(node, struct vmap_area, rb_node);

		if (get_subtree_max_size(node->rb_left) >= length && vstart < va->va_start) {
			node = node->rb_left;
			continue;
		}
		if (is_within_this_va(va, size, align, vstart))
			return va;
		if (get_subtree_max_size(node->rb_right) >= length) {
			node = node->rb_right;
			continue;
		}
		/* Climb: the first ancestor that fits, or whose right subtree is still unexplored. */
		for (;;) {
			node = rb_parent(node);
			if (!node)
				return nullptr;
			va = rb_entry(node, struct vmap_area, rb_node);
			if (is_within_this_va(va, size, align, vstart))
				return va;
			if (get_subtree_max_size(node->rb_right) >= length && vstart <= va->va_start) {
				/* Only what lies above this ancestor is left to look at. */
				vstart = va->va_start + 1;
				node = node->rb_right;
				break;
			}
		}
	}
	return nullptr;
}

/* Cut [nva_start_addr, +size) out of the free area va. 0, or -1 when it cannot be done. */
static int va_clip(struct rb_root *root, struct list_head *head, struct vmap_area *va,
                   unsigned long nva_start_addr, unsigned long size)
{
	struct vmap_area *lva = nullptr;
	unsigned long nva_end = nva_start_addr + size;

	if (WARN_ON_ONCE(nva_start_addr < va->va_start || nva_end > va->va_end || nva_end < nva_start_addr))
		return -1;

	if (va->va_start == nva_start_addr && va->va_end == nva_end) {
		__unlink_va(va, root, true);
		kmem_cache_free(vmap_area_cachep, va);
		return 0;
	}
	if (va->va_start == nva_start_addr) {
		va->va_start = nva_end;
	} else if (va->va_end == nva_end) {
		va->va_end = nva_start_addr;
	} else {
		/* The block sits inside: the left remainder needs a record of its own. */
		lva = this_cpu_xchg(ne_fit_preload_node, nullptr);
		if (!lva) {
			lva = (struct vmap_area *)kmem_cache_alloc(vmap_area_cachep, GFP_NOWAIT);
			if (!lva)
				return -1;
		}
		lva->va_start = va->va_start;
		lva->va_end = nva_start_addr;
		va->va_start = nva_end;
	}
	augment_tree_propagate_from(va);
	if (lva)
		insert_vmap_area_augment(lva, &va->rb_node, root, head);
	return 0;
}

/* The start of a new block of the request, or vend when the window has no room. */
static unsigned long __alloc_vmap_area(struct rb_root *root, struct list_head *head, unsigned long size,
                                       unsigned long align, unsigned long vstart, unsigned long vend)
{
	bool adjust_search_size = align > PAGE_SIZE && (vend - vstart) != size;
	struct vmap_area *va = find_vmap_lowest_match(root, size, align, vstart, adjust_search_size);

	if (!va)
		return vend;
	unsigned long nva_start_addr = va->va_start > vstart ? ALIGN(va->va_start, align) : ALIGN(vstart, align);
	if (nva_start_addr + size > vend || nva_start_addr + size < nva_start_addr)
		return vend;
	if (va_clip(root, head, va, nva_start_addr, size))
		return vend;
	return nva_start_addr;
}

/* ---- Pools ----------------------------------------------------------------------------------- */

static struct vmap_pool *size_to_va_pool(struct vmap_node *vn, unsigned long size)
{
	unsigned long idx = (size - 1) / PAGE_SIZE;

	if (idx < MAX_VA_SIZE_PAGES)
		return &vn->pool[idx];
	return nullptr;
}

static bool node_pool_add_va(struct vmap_node *n, struct vmap_area *va)
{
	struct vmap_pool *vp = size_to_va_pool(n, va_size(va));

	if (!vp)
		return false;
	spin_lock(&n->pool_lock);
	list_add(&va->list, &vp->head);
	WRITE_ONCE(vp->len, vp->len + 1);
	spin_unlock(&n->pool_lock);
	return true;
}

static struct vmap_area *node_pool_del_va(struct vmap_node *vn, unsigned long size, unsigned long align,
                                          unsigned long vstart, unsigned long vend)
{
	struct vmap_area *va = nullptr;
	struct vmap_pool *vp = size_to_va_pool(vn, size);

	if (!vp || list_empty(&vp->head))
		return nullptr;

	spin_lock(&vn->pool_lock);
	if (!list_empty(&vp->head)) {
		va = list_first_entry(&vp->head, struct vmap_area, list);
		if (IS_ALIGNED(va->va_start, align)) {
			bool err = va_size(va) != size || va->va_start < vstart || va->va_end > vend;
			if (!WARN_ON_ONCE(err)) {
				list_del_init(&va->list);
				WRITE_ONCE(vp->len, vp->len - 1);
			} else {
				va = nullptr;
			}
		} else {
			/* Not usable for this alignment: let the next request look at another one. */
			list_move_tail(&va->list, &vp->head);
			va = nullptr;
		}
	}
	spin_unlock(&vn->pool_lock);
	return va;
}

static struct vmap_area *node_alloc(unsigned long size, unsigned long align, unsigned long vstart,
                                    unsigned long vend, unsigned long *addr, unsigned long *vn_id)
{
	struct vmap_area *va;
	unsigned int id;

	*vn_id = 0;
	*addr = vend;
	if (vstart != VMALLOC_START || vend != VMALLOC_END)
		return nullptr;
	if (nr_vmap_nodes == 1)
		return nullptr;

	id = raw_smp_processor_id() % nr_vmap_nodes;
	va = node_pool_del_va(id_to_node(id), size, align, vstart, vend);
	*vn_id = encode_vn_id(id);
	if (va)
		*addr = va->va_start;
	return va;
}

static void reclaim_list_global(struct list_head *head)
{
	struct vmap_area *va, *n;

	if (list_empty(head))
		return;
	spin_lock(&free_vmap_area_lock);
	list_for_each_entry_safe(va, n, head, list)
		merge_or_add_vmap_area_augment(va, &free_vmap_area_root, &free_vmap_area_list);
	spin_unlock(&free_vmap_area_lock);
}

/*
 * Give pooled areas back to free space: all of them with full decay, else a quarter of each pool,
 * most recently added first (a pool of fewer than four is drained whole).
 */
static void decay_va_pool_node(struct vmap_node *vn, bool full_decay)
{
	LIST_HEAD(decay_list);
	struct rb_root decay_root = RB_ROOT;
	struct vmap_area *va, *nva;

	for (int i = 0; i < MAX_VA_SIZE_PAGES; i++) {
		LIST_HEAD(tmp_list);
		struct vmap_pool *vp = &vn->pool[i];

		if (list_empty(&vp->head))
			continue;

		spin_lock(&vn->pool_lock);
		list_replace_init(&vp->head, &tmp_list);
		spin_unlock(&vn->pool_lock);

		unsigned long len = READ_ONCE(vp->len);
		unsigned long k = full_decay ? len : len / 4;
		unsigned long moved = 0;

		list_for_each_entry_safe(va, nva, &tmp_list, list) {
			if (k && moved == k)
				break;
			list_del_init(&va->list);
			if (!__merge_or_add_vmap_area(va, &decay_root, &decay_list, false))
				kmem_cache_free(vmap_area_cachep, va);
			moved++;
			if (len)
				len--;
		}
		if (full_decay)
			len = 0;

		if (!list_empty(&tmp_list)) {
			spin_lock(&vn->pool_lock);
			list_replace_init(&tmp_list, &vp->head);
			spin_unlock(&vn->pool_lock);
		}
		WRITE_ONCE(vp->len, len);
	}
	reclaim_list_global(&decay_list);
}

/* ---- Allocation ------------------------------------------------------------------------------ */

static void preload_this_cpu_lock(spinlock_t *lock, gfp_t gfp_mask)
{
	if (!this_cpu_read(ne_fit_preload_node)) {
		struct vmap_area *va = (struct vmap_area *)kmem_cache_alloc(vmap_area_cachep, gfp_mask);
		/* Installed only into an empty slot; an interrupt may have filled it meanwhile. */
		if (va && this_cpu_cmpxchg(ne_fit_preload_node, nullptr, va))
			kmem_cache_free(vmap_area_cachep, va);
	}
	spin_lock(lock);
}

extern "C" struct vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart,
                                             unsigned long vend, int node, gfp_t gfp_mask,
                                             unsigned long va_flags, struct vm_struct *vm)
{
	struct vmap_area *va;
	unsigned long addr, vn_id;
	bool purged = false;
	(void)node; /* one memory node */

	if (!size || (size & ~PAGE_MASK) || !is_power_of_2(align))
		return (struct vmap_area *)ERR_PTR(-EINVAL);
	if (!vmap_area_initialized())
		return (struct vmap_area *)ERR_PTR(-EBUSY);

	va = node_alloc(size, align, vstart, vend, &addr, &vn_id);
	if (!va) {
		gfp_mask &= GFP_RECLAIM_MASK;
		va = (struct vmap_area *)kmem_cache_alloc(vmap_area_cachep, gfp_mask);
		if (!va)
			return (struct vmap_area *)ERR_PTR(-ENOMEM);
	}

retry:
	if (addr == vend) {
		preload_this_cpu_lock(&free_vmap_area_lock, gfp_mask);
		addr = __alloc_vmap_area(&free_vmap_area_root, &free_vmap_area_list, size, align, vstart, vend);
		spin_unlock(&free_vmap_area_lock);
	}
	// Not built yet: trace events; the allocation attempt is not recorded.

	if (addr == vend) {
		if (!purged) {
			reclaim_and_purge_vmap_areas();
			purged = true;
			goto retry;
		}
		unsigned long freed = 0;
		blocking_notifier_call_chain(&vmap_notify_list, 0, &freed);
		if (freed > 0) {
			purged = false;
			goto retry;
		}
		if (!(gfp_mask & __GFP_NOWARN) && __printk_ratelimit(__func__))
			pr_warn("vmalloc_node_range for size %lu failed: Address range restricted to %#lx - %#lx\n",
			        size, vstart, vend);
		kmem_cache_free(vmap_area_cachep, va);
		return (struct vmap_area *)ERR_PTR(-EBUSY);
	}

	va->va_start = addr;
	va->va_end = addr + size;
	va->vm = nullptr;
	va->flags = va_flags | vn_id;
	if (vm) {
		vm->addr = (void *)va->va_start;
		vm->size = va_size(va);
		va->vm = vm;
	}

	struct vmap_node *vn = addr_to_node(va->va_start);
	spin_lock(&vn->busy.lock);
	insert_vmap_area(va, &vn->busy.root, &vn->busy.head);
	spin_unlock(&vn->busy.lock);

	BUG_ON(!IS_ALIGNED(va->va_start, align));
	BUG_ON(va->va_start < vstart);
	BUG_ON(va->va_end > vend);
	return va;
}

/* ---- Freeing --------------------------------------------------------------------------------- */

unsigned long lazy_max_pages(void)
{
	return (unsigned long)fls(num_online_cpus()) * (32UL * 1024 * 1024 / PAGE_SIZE);
}

static void purge_vmap_node(struct vmap_node *vn)
{
	unsigned long nr_purged_pages = 0;
	struct vmap_area *va, *n_va;
	LIST_HEAD(local_list);

	vn->nr_purged = 0;
	list_for_each_entry_safe(va, n_va, &vn->purge_list, list) {
		unsigned long nr = va_size(va) >> PAGE_SHIFT;
		unsigned int vn_id = decode_vn_id(va->flags);

		list_del_init(&va->list);
		nr_purged_pages += nr;
		vn->nr_purged++;
		if (is_vn_id_valid(vn_id) && !vn->skip_populate && node_pool_add_va(vn, va))
			continue;
		list_add(&va->list, &local_list);
	}
	__atomic_sub_fetch(&vmap_lazy_nr, (long)nr_purged_pages, __ATOMIC_RELAXED);
	reclaim_list_global(&local_list);
}

extern "C" bool __purge_vmap_area_lazy(unsigned long start, unsigned long end, bool full_pool_decay)
{
	DECLARE_BITMAP(purge_nodes, 512);
	unsigned long nr_purged_areas = 0;
	unsigned int nr_purge_nodes = 0;

	WARN_ON_ONCE(!mutex_is_locked(&vmap_purge_mutex));
	bitmap_zero(purge_nodes, 512);

	for (unsigned int i = 0; i < nr_vmap_nodes; i++) {
		struct vmap_node *vn = &vmap_nodes[i];

		INIT_LIST_HEAD(&vn->purge_list);
		vn->skip_populate = full_pool_decay;
		decay_va_pool_node(vn, full_pool_decay);

		if (RB_EMPTY_ROOT(&vn->lazy.root))
			continue;

		spin_lock(&vn->lazy.lock);
		WRITE_ONCE(vn->lazy.root.rb_node, nullptr);
		list_replace_init(&vn->lazy.head, &vn->purge_list);
		spin_unlock(&vn->lazy.lock);

		start = min(start, list_first_entry(&vn->purge_list, struct vmap_area, list)->va_start);
		end = max(end, list_last_entry(&vn->purge_list, struct vmap_area, list)->va_end);
		__set_bit(i, purge_nodes);
		nr_purge_nodes++;
	}

	if (!nr_purge_nodes)
		return false;

	/* One flush covers every area of the batch. */
	flush_tlb_kernel_range(start, end);

	// Not built yet: workqueues; instead of extra workers, the purging CPU handles every node.
	unsigned int i;
	for_each_set_bit(i, purge_nodes, nr_vmap_nodes) {
		purge_vmap_node(&vmap_nodes[i]);
		nr_purged_areas += vmap_nodes[i].nr_purged;
	}
	// Not built yet: trace events; the purge is not recorded.
	return nr_purged_areas > 0;
}

static void drain_vmap_area_work(void)
{
	mutex_lock(&vmap_purge_mutex);
	__purge_vmap_area_lazy(ULONG_MAX, 0, false);
	mutex_unlock(&vmap_purge_mutex);
}

extern "C" void free_vmap_area_noflush(struct vmap_area *va)
{
	unsigned int vn_id = decode_vn_id(va->flags);
	struct vmap_node *vn;
	unsigned long nr_lazy;

	if (WARN_ON_ONCE(!list_empty(&va->list)))
		return;

	nr_lazy = (unsigned long)__atomic_add_fetch(&vmap_lazy_nr, (long)(va_size(va) >> PAGE_SHIFT),
	                                            __ATOMIC_RELAXED);

	vn = is_vn_id_valid(vn_id) ? id_to_node(vn_id) : addr_to_node(va->va_start);
	spin_lock(&vn->lazy.lock);
	insert_vmap_area(va, &vn->lazy.root, &vn->lazy.head);
	spin_unlock(&vn->lazy.lock);
	// Not built yet: trace events; the lazy free is not recorded.

	/*
	 * Not built yet: workqueues; the drain that would be queued here runs at once on this CPU.
	 * Callers are in process context (the atomic free path defers its work to process context).
	 */
	if (nr_lazy > lazy_max_pages())
		drain_vmap_area_work();
}

extern "C" void free_vmap_area(struct vmap_area *va)
{
	struct vmap_node *vn = addr_to_node(va->va_start);

	spin_lock(&vn->busy.lock);
	__unlink_va(va, &vn->busy.root, false);
	spin_unlock(&vn->busy.lock);

	spin_lock(&free_vmap_area_lock);
	merge_or_add_vmap_area_augment(va, &free_vmap_area_root, &free_vmap_area_list);
	spin_unlock(&free_vmap_area_lock);
}

// Not built yet: vmap blocks; there are none whose fragments could be purged or flushed.
static void purge_fragmented_blocks_allcpus(void)
{
}

extern "C" void reclaim_and_purge_vmap_areas(void)
{
	mutex_lock(&vmap_purge_mutex);
	purge_fragmented_blocks_allcpus();
	__purge_vmap_area_lazy(ULONG_MAX, 0, true);
	mutex_unlock(&vmap_purge_mutex);
}

extern "C" void vm_unmap_aliases(void)
{
	// Not built yet: vmap blocks; only lazily freed areas hold stale translations.
	mutex_lock(&vmap_purge_mutex);
	__purge_vmap_area_lazy(ULONG_MAX, 0, false);
	mutex_unlock(&vmap_purge_mutex);
}

extern "C" int register_vmap_purge_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&vmap_notify_list, nb);
}

extern "C" int unregister_vmap_purge_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&vmap_notify_list, nb);
}

/* ---- Lookups --------------------------------------------------------------------------------- */

extern "C" struct vmap_area *find_vmap_area(unsigned long addr)
{
	if (!vmap_area_initialized())
		return nullptr;

	unsigned int i = addr_to_node_id(addr), j = i;
	do {
		struct vmap_node *vn = &vmap_nodes[i];
		spin_lock(&vn->busy.lock);
		struct vmap_area *va = __find_vmap_area(addr, &vn->busy.root);
		spin_unlock(&vn->busy.lock);
		if (va)
			return va;
	} while ((i = (i + 1) % nr_vmap_nodes) != j);
	return nullptr;
}

extern "C" struct vmap_area *find_unlink_vmap_area(unsigned long addr)
{
	if (!vmap_area_initialized())
		return nullptr;

	unsigned int i = addr_to_node_id(addr), j = i;
	do {
		struct vmap_node *vn = &vmap_nodes[i];
		spin_lock(&vn->busy.lock);
		struct vmap_area *va = __find_vmap_area(addr, &vn->busy.root);
		if (va)
			__unlink_va(va, &vn->busy.root, false);
		spin_unlock(&vn->busy.lock);
		if (va)
			return va;
	} while ((i = (i + 1) % nr_vmap_nodes) != j);
	return nullptr;
}

static struct vmap_area *__find_vmap_area_exceed_addr(unsigned long addr, struct rb_root *root)
{
	struct vmap_area *va = nullptr;
	struct rb_node *n = root->rb_node;

	while (n) {
		struct vmap_area *tmp = rb_entry(n, struct vmap_area, rb_node);
		if (tmp->va_end > addr) {
			va = tmp;
			if (tmp->va_start <= addr)
				break;
			n = n->rb_left;
		} else {
			n = n->rb_right;
		}
	}
	return va;
}

/* The lowest busy area ending above addr, returned with its node's busy lock held. */
extern "C" struct vmap_node *find_vmap_area_exceed_addr_lock(unsigned long addr, struct vmap_area **va)
{
	for (;;) {
		unsigned long va_start_lowest = 0;
		bool found = false;

		for (unsigned int i = 0; i < nr_vmap_nodes; i++) {
			struct vmap_node *vn = &vmap_nodes[i];
			spin_lock(&vn->busy.lock);
			struct vmap_area *v = __find_vmap_area_exceed_addr(addr, &vn->busy.root);
			if (v && (!found || v->va_start < va_start_lowest)) {
				va_start_lowest = v->va_start;
				found = true;
			}
			spin_unlock(&vn->busy.lock);
		}
		if (!found)
			return nullptr;

		struct vmap_node *vn = addr_to_node(va_start_lowest);
		spin_lock(&vn->busy.lock);
		*va = __find_vmap_area(va_start_lowest, &vn->busy.root);
		if (*va)
			return vn;
		spin_unlock(&vn->busy.lock);
	}
}

/* ---- Pool shrinking -------------------------------------------------------------------------- */

unsigned long vmap_node_shrink_count_pages(void)
{
	unsigned long count = 0;

	for (unsigned int i = 0; i < nr_vmap_nodes; i++)
		for (int j = 0; j < MAX_VA_SIZE_PAGES; j++)
			count += READ_ONCE(vmap_nodes[i].pool[j].len);
	return count;
}

void vmap_node_shrink_scan_all(void)
{
	mutex_lock(&vmap_purge_mutex);
	for (unsigned int i = 0; i < nr_vmap_nodes; i++)
		decay_va_pool_node(&vmap_nodes[i], true);
	mutex_unlock(&vmap_purge_mutex);
}

/* ---- Start-up -------------------------------------------------------------------------------- */

/* Areas registered before the allocator exists, in address order. */
static struct vm_struct *vmlist __initdata;

extern "C" void __init vm_area_add_early(struct vm_struct *vm)
{
	struct vm_struct *tmp, **p;

	BUG_ON(vmap_area_initialized());
	for (p = &vmlist; (tmp = *p) != nullptr; p = &tmp->next) {
		if (tmp->addr >= vm->addr) {
			BUG_ON((char *)tmp->addr < (char *)vm->addr + vm->size);
			break;
		}
		BUG_ON((char *)tmp->addr + tmp->size > (char *)vm->addr);
	}
	vm->next = *p;
	*p = vm;
}

extern "C" void __init vm_area_register_early(struct vm_struct *vm, size_t align)
{
	unsigned long addr = ALIGN(VMALLOC_START, align);
	struct vm_struct *cur, **p;

	BUG_ON(vmap_area_initialized());
	for (p = &vmlist; (cur = *p) != nullptr; p = &cur->next) {
		if ((unsigned long)cur->addr - addr >= vm->size)
			break;
		addr = ALIGN((unsigned long)cur->addr + cur->size, align);
	}
	BUG_ON(addr > VMALLOC_END - vm->size);
	vm->addr = (void *)addr;
	vm->next = *p;
	*p = vm;
}


static void vmap_node_init(struct vmap_node *vn)
{
	vn->busy.root = RB_ROOT;
	INIT_LIST_HEAD(&vn->busy.head);
	spin_lock_init(&vn->busy.lock);
	vn->lazy.root = RB_ROOT;
	INIT_LIST_HEAD(&vn->lazy.head);
	spin_lock_init(&vn->lazy.lock);
	for (int i = 0; i < MAX_VA_SIZE_PAGES; i++) {
		INIT_LIST_HEAD(&vn->pool[i].head);
		WRITE_ONCE(vn->pool[i].len, 0);
	}
	spin_lock_init(&vn->pool_lock);
	vn->skip_populate = false;
	INIT_LIST_HEAD(&vn->purge_list);
	vn->nr_purged = 0;
}

static void vmap_init_nodes(unsigned int n)
{
	n = clamp(n, 1u, (unsigned int)VMAP_MAX_NODES);
	if (n > 1) {
		struct vmap_node *nodes = (struct vmap_node *)kmalloc_array(n, sizeof(*nodes), GFP_NOWAIT);
		if (nodes) {
			vmap_nodes = nodes;
			nr_vmap_nodes = n;
			vmap_zone_size = 16 * PAGE_SIZE;
		} else {
			pr_err("Failed to allocate an array. Disable a node layer\n");
		}
	}
	for (unsigned int i = 0; i < nr_vmap_nodes; i++)
		vmap_node_init(&vmap_nodes[i]);
}

static void vmap_init_free_space(void)
{
	unsigned long vmap_start = 1;
	const unsigned long vmap_end = ULONG_MAX;

	for (struct vm_struct *busy = vmlist; busy; busy = busy->next) {
		unsigned long start = (unsigned long)busy->addr;
		if (vmap_start != start) {
			struct vmap_area *free = (struct vmap_area *)kmem_cache_zalloc(vmap_area_cachep, GFP_NOWAIT);
			if (!WARN_ON_ONCE(!free)) {
				free->va_start = vmap_start;
				free->va_end = start;
				insert_vmap_area_augment(free, nullptr, &free_vmap_area_root, &free_vmap_area_list);
			}
		}
		vmap_start = start + busy->size;
	}
	if (vmap_end != vmap_start) {
		struct vmap_area *free = (struct vmap_area *)kmem_cache_zalloc(vmap_area_cachep, GFP_NOWAIT);
		if (!WARN_ON_ONCE(!free)) {
			free->va_start = vmap_start;
			free->va_end = vmap_end;
			insert_vmap_area_augment(free, nullptr, &free_vmap_area_root, &free_vmap_area_list);
		}
	}
}

void vmap_area_setup(unsigned int nr_nodes)
{
	vmap_area_cachep = kmem_cache_create("vmap_area", sizeof(struct vmap_area), alignof(struct vmap_area),
	                                     SLAB_PANIC, nullptr);
	vmap_init_nodes(nr_nodes);

	for (struct vm_struct *tmp = vmlist; tmp; tmp = tmp->next) {
		struct vmap_area *va = (struct vmap_area *)kmem_cache_zalloc(vmap_area_cachep, GFP_NOWAIT);
		if (WARN_ON_ONCE(!va))
			continue;
		va->va_start = (unsigned long)tmp->addr;
		va->va_end = va->va_start + tmp->size;
		va->vm = tmp;
		struct vmap_node *vn = addr_to_node(va->va_start);
		insert_vmap_area(va, &vn->busy.root, &vn->busy.head);
	}

	vmap_init_free_space();
	WRITE_ONCE(vmap_initialized, true);
}

/* ---- Congruent areas of the per-CPU allocator ------------------------------------------------ */

/* The free area with the highest start at or below addr. */
static struct vmap_area *find_vmap_area_exceed_or_enclose(unsigned long addr)
{
	struct vmap_area *va = nullptr;
	struct rb_node *n = free_vmap_area_root.rb_node;

	while (n) {
		struct vmap_area *tmp = rb_entry(n, struct vmap_area, rb_node);
		if (tmp->va_start <= addr) {
			va = tmp;
			if (tmp->va_end >= addr)
				break;
			n = n->rb_right;
		} else {
			n = n->rb_left;
		}
	}
	return va;
}

/*
 * Walking the free list backwards from *va, the highest aligned end at or below vmalloc_end that
 * lies above its area's start; *va is left at that area. 0 when there is none.
 */
static unsigned long pvm_determine_end_from_reverse(struct vmap_area **va, unsigned long align,
                                                    unsigned long vmalloc_end)
{
	for (struct vmap_area *v = *va; v && &v->list != &free_vmap_area_list;
	     v = list_entry(v->list.prev, struct vmap_area, list)) {
		unsigned long addr = min(ALIGN_DOWN(v->va_end, align), vmalloc_end);
		*va = v;
		if (v->va_start < addr)
			return addr;
	}
	return 0;
}

extern "C" struct vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes, int nr_vms,
                                                size_t align)
{
	if (WARN_ON_ONCE(!vmap_area_initialized()))
		return nullptr;

	const unsigned long vmalloc_start = ALIGN(VMALLOC_START, align);
	const unsigned long vmalloc_end = ALIGN_DOWN(VMALLOC_END, align);
	struct vmap_area **vas, *va;
	struct vm_struct **vms;
	int area, area2, last_area, term_area;
	unsigned long base, start, size, end, last_end;
	bool purged = false;

	BUG_ON(!is_power_of_2(align) || (align & ~PAGE_MASK));

	/* The last range is the one with the highest offset; no two may overlap. */
	last_area = 0;
	for (area = 0; area < nr_vms; area++) {
		start = offsets[area];
		size = sizes[area];
		end = start + size;
		BUG_ON(!IS_ALIGNED(start, align));
		BUG_ON(!IS_ALIGNED(size, align));
		if (start > offsets[last_area])
			last_area = area;
		for (area2 = area + 1; area2 < nr_vms; area2++) {
			unsigned long start2 = offsets[area2];
			unsigned long end2 = start2 + sizes[area2];
			BUG_ON(start2 < end && start < end2);
		}
	}
	last_end = offsets[last_area] + sizes[last_area];

	if (vmalloc_end - vmalloc_start < last_end) {
		WARN_ON(true);
		return nullptr;
	}

	vms = (struct vm_struct **)kcalloc((size_t)nr_vms, sizeof(vms[0]), GFP_KERNEL);
	vas = (struct vmap_area **)kcalloc((size_t)nr_vms, sizeof(vas[0]), GFP_KERNEL);
	if (!vas || !vms)
		goto err_free2;

	for (area = 0; area < nr_vms; area++) {
		vas[area] = (struct vmap_area *)kmem_cache_zalloc(vmap_area_cachep, GFP_KERNEL);
		vms[area] = (struct vm_struct *)kzalloc(sizeof(struct vm_struct), GFP_KERNEL);
		if (!vas[area] || !vms[area])
			goto err_free;
	}

retry:
	spin_lock(&free_vmap_area_lock);

	/* Start from the top of the window, with the last range at the highest possible place. */
	area = term_area = last_area;
	start = offsets[area];
	end = start + sizes[area];

	va = find_vmap_area_exceed_or_enclose(vmalloc_end);
	base = pvm_determine_end_from_reverse(&va, align, vmalloc_end) - end;

	for (;;) {
		/* Below the window (base may have wrapped below zero) or out of free space. */
		if (base + last_end < vmalloc_start + last_end)
			goto overflow;
		if (!va)
			goto overflow;

		/* The range ends above this free area: move the base down under its end. */
		if (base + end > va->va_end) {
			base = pvm_determine_end_from_reverse(&va, align, vmalloc_end) - end;
			term_area = area;
			continue;
		}

		/* The range starts below this free area: try the previous one. */
		if (base + start < va->va_start) {
			va = list_entry(va->list.prev, struct vmap_area, list);
			if (&va->list == &free_vmap_area_list)
				va = nullptr;
			base = pvm_determine_end_from_reverse(&va, align, vmalloc_end) - end;
			term_area = area;
			continue;
		}

		/* This range fits; go round the others until every one fits at this base. */
		area = (area + nr_vms - 1) % nr_vms;
		if (area == term_area)
			break;
		start = offsets[area];
		end = start + sizes[area];
		va = find_vmap_area_exceed_or_enclose(base + end);
	}

	/* Reserve every range. */
	for (area = 0; area < nr_vms; area++) {
		start = base + offsets[area];
		size = sizes[area];

		va = find_vmap_area_exceed_or_enclose(start);
		if (WARN_ON_ONCE(va == nullptr))
			goto recovery; /* It is a BUG(), but trigger recovery instead. */
		if (WARN_ON_ONCE(va_clip(&free_vmap_area_root, &free_vmap_area_list, va, start, size)))
			goto recovery;

		va = vas[area];
		va->va_start = start;
		va->va_end = start + size;
	}
	spin_unlock(&free_vmap_area_lock);

	for (area = 0; area < nr_vms; area++) {
		struct vmap_node *vn = addr_to_node(vas[area]->va_start);
		struct vm_struct *vm = vms[area];

		spin_lock(&vn->busy.lock);
		insert_vmap_area(vas[area], &vn->busy.root, &vn->busy.head);
		vm->flags = VM_VMALLOC;
		vm->addr = (void *)vas[area]->va_start;
		vm->size = vas[area]->va_end - vas[area]->va_start;
		vm->requested_size = vm->size;
		vm->caller = (const void *)pcpu_get_vm_areas;
		vas[area]->vm = vm;
		spin_unlock(&vn->busy.lock);
	}
	kfree(vas);
	return vms;

recovery:
	/* The ranges clipped so far go back to free space; their records are merged away. */
	while (area--) {
		merge_or_add_vmap_area_augment(vas[area], &free_vmap_area_root, &free_vmap_area_list);
		vas[area] = nullptr;
	}

overflow:
	spin_unlock(&free_vmap_area_lock);
	if (!purged) {
		reclaim_and_purge_vmap_areas();
		purged = true;

		/* Records consumed by the recovery merge are needed again. */
		for (area = 0; area < nr_vms; area++) {
			if (vas[area])
				continue;
			vas[area] = (struct vmap_area *)kmem_cache_zalloc(vmap_area_cachep, GFP_KERNEL);
			if (!vas[area])
				goto err_free;
		}
		goto retry;
	}

	for (area = 0; area < nr_vms; area++) {
		if (vas[area])
			kmem_cache_free(vmap_area_cachep, vas[area]);
		kfree(vms[area]);
	}
err_free2:
	kfree(vas);
	kfree(vms);
	return nullptr;

err_free:
	for (area = 0; area < nr_vms; area++) {
		if (vas[area])
			kmem_cache_free(vmap_area_cachep, vas[area]);
		kfree(vms[area]);
	}
	kfree(vas);
	kfree(vms);
	return nullptr;
}
