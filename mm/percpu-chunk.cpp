// The per-CPU allocator's chunk bookkeeping: slot lists by largest free run, the block and chunk
// hints over the allocation map, finding and taking space, and the chunk records themselves.
// The allocation calls built on it are in percpu.cpp.
#define pr_fmt(fmt) "percpu: " fmt
#include <zorvo/bitmap.h>
#include <zorvo/bitops.h>
#include <zorvo/bug.h>
#include <zorvo/find.h>
#include <zorvo/kernel.h>
#include <zorvo/mm.h>
#include <zorvo/percpu.h>
#include <zorvo/slab.h>
#include <zorvo/smp.h>
#include <zorvo/vmalloc.h>
#include "percpu-internal.h"

/* ---- Size classes and slots ------------------------------------------------------------------ */

extern "C" int __pcpu_size_to_slot(int size)
{
	int highbit = fls((unsigned int)size);
	return max(highbit - PCPU_SLOT_BASE_SHIFT + 2, 1);
}

extern "C" int pcpu_size_to_slot(int size)
{
	if (size == pcpu_unit_size)
		return pcpu_free_slot;
	return __pcpu_size_to_slot(size);
}

static int pcpu_chunk_slot(const struct pcpu_chunk *chunk)
{
	const struct pcpu_block_md *chunk_md = &chunk->chunk_md;

	if (chunk->free_bytes < PCPU_MIN_ALLOC_SIZE || chunk_md->contig_hint == 0)
		return 0;
	return pcpu_size_to_slot(chunk_md->contig_hint * PCPU_MIN_ALLOC_SIZE);
}

static unsigned long *pcpu_index_alloc_map(struct pcpu_chunk *chunk, int index)
{
	return chunk->alloc_map + (index * PCPU_BITMAP_BLOCK_BITS / BITS_PER_LONG);
}
static int pcpu_off_to_block_index(int off) { return off / PCPU_BITMAP_BLOCK_BITS; }
static int pcpu_off_to_block_off(int off) { return off & (PCPU_BITMAP_BLOCK_BITS - 1); }
static int pcpu_block_off_to_off(int index, int off) { return index * PCPU_BITMAP_BLOCK_BITS + off; }

static bool pcpu_region_overlap(int a, int b, int x, int y)
{
	return a < y && x < b;
}

/* Last set bit below end, or -1. */
static int pcpu_prev_set_bit(const unsigned long *map, int end)
{
	unsigned long bit = find_last_bit(map, (unsigned long)end);
	return bit == (unsigned long)end ? -1 : (int)bit;
}

/* ---- Slot lists ------------------------------------------------------------------------------ */

static void __pcpu_chunk_move(struct pcpu_chunk *chunk, int slot, bool move_front)
{
	if (chunk == pcpu_reserved_chunk)
		return;
	if (move_front)
		list_move(&chunk->list, &pcpu_chunk_lists[slot]);
	else
		list_move_tail(&chunk->list, &pcpu_chunk_lists[slot]);
}

extern "C" void pcpu_chunk_move(struct pcpu_chunk *chunk, int slot) { __pcpu_chunk_move(chunk, slot, true); }

/* After a change of the chunk's free space: move it to the slot it now belongs in. */
extern "C" void pcpu_chunk_relocate(struct pcpu_chunk *chunk, int oslot)
{
	int nslot = pcpu_chunk_slot(chunk);

	if (chunk->isolated)
		return;
	if (oslot != nslot)
		__pcpu_chunk_move(chunk, nslot, oslot < nslot);
}

extern "C" void pcpu_isolate_chunk(struct pcpu_chunk *chunk)
{
	if (!chunk->isolated) {
		chunk->isolated = true;
		pcpu_nr_empty_pop_pages -= chunk->nr_empty_pop_pages;
	}
	list_move(&chunk->list, &pcpu_chunk_lists[pcpu_to_depopulate_slot]);
}

extern "C" void pcpu_reintegrate_chunk(struct pcpu_chunk *chunk)
{
	if (chunk->isolated) {
		chunk->isolated = false;
		pcpu_nr_empty_pop_pages += chunk->nr_empty_pop_pages;
		pcpu_chunk_relocate(chunk, -1);
	}
}

static void pcpu_update_empty_pages(struct pcpu_chunk *chunk, int nr)
{
	chunk->nr_empty_pop_pages += nr;
	if (chunk != pcpu_reserved_chunk && !chunk->isolated)
		pcpu_nr_empty_pop_pages += nr;
}

