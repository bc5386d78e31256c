// The slab allocator on real memory: kmalloc size classes and large blocks, the size queries and
// resizing, flag families, caches with constructors, merging, bulk operations, the per-CPU fast
// path, shrinking, and the init_on_alloc/init_on_free settings (run once with each mode off and
// once with both on). The "slab_warn" suite holds the cases that must print a warning.
#include <zorvo/ktest.h>
#include <zorvo/mm.h>
#include <zorvo/cpumask.h>
#include <zorvo/percpu.h>
#include <zorvo/slab.h>
#include <zorvo/string.h>
#include <zorvo/vmstat.h>
#include <zorvo/memblock.h>
#include "../../mm/internal.h"
#include "../../mm/slab.h"
#include <asm/cpufeature.h>
#include "mm_test_util.h"

static struct kmem_cache *cache_of(const void *p)
{
	struct slab *slab = virt_to_slab(p);

	return slab ? slab->slab_cache : nullptr;
}

static bool all_bytes(const void *p, size_t n, unsigned char v)
{
	const unsigned char *b = (const unsigned char *)p;

	for (size_t i = 0; i < n; i++)
		if (b[i] != v)
			return false;
	return true;
}

/* Requests are not constants here, so they take the general path; the last case takes the other. */
KTEST(slab, kmalloc_size_classes)
{
	static const struct {
		size_t size;
		const char *cache;
		unsigned int object_size;
	} cases[] = {
		{1, "kmalloc-8", 8},       {8, "kmalloc-8", 8},       {9, "kmalloc-16", 16},
		{17, "kmalloc-32", 32},    {64, "kmalloc-64", 64},    {65, "kmalloc-96", 96},
		{96, "kmalloc-96", 96},    {97, "kmalloc-128", 128},  {129, "kmalloc-192", 192},
		{192, "kmalloc-192", 192}, {193, "kmalloc-256", 256}, {257, "kmalloc-512", 512},
		{1000, "kmalloc-1k", 1024}, {2048, "kmalloc-2k", 2048}, {4097, "kmalloc-8k", 8192},
		{8192, "kmalloc-8k", 8192},
	};
	for (const auto &c : cases) {
		volatile size_t size = c.size;
		void *p = kmalloc(size, GFP_KERNEL);

		KASSERT(p);
		struct kmem_cache *s = cache_of(p);
		KASSERT(s);
		if (strcmp(s->name, c.cache))
			ktest_fail(ktest_tc, __FILE__, __LINE__, "%zu bytes came from %s, not %s", c.size, s->name,
			           c.cache);
		KEXPECT_EQ(s->object_size, c.object_size);
		KEXPECT_EQ(ksize(p), (size_t)c.object_size);
		/* Aligned to the largest power of two dividing the class size (32 for 96, 64 for 192). */
		KEXPECT_EQ((unsigned long)p & ((c.object_size & -c.object_size) - 1), 0UL);
		memset(p, 0x77, ksize(p));
		kfree(p);
	}
	/* A size known when compiling picks its cache directly. */
	void *p = kmalloc(100, GFP_KERNEL);
	KASSERT(p);
	KEXPECT(!strcmp(cache_of(p)->name, "kmalloc-128"));
	kfree(p);
}

KTEST(slab, zero_size_and_size_queries)
{
	KEXPECT(kmalloc(0, GFP_KERNEL) == ZERO_SIZE_PTR);
	/* Every address up to the zero-size pointer is "no object". */
	for (unsigned long a = 0; a <= 16; a++)
		kfree((const void *)a);
	kfree_sensitive(ZERO_SIZE_PTR);
	KEXPECT_EQ(ksize(ZERO_SIZE_PTR), 0UL);
	KEXPECT_EQ(ksize(nullptr), 0UL);

	static const struct {
		size_t size, rounded;
	} cases[] = {
		{0, 0}, {1, 8}, {97, 128}, {200, 256}, {8192, 8192}, {8193, 16384},
		{KMALLOC_MAX_SIZE, KMALLOC_MAX_SIZE}, {KMALLOC_MAX_SIZE + 1, KMALLOC_MAX_SIZE + 1},
	};
	for (const auto &c : cases)
		KEXPECT_EQ(kmalloc_size_roundup(c.size), c.rounded);

	void *p = kmalloc(100, GFP_KERNEL);
	KASSERT(p);
	KEXPECT_EQ(ksize(p), 128UL);
	kfree(p);
}

