// Interrupts through the generic layer: actions requested on a descriptor of our own run when its
// flow handler runs, shared lines run every sharer, nested disables keep the line off until the
// last enable, a one-shot line stays masked until its thread is done, free_irq waits for a
// handler that still runs, and a real device interrupt (COM1's transmit-empty, ISA line 4) reaches
// a requested handler through the legacy interrupt path.
#include <zorvo/err.h>
#include <zorvo/errno.h>
#include <zorvo/interrupt.h>
#include <zorvo/irq.h>
#include <zorvo/irqdesc.h>
#include <zorvo/ktest.h>
#include <zorvo/kthread.h>
#include <zorvo/preempt.h>
#include <zorvo/sched.h>
#include <zorvo/sprintf.h>
#include <zorvo/string.h>
#include <asm/io.h>
#include <asm/irqflags.h>
#include <asm/special_insns.h>
#include <asm/tsc.h>

// A controller that only records what the flow handlers asked of it.
struct test_chip_log {
	int mask, unmask, ack, eoi;
};
static struct test_chip_log chip_log;

static void tc_mask(struct irq_data *) { chip_log.mask++; }
static void tc_unmask(struct irq_data *) { chip_log.unmask++; }
static void tc_ack(struct irq_data *) { chip_log.ack++; }
static void tc_eoi(struct irq_data *) { chip_log.eoi++; }

static const struct irq_chip test_chip = {
	.name = "ktest",
	.irq_ack = tc_ack,
	.irq_mask = tc_mask,
	.irq_unmask = tc_unmask,
	.irq_eoi = tc_eoi,
};

// A fresh descriptor on the test chip with the given flow handler; negative on failure.
static int test_irq_setup(irq_flow_handler_t flow)
{
	int irq = irq_alloc_desc(NUMA_NO_NODE);
	if (irq < 0)
		return irq;
	irq_set_chip_and_handler_name((unsigned int)irq, &test_chip, flow, "ktest");
	return irq;
}

// Runs the descriptor's flow handler as the dispatch glue would: interrupts off.
static void fire(int irq)
{
	unsigned long flags = arch_local_irq_save();
	generic_handle_irq((unsigned int)irq);
	arch_local_irq_restore(flags);
}

struct hits {
	int count;
	int last_irq;
};

static irqreturn_t count_handler(int irq, void *dev_id)
{
	auto *h = static_cast<struct hits *>(dev_id);
	h->count++;
	h->last_irq = irq;
	return IRQ_HANDLED;
}

static irqreturn_t not_mine(int, void *dev_id)
{
	static_cast<struct hits *>(dev_id)->count++;
	return IRQ_NONE;
}

KTEST(irq, requested_handler_runs_from_level_flow)
{
	int irq = test_irq_setup(handle_level_irq);
	KASSERT(irq >= 0);
	struct hits h = {};

	KASSERT(request_irq((unsigned int)irq, count_handler, 0, "ktest-level", &h) == 0);
	struct irq_desc *desc = irq_to_desc((unsigned int)irq);
	KEXPECT(irqd_is_started(&desc->irq_data));
	KEXPECT_EQ(desc->depth, 0u);

	memset(&chip_log, 0, sizeof(chip_log));
	fire(irq);
	fire(irq);
	KEXPECT_EQ(h.count, 2);
	KEXPECT_EQ(h.last_irq, irq);
	KEXPECT_EQ(kstat_irqs_usr((unsigned int)irq), 2u);
	// Level flow: masked and acknowledged on entry, unmasked after the handler.
	KEXPECT_EQ(chip_log.ack, 2);
	KEXPECT_EQ(chip_log.mask, 2);
	KEXPECT_EQ(chip_log.unmask, 2);
	KEXPECT(!irqd_irq_masked(&desc->irq_data));

	const void *name = free_irq((unsigned int)irq, &h);
	KEXPECT(name && !strcmp(static_cast<const char *>(name), "ktest-level"));
	KEXPECT(!irqd_is_started(&desc->irq_data));
	KEXPECT_EQ(desc->depth, 1u);
	// No action left: the next event is only marked pending.
	fire(irq);
	KEXPECT_EQ(h.count, 2);
	irq_free_desc((unsigned int)irq);
}

