// The slab engine: per-CPU slabs with a lockless fast path, per-CPU chains of partial slabs, the
// node's partial list, creating and freeing slabs, bulk operations, and the set-up, flushing,
// shrinking and shutdown of a cache.
//
// Fast paths: an allocation or a free into this CPU's slab reads the CPU's (freelist, tid) pair
// and replaces it with one 16-byte compare-and-exchange on the per-CPU segment. tid changes with
// every operation, so an interrupt that allocated or freed in between makes the exchange fail and
// the operation starts again. Everything else happens with local interrupts off.
#include <zorvo/bug.h>
#include <zorvo/cpu.h>
#include <zorvo/cpumask.h>
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/kstrtox.h>
#include <zorvo/lockdep.h>
#include <zorvo/panic.h>
#include <zorvo/percpu.h>
#include <zorvo/printk.h>
#include <zorvo/rcupdate.h>
#include <zorvo/smp.h>
#include <zorvo/random.h>
#include <zorvo/slab.h>
#include <zorvo/string.h>
#include <zorvo/vmstat.h>
#include <asm/cpufeature.h>
#include <asm/special_insns.h>
#include "internal.h"
#include "slab.h"

#define NUMA_NO_NODE (-1)

extern "C" {
/* Geometry settings ("slab_min_order=", "slab_max_order=", "slab_min_objects="). */
unsigned int slub_min_order;
unsigned int slub_max_order = PAGE_ALLOC_COSTLY_ORDER;
unsigned int slub_min_objects;
}

/* Nodes that may hold slabs: node 0 only. */
static unsigned long slab_nodes = 1;

/* Slab memory in the node's byte counters, reclaimable and unreclaimable apart. */
static inline void mod_slab_stat(bool reclaimable, long bytes)
{
	mod_node_page_state(NODE_DATA(0), reclaimable ? NR_SLAB_RECLAIMABLE_B : NR_SLAB_UNRECLAIMABLE_B, bytes);
}

/* Not built yet: tracing; the allocation and free events have no consumer. */

static inline unsigned long next_tid(unsigned long tid) { return tid + 1; }


/* ---- Slab markers ---------------------------------------------------------------------------- */

static inline bool slab_test_pfmemalloc(const struct slab *slab) { return slab->__page_flags & (1UL << PG_active); }
static inline void slab_set_pfmemalloc(struct slab *slab) { slab->__page_flags |= 1UL << PG_active; }
static inline void __slab_clear_pfmemalloc(struct slab *slab) { slab->__page_flags &= ~(1UL << PG_active); }
static inline bool slab_test_node_partial(const struct slab *slab)
{
	return slab->__page_flags & (1UL << PG_workingset);
}
static inline void slab_set_node_partial(struct slab *slab) { slab->__page_flags |= 1UL << PG_workingset; }
static inline void slab_clear_node_partial(struct slab *slab) { slab->__page_flags &= ~(1UL << PG_workingset); }

static inline bool pfmemalloc_match(struct slab *slab, gfp_t gfpflags)
{
	if (unlikely(slab_test_pfmemalloc(slab)))
		return gfp_pfmemalloc_allowed(gfpflags);
	return true;
}

static inline struct kmem_cache_node *get_node(struct kmem_cache *s, int node) { return s->node[node]; }

/* ---- Slab updates ------------------------------------------------------------------------------ */

static inline bool slab_cmpxchg128(u128 *ptr, u128 *old, u128 nv)
{
	u64 lo = (u64)*old, hi = (u64)(*old >> 64);
	bool ok;

	asm volatile("lock cmpxchg16b %[m]"
	             : "=@ccz"(ok), [m] "+m"(*ptr), "+a"(lo), "+d"(hi)
	             : "b"((u64)nv), "c"((u64)(nv >> 64))
	             : "memory");
	if (!ok)
		*old = ((u128)hi << 64) | lo;
	return ok;
}

/* The slab's bit lock, used where the double-word exchange is not available. */
static inline void slab_lock(struct slab *slab)
{
	while (__atomic_fetch_or(&slab->__page_flags, 1UL << PG_locked, __ATOMIC_ACQUIRE) & (1UL << PG_locked))
		cpu_relax();
}
static inline void slab_unlock(struct slab *slab)
{
	__atomic_fetch_and(&slab->__page_flags, ~(1UL << PG_locked), __ATOMIC_RELEASE);
}

static inline u128 freelist_counters(void *freelist, unsigned long counters)
{
	return ((u128)counters << 64) | (unsigned long)freelist;
}

/* Replaces (freelist, counters) when both still hold the old values. Interrupts are off. */
static bool __slab_update_freelist(struct kmem_cache *s, struct slab *slab, void *freelist_old,
                                   unsigned long counters_old, void *freelist_new, unsigned long counters_new)
{
	bool ok;

	if (s->flags & SLAB_CMPXCHG_DOUBLE) {
		u128 old = freelist_counters(freelist_old, counters_old);

		ok = slab_cmpxchg128(&slab->freelist_counter, &old, freelist_counters(freelist_new, counters_new));
	} else {
		slab_lock(slab);
		ok = slab->freelist == freelist_old && slab->counters == counters_old;
		if (ok) {
			slab->freelist = freelist_new;
			slab->counters = counters_new;
		}
		slab_unlock(slab);
	}
	if (!ok)
		cpu_relax();
	return ok;
}

static bool slab_update_freelist(struct kmem_cache *s, struct slab *slab, void *freelist_old,
                                 unsigned long counters_old, void *freelist_new, unsigned long counters_new)
{
	if (s->flags & SLAB_CMPXCHG_DOUBLE)
		return __slab_update_freelist(s, slab, freelist_old, counters_old, freelist_new, counters_new);
	unsigned long flags;
	local_irq_save(flags);
	bool ok = __slab_update_freelist(s, slab, freelist_old, counters_old, freelist_new, counters_new);
	local_irq_restore(flags);
	return ok;
}

/* ---- Node partial lists ------------------------------------------------------------------------ */

