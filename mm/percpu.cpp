/*
 * The per-CPU allocator.
 *
 * Memory comes in chunks; each chunk holds one unit per possible CPU, and an allocation at offset
 * off of a chunk occupies off in every unit, so one per-CPU pointer reaches every CPU's copy. A
 * chunk's allocation map has one bit per PCPU_MIN_ALLOC_SIZE bytes of a unit, its boundary map marks
 * where areas start and end, and every page-sized block of the map keeps hints (largest free run,
 * free runs at both ends, first free bit) so that a fit is found without scanning the bitmap except
 * inside one block. Chunks sit in slot lists by the size class of their largest free run. That
 * bookkeeping is in percpu-chunk.cpp; the allocation calls, balancing and the first chunk are here.
 *
 * The first chunk is built at boot over the static per-CPU section (end of this file); further
 * chunks live in the vmalloc area and are populated page by page (percpu-vm.cpp).
 */
#define pr_fmt(fmt) "percpu: " fmt
#include <zorvo/sched/mm.h>
#include <zorvo/bitmap.h>
#include <zorvo/bitops.h>
#include <zorvo/bug.h>
#include <zorvo/cpumask.h>
#include <zorvo/err.h>
#include <zorvo/errno.h>
#include <zorvo/find.h>
#include <zorvo/init.h>
#include <zorvo/kernel.h>
#include <zorvo/memblock.h>
#include <zorvo/mm.h>
#include <zorvo/panic.h>
#include <zorvo/percpu.h>
#include <zorvo/printk.h>
#include <zorvo/slab.h>
#include <zorvo/smp.h>
#include <zorvo/string.h>
#include <zorvo/vmalloc.h>
#include "percpu-internal.h"

extern "C" {
int pcpu_unit_pages;
int pcpu_unit_size;
int pcpu_nr_units;
int pcpu_atom_size;
int pcpu_nr_groups;
const unsigned long *pcpu_group_offsets;
const size_t *pcpu_group_sizes;
const int *pcpu_unit_map;
const unsigned long *pcpu_unit_offsets;
unsigned int pcpu_low_unit_cpu, pcpu_high_unit_cpu;
void *pcpu_base_addr;
size_t pcpu_chunk_struct_size;

struct pcpu_chunk *pcpu_first_chunk;
struct pcpu_chunk *pcpu_reserved_chunk;
struct list_head *pcpu_chunk_lists;
int pcpu_nr_slots;
int pcpu_sidelined_slot;
int pcpu_free_slot;
int pcpu_to_depopulate_slot;

/* Empty populated pages of all chunks but the reserved one and isolated ones. */
int pcpu_nr_empty_pop_pages;
/* Populated pages per unit over all chunks. */
unsigned long pcpu_nr_populated;
/* Set once work can be queued; until then the balance work only runs when called. */
bool pcpu_async_enabled;
bool pcpu_atomic_alloc_failed;

spinlock_t pcpu_lock;
struct mutex pcpu_alloc_mutex;
}

/* Not built yet: workqueues; nothing queues pcpu_balance_workfn (pcpu_async_enabled stays false). */
static void pcpu_schedule_balance_work(void)
{
}

/* ---- Allocation -------------------------------------------------------------------------------- */

/* A blocking allocation gives up on a fatal signal, unless it must not fail. */
static int pcpu_lock_alloc_mutex(gfp_t gfp)
{
	if (gfp & __GFP_NOFAIL) {
		mutex_lock(&pcpu_alloc_mutex);
		return 0;
	}
	return mutex_lock_killable(&pcpu_alloc_mutex);
}

