// The allocator-independent face of the slab: creating caches (and merging compatible ones),
// destroying and shrinking them, kmalloc with its size-class caches and page-backed large blocks,
// the size queries and resizing, bucket sets, random object sequences, and the boot sequence.
#include <zorvo/bug.h>
#include <zorvo/cpu.h>
#include <zorvo/cpumask.h>
#include <zorvo/err.h>
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/memcontrol.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>
#include <zorvo/rcupdate.h>
#include <zorvo/sprintf.h>
#include <zorvo/random.h>
#include <zorvo/string.h>
#include <zorvo/vmstat.h>
#include <asm/sections.h>
#include "internal.h"
#include "slab.h"

#define NUMA_NO_NODE (-1)
/* Every kmalloc object is at least this aligned. */
#define ARCH_KMALLOC_MINALIGN 8

extern "C" {
enum slab_state slab_state;
DEFINE_MUTEX(slab_mutex);
LIST_HEAD(slab_caches);
/* The caches of cache records and node records. */
struct kmem_cache *kmem_cache;
struct kmem_cache *kmem_cache_node;
/* Rows are the kmalloc types, columns the size-class indices; written only at boot. */
struct kmem_cache *kmalloc_caches[NR_KMALLOC_TYPES][KMALLOC_SHIFT_HIGH + 1];
}

/* The cache of bucket arrays. */
static struct kmem_cache *kmem_buckets_cache;

/* Merging of compatible caches ("slab_nomerge", "slab_merge"). */
static bool slab_nomerge;

/* Class index of sizes 1 to 192, by (size - 1) / 8. */
static u8 kmalloc_size_index[24] = {
	3, /* 8 */
	4, /* 16 */
	5, 5, /* 32 */
	6, 6, 6, 6, /* 64 */
	1, 1, 1, 1, /* 96 */
	7, 7, 7, 7, /* 128 */
	2, 2, 2, 2, 2, 2, 2, 2, /* 192 */
};

struct kmalloc_info_struct {
	const char *name[NR_KMALLOC_TYPES];
	unsigned int size;
};