static void add_partial(struct kmem_cache_node *n, struct slab *slab, bool tail)
{
	lockdep_assert_held(&n->list_lock);
	n->nr_partial++;
	if (tail)
		list_add_tail(&slab->slab_list, &n->partial);
	else
		list_add(&slab->slab_list, &n->partial);
	slab_set_node_partial(slab);
}

static void remove_partial(struct kmem_cache_node *n, struct slab *slab)
{
	lockdep_assert_held(&n->list_lock);
	list_del(&slab->slab_list);
	slab_clear_node_partial(slab);
	n->nr_partial--;
}

/* ---- Creating and freeing slabs ---------------------------------------------------------------- */

static void account_slab(struct slab *slab, unsigned int order, struct kmem_cache *s)
{
	/* Not built yet: the memory controller; no extension vector is needed without accounting. */
	mod_slab_stat(s->flags & SLAB_RECLAIM_ACCOUNT, (long)(PAGE_SIZE << order));
	(void)slab;
}

static void unaccount_slab(struct slab *slab, unsigned int order, struct kmem_cache *s)
{
	if (slab->obj_exts > 7) {
		kfree((void *)(slab->obj_exts & ~7UL));
		slab->obj_exts = 0;
	}
	mod_slab_stat(s->flags & SLAB_RECLAIM_ACCOUNT, -(long)(PAGE_SIZE << order));
}

static struct slab *alloc_slab_page(gfp_t flags, int node, struct kmem_cache_order_objects oo)
{
	unsigned int order = oo_order(oo);
	struct page *page;
	struct slab *slab;
	bool pfmemalloc;

	(void)node; /* one node */
	page = alloc_pages(flags, order);
	if (!page)
		return nullptr;
	/* The marker lives in the word that slab_cache takes over: read it first. */
	pfmemalloc = page_is_pfmemalloc(page);
	slab = folio_slab(page_folio(page));
	__folio_set_slab(slab_folio(slab));
	if (pfmemalloc)
		slab_set_pfmemalloc(slab);
	return slab;
}

static struct slab *allocate_slab(struct kmem_cache *s, gfp_t flags, int node)
{
	struct kmem_cache_order_objects oo = s->oo;
	struct slab *slab;
	gfp_t alloc_gfp;
	void *start;

	flags &= gfp_allowed_bits;
	flags |= s->allocflags;
	/* The preferred order is tried quietly, and without reclaim when a smaller order exists. */
	alloc_gfp = (flags | __GFP_NOWARN | __GFP_NORETRY) & ~__GFP_NOFAIL;
	if ((alloc_gfp & __GFP_DIRECT_RECLAIM) && oo_order(oo) > oo_order(s->min))
		alloc_gfp = (alloc_gfp | __GFP_NOMEMALLOC) & ~__GFP_RECLAIM;
	slab = alloc_slab_page(alloc_gfp, node, oo);
	if (unlikely(!slab)) {
		oo = s->min;
		slab = alloc_slab_page(flags, node, oo);
		if (unlikely(!slab))
			return nullptr;
	}
	if (struct kmem_cache_node *n = get_node(s, 0))
		__atomic_add_fetch(&n->nr_slabs, 1, __ATOMIC_RELAXED);
	slab_set_counters(slab, 0, oo_objects(oo), false);
	slab->obj_exts = 0;
	account_slab(slab, oo_order(oo), s);
	slab->slab_cache = s;
	start = slab_address(slab);
	slab->freelist = slab_build_freelist(s, start, slab_objects(slab),
	                                     s->random_seq ? get_random_below(oo_objects(s->oo)) : 0);
	return slab;
}

#define GFP_RECLAIM_MASK                                                                              \
	(__GFP_RECLAIM | __GFP_HIGH | __GFP_IO | __GFP_FS | __GFP_NOWARN | __GFP_RETRY_MAYFAIL |        \
	 __GFP_NOFAIL | __GFP_NORETRY | __GFP_MEMALLOC | __GFP_NOMEMALLOC)
#define GFP_CONSTRAINT_MASK (__GFP_HARDWALL | __GFP_THISNODE)

static struct slab *new_slab(struct kmem_cache *s, gfp_t flags, int node)
{
	if (unlikely(flags & GFP_SLAB_BUG_MASK))
		flags = kmalloc_fix_flags(flags);
	WARN_ON_ONCE(s->ctor && (flags & __GFP_ZERO));
	return allocate_slab(s, flags & (GFP_RECLAIM_MASK | GFP_CONSTRAINT_MASK), node);
}

static void __free_slab(struct kmem_cache *s, struct slab *slab)
{
	struct folio *folio = slab_folio(slab);
	unsigned int order = folio_order(folio);

	__atomic_sub_fetch(&get_node(s, 0)->nr_slabs, 1, __ATOMIC_RELAXED);
	__slab_clear_pfmemalloc(slab);
	folio->mapping = nullptr;
	__folio_clear_slab(folio);
	/* Not built yet: reclaim; no task has a reclaim-progress counter to credit. */
	unaccount_slab(slab, order, s);
	/* The head's compound word held slab_cache: give the page allocator a plain page back. */
	slab->slab_cache = nullptr;
	__free_pages(&folio->page, order);
}

static void rcu_free_slab(struct callback_head *h)
{
	struct slab *slab = container_of(h, struct slab, callback_head);

	__free_slab(slab->slab_cache, slab);
}

static void free_slab(struct kmem_cache *s, struct slab *slab)
{
	if (unlikely(s->flags & SLAB_TYPESAFE_BY_RCU))
		call_rcu(&slab->callback_head, rcu_free_slab);
	else
		__free_slab(s, slab);
}

static void discard_slab(struct kmem_cache *s, struct slab *slab) { free_slab(s, slab); }

/* ---- Post-allocation and free hooks ---------------------------------------------------------- */

static inline bool slab_want_init_on_alloc(gfp_t flags, struct kmem_cache *c)
{
	if (init_on_alloc) {
		if (c->ctor)
			return false;
		if (c->flags & (SLAB_TYPESAFE_BY_RCU | SLAB_POISON))
			return flags & __GFP_ZERO;
		return true;
	}
	return flags & __GFP_ZERO;
}