/* ---- Hints ------------------------------------------------------------------------------------ */

static void pcpu_init_md_block(struct pcpu_block_md *block, int nr_bits)
{
	block->scan_hint = 0;
	block->scan_hint_start = 0;
	block->contig_hint = nr_bits;
	block->contig_hint_start = 0;
	block->left_free = nr_bits;
	block->right_free = nr_bits;
	block->first_free = 0;
	block->nr_bits = nr_bits;
}

extern "C" void pcpu_init_md_blocks(struct pcpu_chunk *chunk)
{
	pcpu_init_md_block(&chunk->chunk_md, pcpu_chunk_map_bits(chunk));
	for (int i = 0; i < pcpu_chunk_nr_blocks(chunk); i++)
		pcpu_init_md_block(&chunk->md_blocks[i], PCPU_BITMAP_BLOCK_BITS);
}

/* Records the free run [start, end) of the range the hints describe. */
static void pcpu_block_update(struct pcpu_block_md *block, int start, int end)
{
	int contig = end - start;

	block->first_free = min(block->first_free, start);
	if (start == 0)
		block->left_free = contig;
	if (end == block->nr_bits)
		block->right_free = contig;

	if (contig > block->contig_hint) {
		if (start > block->contig_hint_start) {
			if (block->contig_hint > block->scan_hint) {
				block->scan_hint_start = block->contig_hint_start;
				block->scan_hint = block->contig_hint;
			} else if (start < block->scan_hint_start) {
				block->scan_hint = 0;
			}
		} else {
			block->scan_hint = 0;
		}
		block->contig_hint_start = start;
		block->contig_hint = contig;
	} else if (contig == block->contig_hint) {
		if (block->contig_hint_start &&
		    (!start || __ffs((unsigned long)start) > __ffs((unsigned long)block->contig_hint_start))) {
			/* Same size, better aligned: prefer it. */
			block->contig_hint_start = start;
			if (start < block->scan_hint_start && block->contig_hint > block->scan_hint)
				block->scan_hint = 0;
		} else if (start > block->scan_hint_start || block->contig_hint > block->scan_hint) {
			block->scan_hint_start = start;
			block->scan_hint = contig;
		}
	} else {
		if (start < block->contig_hint_start &&
		    (contig > block->scan_hint || (contig == block->scan_hint && start > block->scan_hint_start))) {
			block->scan_hint_start = start;
			block->scan_hint = contig;
		}
	}
}

/* Feeds a free run found while searching (in chunk bits) into its block, if it lies in one. */
static void pcpu_block_update_scan(struct pcpu_chunk *chunk, int bit_off, int bits)
{
	int s_off = pcpu_off_to_block_off(bit_off);
	int e_off = s_off + bits;
	int s_index, l_bit;
	struct pcpu_block_md *block;

	if (e_off > PCPU_BITMAP_BLOCK_BITS)
		return;
	s_index = pcpu_off_to_block_index(bit_off);
	block = chunk->md_blocks + s_index;
	/* The run may have begun before the search did. */
	l_bit = pcpu_prev_set_bit(pcpu_index_alloc_map(chunk, s_index), s_off);
	s_off = l_bit < 0 ? 0 : l_bit + 1;
	pcpu_block_update(block, s_off, e_off);
}

/* Walks the chunk's free runs at block granularity, from *bit_off; *bits = 0 when none is left. */
static void pcpu_next_md_free_region(struct pcpu_chunk *chunk, int *bit_off, int *bits)
{
	int i = pcpu_off_to_block_index(*bit_off);
	int block_off = pcpu_off_to_block_off(*bit_off);
	struct pcpu_block_md *block;

	*bits = 0;
	for (block = chunk->md_blocks + i; i < pcpu_chunk_nr_blocks(chunk); block++, i++) {
		/* A run carried over from the previous block. */
		if (*bits) {
			*bits += block->left_free;
			if (block->left_free == PCPU_BITMAP_BLOCK_BITS)
				continue;
			return;
		}
		/* A run inside this block: its contig hint, when it ends before the block does. */
		*bits = block->contig_hint;
		if (*bits && block->contig_hint_start >= block_off &&
		    *bits + block->contig_hint_start < PCPU_BITMAP_BLOCK_BITS) {
			*bit_off = pcpu_block_off_to_off(i, block->contig_hint_start);
			return;
		}
		block_off = 0;
		*bits = block->right_free;
		*bit_off = (i + 1) * PCPU_BITMAP_BLOCK_BITS - block->right_free;
	}
}

