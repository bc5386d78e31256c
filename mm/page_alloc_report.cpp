// The page allocator's failure report: rate-limited, with the request decoded and a stack dump.
#include <zorvo/jiffies.h>
#include <zorvo/kernel.h>
#include <zorvo/mm.h>
#include <zorvo/panic.h>
#include <zorvo/printk.h>
#include <zorvo/sched.h>
#include <zorvo/sprintf.h>
#include "internal.h"

/* One report per 10 s (1,000 ticks); the ones in between are counted, not printed. */
static struct {
	bool started;
	unsigned long begin;
	int printed;
	unsigned long missed;
} nopage_rs;

static bool warn_alloc_ratelimit(void)
{
	unsigned long now = jiffies;

	if (!nopage_rs.started || now - nopage_rs.begin >= 1000) {
		nopage_rs.started = true;
		nopage_rs.begin = now;
		nopage_rs.printed = 0;
	}
	if (nopage_rs.printed < 1) {
		nopage_rs.printed++;
		return true;
	}
	nopage_rs.missed++;
	return false;
}

extern "C" bool has_managed_dma(void)
{
	return managed_zone(&contig_page_data.node_zones[ZONE_DMA]);
}

/* Not built yet: the memory summary; nothing follows the stack dump. */
static void warn_alloc_show_mem(unsigned int, int) {}

#ifndef MAX_NUMNODES
#define MAX_NUMNODES 1
#endif

extern "C" void warn_alloc(gfp_t gfp_mask, void *nodemask, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	/* A request that cannot be served by design is not worth a report, nor the interval's one. */
	if ((gfp_mask & __GFP_NOWARN) || ((gfp_mask & __GFP_DMA) && !has_managed_dma()) || !warn_alloc_ratelimit())
		return;
	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	/* Not built yet: cpusets; there is no allowed-node set to add to the line. */
	pr_warn("%s: %pV, mode:%#x(%pGg), nodemask=%*pbl\n", current->comm, &vaf, gfp_mask, &gfp_mask,
	        nodemask ? MAX_NUMNODES : 0, nodemask);
	va_end(args);
	dump_stack();
	/* Without tasks, the summary is always filtered by node; it shows zones up to the request's. */
	warn_alloc_show_mem(1, gfp_zone(gfp_mask));
}