static inline bool slab_want_init_on_free(struct kmem_cache *c)
{
	return init_on_free && !(c->ctor || (c->flags & (SLAB_TYPESAFE_BY_RCU | SLAB_POISON)));
}

/* With init_on_free, a handed-out object does not show its encoded free pointer. */
static inline void maybe_wipe_obj_freeptr(struct kmem_cache *s, void *obj)
{
	if (unlikely(slab_want_init_on_free(s)) && obj && !freeptr_outside_object(s))
		memset((char *)obj + s->offset, 0, sizeof(void *));
}

static inline bool slab_post_alloc_hook(struct kmem_cache *, struct list_lru *lru, gfp_t flags, size_t size,
                                        void **p, bool init, unsigned int zero_size)
{
	(void)lru;
	(void)flags;
	for (size_t i = 0; i < size; i++)
		if (p[i] && init)
			memset(p[i], 0, zero_size);
	/* Not built yet: the memory controller; the charge hook accepts every object. */
	return true;
}

/* Clears a freed object's bytes when init_on_free asks for it (the free pointer is written after). */
static inline void slab_free_hook(struct kmem_cache *s, void *x, bool init)
{
	if (!init)
		return;
	unsigned int inuse = s->inuse + (freeptr_outside_object(s) ? (unsigned int)sizeof(void *) : 0);
	unsigned int rsize = (s->flags & SLAB_RED_ZONE) ? s->red_left_pad : 0;

	memset(x, 0, s->object_size);
	if (s->size - rsize > inuse)
		memset((char *)x + inuse, 0, s->size - rsize - inuse);
}

/* ---- Deactivation and the partial chains ------------------------------------------------------- */

/* Returns a frozen CPU slab with the CPU's remaining list to its node. */
static void deactivate_slab(struct kmem_cache *s, struct slab *slab, void *freelist)
{
	struct kmem_cache_node *n = get_node(s, 0);
	bool tail = slab->freelist != nullptr;
	void *freelist_tail = nullptr, *p;
	unsigned int free_delta = 0;
	void *old_freelist, *new_freelist;
	unsigned long old_counters, flags;
	struct slab_counters new_;

	for (p = freelist; p; p = get_freepointer(s, p)) {
		freelist_tail = p;
		free_delta++;
	}
	do {
		old_freelist = slab->freelist;
		old_counters = slab->counters;
		new_ = slab_counters_of(old_counters);
		if (freelist_tail) {
			new_.inuse -= free_delta;
			set_freepointer(s, freelist_tail, old_freelist);
			new_freelist = freelist;
		} else {
			new_freelist = old_freelist;
		}
		new_.frozen = 0;
	} while (!slab_update_freelist(s, slab, old_freelist, old_counters, new_freelist, slab_counters_word(new_)));

	if (!new_.inuse && n->nr_partial >= s->min_partial) {
		discard_slab(s, slab);
	} else if (new_freelist) {
		spin_lock_irqsave(&n->list_lock, flags);
		add_partial(n, slab, tail);
		spin_unlock_irqrestore(&n->list_lock, flags);
	}
	/* Otherwise it is full and on no list. */
}

static void __put_partials(struct kmem_cache *s, struct slab *partial_slab)
{
	struct kmem_cache_node *n = nullptr, *n2;
	struct slab *slab, *slab_to_discard = nullptr;
	unsigned long flags = 0;

	while (partial_slab) {
		slab = partial_slab;
		partial_slab = slab->next;
		n2 = get_node(s, 0);
		if (n != n2) {
			if (n)
				spin_unlock_irqrestore(&n->list_lock, flags);
			n = n2;
			spin_lock_irqsave(&n->list_lock, flags);
		}
		if (unlikely(!slab_inuse(slab) && n->nr_partial >= s->min_partial)) {
			slab->next = slab_to_discard;
			slab_to_discard = slab;
		} else {
			add_partial(n, slab, true);
		}
	}
	if (n)
		spin_unlock_irqrestore(&n->list_lock, flags);
	while (slab_to_discard) {
		slab = slab_to_discard;
		slab_to_discard = slab_to_discard->next;
		discard_slab(s, slab);
	}
}

/* Pushes a slab onto this CPU's chain; a draining push into a full chain moves the chain to the node. */
static void put_cpu_partial(struct kmem_cache *s, struct slab *slab, bool drain)
{
	struct slab *oldslab, *slab_to_put = nullptr;
	int slabs = 0;
	unsigned long flags;
	local_irq_save(flags);
	struct kmem_cache_cpu *c = raw_cpu_ptr(s->cpu_slab);

	oldslab = c->partial;
	if (oldslab) {
		if (drain && oldslab->slabs >= (int)s->cpu_partial_slabs) {
			slab_to_put = oldslab;
			oldslab = nullptr;
		} else {
			slabs = oldslab->slabs;
		}
	}
	slabs++;
	slab->slabs = slabs;
	slab->next = oldslab;
	c->partial = slab;
	local_irq_restore(flags);
	if (slab_to_put)
		__put_partials(s, slab_to_put);
}

/* Takes the slab's own freelist for the CPU: the slab stays frozen exactly when it was non-empty. */
static void *get_freelist(struct kmem_cache *s, struct slab *slab)
{
	void *freelist;
	unsigned long counters;
	struct slab_counters new_;

	do {
		freelist = slab->freelist;
		counters = slab->counters;
		new_ = slab_counters_of(counters);
		new_.inuse = new_.objects;
		new_.frozen = freelist != nullptr;
	} while (!__slab_update_freelist(s, slab, freelist, counters, nullptr, slab_counters_word(new_)));
	return freelist;
}

/* Freezes a slab taken off a node list and returns its freelist. */
static void *freeze_slab(struct kmem_cache *s, struct slab *slab)
{
	void *freelist;
	unsigned long counters;
	struct slab_counters new_;

	do {
		freelist = slab->freelist;
		counters = slab->counters;
		new_ = slab_counters_of(counters);
		new_.inuse = new_.objects;
		new_.frozen = 1;
	} while (!slab_update_freelist(s, slab, freelist, counters, nullptr, slab_counters_word(new_)));
	return freelist;
}

