/*
 * Micro-benchmarks of the allocators' fast paths, linked only into the test build and run at the
 * end of start-up when "kbench=alloc" or "kbench=all" is on the command line. Each one warms up,
 * then times a loop of allocate-and-free pairs between two reads of the time-stamp counter with
 * interrupts off, and prints the counter ticks per pair. Under an emulator that counts
 * instructions (-icount shift=0) the counter advances once per instruction, so the figure is the
 * instruction count of one pair and does not depend on how busy the host is.
 */
#include <zorvo/gfp.h>
#include <zorvo/init.h>
#include <zorvo/mm.h>
#include <zorvo/mmzone.h>
#include <zorvo/percpu.h>
#include <zorvo/printk.h>
#include <zorvo/slab.h>
#include <zorvo/spinlock.h>
#include <zorvo/string.h>
#include <zorvo/vmstat.h>
#include <asm/irqflags.h>
#include <asm/special_insns.h>
#include "../../mm/slab.h"
#include "kbench.h"

extern "C" void run_kernel_benchmarks(void);

static const char *kbench_filter;

static int __init kbench_setup(char *str)
{
	kbench_filter = str;
	return 1;
}
__setup("kbench=", kbench_setup);

static constexpr unsigned int bench_warmup = 1000;
static constexpr unsigned int bench_iters = 100000;

/*
 * Order-0 pages. After the warm-up the per-CPU list of the zone holds pages, and a pair must be
 * served from it alone: a pop and a push, with no zone lock and no buddy-list work. A loop that
 * changed the list's length or the zone's free count went to the buddy lists, which is a fault
 * of the fast path, and is reported as such next to the figure.
 */
static void bench_page_order0(const char *name)
{
	struct page *page = nullptr;
	unsigned int i;

	for (i = 0; i < bench_warmup; i++) {
		page = alloc_pages(GFP_KERNEL, 0);
		if (!page) {
			pr_info("bench: %s: unavailable\n", name);
			return;
		}
		__free_pages(page, 0);
	}

	struct zone *zone = page_zone(page);
	struct per_cpu_pages *pcp = this_cpu_ptr(zone->per_cpu_pageset);
	int cached = pcp->count;
	unsigned long free_before = zone_page_state(zone, NR_FREE_PAGES);

	unsigned long flags;
	local_irq_save(flags);
	u64 t0 = rdtsc_ordered();
	for (i = 0; i < bench_iters; i++) {
		page = alloc_pages(GFP_KERNEL, 0);
		if (unlikely(!page))
			break;
		__free_pages(page, 0);
	}
	u64 t1 = rdtsc_ordered();
	local_irq_restore(flags);

	if (i < bench_iters) {
		pr_info("bench: %s: allocation failed after %u pairs\n", name, i);
		return;
	}
	pr_info("bench: %s: %llu cycles/op\n", name, (unsigned long long)((t1 - t0) / bench_iters));
	unsigned long free_after = zone_page_state(zone, NR_FREE_PAGES);
	if (cached <= 0 || pcp->count != cached || free_after != free_before)
		pr_info("bench: %s: slow path: the per-CPU list did not serve the loop "
		        "(cached pages %d -> %d, free pages %lu -> %lu)\n",
		        name, cached, pcp->count, free_before, free_after);
}

/*
 * 64-byte objects from kmalloc; an allocator that cannot hand one out yet is reported, not timed.
 * With objects on this CPU's freelist a pair must be served by that list alone: the pair puts
 * the list back as it found it, on the same CPU slab, having gone through its transaction count
 * twice. Anything else means the pair left the lockless path, reported next to the figure.
 */
static void bench_kmalloc_64(const char *name)
{
	unsigned int i;
	void *p;

	for (i = 0; i < bench_warmup; i++) {
		p = kmalloc(64, GFP_KERNEL);
		if (!p) {
			pr_info("bench: %s: unavailable\n", name);
			return;
		}
		/* Touch it, so the warm-up also brings the object into the cache as a user would. */
		memset(p, 0, 64);
		kfree(p);
	}

	struct kmem_cache *s = kmalloc_caches[kmalloc_type(GFP_KERNEL)][__kmalloc_index(64)];
	struct kmem_cache_cpu *c = this_cpu_ptr(s->cpu_slab);
	void **freelist = c->freelist;
	struct slab *slab = c->slab;
	unsigned long tid = c->tid;

	unsigned long flags;
	local_irq_save(flags);
	u64 t0 = rdtsc_ordered();
	for (i = 0; i < bench_iters; i++) {
		p = kmalloc(64, GFP_KERNEL);
		if (unlikely(!p))
			break;
		kfree(p);
	}
	u64 t1 = rdtsc_ordered();
	local_irq_restore(flags);

	if (i < bench_iters) {
		pr_info("bench: %s: allocation failed after %u pairs\n", name, i);
		return;
	}
	pr_info("bench: %s: %llu cycles/op\n", name, (unsigned long long)((t1 - t0) / bench_iters));
	if (!freelist || c->freelist != freelist || c->slab != slab || c->tid - tid != 2UL * bench_iters)
		pr_info("bench: %s: slow path: the per-CPU freelist did not serve the loop "
		        "(freelist %px -> %px, slab %px -> %px, %lu transactions)\n",
		        name, freelist, c->freelist, slab, c->slab, c->tid - tid);
}

struct kbench {
	const char *suite;
	const char *name;
	void (*fn)(const char *name);
};

static const struct kbench kbenches[] = {
	{"alloc", "page-order0-alloc-free", bench_page_order0},
	{"alloc", "kmalloc-64-alloc-free", bench_kmalloc_64},
	{"sched", "completion-handoff", bench_completion_handoff},
	{"timers", "hrtimer-arm-cancel", bench_hrtimer_arm_cancel},
	{"tick", "idle-tick", bench_idle_tick},
	{"tick", "ktime-get", bench_ktime_get},
};

/* "all", or a comma-separated list of suites and suite.name selections. */
static bool selected(const struct kbench *b)
{
	size_t suite_len = strlen(b->suite);

	for (const char *p = kbench_filter; *p;) {
		const char *end = strchr(p, ',');
		size_t len = end ? (size_t)(end - p) : strlen(p);

		if (len == 3 && !strncmp(p, "all", 3))
			return true;
		if (len >= suite_len && !strncmp(p, b->suite, suite_len)) {
			if (len == suite_len)
				return true;
			if (p[suite_len] == '.' && len - suite_len - 1 == strlen(b->name) &&
			    !strncmp(p + suite_len + 1, b->name, len - suite_len - 1))
				return true;
		}
		if (!end)
			break;
		p = end + 1;
	}
	return false;
}

extern "C" void run_kernel_benchmarks(void)
{
	unsigned int n = 0;

	if (!kbench_filter)
		return;
	pr_info("bench: %u pairs per figure after %u warm-up pairs, interrupts off\n", bench_iters,
	        bench_warmup);
	for (const struct kbench &b : kbenches) {
		if (!selected(&b))
			continue;
		b.fn(b.name);
		n++;
	}
	if (!n)
		pr_info("bench: nothing matches kbench=%s\n", kbench_filter);
	pr_info("bench: done, %u run\n", n);
}
