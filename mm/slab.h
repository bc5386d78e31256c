/*
 * The slab allocator's own records (caches, per-CPU and per-node state, the slab overlay of a page
 * descriptor) and the parts of its logic that need nothing but numbers and memory: the free-pointer
 * encoding, the object layout, the choice of slab order and the building of a new slab's freelist.
 * Shared by mm/slub.cpp and mm/slab_common.cpp (and their host tests).
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/bitops.h>
#include <zorvo/bug.h>
#include <zorvo/errno.h>
#include <zorvo/kernel.h>
#include <zorvo/list.h>
#include <zorvo/math.h>
#include <zorvo/mm.h>
#include <zorvo/mutex.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/slab.h>
#include <zorvo/spinlock.h>

/* Internal cache flags, beyond those a creator may pass. */
#define SLAB_OBJECT_POISON ((slab_flags_t)(1u << _SLAB_OBJECT_POISON))
#define SLAB_CMPXCHG_DOUBLE ((slab_flags_t)(1u << _SLAB_CMPXCHG_DOUBLE))
#define SLAB_NO_OBJ_EXT ((slab_flags_t)(1u << _SLAB_NO_OBJ_EXT))

/* Flag masks of creation and merging. */
#define SLAB_FLAGS_PERMITTED ((slab_flags_t)0xffffu)
#define CACHE_CREATE_MASK ((slab_flags_t)0xfb78u)
#define SLAB_NEVER_MERGE ((slab_flags_t)0x1e86u)
#define SLAB_MERGE_SAME ((slab_flags_t)0xa060u)

/* Slab geometry: page order in bits 16-31, objects per slab in bits 0-15. */
#define OO_SHIFT 16
#define OO_MASK ((1u << OO_SHIFT) - 1)
/* objects is a 15-bit field of the slab counters. */
#define MAX_OBJS_PER_PAGE 32767

#define MAX_NUMNODES 1

/* Request flags that no slab page may be asked with; they are dropped with a warning. */
#define GFP_SLAB_BUG_MASK (__GFP_HIGHMEM | __GFP_DMA32 | ~__GFP_BITS_MASK)

typedef u128 freelist_aba_t;

struct kmem_cache_order_objects {
	unsigned int x;
};

/* Per CPU and cache. The first double word is exchanged as one 16-byte unit. */
struct kmem_cache_cpu {
	union {
		struct {
			void **freelist;   /* first free object of the CPU slab */
			unsigned long tid; /* changes on every operation on this record */
		};
		freelist_aba_t freelist_tid;
	};
	struct slab *slab;    /* the CPU slab, or null */
	struct slab *partial; /* this CPU's chain of partial slabs */
	/* Taking the local lock means disabling local interrupts: this word only marks its place. */
	unsigned long lock;
} __aligned(2 * sizeof(void *));

struct kmem_cache_node {
	spinlock_t list_lock;
	unsigned long nr_partial; /* protected by list_lock */
	struct list_head partial; /* protected by list_lock */
	/* Slabs of this cache on the node, full ones included: shutdown must see those too. */
	long nr_slabs;
};

/*
 * A slab: an overlay of its first page's descriptor. The flags, compound-head, type, reference
 * and memory-cgroup words keep their places.
 */
struct slab {
	unsigned long __page_flags;
	struct kmem_cache *slab_cache;
	union {
		struct {
			union {
				struct list_head slab_list;
				struct {
					struct slab *next; /* per-CPU partial chain */
					int slabs;         /* slabs in the chain from here on (head only) */
				};
			};
			union {
				struct {
					void *freelist;
					unsigned long counters; /* a struct slab_counters, as one word */
				};
				freelist_aba_t freelist_counter;
			};
		};
		struct callback_head callback_head;
	};
	unsigned int __page_type;
	int __page_refcount;
	unsigned long obj_exts;
};