extern "C" void __percpu *pcpu_alloc_noprof(size_t size, size_t align, bool reserved, gfp_t gfp)
{
	static int warn_limit = PCPU_WARN_BUDGET;
	gfp_t pcpu_gfp;
	bool is_atomic, do_warn;
	struct pcpu_chunk *chunk, *next;
	const char *err;
	int slot, off, ret;
	unsigned int cpu;
	unsigned long flags;
	void __percpu *ptr;
	size_t bits, bit_align;

	gfp = current_gfp_context(gfp);
	/* Only these flags reach page and metadata allocation. */
	pcpu_gfp = gfp & (GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN);
	is_atomic = !(gfp & __GFP_DIRECT_RECLAIM);
	do_warn = !(gfp & __GFP_NOWARN);

	/* Below the unit, the map's granularity does the aligning. */
	if (unlikely(align < PCPU_MIN_ALLOC_SIZE))
		align = PCPU_MIN_ALLOC_SIZE;
	size = ALIGN(size, PCPU_MIN_ALLOC_SIZE);
	bits = size >> PCPU_MIN_ALLOC_SHIFT;
	bit_align = align >> PCPU_MIN_ALLOC_SHIFT;

	if (unlikely(!size || size > PCPU_MIN_UNIT_SIZE || align > PAGE_SIZE || (align & (align - 1)))) {
		WARN(do_warn, "illegal size (%zu) or align (%zu) for percpu allocation\n", size, align);
		return nullptr;
	}

	/* Memory-cgroup accounting is not enabled: nothing to charge. */

	if (!is_atomic) {
		if (pcpu_lock_alloc_mutex(gfp))
			return nullptr;
	}

	spin_lock_irqsave(&pcpu_lock, flags);

	/* Reserved requests: the reserved chunk, when there is one. */
	if (reserved && pcpu_reserved_chunk) {
		chunk = pcpu_reserved_chunk;
		off = pcpu_find_block_fit(chunk, (int)bits, bit_align, is_atomic);
		if (off < 0) {
			err = "alloc from reserved chunk failed";
			goto fail_unlock;
		}
		off = pcpu_alloc_area(chunk, (int)bits, bit_align, off);
		if (off >= 0)
			goto area_found;
		err = "alloc from reserved chunk failed";
		goto fail_unlock;
	}

restart:
	for (slot = pcpu_size_to_slot((int)size); slot <= pcpu_free_slot; slot++) {
		list_for_each_entry_safe(chunk, next, &pcpu_chunk_lists[slot], list) {
			off = pcpu_find_block_fit(chunk, (int)bits, bit_align, is_atomic);
			if (off < 0) {
				/* Chunks that cannot serve even small requests stop being scanned. */
				if (slot < 3)
					pcpu_chunk_move(chunk, 0);
				continue;
			}
			off = pcpu_alloc_area(chunk, (int)bits, bit_align, off);
			if (off >= 0) {
				pcpu_reintegrate_chunk(chunk);
				goto area_found;
			}
		}
	}

	spin_unlock_irqrestore(&pcpu_lock, flags);

	if (is_atomic) {
		err = "atomic alloc failed, no space left";
		goto fail;
	}

	/* No space left: a new chunk, unless an entirely free one is waiting already. */
	if (list_empty(&pcpu_chunk_lists[pcpu_free_slot])) {
		chunk = pcpu_create_chunk(pcpu_gfp);
		if (!chunk) {
			err = "failed to allocate new chunk";
			goto fail;
		}
		spin_lock_irqsave(&pcpu_lock, flags);
		pcpu_chunk_relocate(chunk, -1);
	} else {
		spin_lock_irqsave(&pcpu_lock, flags);
	}
	goto restart;

area_found:
	spin_unlock_irqrestore(&pcpu_lock, flags);

	/* Blocking requests populate the pages they touch. */
	if (!is_atomic) {
		unsigned long rs, re, page_end;

		rs = PFN_DOWN((unsigned long)off);
		page_end = PFN_UP((unsigned long)off + size);
		for (rs = find_next_zero_bit(chunk->populated, page_end, rs); rs < page_end;
		     rs = find_next_zero_bit(chunk->populated, page_end, re)) {
			re = find_next_bit(chunk->populated, page_end, rs);
			WARN_ON(chunk->immutable);
			ret = pcpu_populate_chunk(chunk, (int)rs, (int)re, pcpu_gfp);
			spin_lock_irqsave(&pcpu_lock, flags);
			if (ret) {
				pcpu_free_area(chunk, off);
				err = "failed to populate";
				goto fail_unlock;
			}
			pcpu_chunk_populated(chunk, (int)rs, (int)re);
			spin_unlock_irqrestore(&pcpu_lock, flags);
		}
		mutex_unlock(&pcpu_alloc_mutex);
	}

	if (pcpu_nr_empty_pop_pages < PCPU_EMPTY_POP_PAGES_LOW)
		pcpu_schedule_balance_work();

	/* Every CPU's copy starts zeroed. */
	for_each_possible_cpu(cpu)
		memset((void *)(pcpu_chunk_addr(chunk, cpu, 0) + (unsigned long)off), 0, size);

	ptr = __addr_to_pcpu_ptr((char *)chunk->base_addr + off);
	trace_percpu_alloc_percpu((unsigned long)__builtin_return_address(0), reserved, is_atomic, size, align,
	                          chunk->base_addr, off, ptr, size * (size_t)num_possible_cpus(), gfp);
	return ptr;

fail_unlock:
	spin_unlock_irqrestore(&pcpu_lock, flags);
fail:
	trace_percpu_alloc_percpu_fail(reserved, is_atomic, size, align);
	if (do_warn && warn_limit) {
		pr_warn("allocation failed, size=%zu align=%zu atomic=%d, %s\n", size, align, is_atomic, err);
		if (!is_atomic)
			dump_stack();
		if (!--warn_limit)
			pr_info("limit reached, disable warning\n");
	}
	if (is_atomic) {
		/* The next balance run refills the stock of populated pages. */
		pcpu_atomic_alloc_failed = true;
		pcpu_schedule_balance_work();
	} else {
		mutex_unlock(&pcpu_alloc_mutex);
	}
	return nullptr;
}

extern "C" void free_percpu(void __percpu *ptr)
{
	struct pcpu_chunk *chunk;
	unsigned long flags;
	void *addr;
	int off;
	bool need_balance = false;

	if (!ptr)
		return;

	addr = __pcpu_ptr_to_addr(ptr);
	chunk = pcpu_chunk_addr_search(addr);
	if (WARN_ON(!chunk))
		return;
	off = (int)((char *)addr - (char *)chunk->base_addr);

	spin_lock_irqsave(&pcpu_lock, flags);
	pcpu_free_area(chunk, off);

	/* An entirely free chunk beside another one: the balance work frees one of them. */
	if (!chunk->isolated && chunk->free_bytes == pcpu_unit_size) {
		struct pcpu_chunk *pos;

		list_for_each_entry(pos, &pcpu_chunk_lists[pcpu_free_slot], list) {
			if (pos != chunk) {
				need_balance = true;
				break;
			}
		}
	} else if (chunk != pcpu_first_chunk && chunk != pcpu_reserved_chunk &&
	           ((chunk->isolated && chunk->nr_empty_pop_pages) ||
	            (pcpu_nr_empty_pop_pages > PCPU_EMPTY_POP_PAGES_HIGH + chunk->nr_empty_pop_pages &&
	             chunk->nr_empty_pop_pages >= chunk->nr_pages / 4))) {
		/* Sparsely used: withdraw it so its empty pages can be given back. */
		pcpu_isolate_chunk(chunk);
		need_balance = true;
	}

	trace_percpu_free_percpu(chunk->base_addr, off, ptr);
	spin_unlock_irqrestore(&pcpu_lock, flags);

	if (need_balance)
		pcpu_schedule_balance_work();
}

/* ---- Balancing ---------------------------------------------------------------------------------- */