/* First suitable slab of the node's partial list; more move onto this CPU's chain. */
static struct slab *get_partial_node(struct kmem_cache *s, struct kmem_cache_node *n, gfp_t gfpflags)
{
	struct slab *slab, *slab2, *partial = nullptr;
	unsigned long flags;
	unsigned int partial_slabs = 0;

	if (!n || !n->nr_partial)
		return nullptr;
	spin_lock_irqsave(&n->list_lock, flags);
	list_for_each_entry_safe(slab, slab2, &n->partial, slab_list) {
		if (!pfmemalloc_match(slab, gfpflags))
			continue;
		remove_partial(n, slab);
		if (!partial) {
			partial = slab;
			if (!s->cpu_partial_slabs)
				break;
		} else {
			put_cpu_partial(s, slab, false);
			partial_slabs++;
			if (partial_slabs > s->cpu_partial_slabs / 2)
				break;
		}
	}
	spin_unlock_irqrestore(&n->list_lock, flags);
	return partial;
}

/* ---- Allocation -------------------------------------------------------------------------------- */

static void *___slab_alloc(struct kmem_cache *s, gfp_t gfpflags, int node, struct kmem_cache_cpu *c)
{
	void *freelist;
	struct slab *slab;
	unsigned long flags;
	gfp_t pc_flags;
	bool try_thisnode;

	/* A node that holds no slabs means any node (the node lists are indexed by it below). */
	if (node != NUMA_NO_NODE && (node < 0 || node >= MAX_NUMNODES || !(slab_nodes & (1UL << node))))
		node = NUMA_NO_NODE;
reread_slab:
	slab = READ_ONCE(c->slab);
	if (!slab)
		goto new_slab;
	if (unlikely(!pfmemalloc_match(slab, gfpflags)))
		goto deactivate_slab;

	local_irq_save(flags);
	if (unlikely(slab != c->slab)) {
		local_irq_restore(flags);
		goto reread_slab;
	}
	freelist = c->freelist;
	if (freelist)
		goto load_freelist;
	/* Objects other CPUs freed into the CPU slab meanwhile. */
	freelist = get_freelist(s, slab);
	if (!freelist) {
		c->slab = nullptr;
		c->tid = next_tid(c->tid);
		local_irq_restore(flags);
		goto new_slab;
	}

load_freelist:
	/* Interrupts are off here and c->slab is frozen. */
	c->freelist = (void **)get_freepointer(s, freelist);
	c->tid = next_tid(c->tid);
	local_irq_restore(flags);
	return freelist;

deactivate_slab:
	local_irq_save(flags);
	if (slab != c->slab) {
		local_irq_restore(flags);
		goto reread_slab;
	}
	freelist = c->freelist;
	c->slab = nullptr;
	c->freelist = nullptr;
	c->tid = next_tid(c->tid);
	local_irq_restore(flags);
	deactivate_slab(s, slab, freelist);

new_slab:
	while (READ_ONCE(c->partial)) {
		local_irq_save(flags);
		if (unlikely(c->slab)) {
			local_irq_restore(flags);
			goto reread_slab;
		}
		slab = c->partial;
		if (unlikely(!slab)) {
			local_irq_restore(flags);
			break;
		}
		c->partial = slab->next;
		if (likely(pfmemalloc_match(slab, gfpflags))) {
			c->slab = slab;
			freelist = get_freelist(s, slab);
			if (likely(freelist))
				goto load_freelist;
			/* A chain slab always has free objects; one without is full and left on no list. */
			c->slab = nullptr;
			c->tid = next_tid(c->tid);
			local_irq_restore(flags);
			continue;
		}
		local_irq_restore(flags);
		slab->next = nullptr;
		__put_partials(s, slab);
	}

	/* The node's partial list; a named node is first asked without waiting or falling back. */
	pc_flags = gfpflags;
	try_thisnode = false;
	if (node != NUMA_NO_NODE && !(gfpflags & __GFP_THISNODE)) {
		pc_flags = __GFP_KSWAPD_RECLAIM | __GFP_NOWARN | __GFP_THISNODE;
		try_thisnode = true;
	}
new_objects:
	slab = get_partial_node(s, get_node(s, node == NUMA_NO_NODE ? 0 : node), pc_flags);
	if (slab) {
		freelist = freeze_slab(s, slab);
		goto retry_load_slab;
	}
	slab = new_slab(s, pc_flags, node);
	if (unlikely(!slab)) {
		if (try_thisnode) {
			pc_flags = gfpflags;
			try_thisnode = false;
			goto new_objects;
		}
		return nullptr;
	}
	freelist = slab->freelist;
	slab->freelist = nullptr;
	slab_set_counters(slab, slab_objects(slab), slab_objects(slab), true);
	if (unlikely(!pfmemalloc_match(slab, gfpflags))) {
		/* A reserve slab serves a caller without the right to reserves one object only. */
		deactivate_slab(s, slab, get_freepointer(s, freelist));
		return freelist;
	}

retry_load_slab:
	local_irq_save(flags);
	if (unlikely(c->slab)) {
		void *flush_freelist = c->freelist;
		struct slab *flush_slab = c->slab;

		c->slab = nullptr;
		c->freelist = nullptr;
		c->tid = next_tid(c->tid);
		local_irq_restore(flags);
		deactivate_slab(s, flush_slab, flush_freelist);
		goto retry_load_slab;
	}
	c->slab = slab;
	goto load_freelist;
}

static void *__slab_alloc(struct kmem_cache *s, gfp_t gfpflags, int node)
{
	/* Kernel code is not preempted: the CPU cannot change under us, so its record is read once. */
	return ___slab_alloc(s, gfpflags, node, raw_cpu_ptr(s->cpu_slab));
}

static inline bool __update_cpu_freelist_fast(struct kmem_cache *s, void *freelist_old, void *freelist_new,
                                              unsigned long tid)
{
	u128 old = freelist_counters(freelist_old, tid);

	return this_cpu_try_cmpxchg128(s->cpu_slab->freelist_tid, &old, freelist_counters(freelist_new, next_tid(tid)));
}

