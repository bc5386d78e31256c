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