/* Frees every entirely free chunk but the first one of the free slot (only empty-stock-less ones if asked). */
static void pcpu_balance_free(bool empty_only)
{
	struct list_head to_free;
	struct list_head *free_head = &pcpu_chunk_lists[pcpu_free_slot];
	struct pcpu_chunk *chunk, *next;

	INIT_LIST_HEAD(&to_free);
	list_for_each_entry_safe(chunk, next, free_head, list) {
		WARN_ON(chunk->immutable);
		/* Keep one: it serves the next requests. */
		if (chunk == list_first_entry(free_head, struct pcpu_chunk, list))
			continue;
		if (!empty_only || chunk->nr_empty_pop_pages == 0)
			list_move(&chunk->list, &to_free);
	}
	if (list_empty(&to_free))
		return;

	spin_unlock_irq(&pcpu_lock);
	list_for_each_entry_safe(chunk, next, &to_free, list) {
		unsigned long rs, re;

		for (rs = find_next_bit(chunk->populated, (unsigned long)chunk->nr_pages, 0);
		     rs < (unsigned long)chunk->nr_pages;
		     rs = find_next_bit(chunk->populated, (unsigned long)chunk->nr_pages, re)) {
			re = find_next_zero_bit(chunk->populated, (unsigned long)chunk->nr_pages, rs);
			pcpu_depopulate_chunk(chunk, (int)rs, (int)re);
			spin_lock_irq(&pcpu_lock);
			pcpu_chunk_depopulated(chunk, (int)rs, (int)re);
			spin_unlock_irq(&pcpu_lock);
		}
		pcpu_destroy_chunk(chunk);
	}
	spin_lock_irq(&pcpu_lock);
}

/* Gives back the empty populated pages of isolated chunks. */
static void pcpu_reclaim_populated(void)
{
	struct pcpu_chunk *chunk;
	struct pcpu_block_md *block;
	int freed_page_start, freed_page_end;
	int i, end;
	bool reintegrate;

	while ((chunk = list_first_entry_or_null(&pcpu_chunk_lists[pcpu_to_depopulate_slot], struct pcpu_chunk,
	                                         list))) {
		WARN_ON(chunk->immutable);

		freed_page_start = chunk->nr_pages;
		freed_page_end = 0;
		reintegrate = false;
		/* From the end, so that allocations gather at the front; end = last page of a run. */
		for (i = chunk->nr_pages - 1, end = -1; i >= 0; i--) {
			if (chunk->nr_empty_pop_pages == 0)
				break;
			if (pcpu_nr_empty_pop_pages < PCPU_EMPTY_POP_PAGES_HIGH) {
				reintegrate = true;
				break;
			}

			block = chunk->md_blocks + i;
			bool empty = block->contig_hint == PCPU_BITMAP_BLOCK_BITS && test_bit(i, chunk->populated);
			if (empty) {
				if (end == -1)
					end = i;
				if (i > 0)
					continue;
			}
			if (end == -1)
				continue;

			/* The run [start, end] of empty populated pages is complete. */
			int start = empty ? i : i + 1;
			spin_unlock_irq(&pcpu_lock);
			pcpu_depopulate_chunk(chunk, start, end + 1);
			spin_lock_irq(&pcpu_lock);
			pcpu_chunk_depopulated(chunk, start, end + 1);
			freed_page_start = min(freed_page_start, start);
			freed_page_end = max(freed_page_end, end + 1);
			end = -1;
		}

		if (freed_page_start < freed_page_end) {
			spin_unlock_irq(&pcpu_lock);
			pcpu_post_unmap_tlb_flush(chunk, freed_page_start, freed_page_end);
			spin_lock_irq(&pcpu_lock);
		}

		if (reintegrate || chunk->free_bytes == pcpu_unit_size)
			pcpu_reintegrate_chunk(chunk);
		else
			list_move_tail(&chunk->list, &pcpu_chunk_lists[pcpu_sidelined_slot]);
	}
}

/* Fills the stock of empty populated pages up to PCPU_EMPTY_POP_PAGES_HIGH. */
static void pcpu_balance_populated(void)
{
	const gfp_t gfp = GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN;
	struct pcpu_chunk *chunk;
	int slot, nr_to_pop, ret = 0;

retry_pop:
	if (pcpu_atomic_alloc_failed) {
		nr_to_pop = PCPU_EMPTY_POP_PAGES_HIGH;
		pcpu_atomic_alloc_failed = false;
	} else {
		nr_to_pop = clamp(PCPU_EMPTY_POP_PAGES_HIGH - pcpu_nr_empty_pop_pages, 0, PCPU_EMPTY_POP_PAGES_HIGH);
	}

	for (slot = pcpu_size_to_slot(PAGE_SIZE); slot <= pcpu_free_slot; slot++) {
		unsigned long nr_unpop = 0, rs, re;

		ret = 0;
		if (!nr_to_pop)
			break;
		list_for_each_entry(chunk, &pcpu_chunk_lists[slot], list) {
			nr_unpop = (unsigned long)(chunk->nr_pages - chunk->nr_populated);
			if (nr_unpop)
				break;
		}
		if (!nr_unpop)
			continue;

		/* Populate at most nr_to_pop pages, a run at a time. */
		for (rs = find_next_zero_bit(chunk->populated, (unsigned long)chunk->nr_pages, 0);
		     rs < (unsigned long)chunk->nr_pages;
		     rs = find_next_zero_bit(chunk->populated, (unsigned long)chunk->nr_pages, re)) {
			re = find_next_bit(chunk->populated, (unsigned long)chunk->nr_pages, rs);
			int nr = min((int)(re - rs), nr_to_pop);

			spin_unlock_irq(&pcpu_lock);
			ret = pcpu_populate_chunk(chunk, (int)rs, (int)rs + nr, gfp);
			spin_lock_irq(&pcpu_lock);
			if (ret)
				break;
			pcpu_chunk_populated(chunk, (int)rs, (int)rs + nr);
			nr_to_pop -= nr;
			if (!nr_to_pop)
				break;
			re = rs + (unsigned long)nr;
		}
		/* A failed population ends the step: a new chunk would not populate either. */
		if (ret)
			return;
	}

	if (nr_to_pop) {
		/* Still short: a new chunk, and try again. */
		spin_unlock_irq(&pcpu_lock);
		chunk = pcpu_create_chunk(gfp);
		spin_lock_irq(&pcpu_lock);
		if (chunk) {
			pcpu_chunk_relocate(chunk, -1);
			goto retry_pop;
		}
	}
}

/*
 * The balance work: frees surplus free chunks, gives back empty pages of sparse chunks and keeps
 * a stock of populated pages for atomic requests.
 */