static __always_inline void *__slab_alloc_node(struct kmem_cache *s, gfp_t gfpflags, int node)
{
	struct kmem_cache_cpu *c;
	struct slab *slab;
	unsigned long tid;
	void *object;

redo:
	c = raw_cpu_ptr(s->cpu_slab);
	tid = READ_ONCE(c->tid);
	barrier();
	object = READ_ONCE(c->freelist);
	slab = READ_ONCE(c->slab);
	if (unlikely(!object || !slab))
		return __slab_alloc(s, gfpflags, node);

	void *next_object = get_freepointer(s, object);

	if (unlikely(!__update_cpu_freelist_fast(s, object, next_object, tid)))
		goto redo;
	__builtin_prefetch((char *)next_object + s->offset, 1);
	return object;
}

static __always_inline void *slab_alloc_node(struct kmem_cache *s, struct list_lru *lru, gfp_t gfpflags,
                                             int node, size_t orig_size)
{
	void *object = __slab_alloc_node(s, gfpflags, node);

	(void)orig_size;
	maybe_wipe_obj_freeptr(s, object);
	slab_post_alloc_hook(s, lru, gfpflags, 1, &object, slab_want_init_on_alloc(gfpflags, s), s->object_size);
	return object;
}

extern "C" void *kmem_cache_alloc_noprof(struct kmem_cache *s, gfp_t gfpflags)
{
	if (unlikely(!s))
		return nullptr;
	return slab_alloc_node(s, nullptr, gfpflags, NUMA_NO_NODE, s->object_size);
}

extern "C" void *kmem_cache_alloc_lru_noprof(struct kmem_cache *s, struct list_lru *lru, gfp_t gfpflags)
{
	if (unlikely(!s))
		return nullptr;
	return slab_alloc_node(s, lru, gfpflags, NUMA_NO_NODE, s->object_size);
}

extern "C" void *kmem_cache_alloc_node_noprof(struct kmem_cache *s, gfp_t gfpflags, int node)
{
	if (unlikely(!s))
		return nullptr;
	return slab_alloc_node(s, nullptr, gfpflags, node, s->object_size);
}

/* The kmalloc entry points share the single-object path. */
extern "C" void *slab_alloc_node_for_kmalloc(struct kmem_cache *s, gfp_t gfpflags, int node, size_t orig_size)
{
	return slab_alloc_node(s, nullptr, gfpflags, node, orig_size);
}

extern "C" bool kmem_cache_charge(void *, gfp_t)
{
	/* Not built yet: the memory controller; with accounting off every object counts as charged. */
	return true;
}

/* ---- Freeing ----------------------------------------------------------------------------------- */

static void __slab_free(struct kmem_cache *s, struct slab *slab, void *head, void *tail, unsigned int cnt)
{
	void *prior;
	bool was_frozen;
	struct slab_counters new_;
	unsigned long counters;
	struct kmem_cache_node *n = nullptr;
	unsigned long flags = 0;
	bool on_node_partial = false;

	do {
		if (unlikely(n)) {
			spin_unlock_irqrestore(&n->list_lock, flags);
			n = nullptr;
		}
		prior = slab->freelist;
		counters = slab->counters;
		set_freepointer(s, tail, prior);
		new_ = slab_counters_of(counters);
		was_frozen = new_.frozen;
		new_.inuse -= cnt;
		if (!was_frozen && prior && !new_.inuse) {
			/* The slab becomes empty: decide about its list under the node lock. */
			n = get_node(s, 0);
			spin_lock_irqsave(&n->list_lock, flags);
			on_node_partial = slab_test_node_partial(slab);
		}
	} while (!slab_update_freelist(s, slab, prior, counters, head, slab_counters_word(new_)));

	if (likely(!n)) {
		if (likely(was_frozen)) {
			/* The owner CPU takes the objects back with its next refill. */
		} else if (!prior) {
			/* It was full and on no list: it starts on this CPU's chain. */
			put_cpu_partial(s, slab, true);
		}
		return;
	}
	/* An empty slab on some CPU's chain stays there; one on the node's list goes unless the node
	 * is short of partial slabs. */
	bool discard = on_node_partial && !new_.inuse && n->nr_partial >= s->min_partial;
	if (discard)
		remove_partial(n, slab);
	spin_unlock_irqrestore(&n->list_lock, flags);
	if (discard)
		discard_slab(s, slab);
}

static __always_inline void do_slab_free(struct kmem_cache *s, struct slab *slab, void *head, void *tail,
                                         unsigned int cnt)
{
	struct kmem_cache_cpu *c;
	unsigned long tid;
	void **freelist;

redo:
	c = raw_cpu_ptr(s->cpu_slab);
	tid = READ_ONCE(c->tid);
	barrier();
	if (unlikely(slab != READ_ONCE(c->slab))) {
		__slab_free(s, slab, head, tail, cnt);
		return;
	}
	freelist = READ_ONCE(c->freelist);
	set_freepointer(s, tail, freelist);
	if (unlikely(!__update_cpu_freelist_fast(s, freelist, head, tid)))
		goto redo;
}

static __always_inline void slab_free(struct kmem_cache *s, struct slab *slab, void *object)
{
	slab_free_hook(s, object, slab_want_init_on_free(s));
	do_slab_free(s, slab, object, object, 1);
}

/* The cache an object really belongs to, with a warning when the caller named another. */
static struct kmem_cache *cache_from_obj(struct kmem_cache *s, void *x)
{
	struct slab *slab = virt_to_slab(x);
	struct kmem_cache *cachep;

	if (WARN_ONCE(!slab, "%s: Object is not a Slab page!\n", "virt_to_cache"))
		return nullptr;
	cachep = slab->slab_cache;
	if (!cachep)
		return nullptr;
	WARN(s && cachep != s, "%s: Wrong slab cache. %s but object is from %s\n", "cache_from_obj", s->name,
	     cachep->name);
	return cachep;
}

extern "C" void kmem_cache_free(struct kmem_cache *s, void *x)
{
	/* There is no page to look up for a null pointer. */
	if (unlikely(!x))
		return;
	s = cache_from_obj(s, x);
	if (!s)
		return;
	slab_free(s, virt_to_slab(x), x);
}