KTEST(slab, large_kmalloc_uses_whole_pages)
{
	unsigned long before = free_and_cached();
	static const struct {
		size_t size;
		unsigned int order;
	} cases[] = {{8193, 2}, {10000, 2}, {16384, 2}, {16385, 3}, {64 << 10, 4}, {KMALLOC_MAX_SIZE, MAX_PAGE_ORDER}};

	for (const auto &c : cases) {
		volatile size_t size = c.size;
		void *p = kmalloc(size, GFP_KERNEL);

		KASSERT(p);
		KEXPECT_EQ((unsigned long)p & (PAGE_SIZE - 1), 0UL);
		KEXPECT(!virt_to_slab(p));
		struct folio *folio = virt_to_folio((char *)p + c.size - 1);
		KEXPECT(folio_address(folio) == p);
		KEXPECT_EQ(folio_order(folio), c.order);
		KEXPECT_EQ(ksize(p), PAGE_SIZE << c.order);
		memset(p, 0x3c, c.size);
		kfree(p);
	}
	/* Blocks above the per-CPU lists' orders go straight back: the count is exact. */
	KEXPECT_EQ(free_and_cached(), before);
	volatile size_t too_big = KMALLOC_MAX_SIZE + 1;
	KEXPECT(!kmalloc(too_big, GFP_KERNEL | __GFP_NOWARN));
}

KTEST(slab, compound_pages)
{
	unsigned long before = free_and_cached();
	struct page *page = alloc_pages(GFP_KERNEL | __GFP_COMP, 2);

	KASSERT(page);
	struct folio *folio = page_folio(page);
	KEXPECT(PageHead(page));
	KEXPECT_EQ(folio_order(folio), 2U);
	KEXPECT_EQ(folio_nr_pages(folio), 4UL);
	for (int i = 1; i < 4; i++) {
		KEXPECT(PageTail(page + i));
		KEXPECT(compound_head(page + i) == page);
		KEXPECT(virt_to_folio((char *)page_address(page) + i * PAGE_SIZE + 5) == folio);
	}
	__free_pages(page, 2);
	/* Frames handed out again without the flag carry no compound marks. */
	page = alloc_pages(GFP_KERNEL, 2);
	KASSERT(page);
	KEXPECT(!PageHead(page));
	for (int i = 1; i < 4; i++)
		KEXPECT(!PageTail(page + i));
	KEXPECT_EQ(folio_order(page_folio(page)), 0U);
	__free_pages(page, 2);
	KEXPECT_EQ(free_and_cached(), before);
}

KTEST(slab, krealloc)
{
	unsigned char *p = (unsigned char *)kmalloc(100, GFP_KERNEL);

	KASSERT(p);
	memset(p, 0xab, 128);
	/* Shrinking in place; the tail is zeroed on request (or always with init_on_alloc). */
	KEXPECT(krealloc(p, 50, GFP_KERNEL) == p);
	KEXPECT(all_bytes(p + 50, 78, init_on_alloc ? 0 : 0xab));
	memset(p, 0xab, 128);
	KEXPECT(krealloc(p, 60, GFP_KERNEL | __GFP_ZERO) == p);
	KEXPECT(all_bytes(p, 60, 0xab));
	KEXPECT(all_bytes(p + 60, 68, 0));

	/* Growing moves the contents to a block of the new class. */
	memset(p, 0x5e, 128);
	unsigned char *q = (unsigned char *)krealloc(p, 300, GFP_KERNEL);
	KASSERT(q);
	KEXPECT(q != p);
	KEXPECT(!strcmp(cache_of(q)->name, "kmalloc-512"));
	KEXPECT(all_bytes(q, 128, 0x5e));
	/* Into a large block and back into the zero-size pointer. */
	unsigned char *r = (unsigned char *)krealloc(q, 20000, GFP_KERNEL);
	KASSERT(r);
	KEXPECT(!virt_to_slab(r));
	KEXPECT(all_bytes(r, 128, 0x5e));
	KEXPECT(krealloc(r, 0, GFP_KERNEL) == ZERO_SIZE_PTR);

	/* From the zero-size pointer: a new block, nothing freed. */
	void *n = krealloc(ZERO_SIZE_PTR, 20, GFP_KERNEL);
	KASSERT(n && n != ZERO_SIZE_PTR);
	KEXPECT(!strcmp(cache_of(n)->name, "kmalloc-32"));
	kfree(n);
}

