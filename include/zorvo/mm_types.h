/* The page descriptor: one per page frame. */
#pragma once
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