/*
 * Hint refreshes rescan from first_free rather than promoting the scan hint: a scan hint only says
 * that its run is free (runs of equal size may put it after the contig hint, and larger runs may
 * lie before it), so promoting it can leave the contig hint short and right_free at 0.
 */
static void pcpu_chunk_refresh_hint(struct pcpu_chunk *chunk)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	int map_bits = pcpu_chunk_map_bits(chunk);
	int bit_off = chunk_md->first_free, bits;

	chunk_md->contig_hint = 0;
	chunk_md->scan_hint = 0;
	for (pcpu_next_md_free_region(chunk, &bit_off, &bits); bit_off < map_bits && bits;
	     bit_off += bits, pcpu_next_md_free_region(chunk, &bit_off, &bits))
		pcpu_block_update(chunk_md, bit_off, bit_off + bits);
}

/* After an allocation broke a block's contig hint: find its free runs again. */
static void pcpu_block_refresh_hint(struct pcpu_chunk *chunk, int index)
{
	struct pcpu_block_md *block = chunk->md_blocks + index;
	unsigned long *alloc_map = pcpu_index_alloc_map(chunk, index);
	unsigned long rs, re;

	block->contig_hint = 0;
	block->scan_hint = 0;
	block->right_free = 0;
	for (rs = find_next_zero_bit(alloc_map, PCPU_BITMAP_BLOCK_BITS, (unsigned long)block->first_free);
	     rs < PCPU_BITMAP_BLOCK_BITS; rs = find_next_zero_bit(alloc_map, PCPU_BITMAP_BLOCK_BITS, re)) {
		re = find_next_bit(alloc_map, PCPU_BITMAP_BLOCK_BITS, rs);
		pcpu_block_update(block, (int)rs, (int)re);
	}
}

static void pcpu_block_set_full(struct pcpu_block_md *block)
{
	block->scan_hint = 0;
	block->contig_hint = 0;
	block->left_free = 0;
	block->right_free = 0;
	block->first_free = PCPU_BITMAP_BLOCK_BITS;
}

static void pcpu_block_set_empty(struct pcpu_block_md *block)
{
	block->first_free = 0;
	block->scan_hint = 0;
	block->contig_hint_start = 0;
	block->contig_hint = PCPU_BITMAP_BLOCK_BITS;
	block->left_free = PCPU_BITMAP_BLOCK_BITS;
	block->right_free = PCPU_BITMAP_BLOCK_BITS;
}