KTEST(slab, gfp_flags_pick_the_family_and_zone)
{
	static const struct {
		gfp_t gfp;
		const char *cache;
	} cases[] = {
		{GFP_KERNEL, "kmalloc-64"},
		/* Kernel memory accounting is off: the cg row is the normal row. */
		{GFP_KERNEL_ACCOUNT, "kmalloc-64"},
		{GFP_KERNEL | __GFP_RECLAIMABLE, "kmalloc-rcl-64"},
		{GFP_KERNEL | __GFP_RECLAIMABLE | __GFP_ACCOUNT, "kmalloc-rcl-64"},
		{GFP_KERNEL | GFP_DMA, "dma-kmalloc-64"},
		{GFP_KERNEL | GFP_DMA | __GFP_ACCOUNT | __GFP_RECLAIMABLE, "dma-kmalloc-64"},
	};
	for (const auto &c : cases) {
		volatile size_t size = 50;
		void *p = kmalloc(size, c.gfp);

		KASSERT(p);
		if (strcmp(cache_of(p)->name, c.cache))
			ktest_fail(ktest_tc, __FILE__, __LINE__, "gfp %#x: %s, not %s", c.gfp, cache_of(p)->name, c.cache);
		if (c.gfp & GFP_DMA)
			KEXPECT_EQ(page_zonenum(virt_to_page(p)), (int)ZONE_DMA);
		kfree(p);
	}
	/* __GFP_ZERO clears an object whatever it held before. */
	volatile size_t size = 64;
	unsigned char *p = (unsigned char *)kmalloc(size, GFP_KERNEL);
	KASSERT(p);
	memset(p, 0xee, 64);
	kfree(p);
	p = (unsigned char *)kzalloc(size, GFP_KERNEL);
	KASSERT(p);
	KEXPECT(all_bytes(p, 64, 0));
	kfree(p);
}

static void ctor_fill(void *obj) { memset(obj, 0xc7, 200); }

KTEST(slab, cache_with_constructor_spans_slabs)
{
	struct kmem_cache *s = kmem_cache_create("ktest_ctor", 200, 0, 0, ctor_fill);
	enum { N = 100 };
	void *objs[N];

	KASSERT(s);
	KEXPECT_EQ(kmem_cache_size(s), 200U);
	/* The free pointer lies after a constructed object, so a fresh object shows the constructor's work. */
	KEXPECT(freeptr_outside_object(s));
	unsigned int slabs = 0;
	for (int i = 0; i < N; i++) {
		objs[i] = kmem_cache_alloc(s, GFP_KERNEL);
		KASSERT(objs[i]);
		KEXPECT(cache_of(objs[i]) == s);
		KEXPECT(all_bytes(objs[i], 200, 0xc7));
		bool new_slab = true;
		for (int j = 0; j < i; j++) {
			KEXPECT(objs[j] != objs[i]);
			new_slab &= virt_to_slab(objs[j]) != virt_to_slab(objs[i]);
		}
		slabs += new_slab;
	}
	KEXPECT(slabs >= DIV_ROUND_UP(N, oo_objects(s->oo)));
	for (int i = 0; i < N; i++)
		kmem_cache_free(s, objs[i]);
	kmem_cache_shrink(s);
	KEXPECT(__kmem_cache_empty(s));
	kmem_cache_destroy(s);

	/* An explicit alignment is kept. */
	s = kmem_cache_create("ktest_align", 40, 128, 0, nullptr);
	KASSERT(s);
	for (int i = 0; i < 10; i++) {
		objs[i] = kmem_cache_alloc(s, GFP_KERNEL);
		KASSERT(objs[i]);
		KEXPECT_EQ((unsigned long)objs[i] & 127, 0UL);
	}
	for (int i = 0; i < 10; i++)
		kmem_cache_free(s, objs[i]);
	kmem_cache_destroy(s);
}

KTEST(slab, merging)
{
	struct kmem_cache *a = kmem_cache_create("ktest_merge_a", 40, 0, 0, nullptr);
	KASSERT(a);
	int refs = a->refcount;
	struct kmem_cache *b = kmem_cache_create("ktest_merge_b", 40, 0, 0, nullptr);

	KASSERT(a && b);
	KEXPECT(a == b);
	KEXPECT_EQ(a->refcount, refs + 1);
	/* Never merged: a constructor, RCU-typesafe objects, a user-copy window. */
	struct kmem_cache *c = kmem_cache_create("ktest_merge_ctor", 40, 0, 0, ctor_fill);
	struct kmem_cache *d = kmem_cache_create("ktest_merge_rcu", 40, 0, SLAB_TYPESAFE_BY_RCU, nullptr);
	struct kmem_cache *e = kmem_cache_create_usercopy("ktest_merge_user", 40, 0, 0, 0, 40, nullptr);
	KASSERT(c && d && e);
	KEXPECT(c != a && d != a && e != a && c != d && d != e);
	/* Nor merged into: a 40-byte cache created after them still lands on the first one. */
	struct kmem_cache *f = kmem_cache_create("ktest_merge_f", 36, 0, 0, nullptr);
	KEXPECT(f == a);
	kmem_cache_destroy(f);

	kmem_cache_destroy(b);
	void *p = kmem_cache_alloc(a, GFP_KERNEL);
	KASSERT(p);
	KEXPECT(cache_of(p) == a);
	kmem_cache_free(a, p);
	kmem_cache_destroy(a);
	kmem_cache_destroy(c);
	kmem_cache_destroy(d);
	kmem_cache_destroy(e);
}