extern "C" void pcpu_balance_workfn(void *)
{
	/* Not built yet: the task's allocation scope (no I/O while the work allocates). */
	mutex_lock(&pcpu_alloc_mutex);
	spin_lock_irq(&pcpu_lock);

	pcpu_balance_free(false);
	pcpu_reclaim_populated();
	pcpu_balance_populated();
	pcpu_balance_free(true);

	spin_unlock_irq(&pcpu_lock);
	mutex_unlock(&pcpu_alloc_mutex);
}

/* ---- Queries ------------------------------------------------------------------------------------ */

extern "C" bool is_kernel_percpu_address(unsigned long addr)
{
	size_t static_size = pcpu_static_size();
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		unsigned long start = per_cpu_offset(cpu) + pcpu_section_start();
		if (addr >= start && addr < start + static_size)
			return true;
	}
	return false;
}

extern "C" phys_addr_t per_cpu_ptr_to_phys(void *addr)
{
	unsigned long a = (unsigned long)addr;
	unsigned long first_low = (unsigned long)pcpu_base_addr + pcpu_unit_offsets[pcpu_low_unit_cpu];
	unsigned long first_high = (unsigned long)pcpu_base_addr + pcpu_unit_offsets[pcpu_high_unit_cpu] +
	                           (unsigned long)pcpu_unit_size;
	bool in_first_chunk = false;
	unsigned int cpu;

	/* The first chunk's units may lie apart: check each CPU's. */
	if (a >= first_low && a < first_high) {
		for_each_possible_cpu(cpu) {
			unsigned long start = (unsigned long)pcpu_base_addr + pcpu_unit_offsets[cpu];
			if (a >= start && a < start + (unsigned long)pcpu_unit_size) {
				in_first_chunk = true;
				break;
			}
		}
	}

	if (in_first_chunk && !is_vmalloc_addr(addr))
		return __pa(addr);
	struct page *page = in_first_chunk ? vmalloc_to_page(addr) : pcpu_addr_to_page(addr);
	return PFN_PHYS(page_to_pfn(page)) + offset_in_page(addr);
}

extern "C" unsigned long pcpu_nr_pages(void)
{
	return pcpu_nr_populated * (unsigned long)pcpu_nr_units;
}

/* Not built yet: workqueues; balancing stays off (the least form of the enabling initcall). */
extern "C" int __init percpu_enable_async(void)
{
	return 0;
}
subsys_initcall(percpu_enable_async);

/* Boot memory for units stays above the 16 MiB that old devices can reach. */
#define PCPU_FC_MIN_ADDR 0x1000000UL
/* Size of the vmalloc area, where dynamic chunks repeat the first chunk's spread. */
#define PCPU_VMALLOC_TOTAL (VMALLOC_END - VMALLOC_START)

/* ---- The first chunk ------------------------------------------------------------------------------ */

extern "C" {
const char *const pcpu_fc_names[PCPU_FC_NR] = { "auto", "embed", "page" };
enum pcpu_fc pcpu_chosen_fc = PCPU_FC_AUTO;
}

static int __init __maybe_unused percpu_alloc_setup(char *str)
{
	if (!str)
		return -EINVAL;
	if (!strcmp(str, "embed"))
		pcpu_chosen_fc = PCPU_FC_EMBED;
	else if (!strcmp(str, "page"))
		pcpu_chosen_fc = PCPU_FC_PAGE;
	else
		pr_warn("unknown allocator %s specified\n", str);
	return 0;
}
early_param("percpu_alloc", percpu_alloc_setup);

static void *__init pcpu_boot_alloc(size_t size, size_t align, const char *func)
{
	void *ptr = memblock_alloc(size, align);
	if (!ptr)
		panic("%s: Failed to allocate %zu bytes\n", func, size);
	return ptr;
}

extern "C" struct pcpu_alloc_info *__init pcpu_alloc_alloc_info(int nr_groups, int nr_units)
{
	struct pcpu_alloc_info *ai;
	size_t base_size, ai_size;
	unsigned int *ptr;

	base_size = ALIGN(sizeof(*ai) + (size_t)nr_groups * sizeof(ai->groups[0]), __alignof__(ai->groups[0].cpu_map[0]));
	ai_size = base_size + (size_t)nr_units * sizeof(ai->groups[0].cpu_map[0]);

	ptr = (unsigned int *)memblock_alloc(PAGE_ALIGN(ai_size), PAGE_SIZE);
	if (!ptr)
		return nullptr;
	ai = (struct pcpu_alloc_info *)ptr;
	ptr = (unsigned int *)((char *)ptr + base_size);

	ai->groups[0].cpu_map = ptr;
	for (int unit = 0; unit < nr_units; unit++)
		ai->groups[0].cpu_map[unit] = NR_CPUS;

	ai->nr_groups = nr_groups;
	ai->__ai_size = PAGE_ALIGN(ai_size);
	return ai;
}

extern "C" void __init pcpu_free_alloc_info(struct pcpu_alloc_info *ai)
{
	memblock_free(ai, ai->__ai_size);
}

static int num_digits(unsigned long v)
{
	int n = 1;
	while (v >= 10) {
		v /= 10;
		n++;
	}
	return n;
}

extern "C" void pcpu_dump_alloc_info(const char *lvl, const struct pcpu_alloc_info *ai)
{
	int group_width = num_digits((unsigned long)ai->nr_groups);
	int cpu_width = num_digits(num_possible_cpus());
	char empty_str[] = "--------";
	int alloc = 0, alloc_end = 0;
	int group, v;
	int upa, apl; /* units per alloc, allocs per line */

	empty_str[min_t(int, cpu_width, (int)sizeof(empty_str) - 1)] = '\0';

	upa = (int)(ai->alloc_size / ai->unit_size);
	v = upa * (cpu_width + 1) + group_width + 3;
	apl = max(60 / v, 1);
	apl = 1 << (fls((unsigned int)apl) - 1);

	printk("%spcpu-alloc: s%zu r%zu d%zu u%zu alloc=%zu*%zu", lvl, ai->static_size, ai->reserved_size,
	       ai->dyn_size, ai->unit_size, ai->alloc_size / ai->atom_size, ai->atom_size);

	for (group = 0; group < ai->nr_groups; group++) {
		const struct pcpu_group_info *gi = &ai->groups[group];
		int unit = 0, unit_end = 0;

		BUG_ON(gi->nr_units % upa);
		for (alloc_end += gi->nr_units / upa; alloc < alloc_end; alloc++) {
			if (!(alloc % apl)) {
				pr_cont("\n");
				printk("%spcpu-alloc: ", lvl);
			}
			pr_cont("[%0*d] ", group_width, group);

			for (unit_end += upa; unit < unit_end; unit++)
				if (gi->cpu_map[unit] != NR_CPUS)
					pr_cont("%0*d ", cpu_width, gi->cpu_map[unit]);
				else
					pr_cont("%s ", empty_str);
		}
	}
	pr_cont("\n");
}