extern "C" void free_large_kmalloc(struct folio *folio, void *object)
{
	unsigned int order = folio_order(folio);
	static bool warned;

	if (WARN_ON_ONCE(order == 0) && !warned) {
		warned = true;
		pr_warn("object pointer: 0x%p\n", object);
	}
	mod_slab_stat(false, -(long)(PAGE_SIZE << order));
	folio_put(folio);
}

extern "C" void kfree(const void *object)
{
	struct folio *folio;
	struct slab *slab;
	void *x = (void *)object;

	if (unlikely(ZERO_OR_NULL_PTR(object)))
		return;
	folio = virt_to_folio(object);
	if (unlikely(!folio_test_slab(folio))) {
		free_large_kmalloc(folio, x);
		return;
	}
	slab = folio_slab(folio);
	slab_free(slab->slab_cache, slab, x);
}

/* ---- Bulk operations --------------------------------------------------------------------------- */

struct detached_freelist {
	struct slab *slab;
	void *tail;
	void *freelist;
	unsigned int cnt;
	struct kmem_cache *s;
};

/* Collects objects of the last entry's slab into one list, from the end of the array. */
static size_t build_detached_freelist(struct kmem_cache *s, size_t size, void **p, struct detached_freelist *df)
{
	int lookahead = 3;
	void *object;
	struct folio *folio;
	size_t same;

	object = p[--size];
	folio = virt_to_folio(object);
	if (!s) {
		if (unlikely(!folio_test_slab(folio))) {
			free_large_kmalloc(folio, object);
			df->slab = nullptr;
			return size;
		}
		df->slab = folio_slab(folio);
		df->s = df->slab->slab_cache;
	} else {
		df->s = cache_from_obj(s, object);
		if (!df->s) {
			df->slab = nullptr;
			return size;
		}
		df->slab = folio_slab(folio);
	}
	df->tail = object;
	df->freelist = object;
	df->cnt = 1;
	set_freepointer(df->s, object, nullptr);

	same = size;
	while (size) {
		object = p[--size];
		if (df->slab == virt_to_slab(object)) {
			set_freepointer(df->s, object, df->freelist);
			df->freelist = object;
			df->cnt++;
			same--;
			if (size != same) {
				void *t = p[size];

				p[size] = p[same];
				p[same] = t;
			}
			continue;
		}
		if (!--lookahead)
			break;
	}
	return same;
}

/* Applies init_on_free to a detached list, rebuilding it in reverse. */
static void slab_free_freelist_hook(struct kmem_cache *s, void **head, void **tail)
{
	void *object, *next = *head, *old_tail = *tail;

	if (!slab_want_init_on_free(s))
		return;
	*head = nullptr;
	*tail = nullptr;
	do {
		object = next;
		next = get_freepointer(s, object);
		slab_free_hook(s, object, true);
		set_freepointer(s, object, *head);
		*head = object;
		if (!*tail)
			*tail = object;
	} while (object != old_tail);
}

extern "C" void kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p)
{
	if (!size)
		return;
	do {
		struct detached_freelist df;

		size = build_detached_freelist(s, size, p, &df);
		if (!df.slab)
			continue;
		slab_free_freelist_hook(df.s, &df.freelist, &df.tail);
		do_slab_free(df.s, df.slab, df.freelist, df.tail, df.cnt);
	} while (likely(size));
}

static int __kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t size, void **p)
{
	struct kmem_cache_cpu *c;
	unsigned long irqflags;
	size_t i;

	local_irq_save(irqflags);
	c = raw_cpu_ptr(s->cpu_slab);
	for (i = 0; i < size; i++) {
		void *object = c->freelist;

		if (unlikely(!object)) {
			/* Whoever takes the slow path must see a changed tid. */
			c->tid = next_tid(c->tid);
			local_irq_restore(irqflags);
			p[i] = ___slab_alloc(s, flags, NUMA_NO_NODE, c);
			if (unlikely(!p[i]))
				goto error;
			c = raw_cpu_ptr(s->cpu_slab);
			maybe_wipe_obj_freeptr(s, p[i]);
			local_irq_save(irqflags);
			continue;
		}
		c->freelist = (void **)get_freepointer(s, object);
		p[i] = object;
		maybe_wipe_obj_freeptr(s, p[i]);
	}
	c->tid = next_tid(c->tid);
	local_irq_restore(irqflags);
	return (int)i;

error:
	/* Back to their slabs without the free hooks: the objects were never handed out. */
	while (i) {
		struct detached_freelist df;

		i = build_detached_freelist(s, i, p, &df);
		if (df.slab)
			do_slab_free(df.s, df.slab, df.freelist, df.tail, df.cnt);
	}
	return 0;
}

extern "C" int kmem_cache_alloc_bulk_noprof(struct kmem_cache *s, gfp_t flags, size_t size, void **p)
{
	int i;

	if (!size || !s)
		return 0;
	i = __kmem_cache_alloc_bulk(s, flags, size, p);
	if (unlikely(i == 0))
		return 0;
	if (unlikely(!slab_post_alloc_hook(s, nullptr, flags, size, p, slab_want_init_on_alloc(flags, s),
	                                   s->object_size))) {
		if (size == 1) {
			kmem_cache_free(s, p[0]);
			p[0] = nullptr;
		} else {
			kmem_cache_free_bulk(s, size, p);
		}
		return 0;
	}
	return i;
}

/* ---- Cache set-up ------------------------------------------------------------------------------ */

static bool cmpxchg_double_usable;

static void init_kmem_cache_node(struct kmem_cache_node *n)
{
	n->nr_partial = 0;
	n->nr_slabs = 0;
	spin_lock_init(&n->list_lock);
	INIT_LIST_HEAD(&n->partial);
}

/*
 * The node cache's own node record, carved by hand from its first slab: there is nothing yet to
 * allocate it from.
 */