KTEST(slab, creation_flags)
{
	/* Debugging flags are accepted and dropped; a bit above 15 is refused. */
	struct kmem_cache *s = kmem_cache_create("ktest_debug_flags", 72, 0,
	                                         SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER | SLAB_TRACE |
	                                                 SLAB_CONSISTENCY_CHECKS | SLAB_NO_MERGE,
	                                         nullptr);
	KASSERT(s);
	KEXPECT_EQ(s->flags & (SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER | SLAB_TRACE | SLAB_CONSISTENCY_CHECKS),
	           0U);
	kmem_cache_destroy(s);
	KEXPECT(!kmem_cache_create("ktest_bad_flags", 72, 0, 1u << 16, nullptr));
	KEXPECT(!kmem_cache_alloc(nullptr, GFP_KERNEL));
	kmem_cache_destroy(nullptr);
	/* An explicit free-pointer offset needs RCU-typesafe objects and an aligned offset inside them. */
	struct kmem_cache_args args = {};
	args.use_freeptr_offset = true;
	args.freeptr_offset = 16;
	KEXPECT(!__kmem_cache_create_args("ktest_bad_fp", 64, &args, 0));
	args.freeptr_offset = 12;
	KEXPECT(!__kmem_cache_create_args("ktest_bad_fp", 64, &args, SLAB_TYPESAFE_BY_RCU));
	args.freeptr_offset = 16;
	s = __kmem_cache_create_args("ktest_good_fp", 64, &args, SLAB_TYPESAFE_BY_RCU);
	KASSERT(s);
	KEXPECT_EQ(s->offset, 16U);
	KEXPECT_EQ(s->size, 64U);
	kmem_cache_destroy(s);
}

KTEST(slab, fast_path_uses_the_cpu_freelist)
{
	struct kmem_cache *s = kmem_cache_create("ktest_fast", 64, 0, SLAB_NO_MERGE, nullptr);

	KASSERT(s);
	/* Slab updates use the double-word exchange exactly when the processor has it. */
	KEXPECT_EQ(!!(s->flags & SLAB_CMPXCHG_DOUBLE), boot_cpu_has(X86_FEATURE_CX16));
	void *first = kmem_cache_alloc(s, GFP_KERNEL);
	KASSERT(first);
	struct kmem_cache_cpu *c = this_cpu_ptr(s->cpu_slab);
	struct slab *slab = c->slab;
	void *head = c->freelist;
	unsigned long tid = c->tid;
	KASSERT(slab && head);

	/* One object off the CPU list: the list advances to its successor, tid by one, same slab. */
	void *expected_next = get_freepointer(s, head);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	KEXPECT(p == head);
	KEXPECT(c->slab == slab);
	KEXPECT((void *)c->freelist == expected_next);
	KEXPECT_EQ(c->tid, tid + 1);
	/* And back on: the object heads the CPU list again. */
	kmem_cache_free(s, p);
	KEXPECT(c->slab == slab);
	KEXPECT((void *)c->freelist == p);
	KEXPECT(get_freepointer(s, p) == expected_next);
	KEXPECT_EQ(c->tid, tid + 2);

	kmem_cache_free(s, first);
	kmem_cache_destroy(s);
}

KTEST(slab, bulk_operations)
{
	struct kmem_cache *s = kmem_cache_create("ktest_bulk", 48, 0, SLAB_NO_MERGE, nullptr);
	enum { N = 300 };
	static void *objs[N];

	KASSERT(s);
	KEXPECT_EQ(kmem_cache_alloc_bulk(s, GFP_KERNEL, 0, objs), 0);
	KEXPECT_EQ(kmem_cache_alloc_bulk(nullptr, GFP_KERNEL, 4, objs), 0);
	kmem_cache_free_bulk(s, 0, objs);

	KEXPECT_EQ(kmem_cache_alloc_bulk(s, GFP_KERNEL | __GFP_ZERO, N, objs), N);
	bool distinct = true, zeroed = true, owned = true;
	for (int i = 0; i < N; i++) {
		owned &= cache_of(objs[i]) == s;
		zeroed &= all_bytes(objs[i], 48, 0);
		for (int j = 0; j < i; j++)
			distinct &= objs[i] != objs[j];
		memset(objs[i], i, 48);
	}
	KEXPECT(owned);
	KEXPECT(zeroed);
	KEXPECT(distinct);
	kmem_cache_free_bulk(s, N, objs);
	kmem_cache_shrink(s);
	KEXPECT(__kmem_cache_empty(s));

	/* Without a cache, each object's own cache is used, and large blocks are accepted. */
	volatile size_t big = 64 << 10;
	void *mixed[4] = {kmalloc(24, GFP_KERNEL), nullptr, kmem_cache_alloc(s, GFP_KERNEL), kmalloc(700, GFP_KERNEL)};
	unsigned long before = free_and_cached();
	mixed[1] = kmalloc(big, GFP_KERNEL);
	for (void *m : mixed)
		KASSERT(m);
	KEXPECT_EQ(free_and_cached(), before - 16);
	kmem_cache_free_bulk(nullptr, 4, mixed);
	/* The 16 pages are back (the small objects return to their slabs, which may stay). */
	KEXPECT(free_and_cached() >= before);
	kmem_cache_shrink(s);
	KEXPECT(__kmem_cache_empty(s));
	kmem_cache_destroy(s);
}

