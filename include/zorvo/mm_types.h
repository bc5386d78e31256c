/* The page descriptor: one per page frame. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/list.h>

struct page {
	unsigned long flags;
	/* Free-list or per-CPU-list link while free; the owner's link otherwise. */
	struct list_head lru;
	void *mapping;
	unsigned long index;
	/* Buddy order while the page heads a free block. */
	unsigned long private_;
	/* Type (top byte PGTY_*) or -1 when untyped and unmapped. */
	unsigned int page_type;
	int _refcount;
	unsigned long memcg_data;
};

/*
 * A compound page seen as one unit: the head page followed by the first tail page, whose words
 * carry the folio's order and sizes. Tail pages point at the head through their compound-head word
 * (the first word of lru) with bit 0 set.
 */
struct folio {
	union {
		struct {
			unsigned long flags;
			struct list_head lru;
			void *mapping;
			unsigned long index;
			unsigned long private_;
			unsigned int page_type;
			int _refcount;
			unsigned long memcg_data;
		};
		struct page page;
	};
	union {
		struct {
			/* Low byte: the folio's order. */
			unsigned long _flags_1;
			/* The first tail's compound-head word. */
			unsigned long _head_1;
			int _large_mapcount;
			int _entire_mapcount;
			void *__mapping_1;
			int _nr_pages_mapped;
			int _pincount;
			unsigned long _folio_nr_pages;
			unsigned int __page_type_1;
			int __refcount_1;
			unsigned long __memcg_data_1;
		};
		struct page __page_1;
	};
	/* The second tail: present from order 2 on. */
	union {
		struct {
			unsigned long _flags_2;
			unsigned long _head_2;
			unsigned long __lru_prev_2;
			void *__mapping_2;
			/* Link on a deferred-split list; empty otherwise. */
			struct list_head _deferred_list;
			unsigned int __page_type_2;
			int __refcount_2;
			unsigned long __memcg_data_2;
		};
		struct page __page_2;
	};
};
static_assert(sizeof(struct folio) == 3 * sizeof(struct page), "a folio overlays three page descriptors");
static_assert(__builtin_offsetof(struct folio, _deferred_list) ==
                      2 * sizeof(struct page) + __builtin_offsetof(struct page, index),
              "the deferred list lies on the second tail's index and private words");
static_assert(__builtin_offsetof(struct folio, _head_1) == sizeof(struct page) + __builtin_offsetof(struct page, lru),
              "the first tail's compound-head word lies where every tail keeps it");
static_assert(__builtin_offsetof(struct folio, _folio_nr_pages) ==
                      sizeof(struct page) + __builtin_offsetof(struct page, private_),
              "the page count of a folio is cleared with the tail's private word");

/* ---- Address spaces -------------------------------------------------------------------------- */
#include <zorvo/atomic.h>
#include <zorvo/rwsem.h>
#include <zorvo/spinlock_types.h>
#include <asm/pgtable_types.h>

struct task_struct;
struct user_namespace;
struct file;
struct zorvo_binfmt;

/* The per-space resident-page counters (rss_stat). */
enum {
	MM_FILEPAGES,
	MM_ANONPAGES,
	MM_SWAPENTS,
	MM_SHMEMPAGES,
	NR_MM_COUNTERS
};

/* The architecture's part of an address space. */
typedef struct {
	u64 ctx_id;            /* unique for the life of the system */
	atomic64_t tlb_gen;    /* bumped by every change that needs a TLB flush */
	unsigned long flags;   /* MM_CONTEXT_* bits */
	raw_spinlock_t lock;
} mm_context_t;

/*
 * An address space as task management sees it: its two reference counts, its top-level page
 * table and the statistics the task code keeps. What lies inside (areas, page tables) is the
 * memory code's.
 */
struct mm_struct {
	atomic_t mm_users;            /* users of the space: threads, and short-lived peeks */
	atomic_t mm_count;            /* references to the record itself; mm_users counts as one */
	pgd_t *pgd;
	atomic_long_t pgtables_bytes; /* bytes of page tables below pgd */
	int map_count;                /* areas; protected by mmap_lock */
	struct rw_semaphore mmap_lock;
	struct list_head mmlist;      /* link in the swap-off list */
	unsigned long hiwater_rss, hiwater_vm;
	unsigned long total_vm, locked_vm, data_vm, exec_vm, stack_vm;
	atomic64_t pinned_vm;
	unsigned long def_flags;
	/* Not built yet: per-CPU counters; the resident-page counts are plain atomics. */
	atomic_long_t rss_stat[NR_MM_COUNTERS];
	unsigned long flags;          /* MMF_*: dumpable mode (bits 0-1), core-dump filter (2-10), ... */
	struct task_struct *owner;    /* the task that represents the space for memory cgroups */
	struct user_namespace *user_ns;
	struct file *exe_file;        /* the executable; published with RCU */
	struct zorvo_binfmt *binfmt;
	mm_context_t context;
};

__BEGIN_C
/* The kernel's own address space: borrowed by kernel threads, never freed. */
extern struct mm_struct init_mm;
__END_C