KTEST(irq, shared_line_runs_every_sharer)
{
	int irq = test_irq_setup(handle_fasteoi_irq);
	KASSERT(irq >= 0);
	struct hits a = {}, b = {}, c = {};

	KASSERT(request_irq((unsigned int)irq, not_mine, IRQ_REQ_SHARED, "ktest-a", &a) == 0);
	KASSERT(request_irq((unsigned int)irq, count_handler, IRQ_REQ_SHARED, "ktest-b", &b) == 0);
	// A sharer must say so, and a shared request needs a cookie.
	KEXPECT_EQ(request_irq((unsigned int)irq, count_handler, 0, "ktest-c", &c), -EBUSY);
	KEXPECT_EQ(request_irq((unsigned int)irq, count_handler, IRQ_REQ_SHARED, "ktest-c", nullptr), -EINVAL);
	KEXPECT(can_request_irq((unsigned int)irq, IRQ_REQ_SHARED));
	KEXPECT(!can_request_irq((unsigned int)irq, 0));

	memset(&chip_log, 0, sizeof(chip_log));
	fire(irq);
	KEXPECT_EQ(a.count, 1);
	KEXPECT_EQ(b.count, 1);
	KEXPECT_EQ(chip_log.eoi, 1);

	// Freeing one sharer by its cookie leaves the other running.
	KEXPECT(free_irq((unsigned int)irq, &a) != nullptr);
	fire(irq);
	KEXPECT_EQ(a.count, 1);
	KEXPECT_EQ(b.count, 2);
	KEXPECT(irq_has_action((unsigned int)irq));
	KEXPECT(free_irq((unsigned int)irq, &b) != nullptr);
	KEXPECT(!irq_has_action((unsigned int)irq));
	irq_free_desc((unsigned int)irq);
}

KTEST(irq, nested_disable_needs_as_many_enables)
{
	int irq = test_irq_setup(handle_edge_irq);
	KASSERT(irq >= 0);
	struct hits h = {};
	KASSERT(request_irq((unsigned int)irq, count_handler, 0, "ktest-depth", &h) == 0);
	struct irq_desc *desc = irq_to_desc((unsigned int)irq);

	disable_irq((unsigned int)irq);
	disable_irq_nosync((unsigned int)irq);
	KEXPECT_EQ(desc->depth, 2u);
	// Disabling is lazy: the line stays unmasked until an event comes.
	KEXPECT(irqd_irq_disabled(&desc->irq_data));
	KEXPECT(!irqd_irq_masked(&desc->irq_data));

	enable_irq((unsigned int)irq);
	KEXPECT_EQ(desc->depth, 1u);
	KEXPECT(irqd_irq_disabled(&desc->irq_data));

	// An event while disabled is masked and kept pending, the handler does not run.
	fire(irq);
	KEXPECT_EQ(h.count, 0);
	KEXPECT(desc_istate(desc) & IRQS_PENDING);
	KEXPECT(irqd_irq_masked(&desc->irq_data));

	enable_irq((unsigned int)irq);
	KEXPECT_EQ(desc->depth, 0u);
	KEXPECT(!irqd_irq_disabled(&desc->irq_data));
	KEXPECT(!irqd_irq_masked(&desc->irq_data));
	fire(irq);
	KEXPECT_EQ(h.count, 1);

	// A request that asks not to be started stays off until its enable.
	free_irq((unsigned int)irq, &h);
	KASSERT(request_irq((unsigned int)irq, count_handler, IRQ_REQ_NO_AUTOEN, "ktest-noauto", &h) == 0);
	KEXPECT_EQ(desc->depth, 1u);
	fire(irq);
	KEXPECT_EQ(h.count, 1);
	enable_irq((unsigned int)irq);
	KEXPECT_EQ(desc->depth, 0u);
	fire(irq);
	KEXPECT_EQ(h.count, 2);
	free_irq((unsigned int)irq, &h);
	irq_free_desc((unsigned int)irq);
}