KTEST(slab, one_object_per_slab)
{
	struct kmem_cache *s = kmem_cache_create("ktest_huge_obj", 20000, 0, 0, nullptr);
	void *objs[3];

	KASSERT(s);
	KEXPECT_EQ(oo_objects(s->oo), 1U);
	KEXPECT_EQ(oo_order(s->oo), 3U);
	KEXPECT(!s->random_seq);
	/* Every allocation needs a new slab: on node 0, on any node, and on a node that has none. */
	const int nodes[3] = {0, NUMA_NO_NODE, 5};
	for (int i = 0; i < 3; i++) {
		void *&o = objs[i];
		o = kmem_cache_alloc_node(s, GFP_KERNEL, nodes[i]);
		KASSERT(o);
		struct slab *slab = virt_to_slab(o);
		/* Straight out of a new slab, which is full at once. */
		KEXPECT(o == slab_address(slab));
		KEXPECT_EQ(slab_inuse(slab), 1U);
		KEXPECT_EQ(slab_objects(slab), 1U);
		memset(o, 0x11, 20000);
	}
	KEXPECT(virt_to_slab(objs[0]) != virt_to_slab(objs[1]));
	for (auto &o : objs)
		kmem_cache_free(s, o);
	kmem_cache_destroy(s);
}

KTEST(slab, flush_returns_the_cpu_slab_to_the_node)
{
	struct kmem_cache *s = kmem_cache_create("ktest_flush", 128, 0, SLAB_NO_MERGE, nullptr);
	enum { MAX = 64 };
	void *objs[MAX];

	KASSERT(s);
	unsigned int per_slab = oo_objects(s->oo);
	KASSERT(per_slab > 3 && per_slab <= MAX);
	for (int i = 0; i < 3; i++) {
		objs[i] = kmem_cache_alloc(s, GFP_KERNEL);
		KASSERT(objs[i]);
	}
	struct slab *a = virt_to_slab(objs[0]);
	struct kmem_cache_node *node = s->node[0];
	/* The CPU's remaining objects go back with the slab, which waits on the node list. */
	kmem_cache_shrink(s);
	struct kmem_cache_cpu *c = this_cpu_ptr(s->cpu_slab);
	KEXPECT(!c->slab && !c->freelist && !c->partial);
	KEXPECT_EQ(node->nr_partial, 1UL);
	KEXPECT(list_first_entry(&node->partial, struct slab, slab_list) == a);
	KEXPECT_EQ(slab_inuse(a), 3U);
	KEXPECT(!slab_frozen(a));
	/* Every one of its free objects is handed out again before another slab is needed. */
	bool same_slab = true, distinct = true;
	for (unsigned int i = 3; i < per_slab; i++) {
		objs[i] = kmem_cache_alloc(s, GFP_KERNEL);
		KASSERT(objs[i]);
		same_slab &= virt_to_slab(objs[i]) == a;
		for (unsigned int j = 0; j < i; j++)
			distinct &= objs[i] != objs[j];
	}
	KEXPECT(same_slab);
	KEXPECT(distinct);
	KEXPECT_EQ(node->nr_partial, 0UL);
	for (unsigned int i = 0; i < per_slab; i++)
		kmem_cache_free(s, objs[i]);
	kmem_cache_shrink(s);
	KEXPECT(__kmem_cache_empty(s));
	kmem_cache_destroy(s);
}