#define INIT_KMALLOC_INFO(__size, __short_size)                                                       \
	{                                                                                             \
		{"kmalloc-" #__short_size, "kmalloc-rcl-" #__short_size, "dma-kmalloc-" #__short_size, \
		 "kmalloc-cg-" #__short_size, "kmalloc-no-objext-" #__short_size},                    \
			__size                                                                        \
	}

static const struct kmalloc_info_struct kmalloc_info[KMALLOC_SHIFT_HIGH + 1] = {
	INIT_KMALLOC_INFO(0, 0),      INIT_KMALLOC_INFO(96, 96),     INIT_KMALLOC_INFO(192, 192),
	INIT_KMALLOC_INFO(8, 8),      INIT_KMALLOC_INFO(16, 16),     INIT_KMALLOC_INFO(32, 32),
	INIT_KMALLOC_INFO(64, 64),    INIT_KMALLOC_INFO(128, 128),   INIT_KMALLOC_INFO(256, 256),
	INIT_KMALLOC_INFO(512, 512),  INIT_KMALLOC_INFO(1024, 1k),   INIT_KMALLOC_INFO(2048, 2k),
	INIT_KMALLOC_INFO(4096, 4k),  INIT_KMALLOC_INFO(8192, 8k),
};


/* Not built yet: sysfs; a cache has no directory, so there is no alias to add or remove. */
static inline int sysfs_slab_alias(struct kmem_cache *, const char *) { return 0; }

/* Not built yet: batched RCU frees of kmalloc objects; nothing can be pending. */
static inline void kvfree_rcu_barrier(void) {}

extern "C" bool slab_is_available(void)
{
	return slab_state >= UP;
}

/* ---- Merging ------------------------------------------------------------------------------------- */

static int __init setup_slab_nomerge(char *)
{
	slab_nomerge = true;
	return 1;
}
static int __init setup_slab_merge(char *)
{
	slab_nomerge = false;
	return 1;
}
__setup_param("slab_nomerge", slab_nomerge, setup_slab_nomerge, 0);
__setup_param("slub_nomerge", slub_nomerge, setup_slab_nomerge, 0);
__setup_param("slab_merge", slab_merge, setup_slab_merge, 0);
__setup_param("slub_merge", slub_merge, setup_slab_merge, 0);

extern "C" unsigned int calculate_alignment(slab_flags_t flags, unsigned int align, unsigned int size)
{
	if (flags & SLAB_HWCACHE_ALIGN) {
		unsigned int ralign = cache_line_size();

		while (size <= ralign / 2)
			ralign /= 2;
		align = max(align, ralign);
	}
	align = max(align, (unsigned int)ARCH_KMALLOC_MINALIGN);
	return ALIGN(align, (unsigned int)sizeof(void *));
}

extern "C" int slab_unmergeable(struct kmem_cache *s)
{
	if (slab_nomerge || (s->flags & SLAB_NEVER_MERGE))
		return 1;
	if (s->ctor)
		return 1;
	if (s->usersize)
		return 1;
	/* A boot cache. */
	if (s->refcount < 0)
		return 1;
	return 0;
}

extern "C" struct kmem_cache *find_mergeable(unsigned int size, unsigned int align, slab_flags_t flags,
                                             const char *, void (*ctor)(void *))
{
	struct kmem_cache *s;

	if (slab_nomerge || ctor || (flags & SLAB_NEVER_MERGE))
		return nullptr;
	size = ALIGN(size, (unsigned int)sizeof(void *));
	align = calculate_alignment(flags, align, size);
	size = ALIGN(size, align);

	/* Oldest first: the list holds the newest at its head. */
	list_for_each_entry_reverse(s, &slab_caches, list) {
		if (slab_unmergeable(s))
			continue;
		if (size > s->size)
			continue;
		if ((flags & SLAB_MERGE_SAME) != (s->flags & SLAB_MERGE_SAME))
			continue;
		if ((s->size & ~(align - 1)) != s->size)
			continue;
		if (s->size - size >= sizeof(void *))
			continue;
		return s;
	}
	return nullptr;
}

static struct kmem_cache *__kmem_cache_alias(const char *name, unsigned int size, unsigned int align,
                                             slab_flags_t flags, void (*ctor)(void *))
{
	struct kmem_cache *s = find_mergeable(size, align, flags, name, ctor);

	if (s) {
		if (sysfs_slab_alias(s, name))
			return nullptr;
		s->refcount++;
		s->object_size = max(s->object_size, size);
		s->inuse = max(s->inuse, ALIGN(size, (unsigned int)sizeof(void *)));
	}
	return s;
}

/* ---- Creation and destruction -------------------------------------------------------------------- */

static struct kmem_cache *create_cache(const char *name, unsigned int object_size, struct kmem_cache_args *args,
                                       slab_flags_t flags)
{
	struct kmem_cache *s;
	int err;

	s = (struct kmem_cache *)kmem_cache_zalloc(kmem_cache, GFP_KERNEL);
	if (!s)
		return (struct kmem_cache *)ERR_PTR(-ENOMEM);
	err = do_kmem_cache_create(s, name, object_size, args, flags);
	if (err) {
		kmem_cache_free(kmem_cache, s);
		return (struct kmem_cache *)ERR_PTR(err);
	}
	s->refcount = 1;
	list_add(&s->list, &slab_caches);
	return s;
}

extern "C" struct kmem_cache *__kmem_cache_create_args(const char *name, unsigned int object_size,
                                                      struct kmem_cache_args *args, slab_flags_t flags)
{
	struct kmem_cache_args a = {};
	struct kmem_cache *s = nullptr;
	const char *cache_name;
	slab_flags_t given_flags = flags;
	int err = 0;

	/* The window is cleared below when it is invalid: work on a copy, not on the creator's. */
	if (args)
		a = *args;

	mutex_lock(&slab_mutex);
	if (flags & ~SLAB_FLAGS_PERMITTED) {
		err = -EINVAL;
		goto out_unlock;
	}
	/* The debugging bits are accepted and dropped. */
	flags &= CACHE_CREATE_MASK;

	if (WARN_ON(!a.usersize && a.useroffset) ||
	    WARN_ON(object_size < a.usersize || object_size - a.usersize < a.useroffset))
		a.usersize = a.useroffset = 0;

	if (!a.usersize)
		s = __kmem_cache_alias(name, object_size, a.align, flags, a.ctor);
	if (s)
		goto out_unlock;

	cache_name = kstrdup_const(name, GFP_KERNEL);
	if (!cache_name) {
		err = -ENOMEM;
		goto out_unlock;
	}
	a.align = calculate_alignment(flags, a.align, object_size);
	if (WARN_ON(a.useroffset + a.usersize > object_size))
		a.useroffset = a.usersize = 0;
	if (a.use_freeptr_offset &&
	    (a.freeptr_offset >= object_size || !(flags & SLAB_TYPESAFE_BY_RCU) ||
	     !IS_ALIGNED(a.freeptr_offset, sizeof(void *)))) {
		err = -EINVAL;
		kfree_const(cache_name);
		goto out_unlock;
	}
	s = create_cache(cache_name, object_size, &a, flags);
	if (IS_ERR(s)) {
		err = (int)PTR_ERR(s);
		s = nullptr;
		kfree_const(cache_name);
	}

out_unlock:
	mutex_unlock(&slab_mutex);
	if (err) {
		if (given_flags & SLAB_PANIC)
			panic("%s: Failed to create slab '%s'. Error %d\n", "__kmem_cache_create_args", name, err);
		pr_warn("%s(%s) failed with error %d\n", "__kmem_cache_create_args", name, err);
		dump_stack();
		return nullptr;
	}
	return s;
}

extern "C" void kmem_cache_destroy(struct kmem_cache *s)
{
	int err;

	if (unlikely(!s) || IS_ERR(s))
		return;
	kvfree_rcu_barrier();

	cpus_read_lock();
	mutex_lock(&slab_mutex);
	s->refcount--;
	if (s->refcount) {
		mutex_unlock(&slab_mutex);
		cpus_read_unlock();
		return;
	}
	err = __kmem_cache_shutdown(s);
	WARN(err, "%s %s: Slab cache still has objects when called from %pS", "kmem_cache_destroy", s->name,
	     __builtin_return_address(0));
	list_del(&s->list);
	mutex_unlock(&slab_mutex);
	cpus_read_unlock();

	/* Not built yet: sysfs; a FULL allocator would remove the cache's directory here. */

	/* Objects may still refer to the cache: keep its record, name and state for good. */
	if (err)
		return;
	if (s->flags & SLAB_TYPESAFE_BY_RCU)
		rcu_barrier();
	__kmem_cache_release(s);
	kfree_const(s->name);
	kmem_cache_free(kmem_cache, s);
}

extern "C" int kmem_cache_shrink(struct kmem_cache *cachep)
{
	return __kmem_cache_shrink(cachep);
}

extern "C" unsigned int kmem_cache_size(struct kmem_cache *s)
{
	return s->object_size;
}

/* ---- Random object sequences --------------------------------------------------------------------- */

extern "C" int cache_random_seq_create(struct kmem_cache *cachep, unsigned int count, gfp_t gfp)
{
	if (count < 2 || cachep->random_seq)
		return 0;
	cachep->random_seq = (unsigned int *)kcalloc(count, sizeof(unsigned int), gfp);
	if (!cachep->random_seq)
		return -ENOMEM;
	freelist_randomize(cachep->random_seq, count, get_random_below);
	return 0;
}

extern "C" void cache_random_seq_destroy(struct kmem_cache *cachep)
{
	kfree(cachep->random_seq);
	cachep->random_seq = nullptr;
}

/* ---- Bucket arrays ------------------------------------------------------------------------------- */

extern "C" kmem_buckets *kmem_buckets_create(const char *name, slab_flags_t flags, unsigned int useroffset,
                                             unsigned int usersize, void (*ctor)(void *))
{
	unsigned long mask = 0;
	kmem_buckets *b;

	if (WARN_ON(!kmem_buckets_cache))
		return nullptr;
	b = (kmem_buckets *)kmem_cache_alloc_noprof(kmem_buckets_cache, GFP_KERNEL | __GFP_ZERO);
	if (WARN_ON(!b))
		return nullptr;
	flags |= SLAB_NO_MERGE;

	for (unsigned int idx = 0; idx <= KMALLOC_SHIFT_HIGH; idx++) {
		struct kmem_cache *normal = kmalloc_caches[KMALLOC_NORMAL][idx];
		struct kmem_cache_args args = {};
		const char *short_size;
		unsigned int size;
		char *cache_name;
		size_t len;

		if (!normal || !normal->object_size)
			continue;
		size = normal->object_size;
		short_size = strchr(normal->name, '-');
		if (WARN_ON(!short_size))
			goto fail;
		short_size++;
		if (useroffset >= size) {
			args.useroffset = 0;
			args.usersize = 0;
		} else {
			args.useroffset = useroffset;
			args.usersize = min(size - useroffset, usersize);
		}
		args.ctor = ctor;
		if ((*b)[idx])
			continue;
		len = strlen(name) + 1 + strlen(short_size) + 1;
		cache_name = (char *)__kmalloc_noprof(len, GFP_KERNEL);
		if (WARN_ON(!cache_name))
			goto fail;
		snprintf(cache_name, len, "%s-%s", name, short_size);
		(*b)[idx] = __kmem_cache_create_args(cache_name, size, &args, flags);
		kfree(cache_name);
		if (WARN_ON(!(*b)[idx]))
			goto fail;
		mask |= 1UL << idx;
	}
	return b;

fail:
	for (unsigned int idx = 0; idx <= KMALLOC_SHIFT_HIGH; idx++)
		if (mask & (1UL << idx))
			kmem_cache_destroy((*b)[idx]);
	kmem_cache_free(kmem_buckets_cache, b);
	return nullptr;
}

/* ---- kmalloc ------------------------------------------------------------------------------------- */

extern "C" gfp_t kmalloc_fix_flags(gfp_t flags)
{
	gfp_t invalid_mask = flags & GFP_SLAB_BUG_MASK;

	flags &= ~GFP_SLAB_BUG_MASK;
	pr_warn("Unexpected gfp: %#x (%pGg). Fixing up to gfp: %#x (%pGg). Fix your code!\n", invalid_mask,
	        &invalid_mask, flags, &flags);
	dump_stack();
	return flags;
}

static inline unsigned int size_index_elem(unsigned int bytes) { return (bytes - 1) / 8; }

static inline unsigned int kmalloc_index_of(size_t size)
{
	if (size <= 192)
		return kmalloc_size_index[size_index_elem((unsigned int)size)];
	return (unsigned int)fls((unsigned int)size - 1);
}

extern "C" struct kmem_cache *kmalloc_slab(size_t size, kmem_buckets *b, gfp_t flags)
{
	unsigned int index = kmalloc_index_of(size);

	if (b)
		return (*b)[index];
	return kmalloc_caches[kmalloc_type(flags)][index];
}

static void *___kmalloc_large_node(size_t size, gfp_t flags, int node)
{
	unsigned int order = slab_get_order(size);
	struct page *page;
	void *ptr = nullptr;

	(void)node; /* one node */
	if (unlikely(flags & GFP_SLAB_BUG_MASK))
		flags = kmalloc_fix_flags(flags);
	flags |= __GFP_COMP;
	page = alloc_pages(flags, order);
	if (page) {
		struct folio *folio = page_folio(page);

		/* Counted as slab memory until free_large_kmalloc takes it off again. */
		mod_node_page_state(NODE_DATA(0), NR_SLAB_UNRECLAIMABLE_B, (long)(PAGE_SIZE << order));
		ptr = folio_address(folio);
	}
	return ptr;
}

extern "C" void *__kmalloc_large_noprof(size_t size, gfp_t flags)
{
	return ___kmalloc_large_node(size, flags, NUMA_NO_NODE);
}

extern "C" void *__kmalloc_large_node_noprof(size_t size, gfp_t flags, int node)
{
	return ___kmalloc_large_node(size, flags, node);
}

static __always_inline void *__do_kmalloc_node(size_t size, kmem_buckets *b, gfp_t flags, int node)
{
	struct kmem_cache *s;

	if (unlikely(size > KMALLOC_MAX_CACHE_SIZE))
		return ___kmalloc_large_node(size, flags, node);
	if (unlikely(!size))
		return ZERO_SIZE_PTR;
	s = kmalloc_slab(size, b, flags);
	/* Only before the size classes exist. */
	if (unlikely(!s))
		return nullptr;
	return slab_alloc_node_for_kmalloc(s, flags, node, size);
}

extern "C" void *__kmalloc_noprof(size_t size, gfp_t flags)
{
	return __do_kmalloc_node(size, nullptr, flags, NUMA_NO_NODE);
}

extern "C" void *__kmalloc_node_noprof(size_t size, kmem_buckets *b, gfp_t flags, int node)
{
	return __do_kmalloc_node(size, b, flags, node);
}

extern "C" void *__kmalloc_node_track_caller_noprof(size_t size, kmem_buckets *b, gfp_t flags, int node,
                                                    unsigned long)
{
	return __do_kmalloc_node(size, b, flags, node);
}

extern "C" void *__kmalloc_cache_noprof(struct kmem_cache *s, gfp_t gfpflags, size_t size)
{
	if (unlikely(!s))
		return nullptr;
	return slab_alloc_node_for_kmalloc(s, gfpflags, NUMA_NO_NODE, size);
}

extern "C" void *__kmalloc_cache_node_noprof(struct kmem_cache *s, gfp_t gfpflags, int node, size_t size)
{
	if (unlikely(!s))
		return nullptr;
	return slab_alloc_node_for_kmalloc(s, gfpflags, node, size);
}

extern "C" size_t kmalloc_size_roundup(size_t size)
{
	if (size && size <= KMALLOC_MAX_CACHE_SIZE) {
		struct kmem_cache *s = kmalloc_slab(size, nullptr, GFP_KERNEL);

		return s ? s->object_size : kmalloc_info[kmalloc_index_of(size)].size;
	}
	if (size && size <= KMALLOC_MAX_SIZE)
		return PAGE_SIZE << slab_get_order(size);
	return size;
}

extern "C" size_t __ksize(const void *object)
{
	struct folio *folio;
	struct kmem_cache *s;

	if (unlikely(object == ZERO_SIZE_PTR))
		return 0;
	folio = virt_to_folio(object);
	if (unlikely(!folio_test_slab(folio))) {
		if (WARN_ON(folio_size(folio) <= KMALLOC_MAX_CACHE_SIZE))
			return 0;
		if (WARN_ON(object != folio_address(folio)))
			return 0;
		return folio_size(folio);
	}
	s = folio_slab(folio)->slab_cache;
	if (s->flags & (SLAB_TYPESAFE_BY_RCU | SLAB_STORE_USER))
		return s->inuse;
	return s->size;
}

extern "C" size_t ksize(const void *objp)
{
	if (unlikely(ZERO_OR_NULL_PTR(objp)))
		return 0;
	return __ksize(objp);
}

extern "C" void *krealloc_noprof(const void *p, size_t new_size, gfp_t flags)
{
	void *ret;
	size_t ks;

	if (unlikely(!new_size)) {
		kfree(p);
		return ZERO_SIZE_PTR;
	}
	ks = ZERO_OR_NULL_PTR(p) ? 0 : __ksize(p);
	if (ks >= new_size) {
		if (init_on_alloc || (flags & __GFP_ZERO))
			memset((char *)p + new_size, 0, ks - new_size);
		return (void *)p;
	}
	ret = __kmalloc_node_track_caller_noprof(new_size, nullptr, flags, NUMA_NO_NODE,
	                                         (unsigned long)__builtin_return_address(0));
	if (!ret)
		return nullptr;
	if (ks)
		memcpy(ret, p, ks);
	if (ret != p)
		kfree(p);
	return ret;
}

extern "C" void kfree_sensitive(const void *p)
{
	size_t ks = ksize(p);
	void *mem = (void *)p;

	if (ks) {
		memset(mem, 0, ks);
		/* The clearing must happen even though the memory is freed right after. */
		asm volatile("" : : "r"(mem) : "memory");
	}
	kfree(p);
}

/* ---- Boot ---------------------------------------------------------------------------------------- */

/* Static records for the two caches that every other record comes from. */
static struct kmem_cache boot_kmem_cache, boot_kmem_cache_node;

extern "C" void __init create_boot_cache(struct kmem_cache *s, const char *name, unsigned int size,
                                         slab_flags_t flags, unsigned int useroffset, unsigned int usersize)
{
	unsigned int align = ARCH_KMALLOC_MINALIGN;
	struct kmem_cache_args kmem_args = {};
	int err;

	/* kmalloc objects are aligned to the largest power of two dividing their size. */
	if (flags & SLAB_KMALLOC)
		align = max(align, 1U << (__builtin_ffs((int)size) - 1));
	kmem_args.align = calculate_alignment(flags, align, size);
	kmem_args.useroffset = useroffset;
	kmem_args.usersize = usersize;
	err = do_kmem_cache_create(s, name, size, &kmem_args, flags);
	if (err)
		panic("Creation of kmalloc slab %s size=%u failed. Reason %d\n", name, size, err);
	/* Out of merging for good (kmalloc caches set 1 afterwards). */
	s->refcount = -1;
}

extern "C" struct kmem_cache *__init create_kmalloc_cache(const char *name, unsigned int size,
                                                          slab_flags_t flags)
{
	struct kmem_cache *s = (struct kmem_cache *)kmem_cache_zalloc(kmem_cache, GFP_NOWAIT);

	if (!s)
		panic("Out of memory when creating slab %s\n", name);
	create_boot_cache(s, name, size, flags | SLAB_KMALLOC, 0, size);
	list_add(&s->list, &slab_caches);
	s->refcount = 1;
	return s;
}

static void __init new_kmalloc_cache(int idx, enum kmalloc_cache_type type)
{
	slab_flags_t flags = 0;

	if (type == KMALLOC_RECLAIM) {
		flags |= SLAB_RECLAIM_ACCOUNT;
	} else if (type == KMALLOC_CGROUP) {
		if (mem_cgroup_kmem_disabled()) {
			kmalloc_caches[type][idx] = kmalloc_caches[KMALLOC_NORMAL][idx];
			return;
		}
		flags |= SLAB_ACCOUNT;
	} else if (type == KMALLOC_NO_OBJ_EXT) {
		kmalloc_caches[type][idx] = kmalloc_caches[KMALLOC_NORMAL][idx];
		return;
	} else if (type == KMALLOC_DMA) {
		flags |= SLAB_CACHE_DMA;
	} else {
		flags |= SLAB_NO_MERGE;
	}
	if (kmalloc_caches[type][idx])
		return;
	kmalloc_caches[type][idx] = create_kmalloc_cache(kmalloc_info[idx].name[type], kmalloc_info[idx].size, flags);
}

/* Nothing to adjust: the smallest class is 8 bytes, the minimum alignment. */
static void __init setup_kmalloc_cache_index_table(void) {}

extern "C" void __init create_kmalloc_caches(void)
{
	for (int type = KMALLOC_NORMAL; type < NR_KMALLOC_TYPES; type++) {
		new_kmalloc_cache(1, (enum kmalloc_cache_type)type);
		new_kmalloc_cache(2, (enum kmalloc_cache_type)type);
		for (int i = KMALLOC_SHIFT_LOW; i <= KMALLOC_SHIFT_HIGH; i++)
			new_kmalloc_cache(i, (enum kmalloc_cache_type)type);
	}
	slab_state = UP;

	struct kmem_cache_args args = {};
	kmem_buckets_cache = __kmem_cache_create_args("kmalloc_buckets", sizeof(kmem_buckets), &args, SLAB_NO_MERGE);
}

/* Moves a static boot record into one allocated from the cache of cache records. */
static struct kmem_cache *__init bootstrap(struct kmem_cache *static_cache)
{
	struct kmem_cache *s = (struct kmem_cache *)kmem_cache_zalloc(kmem_cache, GFP_NOWAIT);
	struct slab *p;

	BUG_ON(!s);
	memcpy(s, static_cache, kmem_cache->object_size);
	/* Slabs this CPU holds go to the node list, where their owner pointer can be fixed. */
	kmem_cache_flush_local(s);
	for (int node = 0; node < MAX_NUMNODES; node++) {
		struct kmem_cache_node *n = s->node[node];

		if (!n)
			continue;
		list_for_each_entry(p, &n->partial, slab_list)
			p->slab_cache = s;
	}
	list_add(&s->list, &slab_caches);
	return s;
}

static void __init init_freelist_randomization(void)
{
	struct kmem_cache *s;

	mutex_lock(&slab_mutex);
	list_for_each_entry(s, &slab_caches, list)
		init_cache_random_seq(s);
	mutex_unlock(&slab_mutex);
}

extern "C" void __init kmem_cache_init(void)
{
	kmem_cache_node = &boot_kmem_cache_node;
	kmem_cache = &boot_kmem_cache;
	slub_init_cmpxchg_double();

	create_boot_cache(kmem_cache_node, "kmem_cache_node", sizeof(struct kmem_cache_node),
	                  SLAB_HWCACHE_ALIGN | SLAB_NO_OBJ_EXT, 0, 0);
	slab_state = PARTIAL;
	create_boot_cache(kmem_cache, "kmem_cache",
	                  offsetof(struct kmem_cache, node) + MAX_NUMNODES * sizeof(struct kmem_cache_node *),
	                  SLAB_HWCACHE_ALIGN | SLAB_NO_OBJ_EXT, 0, 0);

	kmem_cache = bootstrap(&boot_kmem_cache);
	kmem_cache_node = bootstrap(&boot_kmem_cache_node);

	setup_kmalloc_cache_index_table();
	create_kmalloc_caches();
	init_freelist_randomization();

	/* Not built yet: CPU hot-plug states; "slub:dead" has nothing to register with. */

	pr_info("SLUB: HWalign=%d, Order=%u-%u, MinObjects=%u, CPUs=%u, Nodes=%u\n", (int)cache_line_size(),
	        slub_min_order, slub_max_order, slub_min_objects, nr_cpu_ids, 1u);
}
