/*
 * A completion handed back and forth between two kernel threads: each hand-off is a complete()
 * that wakes the partner, then a wait that puts this thread to sleep and switches to the partner.
 * The figure is counter ticks (instructions, under -icount shift=0) per hand-off, that is per
 * wake-up plus context switch.
 */
#include <zorvo/completion.h>
#include <zorvo/err.h>
#include <zorvo/kthread.h>
#include <zorvo/printk.h>
#include <zorvo/sched.h>
#include <asm/special_insns.h>
#include "kbench.h"

static constexpr unsigned int handoff_warmup = 1000;
static constexpr unsigned int handoff_rounds = 20000;

struct handoff {
	struct completion to_partner, to_main, finished;
	unsigned int rounds;
};

static int handoff_partner(void *data)
{
	auto *h = static_cast<handoff *>(data);
	for (unsigned int i = 0; i < h->rounds; i++) {
		wait_for_completion(&h->to_partner);
		complete(&h->to_main);
	}
	complete(&h->finished);
	return 0;
}

static bool handoff_run(struct handoff *h, unsigned int rounds, const char *name)
{
	init_completion(&h->to_partner);
	init_completion(&h->to_main);
	init_completion(&h->finished);
	h->rounds = rounds;
	struct task_struct *t = kthread_run(handoff_partner, h, "kbench-handoff");
	if (IS_ERR(t)) {
		pr_info("bench: %s: unavailable (no kernel thread: %ld)\n", name, PTR_ERR(t));
		return false;
	}
	return true;
}

void bench_completion_handoff(const char *name)
{
	static struct handoff h;

	// Warm-up: a first partner brings the paths into the caches and the runqueue into shape.
	if (!handoff_run(&h, handoff_warmup, name))
		return;
	for (unsigned int i = 0; i < handoff_warmup; i++) {
		complete(&h.to_partner);
		wait_for_completion(&h.to_main);
	}
	wait_for_completion(&h.finished);

	if (!handoff_run(&h, handoff_rounds, name))
		return;
	// The partner's first run (thread start-up) is not timed.
	complete(&h.to_partner);
	wait_for_completion(&h.to_main);
	u64 t0 = rdtsc_ordered();
	for (unsigned int i = 1; i < handoff_rounds; i++) {
		complete(&h.to_partner);
		wait_for_completion(&h.to_main);
	}
	u64 t1 = rdtsc_ordered();
	wait_for_completion(&h.finished);
	// Two hand-offs a round: to the partner and back.
	pr_info("bench: %s: %llu cycles/op\n", name,
	        (unsigned long long)((t1 - t0) / (2ull * (handoff_rounds - 1))));
}
