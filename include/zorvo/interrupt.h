/* Interrupt handlers' interface, softirqs and tasklets. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/atomic.h>
#include <zorvo/bitops.h>
#include <zorvo/hardirq.h>
#include <asm/current.h>

/* ---- Softirqs and tasklets ---- */

/* Softirq vectors: the number is the bit in the pending mask; lower numbers run first. */
enum {
	HI_SOFTIRQ = 0,
	TIMER_SOFTIRQ,
	NET_TX_SOFTIRQ,
	NET_RX_SOFTIRQ,
	BLOCK_SOFTIRQ,
	IRQ_POLL_SOFTIRQ,
	TASKLET_SOFTIRQ,
	SCHED_SOFTIRQ,
	HRTIMER_SOFTIRQ,
	RCU_SOFTIRQ,
	NR_SOFTIRQS
};

/* One vector's handler, registered at boot by open_softirq. */
struct softirq_action {
	void (*action)(void);
};

/* Softirq vectors pending on this CPU (bit n: vector n must run). */
#define local_softirq_pending() (raw_cpu_read(pcpu_hot.softirq_pending))
#define set_softirq_pending(x) (raw_cpu_write(pcpu_hot.softirq_pending, (x)))
#define or_softirq_pending(x) (raw_cpu_write(pcpu_hot.softirq_pending, (u16)(local_softirq_pending() | (x))))

struct task_struct;

__BEGIN_C
/* Vector names by number ("HI", "TIMER", ...). */
extern const char *const softirq_to_name[NR_SOFTIRQS];
DECLARE_PER_CPU(struct task_struct *, ksoftirqd);

void softirq_init(void);
void open_softirq(int nr, void (*action)(void));
/* Interrupts off: marks nr pending and, outside interrupt context, wakes ksoftirqd. */
void raise_softirq_irqoff(unsigned int nr);
void raise_softirq(unsigned int nr);
/* Interrupts off: marks nr pending, no wake-up. */
void __raise_softirq_irqoff(unsigned int nr);
/* Runs pending softirqs on the interrupt stack, unless already in interrupt context. */
void do_softirq(void);
/* The softirq loop itself (interrupts off on entry and on return). */
void __do_softirq(void);
extern char __softirqentry_text_start[], __softirqentry_text_end[];
__END_C

static inline struct task_struct *this_cpu_ksoftirqd(void) { return raw_cpu_read(ksoftirqd); }

/* Tasklet state bits. */
enum {
	TASKLET_STATE_SCHED, /* queued on a CPU's list */
	TASKLET_STATE_RUN    /* running (an atomic bit lock: never on two CPUs at once) */
};

struct tasklet_struct {
	struct tasklet_struct *next;
	unsigned long state;
	atomic_t count; /* disable count: runs only while 0 */
	bool use_callback;
	union {
		void (*func)(unsigned long data);
		void (*callback)(struct tasklet_struct *t);
	};
	unsigned long data;
};

/* A per-CPU tasklet list: tail is the address of the last next field, or of head when empty. */
struct tasklet_head {
	struct tasklet_struct *head;
	struct tasklet_struct **tail;
};

#define DECLARE_TASKLET(name, _callback)                                                              \
	struct tasklet_struct name = {                                                                \
		.next = nullptr, .state = 0, .count = ATOMIC_INIT(0), .use_callback = true,           \
		.callback = _callback, .data = 0 }
#define DECLARE_TASKLET_DISABLED(name, _callback)                                                     \
	struct tasklet_struct name = {                                                                \
		.next = nullptr, .state = 0, .count = ATOMIC_INIT(1), .use_callback = true,           \
		.callback = _callback, .data = 0 }

#define from_tasklet(var, callback_tasklet, tasklet_fieldname)                                         \
	((__typeof__(*var) *)((char *)(callback_tasklet) - __builtin_offsetof(__typeof__(*var), tasklet_fieldname)))

__BEGIN_C
void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long), unsigned long data);
void tasklet_setup(struct tasklet_struct *t, void (*callback)(struct tasklet_struct *));
/* The caller has won TASKLET_STATE_SCHED. */
void __tasklet_schedule(struct tasklet_struct *t);
void __tasklet_hi_schedule(struct tasklet_struct *t);
/* Waits until t is neither queued nor running; may sleep. */
void tasklet_kill(struct tasklet_struct *t);
void tasklet_unlock(struct tasklet_struct *t);
void tasklet_unlock_wait(struct tasklet_struct *t);
void tasklet_unlock_spin_wait(struct tasklet_struct *t);
__END_C

static inline void tasklet_schedule(struct tasklet_struct *t)
{
	if (!test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		__tasklet_schedule(t);
}

static inline void tasklet_hi_schedule(struct tasklet_struct *t)
{
	if (!test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		__tasklet_hi_schedule(t);
}

static inline void tasklet_disable_nosync(struct tasklet_struct *t)
{
	atomic_inc(&t->count);
	barrier(); /* the increment is a full barrier already */
}

/* Disables t and waits until it no longer runs (spinning: callers may be atomic). */
static inline void tasklet_disable_in_atomic(struct tasklet_struct *t)
{
	tasklet_disable_nosync(t);
	tasklet_unlock_spin_wait(t);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

/* Disables t and waits until it no longer runs (sleeping). */
static inline void tasklet_disable(struct tasklet_struct *t)
{
	tasklet_disable_nosync(t);
	tasklet_unlock_wait(t);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

static inline void tasklet_enable(struct tasklet_struct *t)
{
	barrier(); /* the decrement is a full barrier already */
	atomic_dec(&t->count);
}