/* Builds one first-chunk region over [tmp_addr, tmp_addr + map_size), hiding what lies around it. */
static struct pcpu_chunk *__init pcpu_alloc_first_chunk(unsigned long tmp_addr, int map_size)
{
	struct pcpu_chunk *chunk;
	unsigned long aligned_addr;
	int start_offset, offset_bits, region_size, region_bits;
	size_t alloc_size;

	aligned_addr = tmp_addr & PAGE_MASK;
	start_offset = (int)(tmp_addr - aligned_addr);
	region_size = (int)ALIGN((unsigned long)(start_offset + map_size), PAGE_SIZE);

	alloc_size = PCPU_CHUNK_RECORD_SIZE + BITS_TO_LONGS(region_size >> PAGE_SHIFT) * sizeof(unsigned long);
	chunk = (struct pcpu_chunk *)pcpu_boot_alloc(alloc_size, SMP_CACHE_BYTES, __func__);

	INIT_LIST_HEAD(&chunk->list);
	chunk->base_addr = (void *)aligned_addr;
	chunk->start_offset = start_offset;
	chunk->end_offset = region_size - chunk->start_offset - map_size;
	chunk->nr_pages = region_size >> PAGE_SHIFT;
	region_bits = pcpu_chunk_map_bits(chunk);

	alloc_size = BITS_TO_LONGS(region_bits) * sizeof(chunk->alloc_map[0]);
	chunk->alloc_map = (unsigned long *)pcpu_boot_alloc(alloc_size, SMP_CACHE_BYTES, __func__);
	alloc_size = BITS_TO_LONGS(region_bits + 1) * sizeof(chunk->bound_map[0]);
	chunk->bound_map = (unsigned long *)pcpu_boot_alloc(alloc_size, SMP_CACHE_BYTES, __func__);
	alloc_size = (size_t)pcpu_chunk_nr_blocks(chunk) * sizeof(chunk->md_blocks[0]);
	chunk->md_blocks = (struct pcpu_block_md *)pcpu_boot_alloc(alloc_size, SMP_CACHE_BYTES, __func__);
	/* First-chunk regions keep no owners. */
	chunk->obj_exts = nullptr;
	pcpu_init_md_blocks(chunk);

	/* Static memory: always populated, never given back. */
	chunk->immutable = true;
	bitmap_fill(chunk->populated, (unsigned int)chunk->nr_pages);
	chunk->nr_populated = chunk->nr_pages;
	chunk->nr_empty_pop_pages = chunk->nr_pages;
	chunk->free_bytes = map_size;

	if (chunk->start_offset) {
		/* Hide the beginning of the first page. */
		offset_bits = chunk->start_offset / PCPU_MIN_ALLOC_SIZE;
		bitmap_set(chunk->alloc_map, 0, (unsigned int)offset_bits);
		__set_bit(0, chunk->bound_map);
		__set_bit(offset_bits, chunk->bound_map);
		chunk->chunk_md.first_free = offset_bits;
		pcpu_block_update_hint_alloc(chunk, 0, offset_bits);
	}
	if (chunk->end_offset) {
		/* Hide the end of the last page. */
		offset_bits = chunk->end_offset / PCPU_MIN_ALLOC_SIZE;
		bitmap_set(chunk->alloc_map, (unsigned int)(region_bits - offset_bits), (unsigned int)offset_bits);
		__set_bit((start_offset + map_size) / PCPU_MIN_ALLOC_SIZE, chunk->bound_map);
		__set_bit(region_bits, chunk->bound_map);
		pcpu_block_update_hint_alloc(chunk, region_bits - offset_bits, offset_bits);
	}
	return chunk;
}