static void early_kmem_cache_node_alloc(struct kmem_cache *s, int node)
{
	struct slab *slab;
	struct kmem_cache_node *n;

	BUG_ON(s->size < sizeof(struct kmem_cache_node));
	slab = new_slab(s, GFP_NOWAIT, node);
	BUG_ON(!slab);
	n = (struct kmem_cache_node *)slab->freelist;
	BUG_ON(!n);
	slab->freelist = get_freepointer(s, n);
	slab_set_counters(slab, 1, slab_objects(slab), false);
	s->node[node] = n;
	init_kmem_cache_node(n);
	n->nr_slabs = 1;
	n->nr_partial = 1;
	list_add(&slab->slab_list, &n->partial);
	slab_set_node_partial(slab);
}

static void free_kmem_cache_nodes(struct kmem_cache *s)
{
	for (int node = 0; node < MAX_NUMNODES; node++) {
		struct kmem_cache_node *n = s->node[node];

		if (n) {
			s->node[node] = nullptr;
			kmem_cache_free(kmem_cache_node, n);
		}
	}
}

extern "C" void __kmem_cache_release(struct kmem_cache *s)
{
	cache_random_seq_destroy(s);
	if (s->cpu_slab) {
		free_percpu(s->cpu_slab);
		s->cpu_slab = nullptr;
	}
	free_kmem_cache_nodes(s);
}

static int init_kmem_cache_nodes(struct kmem_cache *s)
{
	for (int node = 0; node < MAX_NUMNODES; node++) {
		struct kmem_cache_node *n;

		if (slab_state == DOWN) {
			early_kmem_cache_node_alloc(s, node);
			continue;
		}
		n = (struct kmem_cache_node *)kmem_cache_alloc_node_noprof(kmem_cache_node, GFP_KERNEL, node);
		if (!n)
			return 0;
		init_kmem_cache_node(n);
		s->node[node] = n;
	}
	return 1;
}

static int alloc_kmem_cache_cpus(struct kmem_cache *s)
{
	unsigned int cpu;

	s->cpu_slab = (struct kmem_cache_cpu __percpu *)__alloc_percpu(sizeof(struct kmem_cache_cpu),
	                                                               2 * sizeof(void *));
	if (!s->cpu_slab)
		return 0;
	for_each_possible_cpu(cpu) {
		struct kmem_cache_cpu *c = per_cpu_ptr(s->cpu_slab, cpu);

		memset(c, 0, sizeof(*c));
		c->tid = cpu;
	}
	return 1;
}

static int calculate_sizes(struct kmem_cache *s, struct kmem_cache_args *args)
{
	int order;

	slab_calculate_sizes(s, args->use_freeptr_offset, args->freeptr_offset);
	order = slab_calculate_order(s->size, slub_min_order, slub_max_order, slub_min_objects, num_present_cpus(),
	                             nr_cpu_ids);
	if (order < 0)
		return 0;
	s->allocflags = __GFP_COMP;
	if (s->flags & SLAB_CACHE_DMA)
		s->allocflags |= GFP_DMA;
	if (s->flags & SLAB_CACHE_DMA32)
		s->allocflags |= GFP_DMA32;
	if (s->flags & SLAB_RECLAIM_ACCOUNT)
		s->allocflags |= __GFP_RECLAIMABLE;
	s->oo = oo_make((unsigned int)order, s->size);
	s->min = oo_make(slab_get_order(s->size), s->size);
	return oo_objects(s->oo) != 0;
}

extern "C" int do_kmem_cache_create(struct kmem_cache *s, const char *name, unsigned int size,
                                    struct kmem_cache_args *args, slab_flags_t flags)
{
	int err = -EINVAL;

	s->name = name;
	s->size = s->object_size = size;
	s->flags = flags;
	s->random = get_random_u64();
	s->align = args->align;
	s->ctor = args->ctor;
	s->useroffset = args->useroffset;
	s->usersize = args->usersize;

	if (!calculate_sizes(s, args))
		goto out;
	s->reciprocal_size = reciprocal_value(s->size);
	if (cmpxchg_double_usable && !(s->flags & (SLAB_CONSISTENCY_CHECKS | SLAB_STORE_USER | SLAB_TRACE)))
		s->flags |= SLAB_CMPXCHG_DOUBLE;
	slab_set_partial_limits(s);

	if (slab_state >= UP && init_cache_random_seq(s))
		goto out;
	if (!init_kmem_cache_nodes(s))
		goto out;
	if (!alloc_kmem_cache_cpus(s))
		goto out;
	/* Not built yet: sysfs; a FULL allocator would register the cache's directory here. */
	err = 0;
out:
	if (err)
		__kmem_cache_release(s);
	return err;
}

extern "C" int init_cache_random_seq(struct kmem_cache *s)
{
	unsigned int count = oo_objects(s->oo);
	int err;

	if (s->random_seq)
		return 0;
	err = cache_random_seq_create(s, count, GFP_KERNEL);
	if (err) {
		pr_err("SLUB: Unable to initialize free list for %s\n", s->name);
		return err;
	}
	if (s->random_seq)
		for (unsigned int i = 0; i < count; i++)
			s->random_seq[i] *= s->size;
	return 0;
}

/* ---- Flushing, CPU death, shrinking, shutdown ---------------------------------------------------- */

/* Detaches a CPU's slab and chain of a cache and returns them to the node. */
static void __flush_cpu_slab(struct kmem_cache *s, unsigned int cpu)
{
	struct kmem_cache_cpu *c = per_cpu_ptr(s->cpu_slab, cpu);
	unsigned long flags;
	local_irq_save(flags);
	struct slab *slab = c->slab;
	void *freelist = c->freelist;
	struct slab *partial;

	c->slab = nullptr;
	c->freelist = nullptr;
	c->tid = next_tid(c->tid);
	local_irq_restore(flags);
	if (slab)
		deactivate_slab(s, slab, freelist);

	local_irq_save(flags);
	partial = c->partial;
	c->partial = nullptr;
	local_irq_restore(flags);
	if (partial)
		__put_partials(s, partial);
}

static bool has_cpu_slab(unsigned int cpu, struct kmem_cache *s)
{
	struct kmem_cache_cpu *c = per_cpu_ptr(s->cpu_slab, cpu);

	return c->slab || READ_ONCE(c->partial);
}

static DEFINE_MUTEX(flush_lock);