// ---- Threaded handlers -------------------------------------------------------------------------

struct thread_state {
	bool in_handler;
	bool release;    // the handler returns once this is set
	bool finished;   // set by the handler just before it returns
	char comm[16];
};

// Yields until cond holds or a bound of passes is reached.
#define yield_until(cond)                                                                             \
	({                                                                                            \
		int __n = 0;                                                                          \
		while (!(cond) && __n++ < 100000)                                                     \
			yield();                                                                      \
		(cond);                                                                               \
	})

static irqreturn_t blocking_thread_fn(int, void *dev_id)
{
	auto *st = static_cast<struct thread_state *>(dev_id);
	memcpy(st->comm, current->comm, sizeof(st->comm));
	WRITE_ONCE(st->in_handler, true);
	while (!READ_ONCE(st->release))
		yield();
	WRITE_ONCE(st->finished, true);
	return IRQ_HANDLED;
}

KTEST(irq, oneshot_line_masked_until_thread_done)
{
	int irq = test_irq_setup(handle_level_irq);
	KASSERT(irq >= 0);
	struct thread_state st = {};
	KASSERT(request_threaded_irq((unsigned int)irq, nullptr, blocking_thread_fn, IRQ_REQ_ONESHOT, "kt1", &st) == 0);
	struct irq_desc *desc = irq_to_desc((unsigned int)irq);

	fire(irq);
	// The primary handler only woke the thread; the line waits masked while the thread runs.
	KASSERT(yield_until(READ_ONCE(st.in_handler)));
	KEXPECT(irqd_irq_masked(&desc->irq_data));
	KEXPECT(desc->threads_oneshot != 0);
	char want[16];
	snprintf(want, sizeof(want), "irq/%d-kt1", irq);
	KEXPECT(!strncmp(st.comm, want, sizeof(want) - 1));

	WRITE_ONCE(st.release, true);
	synchronize_irq((unsigned int)irq);
	KEXPECT(st.finished);
	KEXPECT_EQ(desc->threads_oneshot, 0ul);
	KEXPECT(!irqd_irq_masked(&desc->irq_data));

	// A threaded request without a primary handler must be one-shot.
	free_irq((unsigned int)irq, &st);
	KEXPECT_EQ(request_threaded_irq((unsigned int)irq, nullptr, blocking_thread_fn, 0, "kt1", &st), -EINVAL);
	irq_free_desc((unsigned int)irq);
}

struct freer {
	int irq;
	void *cookie;
	bool returned;
	bool handler_done_at_return;
};

static int freer_fn(void *arg)
{
	auto *f = static_cast<struct freer *>(arg);
	auto *st = static_cast<struct thread_state *>(f->cookie);
	free_irq((unsigned int)f->irq, f->cookie);
	WRITE_ONCE(f->handler_done_at_return, READ_ONCE(st->finished));
	WRITE_ONCE(f->returned, true);
	while (!kthread_should_stop()) {
		set_current_state(TS_INTERRUPTIBLE);
		if (!kthread_should_stop())
			schedule();
		__set_current_state(TS_RUNNING);
	}
	return 0;
}

KTEST(irq, free_irq_waits_for_running_thread)
{
	int irq = test_irq_setup(handle_edge_irq);
	KASSERT(irq >= 0);
	struct thread_state st = {};
	KASSERT(request_threaded_irq((unsigned int)irq, nullptr, blocking_thread_fn, IRQ_REQ_ONESHOT, "kt2", &st) == 0);

	fire(irq);
	KASSERT(yield_until(READ_ONCE(st.in_handler)));

	struct freer f = {irq, &st, false, false};
	struct task_struct *t = kthread_run(freer_fn, &f, "ktest-freer");
	KASSERT(!IS_ERR(t));
	// free_irq has had plenty of chances to run; it must still be waiting for the handler.
	for (int i = 0; i < 200; i++)
		yield();
	KEXPECT(!READ_ONCE(f.returned));
	KEXPECT(!READ_ONCE(st.finished));

	WRITE_ONCE(st.release, true);
	KEXPECT(yield_until(READ_ONCE(f.returned)));
	KEXPECT(f.handler_done_at_return);
	kthread_stop(t);
	KEXPECT(!irq_has_action((unsigned int)irq));
	irq_free_desc((unsigned int)irq);
}

