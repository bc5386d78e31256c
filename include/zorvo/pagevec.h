/*
 * A batch of folios: up to PAGEVEC_SIZE of them, collected by one operation and handed on
 * together. It lives on its user's stack or inside another record and allocates nothing.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>

#define PAGEVEC_SIZE 31

struct folio;

struct folio_batch {
	unsigned char nr; /* entries in use */
	unsigned char i;  /* next entry to hand out */
	bool percpu_pvec_drained;
	struct folio *folios[PAGEVEC_SIZE];
};

static inline void folio_batch_init(struct folio_batch *fbatch)
{
	fbatch->nr = 0;
	fbatch->i = 0;
	fbatch->percpu_pvec_drained = false;
}

/* Empties the batch; whether this CPU's batches were drained for it is remembered. */
static inline void folio_batch_reinit(struct folio_batch *fbatch)
{
	fbatch->nr = 0;
	fbatch->i = 0;
}

static inline unsigned int folio_batch_count(const struct folio_batch *fbatch) { return fbatch->nr; }
static inline unsigned int folio_batch_space(const struct folio_batch *fbatch)
{
	return PAGEVEC_SIZE - fbatch->nr;
}

/* Appends a folio to a batch that has room; returns the room left (0: the batch is full). */
static inline unsigned int folio_batch_add(struct folio_batch *fbatch, struct folio *folio)
{
	fbatch->folios[fbatch->nr++] = folio;
	return folio_batch_space(fbatch);
}

/* The next folio of the batch, or null at its end. */
static inline struct folio *folio_batch_next(struct folio_batch *fbatch)
{
	if (fbatch->i == fbatch->nr)
		return nullptr;
	return fbatch->folios[fbatch->i++];
}