#define SLAB_MATCH(pg, sl)                                                                            \
	static_assert(__builtin_offsetof(struct page, pg) == __builtin_offsetof(struct slab, sl),      \
	              "slab overlay: " #sl)
SLAB_MATCH(flags, __page_flags);
SLAB_MATCH(lru, slab_cache);
SLAB_MATCH(page_type, __page_type);
SLAB_MATCH(_refcount, __page_refcount);
SLAB_MATCH(memcg_data, obj_exts);
#undef SLAB_MATCH
static_assert(sizeof(struct slab) <= sizeof(struct page), "a slab fits its page descriptor");
static_assert(__builtin_offsetof(struct slab, freelist) % 16 == 0, "the slab's double word is aligned");

/*
 * The slab's counters word taken apart: objects handed out, objects in the slab, and whether a CPU
 * owns the slab. The word, not its fields, is what an update compares and replaces together with
 * the freelist, so a new value is built in a copy and stored whole.
 */
struct slab_counters {
	unsigned inuse : 16;
	unsigned objects : 15;
	unsigned frozen : 1;
	unsigned unused;
};
static_assert(sizeof(struct slab_counters) == sizeof(unsigned long), "the counters are one word");

static inline struct slab_counters slab_counters_of(unsigned long counters)
{
	return __builtin_bit_cast(struct slab_counters, counters);
}
static inline unsigned long slab_counters_word(struct slab_counters c)
{
	return __builtin_bit_cast(unsigned long, c);
}
static inline unsigned int slab_inuse(const struct slab *slab) { return slab_counters_of(slab->counters).inuse; }
static inline unsigned int slab_objects(const struct slab *slab)
{
	return slab_counters_of(slab->counters).objects;
}
static inline bool slab_frozen(const struct slab *slab) { return slab_counters_of(slab->counters).frozen; }
static inline void slab_set_counters(struct slab *slab, unsigned int inuse, unsigned int objects, bool frozen)
{
	struct slab_counters c = {};

	c.inuse = inuse;
	c.objects = objects;
	c.frozen = frozen;
	slab->counters = slab_counters_word(c);
}

/* One memory-cgroup extension entry per object. */
struct obj_cgroup;
struct slabobj_ext {
	struct obj_cgroup *objcg;
};

struct kmem_cache {
	struct kmem_cache_cpu __percpu *cpu_slab;
	slab_flags_t flags;
	unsigned long min_partial;
	unsigned int size;        /* stride of one object slot */
	unsigned int object_size; /* what the creator asked for (grown by merging) */
	struct reciprocal_value reciprocal_size;
	unsigned int offset; /* of the free pointer inside a slot */
	unsigned int cpu_partial;
	unsigned int cpu_partial_slabs;
	struct kmem_cache_order_objects oo;
	struct kmem_cache_order_objects min;
	gfp_t allocflags;
	int refcount; /* creators sharing it; -1: a boot cache, never merged; protected by slab_mutex */
	void (*ctor)(void *object);
	unsigned int inuse;
	unsigned int align;
	unsigned int red_left_pad;
	const char *name;
	struct list_head list; /* in slab_caches, protected by slab_mutex */
	/* Not built yet: sysfs; the cache's directory object has nowhere to live. */
	unsigned long random;
	unsigned int *random_seq;
	unsigned int useroffset;
	unsigned int usersize;
	struct kmem_cache_node *node[MAX_NUMNODES];
};

enum slab_state {
	DOWN,    /* nothing usable */
	PARTIAL, /* node records can be allocated */
	UP,      /* kmalloc works */
	FULL,    /* sysfs is there */
};

__BEGIN_C
extern enum slab_state slab_state;
extern struct mutex slab_mutex;
extern struct list_head slab_caches;
extern struct kmem_cache *kmem_cache;
extern struct kmem_cache *kmem_cache_node;
extern struct kmem_cache *kmalloc_caches[NR_KMALLOC_TYPES][KMALLOC_SHIFT_HIGH + 1];
extern unsigned int slub_min_order, slub_max_order, slub_min_objects;

/* Shared between the engine and the common layer. */
int do_kmem_cache_create(struct kmem_cache *s, const char *name, unsigned int size,
                         struct kmem_cache_args *args, slab_flags_t flags);
int __kmem_cache_shrink(struct kmem_cache *s);
int __kmem_cache_shutdown(struct kmem_cache *s);
void __kmem_cache_release(struct kmem_cache *s);
bool __kmem_cache_empty(struct kmem_cache *s);
int init_cache_random_seq(struct kmem_cache *s);
int cache_random_seq_create(struct kmem_cache *cachep, unsigned int count, gfp_t gfp);
void cache_random_seq_destroy(struct kmem_cache *cachep);
void flush_all_cpus_locked(struct kmem_cache *s);
int slub_cpu_dead(unsigned int cpu);
struct kmem_cache *create_kmalloc_cache(const char *name, unsigned int size, slab_flags_t flags);
void create_boot_cache(struct kmem_cache *s, const char *name, unsigned int size, slab_flags_t flags,
                       unsigned int useroffset, unsigned int usersize);
void create_kmalloc_caches(void);
struct kmem_cache *kmalloc_slab(size_t size, kmem_buckets *b, gfp_t flags);
void *__kmalloc_large_node_noprof(size_t size, gfp_t flags, int node);
void free_large_kmalloc(struct folio *folio, void *object);
unsigned int calculate_alignment(slab_flags_t flags, unsigned int align, unsigned int size);
int slab_unmergeable(struct kmem_cache *s);
struct kmem_cache *find_mergeable(unsigned int size, unsigned int align, slab_flags_t flags,
                                  const char *name, void (*ctor)(void *));
void *slab_alloc_node_for_kmalloc(struct kmem_cache *s, gfp_t gfpflags, int node, size_t orig_size);
void kmem_cache_flush_local(struct kmem_cache *s);
void slub_init_cmpxchg_double(void);
/* The processor's cache-line size, used by the alignment of _SLAB_HWCACHE_ALIGN caches. */
unsigned int cache_line_size(void);
__END_C

/* ---- Slabs and folios ---- */

static inline struct slab *folio_slab(struct folio *folio) { return (struct slab *)folio; }
static inline struct folio *slab_folio(struct slab *slab) { return (struct folio *)slab; }
static inline struct slab *virt_to_slab(const void *addr)
{
	struct folio *folio = virt_to_folio(addr);

	return folio_test_slab(folio) ? folio_slab(folio) : nullptr;
}
static inline void *slab_address(struct slab *slab) { return folio_address(slab_folio(slab)); }
static inline unsigned int slab_order(struct slab *slab) { return folio_order(slab_folio(slab)); }
static inline size_t slab_size(struct slab *slab) { return PAGE_SIZE << slab_order(slab); }

/* ---- Geometry ---- */

static inline struct kmem_cache_order_objects oo_make(unsigned int order, unsigned int size)
{
	struct kmem_cache_order_objects x = {(order << OO_SHIFT) + (unsigned int)((PAGE_SIZE << order) / size)};

	return x;
}
static inline unsigned int oo_order(struct kmem_cache_order_objects x) { return x.x >> OO_SHIFT; }
static inline unsigned int oo_objects(struct kmem_cache_order_objects x) { return x.x & OO_MASK; }

/* Is the free pointer outside the object (so that the object's bytes are all the owner's)? */
static inline bool freeptr_outside_object(const struct kmem_cache *s) { return s->offset >= s->inuse; }

/* Index of an object from its offset in the slab, by multiplication with 1/size. */
static inline unsigned int __obj_to_index(const struct kmem_cache *s, void *addr, void *obj)
{
	u32 a = (u32)((char *)obj - (char *)addr);
	u32 t = (u32)(((u64)a * s->reciprocal_size.m) >> 32);

	return (t + ((a - t) >> s->reciprocal_size.sh1)) >> s->reciprocal_size.sh2;
}

/*
 * Places the free pointer and sets inuse, offset and size from object_size, align, flags and ctor.
 * use_freeptr_offset/freeptr_offset come from the creator (already checked).
 */
static inline void slab_calculate_sizes(struct kmem_cache *s, bool use_freeptr_offset, unsigned int freeptr_offset)
{
	slab_flags_t flags = s->flags;
	unsigned int size = ALIGN(s->object_size, (unsigned int)sizeof(void *));

	s->inuse = size;
	if (((flags & SLAB_TYPESAFE_BY_RCU) && !use_freeptr_offset) || (flags & SLAB_POISON) || s->ctor ||
	    ((flags & SLAB_RED_ZONE) && s->object_size < sizeof(void *))) {
		/* The object's contents must survive while it is free: the pointer goes after it. */
		s->offset = size;
		size += sizeof(void *);
	} else if ((flags & SLAB_TYPESAFE_BY_RCU) && use_freeptr_offset) {
		s->offset = freeptr_offset;
	} else {
		/* In the middle, out of reach of small overruns from the neighbour before it. */
		s->offset = ALIGN_DOWN(s->object_size / 2, (unsigned int)sizeof(void *));
	}
	s->size = ALIGN(size, s->align);
}

/* The first order from min_order up to max_order whose leftover is at most 1/fract of the slab. */
static inline unsigned int calc_slab_order(unsigned int size, unsigned int min_order, unsigned int max_order,
                                           unsigned int fract_leftover)
{
	unsigned int order;

	for (order = min_order; order <= max_order; order++) {
		unsigned int slab_size = (unsigned int)PAGE_SIZE << order;
		unsigned int rem = slab_size % size;

		if (rem <= slab_size / fract_leftover)
			break;
	}
	return order;
}

/* Smallest order whose pages hold bytes. */
static inline unsigned int slab_get_order(unsigned long bytes)
{
	unsigned int order = 0;

	while ((PAGE_SIZE << order) < bytes)
		order++;
	return order;
}

/*
 * The preferred slab order for objects of size bytes, or -EINVAL. min_objects 0 means automatic,
 * from the number of CPUs (present, or possible ids when at most one is present).
 */
static inline int slab_calculate_order(unsigned int size, unsigned int min_order, unsigned int max_order,
                                       unsigned int min_objects, unsigned int nr_present,
                                       unsigned int nr_possible_ids)
{
	unsigned int max_objects, order, start;

	if (!min_objects) {
		unsigned int nr_cpus = nr_present <= 1 ? nr_possible_ids : nr_present;

		min_objects = 4 * ((unsigned int)fls(nr_cpus) + 1);
	}
	max_objects = (unsigned int)((PAGE_SIZE << max_order) / size);
	if (max_objects < 1)
		max_objects = 1;
	if (min_objects > max_objects)
		min_objects = max_objects;

	start = slab_get_order((unsigned long)min_objects * size);
	if (start < min_order)
		start = min_order;
	/* The objects count of a slab is 15 bits wide. */
	if (((PAGE_SIZE << start) / size) > MAX_OBJS_PER_PAGE)
		return (int)slab_get_order((unsigned long)size * MAX_OBJS_PER_PAGE) - 1;

	for (unsigned int fraction = 16; fraction > 1; fraction /= 2) {
		order = calc_slab_order(size, start, max_order, fraction);
		if (order <= max_order)
			return (int)order;
	}
	order = slab_get_order(size);
	if (order <= MAX_PAGE_ORDER)
		return (int)order;
	return -EINVAL;
}

/* min_partial and the per-CPU partial limits of a cache whose size and oo are set. */
static inline void slab_set_partial_limits(struct kmem_cache *s)
{
	unsigned long min = (unsigned long)(fls(s->size) - 1) / 2;
	unsigned int nr_objects;

	s->min_partial = min < 5 ? 5 : (min > 10 ? 10 : min);
	if (s->size >= PAGE_SIZE)
		s->cpu_partial = 6;
	else if (s->size >= 1024)
		s->cpu_partial = 24;
	else if (s->size >= 256)
		s->cpu_partial = 52;
	else
		s->cpu_partial = 120;
	/* The chain is assumed half full. */
	nr_objects = oo_objects(s->oo);
	s->cpu_partial_slabs = nr_objects ? DIV_ROUND_UP(s->cpu_partial * 2, nr_objects) : 0;
}

/* ---- Free pointers ---- */

/* The stored word: next, hidden behind the cache's secret and the slot's own address. */
static inline unsigned long freelist_ptr_encode(const struct kmem_cache *s, void *ptr, unsigned long ptr_addr)
{
	return (unsigned long)ptr ^ s->random ^ __builtin_bswap64(ptr_addr);
}
static inline void *freelist_ptr_decode(const struct kmem_cache *s, unsigned long val, unsigned long ptr_addr)
{
	return (void *)(val ^ s->random ^ __builtin_bswap64(ptr_addr));
}
static inline void *get_freepointer(const struct kmem_cache *s, void *object)
{
	unsigned long ptr_addr = (unsigned long)object + s->offset;

	return freelist_ptr_decode(s, *(unsigned long *)ptr_addr, ptr_addr);
}
static inline void set_freepointer(const struct kmem_cache *s, void *object, void *fp)
{
	unsigned long ptr_addr = (unsigned long)object + s->offset;

	/* An object that is its own successor: a double free or a corrupted list. */
	BUG_ON(object == fp);
	*(unsigned long *)ptr_addr = freelist_ptr_encode(s, fp, ptr_addr);
}

/* Fisher-Yates over 0..count-1; rnd(n) returns a uniformly random number below n. */
static inline void freelist_randomize(unsigned int *list, unsigned int count, unsigned int (*rnd)(unsigned int))
{
	for (unsigned int i = 0; i < count; i++)
		list[i] = i;
	for (unsigned int i = count - 1; i > 0; i--) {
		unsigned int r = rnd(i + 1);
		unsigned int t = list[i];

		list[i] = list[r];
		list[r] = t;
	}
}

/*
 * Links the objects of a new slab at start into a freelist and returns its head. With a random
 * sequence (byte offsets of the preferred order's objects) the walk starts at pos and skips offsets
 * beyond this slab's objects; otherwise objects are linked in address order. Each object meets
 * the constructor once, as it is linked.
 */
static inline void *slab_build_freelist(const struct kmem_cache *s, void *start, unsigned int objects,
                                        unsigned int pos)
{
	unsigned int seq_len = oo_objects(s->oo);
	void *head, *cur, *next;

	if (objects >= 2 && s->random_seq && seq_len >= 2) {
		unsigned long limit = (unsigned long)objects * s->size;
		auto next_entry = [&]() -> void * {
			unsigned long idx;

			do {
				idx = s->random_seq[pos];
				pos = pos + 1 >= seq_len ? 0 : pos + 1;
			} while (idx >= limit);
			return (char *)start + idx;
		};
		head = cur = next_entry();
		if (s->ctor)
			s->ctor(cur);
		for (unsigned int i = 1; i < objects; i++) {
			next = next_entry();
			if (s->ctor)
				s->ctor(next);
			set_freepointer(s, cur, next);
			cur = next;
		}
		set_freepointer(s, cur, nullptr);
		return head;
	}
	head = cur = start;
	if (s->ctor)
		s->ctor(cur);
	for (unsigned int i = 1; i < objects; i++) {
		next = (char *)cur + s->size;
		if (s->ctor)
			s->ctor(next);
		set_freepointer(s, cur, next);
		cur = next;
	}
	set_freepointer(s, cur, nullptr);
	return head;
}