// A shared one-shot line stays masked until the last of its threads is done.
KTEST(irq, shared_oneshot_unmasked_after_last_thread)
{
	int irq = test_irq_setup(handle_level_irq);
	KASSERT(irq >= 0);
	struct thread_state a = {}, b = {};
	unsigned long flags = IRQ_REQ_SHARED | IRQ_REQ_ONESHOT;
	KASSERT(request_threaded_irq((unsigned int)irq, nullptr, blocking_thread_fn, flags, "kso-a", &a) == 0);
	KASSERT(request_threaded_irq((unsigned int)irq, nullptr, blocking_thread_fn, flags, "kso-b", &b) == 0);
	struct irq_desc *desc = irq_to_desc((unsigned int)irq);

	fire(irq);
	KASSERT(yield_until(READ_ONCE(a.in_handler) && READ_ONCE(b.in_handler)));
	KEXPECT(irqd_irq_masked(&desc->irq_data));

	WRITE_ONCE(a.release, true);
	KEXPECT(yield_until(READ_ONCE(a.finished)));
	for (int i = 0; i < 20; i++)
		yield();
	// One thread still runs: its bit holds the line masked.
	KEXPECT(irqd_irq_masked(&desc->irq_data));
	KEXPECT(desc->threads_oneshot != 0);

	WRITE_ONCE(b.release, true);
	synchronize_irq((unsigned int)irq);
	KEXPECT_EQ(desc->threads_oneshot, 0ul);
	KEXPECT(!irqd_irq_masked(&desc->irq_data));
	free_irq((unsigned int)irq, &a);
	free_irq((unsigned int)irq, &b);
	irq_free_desc((unsigned int)irq);
}

// ---- A real device interrupt ---------------------------------------------------------------------

// COM1: the transmit-holding-register-empty interrupt is enabled by IER bit 1 and reaches the
// interrupt controller only while MCR's OUT2 is set. The console writes COM1 polled, so the
// handler only has to switch the interrupt off again.
enum : u16 {
	COM1_BASE = 0x3f8,
	COM1_IER = COM1_BASE + 1,
	COM1_IIR = COM1_BASE + 2,
	COM1_MCR = COM1_BASE + 4,
};
enum : u8 {
	UART_IER_THRI = 0x02,
	UART_MCR_OUT2 = 0x08,
	UART_IIR_NO_INT = 0x01,
};
static constexpr unsigned int COM1_IRQ = 4;

struct serial_hits {
	int count;
	bool in_hardirq;
};

static irqreturn_t serial_thre_handler(int, void *dev_id)
{
	auto *s = static_cast<struct serial_hits *>(dev_id);
	u8 iir = inb(COM1_IIR);
	if (iir & UART_IIR_NO_INT)
		return IRQ_NONE;
	outb(0, COM1_IER);
	s->in_hardirq = in_hardirq();
	s->count++;
	return IRQ_HANDLED;
}