/* 32-byte objects: 128 per slab, so the chain limit is ceil(2 * 120 / 128) = 2 slabs. */
KTEST(slab, cpu_partial_chain_drains_at_its_limit)
{
	struct kmem_cache *s = kmem_cache_create("ktest_chain", 32, 0, SLAB_NO_MERGE, nullptr);
	enum { MAX = 4 * 128 };
	static void *objs[MAX];
	struct slab *slabs[4];
	int nslabs = 0;

	KASSERT(s);
	KASSERT(s->cpu_partial_slabs == 2 && oo_objects(s->oo) == 128);
	for (int i = 0; i < MAX; i++) {
		objs[i] = kmem_cache_alloc(s, GFP_KERNEL);
		KASSERT(objs[i]);
		struct slab *sl = virt_to_slab(objs[i]);
		if (!nslabs || slabs[nslabs - 1] != sl) {
			KASSERT(nslabs < 4);
			slabs[nslabs++] = sl;
		}
	}
	KASSERT(nslabs == 4);
	struct kmem_cache_cpu *c = this_cpu_ptr(s->cpu_slab);
	struct kmem_cache_node *node = s->node[0];
	/* The first three slabs are full and on no list; a free into each starts or grows the chain. */
	auto free_one_of = [&](struct slab *sl) {
		for (int i = 0; i < MAX; i++)
			if (objs[i] && virt_to_slab(objs[i]) == sl) {
				kmem_cache_free(s, objs[i]);
				objs[i] = nullptr;
				return;
			}
	};
	free_one_of(slabs[0]);
	free_one_of(slabs[1]);
	KEXPECT(c->partial == slabs[1] && c->partial->slabs == 2 && slabs[1]->next == slabs[0]);
	KEXPECT_EQ(node->nr_partial, 0UL);
	/* The third insert finds the chain at its limit: the old chain goes to the node. */
	free_one_of(slabs[2]);
	KEXPECT(c->partial == slabs[2] && slabs[2]->slabs == 1 && !slabs[2]->next);
	KEXPECT_EQ(node->nr_partial, 2UL);

	/* An empty slab on the chain stays there until a flush. */
	for (int i = 0; i < MAX; i++)
		if (objs[i] && virt_to_slab(objs[i]) == slabs[2]) {
			kmem_cache_free(s, objs[i]);
			objs[i] = nullptr;
		}
	KEXPECT(c->partial == slabs[2]);
	KEXPECT_EQ(slab_inuse(slabs[2]), 0U);
	KEXPECT(folio_test_slab(slab_folio(slabs[2])));

	for (int i = 0; i < MAX; i++)
		kmem_cache_free(s, objs[i]);
	kmem_cache_shrink(s);
	KEXPECT(!c->partial);
	KEXPECT(__kmem_cache_empty(s));
	kmem_cache_destroy(s);
}

KTEST(slab, shrink_sorts_partial_slabs_by_free_objects)
{
	struct kmem_cache *s = kmem_cache_create("ktest_shrink", 256, 0, SLAB_NO_MERGE, nullptr);
	enum { MAX = 64 };
	void *objs[MAX];

	KASSERT(s);
	unsigned int per_slab = oo_objects(s->oo);
	KASSERT(per_slab >= 8 && 3 * per_slab <= MAX);
	unsigned int n = 3 * per_slab;
	for (unsigned int i = 0; i < n; i++) {
		objs[i] = kmem_cache_alloc(s, GFP_KERNEL);
		KASSERT(objs[i]);
	}
	/*
	 * Slab A gets 1 free object first, then slab B 5: both join this CPU's chain, B at its head, and
	 * reach the node list in chain order (B, A). Shrinking puts A, with fewer free objects, first.
	 */
	struct slab *a = virt_to_slab(objs[0]), *b = nullptr;
	for (unsigned int i = 0; i < n && !b; i++)
		if (virt_to_slab(objs[i]) != a)
			b = virt_to_slab(objs[i]);
	KASSERT(b);
	int freed_a = 0, freed_b = 0;
	for (unsigned int i = 0; i < n; i++) {
		if (virt_to_slab(objs[i]) == a && freed_a < 1) {
			kmem_cache_free(s, objs[i]);
			objs[i] = nullptr;
			freed_a++;
		}
	}
	for (unsigned int i = 0; i < n; i++) {
		if (objs[i] && virt_to_slab(objs[i]) == b && freed_b < 5) {
			kmem_cache_free(s, objs[i]);
			objs[i] = nullptr;
			freed_b++;
		}
	}
	KEXPECT(this_cpu_ptr(s->cpu_slab)->partial == b);
	kmem_cache_shrink(s);
	struct kmem_cache_node *node = s->node[0];
	KEXPECT_EQ(node->nr_partial, 2UL);
	KEXPECT(list_first_entry(&node->partial, struct slab, slab_list) == a);
	KEXPECT(list_last_entry(&node->partial, struct slab, slab_list) == b);

	for (unsigned int i = 0; i < n; i++)
		if (objs[i])
			kmem_cache_free(s, objs[i]);
	kmem_cache_shrink(s);
	KEXPECT_EQ(node->nr_partial, 0UL);
	kmem_cache_destroy(s);
}

