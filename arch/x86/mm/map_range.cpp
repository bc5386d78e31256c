// Cutting a direct-map request into pieces by leaf size, and the record of which physical
// memory the direct map covers.
#include <zorvo/bug.h>
#include <zorvo/kernel.h>
#include <zorvo/panic.h>
#include <zorvo/string.h>
#include <asm/page_types.h>
#include "mm_internal.h"

extern "C" {
struct pfn_range direct_map_ranges[NR_DIRECT_MAP_RANGES];
int direct_map_range_count;
/* Highest mapped frame + 1, the same below 4 GiB, and the floor for page-table pages. */
unsigned long direct_map_top_pfn, direct_map_low_top_pfn, pgtable_floor_pfn;
}

#define PMD_PFNS (PMD_SIZE >> PAGE_SHIFT)
#define PUD_PFNS (PUD_SIZE >> PAGE_SHIFT)
#define SIZE_2M (1U << PG_LEVEL_2M)
#define SIZE_1G (1U << PG_LEVEL_1G)

static unsigned long pfn_round_up(unsigned long pfn, unsigned long step)
{
	return (pfn + step - 1) / step * step;
}
static unsigned long pfn_round_down(unsigned long pfn, unsigned long step)
{
	return pfn / step * step;
}

static int save_mr(struct map_range *mr, int nr_range, unsigned long start_pfn, unsigned long end_pfn,
                   unsigned int page_size_mask)
{
	if (start_pfn >= end_pfn)
		return nr_range;
	if (nr_range >= NR_RANGE_MR)
		panic("run out of range for init_memory_mapping\n");
	mr[nr_range].start = start_pfn << PAGE_SHIFT;
	mr[nr_range].end = end_pfn << PAGE_SHIFT;
	mr[nr_range].page_size_mask = page_size_mask;
	return nr_range + 1;
}

/*
 * Head up to the next 2 MiB boundary in 4 KiB pages, 2 MiB pages up to the next 1 GiB boundary,
 * 1 GiB pages over the aligned middle, 2 MiB pages again, and a 4 KiB tail.
 */
extern "C" int split_mem_range(struct map_range *mr, unsigned long start, unsigned long end,
                               unsigned int allowed_mask)
{
	unsigned long limit_pfn = PFN_DOWN(end);
	unsigned long pfn = PFN_DOWN(start), start_pfn, end_pfn;
	int nr = 0;

	start_pfn = pfn;
	end_pfn = min(pfn_round_up(pfn, PMD_PFNS), limit_pfn);
	if (start_pfn < end_pfn) {
		nr = save_mr(mr, nr, start_pfn, end_pfn, 0);
		pfn = end_pfn;
	}

	start_pfn = pfn_round_up(pfn, PMD_PFNS);
	end_pfn = min(pfn_round_up(pfn, PUD_PFNS), pfn_round_down(limit_pfn, PMD_PFNS));
	if (start_pfn < end_pfn) {
		nr = save_mr(mr, nr, start_pfn, end_pfn, allowed_mask & SIZE_2M);
		pfn = end_pfn;
	}

	start_pfn = pfn_round_up(pfn, PUD_PFNS);
	end_pfn = pfn_round_down(limit_pfn, PUD_PFNS);
	if (start_pfn < end_pfn) {
		nr = save_mr(mr, nr, start_pfn, end_pfn, allowed_mask & (SIZE_2M | SIZE_1G));
		pfn = end_pfn;
	}

	start_pfn = pfn_round_up(pfn, PMD_PFNS);
	end_pfn = pfn_round_down(limit_pfn, PMD_PFNS);
	if (start_pfn < end_pfn) {
		nr = save_mr(mr, nr, start_pfn, end_pfn, allowed_mask & SIZE_2M);
		pfn = end_pfn;
	}

	nr = save_mr(mr, nr, pfn, limit_pfn, 0);
	return nr;
}

extern "C" int merge_mem_ranges(struct map_range *mr, int nr_range)
{
	for (int i = 0; i + 1 < nr_range; i++) {
		if (mr[i].end != mr[i + 1].start || mr[i].page_size_mask != mr[i + 1].page_size_mask)
			continue;
		mr[i].end = mr[i + 1].end;
		memmove(&mr[i + 1], &mr[i + 2], (nr_range - i - 2) * sizeof(mr[0]));
		nr_range--;
		i--;
	}
	return nr_range;
}

/* Adds [start_pfn, end_pfn) to the sorted record, merging with every range it touches. */
static int add_range_with_merge(struct pfn_range *r, int cap, int nr, unsigned long start,
                                unsigned long end)
{
	if (start >= end)
		return nr;
	int kept = 0;
	for (int i = 0; i < nr; i++) {
		if (r[i].end < start || r[i].start > end) {
			r[kept++] = r[i];
			continue;
		}
		start = min(start, r[i].start);
		end = max(end, r[i].end);
	}
	nr = kept;
	if (WARN(nr >= cap, "direct map record full: [%#lx-%#lx) not recorded\n", start, end))
		return nr;
	int pos = nr;
	while (pos > 0 && r[pos - 1].start > start) {
		r[pos] = r[pos - 1];
		pos--;
	}
	r[pos].start = start;
	r[pos].end = end;
	return nr + 1;
}

extern "C" void add_pfn_range_mapped(unsigned long start_pfn, unsigned long end_pfn)
{
	direct_map_range_count = add_range_with_merge(direct_map_ranges, NR_DIRECT_MAP_RANGES,
	                                              direct_map_range_count, start_pfn, end_pfn);
	direct_map_top_pfn = max(direct_map_top_pfn, end_pfn);
	const unsigned long pfn_4g = 1UL << (32 - PAGE_SHIFT);
	if (start_pfn < pfn_4g)
		direct_map_low_top_pfn = max(direct_map_low_top_pfn, min(end_pfn, pfn_4g));
}

extern "C" bool pfn_range_is_mapped(unsigned long start_pfn, unsigned long end_pfn)
{
	for (int i = 0; i < direct_map_range_count; i++)
		if (start_pfn >= direct_map_ranges[i].start && end_pfn <= direct_map_ranges[i].end)
			return true;
	return false;
}