KTEST(irq, serial_transmit_empty_reaches_requested_handler)
{
	struct serial_hits s = {};
	int ret = request_irq(COM1_IRQ, serial_thre_handler, 0, "ktest-serial", &s);
	KASSERT(ret == 0);

	u8 mcr = inb(COM1_MCR);
	u8 ier = inb(COM1_IER);
	outb(mcr | UART_MCR_OUT2, COM1_MCR);
	outb(UART_IER_THRI, COM1_IER);

	// Up to a second of TSC time (or a fixed number of passes before the TSC is calibrated).
	u64 start = rdtsc();
	u64 limit = tsc_khz ? (u64)tsc_khz * 1000 : 0;
	for (unsigned long n = 0; !READ_ONCE(s.count); n++) {
		if (limit ? rdtsc() - start > limit : n > 100000000ul)
			break;
		cpu_relax();
	}
	outb(ier, COM1_IER);
	outb(mcr, COM1_MCR);

	KEXPECT_EQ(READ_ONCE(s.count), 1);
	KEXPECT(s.in_hardirq);
	KEXPECT(kstat_irqs_usr(COM1_IRQ) >= 1u);
	free_irq(COM1_IRQ, &s);
}

// ---- Forced threading ("threadirqs") -------------------------------------------------------------

struct ctx_probe {
	int runs;
	bool in_hardirq;
	bool bh_off;
	char comm[16];
	irqreturn_t ret;
};

static irqreturn_t ctx_probe_fn(int, void *dev_id)
{
	auto *p = static_cast<struct ctx_probe *>(dev_id);
	p->runs++;
	p->in_hardirq = in_hardirq();
	p->bh_off = in_softirq();
	memcpy(p->comm, current->comm, sizeof(p->comm));
	return p->ret;
}

// The secondary thread of a forced pair records into the second probe of the pair.
struct probe_pair {
	struct ctx_probe primary, thread;
};

static irqreturn_t pair_primary(int irq, void *dev_id)
{
	return ctx_probe_fn(irq, &static_cast<struct probe_pair *>(dev_id)->primary);
}

static irqreturn_t pair_thread(int irq, void *dev_id)
{
	return ctx_probe_fn(irq, &static_cast<struct probe_pair *>(dev_id)->thread);
}

// With "threadirqs" a driver's primary handler runs in its interrupt thread with bottom halves
// off, and a driver with both a handler and a thread function gets a second thread; without it
// the primary handler runs in hard-interrupt context.
KTEST(irqforced, primary_handlers_move_into_threads)
{
	int irq = test_irq_setup(handle_level_irq);
	KASSERT(irq >= 0);
	struct ctx_probe p = {};
	p.ret = IRQ_HANDLED;
	KASSERT(request_irq((unsigned int)irq, ctx_probe_fn, 0, "kf", &p) == 0);
	fire(irq);
	synchronize_irq((unsigned int)irq);
	KEXPECT_EQ(p.runs, 1);
	char want[16];
	if (force_irqthreads()) {
		KEXPECT(!p.in_hardirq);
		KEXPECT(p.bh_off);
		snprintf(want, sizeof(want), "irq/%d-kf", irq);
		KEXPECT(!strncmp(p.comm, want, sizeof(want) - 1));
	} else {
		KEXPECT(p.in_hardirq);
	}
	free_irq((unsigned int)irq, &p);

	struct probe_pair pp = {};
	pp.primary.ret = IRQ_WAKE_THREAD;
	pp.thread.ret = IRQ_HANDLED;
	KASSERT(request_threaded_irq((unsigned int)irq, pair_primary, pair_thread, 0, "kp", &pp) == 0);
	fire(irq);
	synchronize_irq((unsigned int)irq);
	KEXPECT_EQ(pp.primary.runs, 1);
	KEXPECT_EQ(pp.thread.runs, 1);
	if (force_irqthreads()) {
		snprintf(want, sizeof(want), "irq/%d-kp", irq);
		KEXPECT(!strncmp(pp.primary.comm, want, sizeof(want) - 1));
		snprintf(want, sizeof(want), "irq/%d-s-kp", irq);
		KEXPECT(!strncmp(pp.thread.comm, want, sizeof(want) - 1));
	} else {
		KEXPECT(pp.primary.in_hardirq);
		snprintf(want, sizeof(want), "irq/%d-kp", irq);
		KEXPECT(!strncmp(pp.thread.comm, want, sizeof(want) - 1));
	}
	free_irq((unsigned int)irq, &pp);
	irq_free_desc((unsigned int)irq);
}