KTEST(slab, random_order_within_a_slab)
{
	struct kmem_cache *s = kmem_cache_create("ktest_random", 64, 0, SLAB_NO_MERGE, nullptr);
	enum { MAX = 256 };
	void *objs[MAX];

	KASSERT(s);
	KASSERT(s->random_seq);
	KEXPECT(kmalloc_caches[KMALLOC_NORMAL][6]->random_seq);
	unsigned int per_slab = oo_objects(s->oo);
	KASSERT(per_slab <= MAX);
	for (unsigned int i = 0; i < per_slab; i++) {
		objs[i] = kmem_cache_alloc(s, GFP_KERNEL);
		KASSERT(objs[i]);
	}
	/* The first slab is used up in a shuffled order: consecutive objects are rarely neighbours. */
	unsigned int adjacent = 0;
	for (unsigned int i = 1; i < per_slab; i++)
		adjacent += (char *)objs[i] == (char *)objs[i - 1] + s->size;
	KEXPECT(adjacent < per_slab / 4);
	for (unsigned int i = 0; i < per_slab; i++)
		kmem_cache_free(s, objs[i]);
	kmem_cache_destroy(s);
}

/*
 * A cache's random sequence is a shuffle by the kernel's own random numbers: for four objects,
 * every one of the 24 orders comes up.
 */
KTEST(slab, random_sequences_reach_every_order)
{
	struct kmem_cache *s = kmem_cache_create("ktest_seq", 64, 0, SLAB_NO_MERGE, nullptr);
	bool seen[4 * 4 * 4 * 4] = {};
	unsigned int orders = 0;

	KASSERT(s);
	cache_random_seq_destroy(s);
	for (int round = 0; round < 1000 && orders < 24; round++) {
		KASSERT(!cache_random_seq_create(s, 4, GFP_KERNEL));
		unsigned int key = 0, used = 0;
		for (int i = 0; i < 4; i++) {
			key = key * 4 + s->random_seq[i];
			used |= 1u << s->random_seq[i];
		}
		KEXPECT_EQ(used, 0xfu);
		if (!seen[key]) {
			seen[key] = true;
			orders++;
		}
		cache_random_seq_destroy(s);
	}
	KEXPECT_EQ(orders, 24u);
	kmem_cache_destroy(s);
}

KTEST(slab, bucket_sets)
{
	kmem_buckets *b = kmem_buckets_create("ktest_bkt", 0, 0, 0, nullptr);

	KASSERT(b);
	KEXPECT(!(*b)[0]);
	static const struct {
		size_t size;
		const char *cache;
	} cases[] = {{5, "ktest_bkt-8"}, {90, "ktest_bkt-96"}, {100, "ktest_bkt-128"}, {5000, "ktest_bkt-8k"}};
	for (const auto &c : cases) {
		volatile size_t size = c.size;
		void *p = kmalloc_buckets(b, size, GFP_KERNEL);

		KASSERT(p);
		struct kmem_cache *s = cache_of(p);
		if (strcmp(s->name, c.cache))
			ktest_fail(ktest_tc, __FILE__, __LINE__, "%zu bytes came from %s, not %s", c.size, s->name,
			           c.cache);
		kfree(p);
	}
}