static void __init pcpu_setup_bug(const char *cond, const struct pcpu_alloc_info *ai)
{
	pr_emerg("failed to initialize, %s\n", cond);
	pr_emerg("cpu_possible_mask=%*pb\n", (int)nr_cpu_ids, cpumask_bits(cpu_possible_mask));
	pcpu_dump_alloc_info(KERN_EMERG, ai);
	BUG();
}
#define PCPU_SETUP_BUG_ON(cond)                                                                       \
	do {                                                                                          \
		if (unlikely(cond))                                                                   \
			pcpu_setup_bug(#cond, ai);                                                    \
	} while (0)

extern "C" void __init pcpu_setup_first_chunk(const struct pcpu_alloc_info *ai, void *base_addr)
{
	size_t size_sum = ai->static_size + ai->reserved_size + ai->dyn_size;
	size_t static_size = ai->static_size, reserved_size = ai->reserved_size, dyn_size;
	unsigned long *group_offsets;
	size_t *group_sizes;
	unsigned long *unit_off;
	unsigned int cpu;
	unsigned int *unit_map;
	int group, unit, i;
	unsigned long tmp_addr;
	size_t alloc_size;

	/* The layout must be sane before anything is built on it. */
	PCPU_SETUP_BUG_ON(ai->nr_groups <= 0);
	PCPU_SETUP_BUG_ON(!ai->static_size);
	PCPU_SETUP_BUG_ON(offset_in_page(pcpu_section_start()));
	PCPU_SETUP_BUG_ON(!base_addr);
	PCPU_SETUP_BUG_ON(offset_in_page(base_addr));
	PCPU_SETUP_BUG_ON(ai->unit_size < size_sum);
	PCPU_SETUP_BUG_ON(offset_in_page(ai->unit_size));
	PCPU_SETUP_BUG_ON(ai->unit_size < PCPU_MIN_UNIT_SIZE);
	PCPU_SETUP_BUG_ON(ai->dyn_size < PERCPU_DYNAMIC_EARLY_SIZE);
	PCPU_SETUP_BUG_ON(!IS_ALIGNED(reserved_size, PCPU_MIN_ALLOC_SIZE));

	/* The unit geometry. */
	alloc_size = (size_t)ai->nr_groups * sizeof(group_offsets[0]);
	group_offsets = (unsigned long *)pcpu_boot_alloc(alloc_size, SMP_CACHE_BYTES, __func__);
	alloc_size = (size_t)ai->nr_groups * sizeof(group_sizes[0]);
	group_sizes = (size_t *)pcpu_boot_alloc(alloc_size, SMP_CACHE_BYTES, __func__);
	alloc_size = nr_cpu_ids * sizeof(unit_map[0]);
	unit_map = (unsigned int *)pcpu_boot_alloc(alloc_size, SMP_CACHE_BYTES, __func__);
	alloc_size = nr_cpu_ids * sizeof(unit_off[0]);
	unit_off = (unsigned long *)pcpu_boot_alloc(alloc_size, SMP_CACHE_BYTES, __func__);

	for (cpu = 0; cpu < nr_cpu_ids; cpu++)
		unit_map[cpu] = UINT_MAX;
	pcpu_low_unit_cpu = NR_CPUS;
	pcpu_high_unit_cpu = NR_CPUS;

	for (group = 0, unit = 0; group < ai->nr_groups; group++, unit += i) {
		const struct pcpu_group_info *gi = &ai->groups[group];

		group_offsets[group] = gi->base_offset;
		group_sizes[group] = (size_t)gi->nr_units * ai->unit_size;

		for (i = 0; i < gi->nr_units; i++) {
			cpu = gi->cpu_map[i];
			if (cpu == NR_CPUS)
				continue;

			PCPU_SETUP_BUG_ON(cpu >= nr_cpu_ids);
			PCPU_SETUP_BUG_ON(!cpu_possible(cpu));
			PCPU_SETUP_BUG_ON(unit_map[cpu] != UINT_MAX);

			unit_map[cpu] = (unsigned int)(unit + i);
			unit_off[cpu] = gi->base_offset + (unsigned long)i * ai->unit_size;

			if (pcpu_low_unit_cpu == NR_CPUS || unit_off[cpu] < unit_off[pcpu_low_unit_cpu])
				pcpu_low_unit_cpu = cpu;
			if (pcpu_high_unit_cpu == NR_CPUS || unit_off[cpu] > unit_off[pcpu_high_unit_cpu])
				pcpu_high_unit_cpu = cpu;
		}
	}
	pcpu_nr_units = unit;

	for_each_possible_cpu(cpu)
		PCPU_SETUP_BUG_ON(unit_map[cpu] == UINT_MAX);

	pcpu_dump_alloc_info(KERN_DEBUG, ai);

	pcpu_nr_groups = ai->nr_groups;
	pcpu_group_offsets = group_offsets;
	pcpu_group_sizes = group_sizes;
	pcpu_unit_map = (const int *)unit_map;
	pcpu_unit_offsets = unit_off;

	pcpu_unit_pages = (int)(ai->unit_size >> PAGE_SHIFT);
	pcpu_unit_size = pcpu_unit_pages << PAGE_SHIFT;
	pcpu_atom_size = (int)ai->atom_size;
	pcpu_chunk_struct_size = PCPU_CHUNK_RECORD_SIZE + BITS_TO_LONGS(pcpu_unit_pages) * sizeof(unsigned long);

	/* Slots: size classes up to a whole unit, then sidelined, free and to-depopulate. */
	pcpu_sidelined_slot = __pcpu_size_to_slot(pcpu_unit_size) + 1;
	pcpu_free_slot = pcpu_sidelined_slot + 1;
	pcpu_to_depopulate_slot = pcpu_free_slot + 1;
	pcpu_nr_slots = pcpu_to_depopulate_slot + 1;
	pcpu_chunk_lists = (struct list_head *)pcpu_boot_alloc((size_t)pcpu_nr_slots * sizeof(pcpu_chunk_lists[0]),
	                                                       SMP_CACHE_BYTES, __func__);
	for (i = 0; i < pcpu_nr_slots; i++)
		INIT_LIST_HEAD(&pcpu_chunk_lists[i]);

	/* The static region ends on the allocation granularity; the dynamic one gives up the rest. */
	static_size = ALIGN(static_size, PCPU_MIN_ALLOC_SIZE);
	dyn_size = ai->dyn_size - (static_size - ai->static_size);

	tmp_addr = (unsigned long)base_addr + static_size;
	if (ai->reserved_size)
		pcpu_reserved_chunk = pcpu_alloc_first_chunk(tmp_addr, (int)ai->reserved_size);

	tmp_addr = (unsigned long)base_addr + static_size + ai->reserved_size;
	pcpu_first_chunk = pcpu_alloc_first_chunk(tmp_addr, (int)dyn_size);

	pcpu_nr_empty_pop_pages = pcpu_first_chunk->nr_empty_pop_pages;
	pcpu_chunk_relocate(pcpu_first_chunk, -1);

	pcpu_nr_populated += PFN_DOWN(size_sum);

	trace_percpu_create_chunk(base_addr);
	pcpu_base_addr = base_addr;
}

/* Groups of CPUs and unit sizes for the first chunk. */
extern "C" struct pcpu_alloc_info *__init pcpu_build_alloc_info(size_t reserved_size, size_t dyn_size,
                                                                 size_t atom_size,
                                                                 pcpu_fc_cpu_distance_fn_t *cpu_distance_fn)
{
	static int group_map[NR_CPUS] __initdata;
	static int group_cnt[NR_CPUS] __initdata;
	static struct cpumask mask __initdata;
	const size_t static_size = pcpu_static_size();
	int nr_groups = 1, nr_units = 0, group, unit, last_allocs;
	size_t size_sum, min_unit_size, alloc_size;
	int upa, max_upa, best_upa;
	unsigned int cpu, tcpu;
	struct pcpu_alloc_info *ai;
	unsigned int *cpu_map;

	memset(group_map, 0, sizeof(group_map));
	memset(group_cnt, 0, sizeof(group_cnt));
	cpumask_clear(&mask);

	/* The dynamic region is at least PERCPU_DYNAMIC_EARLY_SIZE; the unit is whole pages. */
	size_sum = PAGE_ALIGN(static_size + reserved_size + max(dyn_size, (size_t)PERCPU_DYNAMIC_EARLY_SIZE));
	dyn_size = size_sum - static_size - reserved_size;

	/* As many units per allocation as fit in whole pages. */
	min_unit_size = max(size_sum, (size_t)PCPU_MIN_UNIT_SIZE);
	alloc_size = roundup(min_unit_size, atom_size);
	upa = (int)(alloc_size / min_unit_size);
	while (alloc_size % (size_t)upa || (offset_in_page(alloc_size / (size_t)upa)))
		upa--;
	max_upa = upa;

	cpumask_copy(&mask, cpu_possible_mask);

	/* Group CPUs that are local to each other. */
	for (group = 0; !cpumask_empty(&mask); group++) {
		cpu = cpumask_first(&mask);
		group_map[cpu] = group;
		group_cnt[group]++;
		cpumask_clear_cpu(cpu, &mask);

		for_each_cpu(tcpu, &mask) {
			if (!cpu_distance_fn ||
			    (cpu_distance_fn(cpu, tcpu) == LOCAL_DISTANCE && cpu_distance_fn(tcpu, cpu) == LOCAL_DISTANCE)) {
				group_map[tcpu] = group;
				group_cnt[group]++;
				cpumask_clear_cpu(tcpu, &mask);
			}
		}
	}
	nr_groups = group;

	/* The largest upa whose waste stays within a third of the CPUs, without more allocations. */
	last_allocs = INT_MAX;
	best_upa = 0;
	for (upa = max_upa; upa; upa--) {
		int allocs = 0, wasted = 0;

		if (alloc_size % (size_t)upa || (offset_in_page(alloc_size / (size_t)upa)))
			continue;

		for (group = 0; group < nr_groups; group++) {
			int this_allocs = DIV_ROUND_UP(group_cnt[group], upa);
			allocs += this_allocs;
			wasted += this_allocs * upa - group_cnt[group];
		}

		if (wasted > (int)num_possible_cpus() / 3)
			continue;
		if (allocs > last_allocs)
			break;
		last_allocs = allocs;
		best_upa = upa;
	}
	BUG_ON(!best_upa);
	upa = best_upa;

	for (group = 0; group < nr_groups; group++)
		nr_units += roundup(group_cnt[group], upa);

	ai = pcpu_alloc_alloc_info(nr_groups, nr_units);
	if (!ai)
		return (struct pcpu_alloc_info *)ERR_PTR(-ENOMEM);
	cpu_map = ai->groups[0].cpu_map;

	for (group = 0; group < nr_groups; group++) {
		ai->groups[group].cpu_map = cpu_map;
		cpu_map += roundup(group_cnt[group], upa);
	}

	ai->static_size = static_size;
	ai->reserved_size = reserved_size;
	ai->dyn_size = dyn_size;
	ai->unit_size = alloc_size / (size_t)upa;
	ai->atom_size = atom_size;
	ai->alloc_size = alloc_size;

	for (group = 0, unit = 0; group < nr_groups; group++) {
		struct pcpu_group_info *gi = &ai->groups[group];

		/* As if the groups lay back to back; the embedding moves them where they land. */
		gi->base_offset = (unsigned long)unit * ai->unit_size;
		for_each_possible_cpu(cpu)
			if (group_map[cpu] == group)
				gi->cpu_map[gi->nr_units++] = cpu;
		gi->nr_units = roundup(gi->nr_units, upa);
		unit += gi->nr_units;
	}
	BUG_ON(unit != nr_units);
	return ai;
}

/* Boot memory for units: at or above 16 MiB, leaving the low memory to devices that need it. */
static void *__init pcpu_fc_alloc(unsigned int cpu, size_t size, size_t align, pcpu_fc_cpu_to_node_fn_t *cpu_to_nd_fn)
{
	int node = cpu_to_nd_fn ? cpu_to_nd_fn((int)cpu) : NUMA_NO_NODE;
	return memblock_alloc_try_nid(size, align, PCPU_FC_MIN_ADDR, MEMBLOCK_ALLOC_ACCESSIBLE, node);
}

static void __init pcpu_fc_free(void *ptr, size_t size)
{
	memblock_free(ptr, size);
}

extern "C" int __init pcpu_embed_first_chunk(size_t reserved_size, size_t dyn_size, size_t atom_size,
                                             pcpu_fc_cpu_distance_fn_t *cpu_distance_fn,
                                             pcpu_fc_cpu_to_node_fn_t *cpu_to_nd_fn)
{
	void *base = (void *)ULONG_MAX;
	void **areas = nullptr;
	struct pcpu_alloc_info *ai;
	size_t size_sum, areas_size;
	unsigned long max_distance;
	int group, i, highest_group, rc = 0;

	ai = pcpu_build_alloc_info(reserved_size, dyn_size, atom_size, cpu_distance_fn);
	if (IS_ERR(ai))
		return (int)PTR_ERR(ai);

	size_sum = ai->static_size + ai->reserved_size + ai->dyn_size;
	areas_size = PAGE_ALIGN((size_t)ai->nr_groups * sizeof(void *));

	areas = (void **)memblock_alloc(areas_size, SMP_CACHE_BYTES);
	if (!areas) {
		rc = -ENOMEM;
		goto out_free;
	}

	/* Every group's memory first; nothing is given back before all of it is in hand. */
	highest_group = 0;
	for (group = 0; group < ai->nr_groups; group++) {
		struct pcpu_group_info *gi = &ai->groups[group];
		unsigned int cpu = NR_CPUS;
		void *ptr;

		for (i = 0; i < gi->nr_units && cpu == NR_CPUS; i++)
			cpu = gi->cpu_map[i];
		BUG_ON(cpu == NR_CPUS);

		ptr = pcpu_fc_alloc(cpu, (size_t)gi->nr_units * ai->unit_size, atom_size, cpu_to_nd_fn);
		if (!ptr) {
			rc = -ENOMEM;
			goto out_free_areas;
		}
		areas[group] = ptr;
		base = min(ptr, base);
		if (ptr > areas[highest_group])
			highest_group = group;
	}
	/* Dynamic chunks repeat this spread in the vmalloc area: it must fit there comfortably. */
	max_distance = (unsigned long)((char *)areas[highest_group] - (char *)base);
	max_distance += ai->unit_size * (size_t)ai->groups[highest_group].nr_units;
	if (max_distance > PCPU_VMALLOC_TOTAL * 3 / 4) {
		pr_warn("max_distance=0x%lx too large for vmalloc space 0x%lx\n", max_distance, PCPU_VMALLOC_TOTAL);
		rc = -EINVAL;
		goto out_free_areas;
	}

	/* Copy the static image into each unit; give back units without a CPU and every unit's tail. */
	for (group = 0; group < ai->nr_groups; group++) {
		struct pcpu_group_info *gi = &ai->groups[group];
		char *ptr = (char *)areas[group];

		for (i = 0; i < gi->nr_units; i++, ptr += ai->unit_size) {
			if (gi->cpu_map[i] == NR_CPUS) {
				pcpu_fc_free(ptr, ai->unit_size);
				continue;
			}
			memcpy(ptr, pcpu_static_image(), ai->static_size);
			pcpu_fc_free(ptr + size_sum, ai->unit_size - size_sum);
		}
	}

	for (group = 0; group < ai->nr_groups; group++)
		ai->groups[group].base_offset = (unsigned long)((char *)areas[group] - (char *)base);

	pr_info("Embedded %zu pages/cpu s%zu r%zu d%zu u%zu\n", PFN_DOWN(size_sum), ai->static_size,
	        ai->reserved_size, ai->dyn_size, ai->unit_size);

	pcpu_setup_first_chunk(ai, base);
	goto out_free;

out_free_areas:
	for (group = 0; group < ai->nr_groups; group++)
		if (areas[group])
			pcpu_fc_free(areas[group], (size_t)ai->groups[group].nr_units * ai->unit_size);
out_free:
	pcpu_free_alloc_info(ai);
	if (areas)
		memblock_free(areas, areas_size);
	return rc;
}

extern "C" int __init pcpu_page_first_chunk(size_t reserved_size, pcpu_fc_cpu_to_node_fn_t *cpu_to_nd_fn)
{
	static struct vm_struct vm;
	struct pcpu_alloc_info *ai;
	char psize_str[16];
	int unit_pages;
	size_t pages_size;
	struct page **pages;
	int unit, i, j, rc = 0;
	int upa, nr_g0_units;

	snprintf(psize_str, sizeof(psize_str), "%luK", PAGE_SIZE >> 10);

	ai = pcpu_build_alloc_info(reserved_size, 0, PAGE_SIZE, nullptr);
	if (IS_ERR(ai))
		return (int)PTR_ERR(ai);
	BUG_ON(ai->nr_groups != 1);
	upa = (int)(ai->alloc_size / ai->unit_size);
	nr_g0_units = roundup((int)num_possible_cpus(), upa);
	if (WARN_ON(ai->groups[0].nr_units != nr_g0_units)) {
		pcpu_free_alloc_info(ai);
		return -EINVAL;
	}

	unit_pages = (int)(ai->unit_size >> PAGE_SHIFT);

	/* Each unit's pages, allocated one by one. */
	pages_size = PAGE_ALIGN((size_t)unit_pages * num_possible_cpus() * sizeof(pages[0]));
	pages = (struct page **)pcpu_boot_alloc(pages_size, SMP_CACHE_BYTES, __func__);

	j = 0;
	for (unit = 0; unit < (int)num_possible_cpus(); unit++) {
		unsigned int cpu = ai->groups[0].cpu_map[unit];

		for (i = 0; i < unit_pages; i++) {
			void *ptr = pcpu_fc_alloc(cpu, PAGE_SIZE, PAGE_SIZE, cpu_to_nd_fn);
			if (!ptr) {
				pr_warn("failed to allocate %s page for cpu%u\n", psize_str, cpu);
				goto enomem;
			}
			pages[j++] = virt_to_page(ptr);
		}
	}

	/* One stretch of the vmalloc area for all units. */
	vm.flags = VM_VMALLOC;
	vm.size = num_possible_cpus() * ai->unit_size;
	vm_area_register_early(&vm, PAGE_SIZE);

	for (unit = 0; unit < (int)num_possible_cpus(); unit++) {
		unsigned long unit_addr = (unsigned long)vm.addr + (unsigned long)unit * ai->unit_size;

		for (i = 0; i < unit_pages; i++)
			pcpu_populate_pte(unit_addr + ((unsigned long)i << PAGE_SHIFT));

		rc = vmap_pages_range_noflush(unit_addr, unit_addr + ((unsigned long)unit_pages << PAGE_SHIFT),
		                              PAGE_KERNEL, &pages[unit * unit_pages], PAGE_SHIFT);
		if (rc < 0)
			panic("failed to map percpu area, err=%d\n", rc);

		memcpy((void *)unit_addr, pcpu_static_image(), ai->static_size);
	}

	pr_info("%d %s pages/cpu s%zu r%zu d%zu\n", unit_pages, psize_str, ai->static_size, ai->reserved_size,
	        ai->dyn_size);

	pcpu_setup_first_chunk(ai, vm.addr);
	goto out_free_ar;

enomem:
	while (--j >= 0)
		pcpu_fc_free(page_address(pages[j]), PAGE_SIZE);
	rc = -ENOMEM;
out_free_ar:
	memblock_free(pages, pages_size);
	pcpu_free_alloc_info(ai);
	return rc;
}
