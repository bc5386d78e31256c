/*
 * The decompressor's heap: a bump allocator over a fixed 64 KiB area. Blocks are never reused
 * one by one; the whole heap resets when the last outstanding block is freed.
 */
#include "misc.h"

extern "C" {

unsigned long free_mem_ptr;
unsigned long free_mem_end_ptr;

static unsigned long malloc_ptr;
static int malloc_count;

void *boot_malloc(long size)
{
	void *p;

	if (size < 0)
		return NULL;
	if (!malloc_ptr)
		malloc_ptr = free_mem_ptr;

	malloc_ptr = (malloc_ptr + 7) & ~7UL;	/* align */

	p = (void *)malloc_ptr;
	malloc_ptr += size;

	if (free_mem_end_ptr && malloc_ptr >= free_mem_end_ptr)
		return NULL;

	malloc_count++;
	return p;
}

void boot_free(void *where)
{
	/* Freeing nothing must not unbalance the count (the XZ decoder frees null states). */
	if (!where)
		return;
	malloc_count--;
	if (!malloc_count)
		malloc_ptr = free_mem_ptr;
}

}