/* Block and chunk hints after [bit_off, bit_off + bits) was allocated. */
extern "C" void pcpu_block_update_hint_alloc(struct pcpu_chunk *chunk, int bit_off, int bits)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	int nr_empty_pages = 0;
	int s_index = pcpu_off_to_block_index(bit_off);
	int e_index = pcpu_off_to_block_index(bit_off + bits - 1);
	int s_off = pcpu_off_to_block_off(bit_off);
	int e_off = pcpu_off_to_block_off(bit_off + bits - 1) + 1;
	struct pcpu_block_md *s_block = chunk->md_blocks + s_index;
	struct pcpu_block_md *e_block = chunk->md_blocks + e_index;
	struct pcpu_block_md *block;

	/* Blocks that were entirely free: the ends, and every block the area covers between them. */
	if (s_block->contig_hint == PCPU_BITMAP_BLOCK_BITS)
		nr_empty_pages++;
	if (s_index != e_index) {
		if (e_block->contig_hint == PCPU_BITMAP_BLOCK_BITS)
			nr_empty_pages++;
		nr_empty_pages += e_index - s_index - 1;
	}

	/* The first block. */
	if (s_off == s_block->first_free)
		s_block->first_free = (int)find_next_zero_bit(pcpu_index_alloc_map(chunk, s_index),
		                                              PCPU_BITMAP_BLOCK_BITS, (unsigned long)(s_off + bits));
	if (pcpu_region_overlap(s_block->scan_hint_start, s_block->scan_hint_start + s_block->scan_hint, s_off,
	                        s_off + bits))
		s_block->scan_hint = 0;
	if (pcpu_region_overlap(s_block->contig_hint_start, s_block->contig_hint_start + s_block->contig_hint,
	                        s_off, s_off + bits)) {
		if (!s_off)
			s_block->left_free = 0;
		pcpu_block_refresh_hint(chunk, s_index);
	} else {
		s_block->left_free = min(s_block->left_free, s_off);
		if (s_index == e_index)
			s_block->right_free = min(s_block->right_free, PCPU_BITMAP_BLOCK_BITS - e_off);
		else
			s_block->right_free = 0;
	}

	if (s_index != e_index) {
		/* The last block: covered whole, it is simply full (below). */
		e_block->first_free = (int)find_next_zero_bit(pcpu_index_alloc_map(chunk, e_index),
		                                              PCPU_BITMAP_BLOCK_BITS, (unsigned long)e_off);
		if (e_off == PCPU_BITMAP_BLOCK_BITS) {
			e_block++;
		} else {
			if (e_off > e_block->scan_hint_start)
				e_block->scan_hint = 0;
			e_block->left_free = 0;
			if (e_off > e_block->contig_hint_start)
				pcpu_block_refresh_hint(chunk, e_index);
			else
				e_block->right_free = min(e_block->right_free, PCPU_BITMAP_BLOCK_BITS - e_off);
		}
		for (block = s_block + 1; block < e_block; block++)
			pcpu_block_set_full(block);
	}

	if (nr_empty_pages)
		pcpu_update_empty_pages(chunk, -nr_empty_pages);

	if (pcpu_region_overlap(chunk_md->scan_hint_start, chunk_md->scan_hint_start + chunk_md->scan_hint, bit_off,
	                        bit_off + bits))
		chunk_md->scan_hint = 0;
	if (pcpu_region_overlap(chunk_md->contig_hint_start, chunk_md->contig_hint_start + chunk_md->contig_hint,
	                        bit_off, bit_off + bits))
		pcpu_chunk_refresh_hint(chunk);
}

/* Block and chunk hints after [bit_off, bit_off + bits) was freed. */
static void pcpu_block_update_hint_free(struct pcpu_chunk *chunk, int bit_off, int bits)
{
	int nr_empty_pages = 0;
	int s_index = pcpu_off_to_block_index(bit_off);
	int e_index = pcpu_off_to_block_index(bit_off + bits - 1);
	int s_off = pcpu_off_to_block_off(bit_off);
	int e_off = pcpu_off_to_block_off(bit_off + bits - 1) + 1;
	struct pcpu_block_md *s_block = chunk->md_blocks + s_index;
	struct pcpu_block_md *e_block = chunk->md_blocks + e_index;
	int start, end, block_end;

	/* Extend to the whole free run around the area: backwards in the first block... */
	start = s_off;
	if (s_off == s_block->contig_hint + s_block->contig_hint_start) {
		start = s_block->contig_hint_start;
	} else {
		int l_bit = pcpu_prev_set_bit(pcpu_index_alloc_map(chunk, s_index), start);
		start = l_bit < 0 ? 0 : l_bit + 1;
	}
	/* ...and forwards in the last. */
	end = e_off;
	if (e_off == e_block->contig_hint_start)
		end = e_block->contig_hint_start + e_block->contig_hint;
	else
		end = (int)find_next_bit(pcpu_index_alloc_map(chunk, e_index), PCPU_BITMAP_BLOCK_BITS,
		                         (unsigned long)end);

	block_end = s_index == e_index ? end : PCPU_BITMAP_BLOCK_BITS;
	if (!start && block_end == PCPU_BITMAP_BLOCK_BITS)
		nr_empty_pages++;
	pcpu_block_update(s_block, start, block_end);

	if (s_index != e_index) {
		if (end == PCPU_BITMAP_BLOCK_BITS)
			nr_empty_pages++;
		pcpu_block_update(e_block, 0, end);
		nr_empty_pages += e_index - s_index - 1;
		for (struct pcpu_block_md *block = s_block + 1; block < e_block; block++)
			pcpu_block_set_empty(block);
	}

	if (nr_empty_pages)
		pcpu_update_empty_pages(chunk, nr_empty_pages);

	if ((end - start) >= PCPU_BITMAP_BLOCK_BITS || s_index != e_index)
		pcpu_chunk_refresh_hint(chunk);
	else
		pcpu_block_update(&chunk->chunk_md, pcpu_block_off_to_off(s_index, start),
		                  pcpu_block_off_to_off(s_index, end));
}

