/*
 * Sequence counters: lock-free readers of data that a single writer (serialised by its own lock)
 * changes. A reader samples the count, reads, and retries if the count was odd or moved.
 *
 * The latch form keeps two copies of the data: the writer bumps the count before updating each
 * copy, so a reader picks the copy selected by the count's low bit, which is never the one being
 * written. That reader never waits, so it is usable from any context, even one that interrupted
 * the writer.
 *
 * On x86 loads are not reordered with loads nor stores with stores, so the read and write
 * barriers only have to stop the compiler.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <asm/special_insns.h>

typedef struct seqcount {
	unsigned int sequence;
} seqcount_t;

typedef struct {
	seqcount_t seqcount;
} seqcount_latch_t;

#define SEQCNT_ZERO(name) {0}
#define SEQCNT_LATCH_ZERO(name) {{0}}

static inline void seqcount_init(seqcount_t *s) { s->sequence = 0; }
static inline void seqcount_latch_init(seqcount_latch_t *s) { s->seqcount.sequence = 0; }

/* Wait for an even count, then return it. */
static inline unsigned int read_seqcount_begin(const seqcount_t *s)
{
	unsigned int seq;

	while ((seq = READ_ONCE(s->sequence)) & 1)
		cpu_relax();
	barrier();
	return seq;
}

/* The count as it is, odd or not: for readers that must not spin (they retry instead). */
static inline unsigned int raw_read_seqcount(const seqcount_t *s)
{
	unsigned int seq = READ_ONCE(s->sequence);

	barrier();
	return seq;
}

static inline bool read_seqcount_retry(const seqcount_t *s, unsigned int start)
{
	barrier();
	return READ_ONCE(s->sequence) != start;
}

static inline void write_seqcount_begin(seqcount_t *s)
{
	WRITE_ONCE(s->sequence, s->sequence + 1);
	barrier();
}

static inline void write_seqcount_end(seqcount_t *s)
{
	barrier();
	WRITE_ONCE(s->sequence, s->sequence + 1);
}

static inline unsigned int read_seqcount_latch(const seqcount_latch_t *s)
{
	return raw_read_seqcount(&s->seqcount);
}

static inline bool read_seqcount_latch_retry(const seqcount_latch_t *s, unsigned int start)
{
	return read_seqcount_retry(&s->seqcount, start);
}

/* Each call switches readers to the other copy: call it before updating each copy in turn. */
static inline void write_seqcount_latch(seqcount_latch_t *s)
{
	barrier();
	WRITE_ONCE(s->seqcount.sequence, s->seqcount.sequence + 1);
	barrier();
}