extern "C" void flush_all_cpus_locked(struct kmem_cache *s)
{
	unsigned int cpu;

	mutex_lock(&flush_lock);
	for_each_online_cpu(cpu) {
		if (!has_cpu_slab(cpu, s))
			continue;
		/*
		 * Not built yet: workqueues; only the boot CPU runs, so each online CPU's records are
		 * flushed from here instead of by a work item bound to that CPU.
		 */
		__flush_cpu_slab(s, cpu);
	}
	mutex_unlock(&flush_lock);
}

/* Flushes the running CPU's slab and chain of a cache (boot, before any other CPU runs). */
extern "C" void kmem_cache_flush_local(struct kmem_cache *s)
{
	__flush_cpu_slab(s, smp_processor_id());
}

extern "C" int slub_cpu_dead(unsigned int cpu)
{
	struct kmem_cache *s;

	mutex_lock(&slab_mutex);
	list_for_each_entry(s, &slab_caches, list)
		__flush_cpu_slab(s, cpu);
	mutex_unlock(&slab_mutex);
	return 0;
}

#define SHRINK_PROMOTE_MAX 32

static int __kmem_cache_do_shrink(struct kmem_cache *s)
{
	struct list_head discard, promote[SHRINK_PROMOTE_MAX];
	struct slab *slab, *t;
	unsigned long flags;

	for (int node = 0; node < MAX_NUMNODES; node++) {
		struct kmem_cache_node *n = s->node[node];

		if (!n)
			continue;
		INIT_LIST_HEAD(&discard);
		for (auto &l : promote)
			INIT_LIST_HEAD(&l);
		spin_lock_irqsave(&n->list_lock, flags);
		list_for_each_entry_safe(slab, t, &n->partial, slab_list) {
			int free = (int)slab_objects(slab) - (int)slab_inuse(slab);

			/* A full slab has no place on a partial list. */
			BUG_ON(free <= 0);
			if (free == (int)slab_objects(slab)) {
				list_move(&slab->slab_list, &discard);
				slab_clear_node_partial(slab);
				n->nr_partial--;
			} else if (free <= SHRINK_PROMOTE_MAX) {
				list_move(&slab->slab_list, promote + free - 1);
			}
		}
		for (int i = SHRINK_PROMOTE_MAX - 1; i >= 0; i--)
			list_splice(promote + i, &n->partial);
		spin_unlock_irqrestore(&n->list_lock, flags);
		list_for_each_entry_safe(slab, t, &discard, slab_list)
			free_slab(s, slab);
	}
	return 0;
}


extern "C" int __kmem_cache_shrink(struct kmem_cache *s)
{
	cpus_read_lock();
	flush_all_cpus_locked(s);
	cpus_read_unlock();
	return __kmem_cache_do_shrink(s);
}

extern "C" bool __kmem_cache_empty(struct kmem_cache *s)
{
	for (int node = 0; node < MAX_NUMNODES; node++)
		if (s->node[node] && s->node[node]->nr_partial)
			return false;
	return true;
}

extern "C" int __kmem_cache_shutdown(struct kmem_cache *s)
{
	int ret = 0;

	flush_all_cpus_locked(s);
	for (int node = 0; node < MAX_NUMNODES; node++) {
		struct kmem_cache_node *n = s->node[node];
		struct slab *slab, *h;
		LIST_HEAD(discard);

		if (!n)
			continue;
		/* The lock's interrupt-disabling form turns interrupts back on: they must be on here. */
		lockdep_assert_irqs_enabled();
		spin_lock_irq(&n->list_lock);
		list_for_each_entry_safe(slab, h, &n->partial, slab_list) {
			if (!slab_inuse(slab)) {
				remove_partial(n, slab);
				list_add(&slab->slab_list, &discard);
			}
		}
		spin_unlock_irq(&n->list_lock);
		list_for_each_entry_safe(slab, h, &discard, slab_list)
			discard_slab(s, slab);
		/* Full slabs are on no list: the slab count finds objects left in them too. */
		if (n->nr_partial || __atomic_load_n(&n->nr_slabs, __ATOMIC_RELAXED))
			ret = 1;
	}
	return ret;
}

/* ---- Boot options and late set-up ---------------------------------------------------------------- */

static int __init setup_slub_min_order(char *str)
{
	if (kstrtouint(str, 0, &slub_min_order))
		return 1;
	if (slub_min_order > slub_max_order)
		slub_max_order = slub_min_order;
	return 1;
}
__setup_param("slab_min_order=", slab_min_order, setup_slub_min_order, 0);
__setup_param("slub_min_order=", slub_min_order, setup_slub_min_order, 0);

static int __init setup_slub_max_order(char *str)
{
	if (kstrtouint(str, 0, &slub_max_order))
		return 1;
	if (slub_max_order > MAX_PAGE_ORDER)
		slub_max_order = MAX_PAGE_ORDER;
	if (slub_min_order > slub_max_order)
		slub_min_order = slub_max_order;
	return 1;
}
__setup_param("slab_max_order=", slab_max_order, setup_slub_max_order, 0);
__setup_param("slub_max_order=", slub_max_order, setup_slub_max_order, 0);

static int __init setup_slub_min_objects(char *str)
{
	if (kstrtouint(str, 0, &slub_min_objects))
		return 1;
	return 1;
}
__setup_param("slab_min_objects=", slab_min_objects, setup_slub_min_objects, 0);
__setup_param("slub_min_objects=", slub_min_objects, setup_slub_min_objects, 0);

extern "C" void __init kmem_cache_init_late(void)
{
	/* Not built yet: workqueues; "slub_flushwq" has nowhere to run, flushes run in the caller. */
}

/* Decided once at boot: the processor's 16-byte exchange, on descriptors that keep it aligned. */
extern "C" void __init slub_init_cmpxchg_double(void)
{
	cmpxchg_double_usable = boot_cpu_has(X86_FEATURE_CX16);
}

extern "C" unsigned int cache_line_size(void)
{
	if (boot_cpu_data.x86_cache_alignment > 0)
		return (unsigned int)boot_cpu_data.x86_cache_alignment;
	return 64;
}