/* What init_on_alloc and init_on_free do to objects; the .boot scenarios run this in both modes. */
KTEST(slab, init_on_alloc_and_free)
{
	struct kmem_cache *s = kmem_cache_create("ktest_init", 96, 0, SLAB_NO_MERGE, nullptr);

	KASSERT(s);
	KASSERT(!freeptr_outside_object(s));
	unsigned char *p = (unsigned char *)kmem_cache_alloc(s, GFP_KERNEL);
	KASSERT(p);
	memset(p, 0xa5, 96);
	kmem_cache_free(s, p);
	/* Freed: with init_on_free every byte but the free pointer is cleared, otherwise untouched. */
	bool rest_cleared = all_bytes(p, s->offset, 0) && all_bytes(p + s->offset + 8, 96 - s->offset - 8, 0);
	bool rest_kept = all_bytes(p, s->offset, 0xa5) && all_bytes(p + s->offset + 8, 96 - s->offset - 8, 0xa5);
	KEXPECT(init_on_free ? rest_cleared : rest_kept);

	/* The same object comes back first: zeroed with init_on_alloc, and never showing its free pointer
	 * with init_on_free. */
	unsigned char *q = (unsigned char *)kmem_cache_alloc(s, GFP_KERNEL);
	KEXPECT(q == p);
	if (init_on_alloc || init_on_free)
		KEXPECT(all_bytes(q, 96, 0));
	else
		KEXPECT(!all_bytes(q + s->offset, 8, 0));
	kmem_cache_free(s, q);
	kmem_cache_destroy(s);

	/* A constructor's work is never wiped, in either mode. */
	s = kmem_cache_create("ktest_init_ctor", 200, 0, 0, ctor_fill);
	KASSERT(s);
	p = (unsigned char *)kmem_cache_alloc(s, GFP_KERNEL);
	KASSERT(p);
	KEXPECT(all_bytes(p, 200, 0xc7));
	kmem_cache_free(s, p);
	KEXPECT(all_bytes(p, 200, 0xc7));
	kmem_cache_destroy(s);

	/* kmalloc objects follow the same rules; kfree_sensitive clears whatever the mode. */
	volatile size_t size = 64;
	p = (unsigned char *)kmalloc(size, GFP_KERNEL);
	KASSERT(p);
	KEXPECT(!init_on_alloc || all_bytes(p, 64, 0));
	memset(p, 0x99, 64);
	struct kmem_cache *k = cache_of(p);
	kfree_sensitive(p);
	KEXPECT(all_bytes(p, k->offset, 0) && all_bytes(p + k->offset + 8, 64 - k->offset - 8, 0));
}

/* ---- Cases that must warn (run with the warnings allowed) ---- */

KTEST(slab_warn, destroy_with_live_objects_keeps_the_cache)
{
	struct kmem_cache *s = kmem_cache_create("ktest_leaky", 128, 0, SLAB_NO_MERGE, nullptr);

	KASSERT(s);
	unsigned char *p = (unsigned char *)kmem_cache_alloc(s, GFP_KERNEL);
	KASSERT(p);
	kmem_cache_destroy(s);
	/* Still allocated: the object and its slab stay usable. */
	memset(p, 0x42, 128);
	KEXPECT(cache_of(p) == s);
	KEXPECT(s->node[0] && s->node[0]->nr_partial == 1);
}

/* Objects held only in full slabs are on no list, yet they must be found too. */
KTEST(slab_warn, destroy_with_objects_in_full_slabs_keeps_the_cache)
{
	struct kmem_cache *s = kmem_cache_create("ktest_leaky_full", 20000, 0, SLAB_NO_MERGE, nullptr);

	KASSERT(s);
	KASSERT(oo_objects(s->oo) == 1);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	KASSERT(p);
	kmem_cache_destroy(s);
	KEXPECT(cache_of(p) == s);
	KEXPECT_EQ(s->node[0]->nr_partial, 0UL);
	/* The cache survived, so the object can still go back to it. */
	kmem_cache_free(s, p);
	KEXPECT(kmem_cache_alloc(s, GFP_KERNEL) == p);
}

KTEST(slab_warn, free_into_the_wrong_cache_or_not_a_slab)
{
	struct kmem_cache *a = kmem_cache_create("ktest_wrong_a", 64, 0, SLAB_NO_MERGE, nullptr);
	struct kmem_cache *b = kmem_cache_create("ktest_wrong_b", 64, 0, SLAB_NO_MERGE, nullptr);

	KASSERT(a && b);
	void *p = kmem_cache_alloc(a, GFP_KERNEL);
	KASSERT(p);
	/* Freed into its real cache anyway: it is the next object a hands out. */
	kmem_cache_free(b, p);
	KEXPECT(kmem_cache_alloc(a, GFP_KERNEL) == p);
	kmem_cache_free(a, p);

	/* A page that is no slab is left alone. */
	struct page *page = alloc_page(GFP_KERNEL);
	KASSERT(page);
	kmem_cache_free(a, page_address(page));
	KEXPECT_EQ(page_ref_count(page), 1);
	__free_pages(page, 0);

	kmem_cache_destroy(a);
	kmem_cache_destroy(b);
}

KTEST(slab_warn, invalid_zone_flags_are_fixed)
{
	volatile size_t size = 64;
	void *p = kmalloc(size, GFP_KERNEL | __GFP_DMA32 | __GFP_HIGHMEM);

	/* Served from the normal family once the flags are fixed. */
	KASSERT(p);
	KEXPECT(!strcmp(cache_of(p)->name, "kmalloc-64"));
	kfree(p);
	/* A large block always goes through the fix-up. */
	volatile size_t big = 3 * PAGE_SIZE * 4;
	p = kmalloc(big, GFP_KERNEL | __GFP_DMA32);
	KASSERT(p);
	KEXPECT(!virt_to_slab(p));
	kfree(p);
}
