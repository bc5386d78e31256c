// Checks of every page on its way into and out of the free lists, and the "Bad page state" report
// for a page that fails them.
#include <zorvo/jiffies.h>
#include <zorvo/kernel.h>
#include <zorvo/mm.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>
#include <zorvo/sched.h>
#include <zorvo/vmstat.h>
#include "internal.h"

/* At most 60 reports a minute (6,000 ticks); the rest are counted and their number shown later. */
static struct {
	unsigned long resume;
	unsigned long nr_shown;
	unsigned long nr_unshown;
} bad_page_rs;

static void bad_page(struct page *page, const char *reason)
{
	unsigned long now = jiffies;

	if (bad_page_rs.nr_shown == 60) {
		if ((long)(now - bad_page_rs.resume) < 0) {
			bad_page_rs.nr_unshown++;
			goto out;
		}
		if (bad_page_rs.nr_unshown) {
			pr_alert("BUG: Bad page state: %lu messages suppressed\n", bad_page_rs.nr_unshown);
			bad_page_rs.nr_unshown = 0;
		}
		bad_page_rs.nr_shown = 0;
	}
	if (bad_page_rs.nr_shown++ == 0)
		bad_page_rs.resume = now + 6000;
	pr_alert("BUG: Bad page state in process %s  pfn:%05lx\n", current->comm, page_to_pfn(page));
	pr_alert("page: refcount:%d mapping:%p index:%#lx flags:%#lx type:%#x\n", page->_refcount,
	         page->mapping, page->index, page->flags, page->page_type);
	pr_alert("page dumped because: %s\n", reason);
	dump_stack();
out:
	/*
	 * A page still marked free is left marked: a double free names a block that is really on a
	 * free list, and unmarking it would hide that block from merging and the list checks.
	 */
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

/* A network page pool's signature in the first word of a page it still owns. */
#define PP_SIGNATURE 0xdead000000000040UL
#define PP_MAGIC_MASK 0xffffff800000007cUL

/* The first word of the list union, read as the page pool sees it. */
static bool page_pool_page(const struct page *page)
{
	return (__page_compound_word(page) & PP_MAGIC_MASK) == PP_SIGNATURE;
}

static bool page_expected_state(const struct page *page, unsigned long check_flags)
{
	return (int)page->page_type == -1 && !page->mapping && !page_ref_count(page) &&
	       !(page->flags & check_flags) && !page->memcg_data && !page_pool_page(page);
}

/* Why a page is not fit to be freed or handed out: the last of the reasons that applies. */
static const char *page_bad_reason(const struct page *page, unsigned long check_flags)
{
	const char *bad_reason = nullptr;

	if ((int)page->page_type != -1)
		bad_reason = "nonzero mapcount";
	if (page->mapping)
		bad_reason = "non-NULL mapping";
	if (page_ref_count(page))
		bad_reason = "nonzero _refcount";
	if (page->flags & check_flags) {
		if (check_flags == PAGE_FLAGS_CHECK_AT_FREE)
			bad_reason = "PAGE_FLAGS_CHECK_AT_FREE flag(s) set";
		else
			bad_reason = "PAGE_FLAGS_CHECK_AT_PREP flag(s) set";
	}
	if (page->memcg_data)
		bad_reason = "page still charged to cgroup";
	if (page_pool_page(page))
		bad_reason = "page_pool leak";
	return bad_reason;
}

static void free_page_is_bad_report(struct page *page)
{
	bad_page(page, page_bad_reason(page, PAGE_FLAGS_CHECK_AT_FREE));
}

static bool free_page_is_bad(struct page *page)
{
	if (likely(page_expected_state(page, PAGE_FLAGS_CHECK_AT_FREE)))
		return false;
	free_page_is_bad_report(page);
	return true;
}

/*
 * A tail of a folio on its way back: with checks on, the folio must be unmapped, unpinned, off
 * the deferred-split list and still tied to its head. Either way it loses its head pointer and
 * poison. Returns 1 if the tail was bad.
 */
static int free_tail_page_prepare(struct page *head_page, struct page *page)
{
	struct folio *folio = (struct folio *)head_page;
	int ret = 1;

	if (!check_pages_enabled) {
		ret = 0;
		goto out;
	}
	switch (page - head_page) {
	case 1:
		if (unlikely(folio->_entire_mapcount != -1)) {
			bad_page(page, "nonzero entire_mapcount");
			goto out;
		}
		if (unlikely(folio->_large_mapcount != -1)) {
			bad_page(page, "nonzero large_mapcount");
			goto out;
		}
		if (unlikely(folio->_nr_pages_mapped)) {
			bad_page(page, "nonzero nr_pages_mapped");
			goto out;
		}
		if (unlikely(folio->_pincount)) {
			bad_page(page, "nonzero pincount");
			goto out;
		}
		break;
	case 2:
		if (unlikely(!list_empty(folio_deferred_list(head_page)))) {
			bad_page(page, "on deferred list");
			goto out;
		}
		break;
	default:
		if (page->mapping != TAIL_MAPPING) {
			bad_page(page, "corrupted mapping in tail page");
			goto out;
		}
		break;
	}
	if (unlikely(!PageTail(page))) {
		bad_page(page, "PageTail not set");
		goto out;
	}
	if (unlikely(compound_head(page) != head_page)) {
		bad_page(page, "compound_head not consistent");
		goto out;
	}
	ret = 0;
out:
	page->mapping = nullptr;
	__set_page_compound_word(page, 0);
	return ret;
}

/* Not built yet: trace events; freeing a block is not traced. */
static inline void trace_mm_page_free(struct page *, unsigned int) {}

/*
 * Makes a block ready for a free or per-CPU list. With page checks on, a block that shows signs of
 * use is reported and kept out of circulation (false).
 */
extern "C" bool free_pages_prepare(struct page *page, unsigned int order)
{
	bool compound = PageHead(page);
	int bad = 0;

	/*
	 * Freeing a block that already heads a free block, or a folio's tail on its own, would corrupt
	 * the free lists: refused whether or not page checks are on.
	 */
	if (unlikely(PageBuddy(page))) {
		free_page_is_bad_report(page);
		return false;
	}
	if (unlikely(PageTail(page))) {
		bad_page(page, "freeing a tail page");
		return false;
	}
	trace_mm_page_free(page, order);
	/* Not built yet: the memory controller; no page is ever charged, so none is uncharged. */
	if (unlikely(page->flags & (1UL << PG_mlocked))) {
		long nr_pages = 1L << (compound ? folio_order((struct folio *)page) : 0);

		page->flags &= ~(1UL << PG_mlocked);
		mod_zone_page_state(page_zone(page), NR_MLOCK, -nr_pages);
		count_vm_events(UNEVICTABLE_PGCLEARED, nr_pages);
	}
	if (order) {
		if (compound)
			((struct folio *)page)->_flags_1 &=
				~(0xffUL | (1UL << PG_has_hwpoisoned) | (1UL << PG_large_rmappable) |
				  (1UL << PG_partially_mapped));
		for (unsigned long i = 1; i < (1UL << order); i++) {
			if (compound)
				bad += free_tail_page_prepare(page, page + i);
			if (check_pages_enabled) {
				if (free_page_is_bad(page + i)) {
					bad++;
					continue;
				}
			}
			page[i].flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
		}
	}
	/* An anonymous or movable mapping word is a flag left by the owner, not a mapping. */
	if ((unsigned long)page->mapping & 3)
		page->mapping = nullptr;
	if (check_pages_enabled) {
		if (free_page_is_bad(page))
			bad++;
		if (bad)
			return false;
	}
	page->private_ = 0;
	page->flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
	if (init_on_free)
		for (unsigned long i = 0; i < (1UL << order); i++)
			clear_page(page_address(page + i));
	return true;
}

/* A page about to be handed out must look untouched since it was freed; true if it does not. */
static bool check_new_page(struct page *page)
{
	if (likely(page_expected_state(page, PAGE_FLAGS_CHECK_AT_PREP)))
		return false;
	bad_page(page, page_bad_reason(page, PAGE_FLAGS_CHECK_AT_PREP));
	return true;
}

/* With page checks on, a block with any bad page is dropped: it stays out of circulation. */
extern "C" bool check_new_pages(struct page *page, unsigned int order)
{
	if (!check_pages_enabled)
		return false;
	for (unsigned long i = 0; i < (1UL << order); i++)
		if (unlikely(check_new_page(page + i)))
			return true;
	return false;
}