/* ---- Finding and taking space ------------------------------------------------------------------ */

/* True if every page of [bit_off, bit_off + bits) is populated; else *next_off is past the hole. */
static bool pcpu_is_populated(struct pcpu_chunk *chunk, int bit_off, int bits, int *next_off)
{
	unsigned long start = (unsigned long)(bit_off / PCPU_BITS_PER_PAGE);
	unsigned long end = DIV_ROUND_UP((unsigned long)(bit_off + bits), PCPU_BITS_PER_PAGE);
	unsigned long rs, re;

	rs = find_next_zero_bit(chunk->populated, end, start);
	if (rs >= end)
		return true;
	re = find_next_bit(chunk->populated, (unsigned long)chunk->nr_pages, rs);
	*next_off = (int)(re * PCPU_BITS_PER_PAGE);
	return false;
}

/* Where a search of the range may begin: after a scan hint that is too small and comes first. */
static int pcpu_next_hint(const struct pcpu_block_md *block, int alloc_bits)
{
	if (block->scan_hint && block->contig_hint_start > block->scan_hint_start && alloc_bits > block->scan_hint)
		return block->scan_hint_start + block->scan_hint;
	return block->first_free;
}

/* The next candidate region for alloc_bits at align (bits), from *bit_off; past the map if none. */
static void pcpu_next_fit_region(struct pcpu_chunk *chunk, int alloc_bits, int align, int *bit_off, int *bits)
{
	int i = pcpu_off_to_block_index(*bit_off);
	int block_off = pcpu_off_to_block_off(*bit_off);
	struct pcpu_block_md *block;

	*bits = 0;
	for (block = chunk->md_blocks + i; i < pcpu_chunk_nr_blocks(chunk); block++, i++) {
		/* A run carried over from the previous block. */
		if (*bits) {
			*bits += block->left_free;
			if (*bits >= alloc_bits)
				return;
			if (block->left_free == PCPU_BITMAP_BLOCK_BITS)
				continue;
		}

		/* The block's contig hint, if it holds the request after alignment. */
		*bits = ALIGN(block->contig_hint_start, align) - block->contig_hint_start;
		if (block->contig_hint && block->contig_hint_start >= block_off &&
		    block->contig_hint >= *bits + alloc_bits) {
			int start = pcpu_next_hint(block, alloc_bits);

			*bits += alloc_bits + block->contig_hint_start - start;
			*bit_off = pcpu_block_off_to_off(i, start);
			return;
		}
		block_off = 0;

		/* The run at the block's end, aligned, maybe continued by the next block. */
		*bit_off = ALIGN(PCPU_BITMAP_BLOCK_BITS - block->right_free, align);
		*bits = PCPU_BITMAP_BLOCK_BITS - *bit_off;
		*bit_off = pcpu_block_off_to_off(i, *bit_off);
		if (*bits >= alloc_bits)
			return;
	}
	*bit_off = pcpu_chunk_map_bits(chunk);
}

/*
 * A bit offset from which the chunk can serve alloc_bits at align (bits), or -1. pop_only accepts
 * only populated space (atomic requests never populate).
 */
extern "C" int pcpu_find_block_fit(struct pcpu_chunk *chunk, int alloc_bits, size_t align, bool pop_only)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	int map_bits = pcpu_chunk_map_bits(chunk);
	int bit_off, bits, next_off;

	/* The largest run cannot hold it: skip the chunk at once. */
	bit_off = ALIGN(chunk_md->contig_hint_start, (int)align) - chunk_md->contig_hint_start;
	if (bit_off + alloc_bits > chunk_md->contig_hint)
		return -1;

	bit_off = pcpu_next_hint(chunk_md, alloc_bits);
	for (pcpu_next_fit_region(chunk, alloc_bits, (int)align, &bit_off, &bits); bit_off < map_bits;
	     bit_off += bits, pcpu_next_fit_region(chunk, alloc_bits, (int)align, &bit_off, &bits)) {
		if (!pop_only || pcpu_is_populated(chunk, bit_off, bits, &next_off))
			break;
		bit_off = next_off;
		bits = 0;
	}
	if (bit_off >= map_bits)
		return -1;
	return bit_off;
}

/*
 * The first free run of nr bits at align_mask + 1 in [start, size) of map; size or more if none.
 * The largest run skipped on the way is reported (ties go to the better-aligned start).
 */
static unsigned long pcpu_find_zero_area(const unsigned long *map, unsigned long size, unsigned long start,
                                         unsigned long nr, unsigned long align_mask, unsigned long *largest_off,
                                         unsigned long *largest_bits)
{
	unsigned long index, end, i, area_off = 0, area_bits = 0;

	for (;;) {
		index = find_next_zero_bit(map, size, start);
		unsigned long aligned = (index + align_mask) & ~align_mask;
		end = aligned + nr;
		if (end > size) {
			index = end;
			break;
		}
		/* The free run from index must reach the aligned end. */
		i = find_next_bit(map, end, index);
		if (i >= end) {
			index = aligned;
			break;
		}
		/* [index, i) cannot hold the request; remember it if it is the best so far. */
		if (i - index > area_bits ||
		    (i - index == area_bits && area_bits && (!index || __ffs(index) > __ffs(area_off)))) {
			area_off = index;
			area_bits = i - index;
		}
		start = i + 1;
	}
	*largest_off = area_off;
	*largest_bits = area_bits;
	return index;
}

/*
 * Takes alloc_bits at align (bits) from the chunk, searching from start (a fit hint). Returns the
 * byte offset in the unit, or -1.
 */
extern "C" int pcpu_alloc_area(struct pcpu_chunk *chunk, int alloc_bits, size_t align, int start)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	unsigned long align_mask = align - 1;
	unsigned long area_off = 0, area_bits = 0;
	int bit_off, end, oslot;

	oslot = pcpu_chunk_slot(chunk);

	/* The hint promises a fit within one block beyond the request. */
	end = min(start + alloc_bits + PCPU_BITMAP_BLOCK_BITS, pcpu_chunk_map_bits(chunk));
	bit_off = (int)pcpu_find_zero_area(chunk->alloc_map, (unsigned long)end, (unsigned long)start,
	                                   (unsigned long)alloc_bits, align_mask, &area_off, &area_bits);
	if (bit_off >= end)
		return -1;
	if (area_bits)
		pcpu_block_update_scan(chunk, (int)area_off, (int)area_bits);

	bitmap_set(chunk->alloc_map, (unsigned int)bit_off, (unsigned int)alloc_bits);
	__set_bit(bit_off, chunk->bound_map);
	bitmap_clear(chunk->bound_map, (unsigned int)bit_off + 1, (unsigned int)alloc_bits - 1);
	__set_bit(bit_off + alloc_bits, chunk->bound_map);

	chunk->free_bytes -= alloc_bits * PCPU_MIN_ALLOC_SIZE;
	if (bit_off == chunk_md->first_free)
		chunk_md->first_free = (int)find_next_zero_bit(chunk->alloc_map,
		                                               (unsigned long)pcpu_chunk_map_bits(chunk),
		                                               (unsigned long)(bit_off + alloc_bits));

	pcpu_block_update_hint_alloc(chunk, bit_off, alloc_bits);
	pcpu_chunk_relocate(chunk, oslot);
	return bit_off * PCPU_MIN_ALLOC_SIZE;
}

/* Frees the area at byte offset off; returns the bytes freed (0 for an offset that is not in use). */
extern "C" int pcpu_free_area(struct pcpu_chunk *chunk, int off)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	int bit_off = off / PCPU_MIN_ALLOC_SIZE;
	int bits, end, oslot, freed;

	/* A stray or repeated free would corrupt the maps of live areas: refuse it. */
	if (WARN_ON(off < 0 || bit_off >= pcpu_chunk_map_bits(chunk) || !test_bit(bit_off, chunk->alloc_map) ||
	            !test_bit(bit_off, chunk->bound_map)))
		return 0;

	oslot = pcpu_chunk_slot(chunk);
	end = (int)find_next_bit(chunk->bound_map, (unsigned long)pcpu_chunk_map_bits(chunk),
	                         (unsigned long)bit_off + 1);
	bits = end - bit_off;
	bitmap_clear(chunk->alloc_map, (unsigned int)bit_off, (unsigned int)bits);

	freed = bits * PCPU_MIN_ALLOC_SIZE;
	chunk->free_bytes += freed;
	chunk_md->first_free = min(chunk_md->first_free, bit_off);

	pcpu_block_update_hint_free(chunk, bit_off, bits);
	pcpu_chunk_relocate(chunk, oslot);
	return freed;
}

/* ---- Chunks ------------------------------------------------------------------------------------ */

static void *pcpu_mem_zalloc(size_t size, gfp_t gfp)
{
	if (WARN_ON_ONCE(!slab_is_available()))
		return nullptr;
	if (size <= PAGE_SIZE)
		return kzalloc(size, gfp);
	return __vmalloc(size, gfp | __GFP_ZERO);
}

static void pcpu_mem_free(void *ptr)
{
	if (is_vmalloc_addr(ptr))
		vfree(ptr);
	else
		kfree(ptr);
}

/* Metadata of a new dynamic chunk, every block free; the memory behind it is the caller's. */
extern "C" struct pcpu_chunk *pcpu_alloc_chunk(gfp_t gfp)
{
	struct pcpu_chunk *chunk;
	int region_bits = pcpu_nr_pages_to_map_bits(pcpu_unit_pages);

	chunk = (struct pcpu_chunk *)pcpu_mem_zalloc(pcpu_chunk_struct_size, gfp);
	if (!chunk)
		return nullptr;
	chunk->alloc_map = (unsigned long *)pcpu_mem_zalloc(BITS_TO_LONGS(region_bits) * sizeof(unsigned long), gfp);
	if (!chunk->alloc_map)
		goto alloc_map_fail;
	chunk->bound_map =
		(unsigned long *)pcpu_mem_zalloc(BITS_TO_LONGS(region_bits + 1) * sizeof(unsigned long), gfp);
	if (!chunk->bound_map)
		goto bound_map_fail;
	chunk->md_blocks = (struct pcpu_block_md *)pcpu_mem_zalloc(
		(size_t)pcpu_unit_pages * sizeof(struct pcpu_block_md), gfp);
	if (!chunk->md_blocks)
		goto md_blocks_fail;
	/* Memory-cgroup accounting is not enabled: no owner array. */

	INIT_LIST_HEAD(&chunk->list);
	chunk->free_bytes = pcpu_unit_size;
	chunk->nr_pages = pcpu_unit_pages;
	pcpu_init_md_blocks(chunk);
	return chunk;

md_blocks_fail:
	pcpu_mem_free(chunk->bound_map);
bound_map_fail:
	pcpu_mem_free(chunk->alloc_map);
alloc_map_fail:
	pcpu_mem_free(chunk);
	return nullptr;
}

extern "C" void pcpu_free_chunk(struct pcpu_chunk *chunk)
{
	if (!chunk)
		return;
	pcpu_mem_free(chunk->md_blocks);
	pcpu_mem_free(chunk->bound_map);
	pcpu_mem_free(chunk->alloc_map);
	pcpu_mem_free(chunk);
}

/* Pages [page_start, page_end) now have memory behind them. Under pcpu_lock. */
extern "C" void pcpu_chunk_populated(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	int nr = page_end - page_start;

	bitmap_set(chunk->populated, (unsigned int)page_start, (unsigned int)nr);
	chunk->nr_populated += nr;
	pcpu_nr_populated += (unsigned long)nr;
	pcpu_update_empty_pages(chunk, nr);
}

/* Pages [page_start, page_end) lost their memory; they were empty. Under pcpu_lock. */
extern "C" void pcpu_chunk_depopulated(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	int nr = page_end - page_start;

	bitmap_clear(chunk->populated, (unsigned int)page_start, (unsigned int)nr);
	chunk->nr_populated -= nr;
	pcpu_nr_populated -= (unsigned long)nr;
	pcpu_update_empty_pages(chunk, -nr);
}

/* The chunk that serves a chunk address (unit offset 0 of the area). */
extern "C" struct pcpu_chunk *pcpu_chunk_addr_search(void *addr)
{
	unsigned long a = (unsigned long)addr;

	for (struct pcpu_chunk *chunk : { pcpu_first_chunk, pcpu_reserved_chunk }) {
		if (!chunk)
			continue;
		unsigned long base = (unsigned long)chunk->base_addr;
		if (a >= base + (unsigned long)chunk->start_offset &&
		    a < base + ((unsigned long)chunk->nr_pages << PAGE_SHIFT) - (unsigned long)chunk->end_offset)
			return chunk;
	}
	/* A dynamic chunk: its pages record it; look through this CPU's unit. */
	addr = (void *)(a + pcpu_unit_offsets[raw_smp_processor_id()]);
	return pcpu_get_page_chunk(pcpu_addr_to_page(addr));
}
