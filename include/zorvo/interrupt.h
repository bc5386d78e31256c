/* Interrupt handlers' interface, softirqs and tasklets. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/percpu-defs.h>
#include <zorvo/atomic.h>
#include <zorvo/bitops.h>
#include <zorvo/hardirq.h>
#include <asm/current.h>

/* ---- Requesting and managing interrupts ------------------------------------------------------ */
#include <zorvo/irqreturn.h>
#include <zorvo/irqnr.h>

struct cpumask;
struct task_struct;
struct proc_dir_entry;
struct irq_affinity_desc;

/* Request flags; the low four bits carry an IRQ_TYPE_ trigger. */
#define IRQ_REQ_TRIGGER_MASK 0x0000000f
#define IRQ_REQ_SHARED 0x00000080        /* may share the line with other actions */
#define IRQ_REQ_PROBE_SHARED 0x00000100  /* a sharing mismatch is expected; no message */
#define IRQ_REQ_TIMER_BIT 0x00000200     /* timer interrupt; never polled */
#define IRQ_REQ_PERCPU 0x00000400        /* per-CPU interrupt */
#define IRQ_REQ_NOBALANCING 0x00000800   /* excluded from affinity balancing */
#define IRQ_REQ_IRQPOLL 0x00001000       /* polled for misrouted interrupts */
#define IRQ_REQ_ONESHOT 0x00002000       /* line stays masked until the thread finished */
#define IRQ_REQ_NO_SUSPEND 0x00004000    /* stays enabled over suspend */
#define IRQ_REQ_FORCE_RESUME 0x00008000  /* force enable on resume */
#define IRQ_REQ_NO_THREAD 0x00010000     /* never forced into a thread */
#define IRQ_REQ_EARLY_RESUME 0x00020000  /* resumed early */
#define IRQ_REQ_COND_SUSPEND 0x00040000  /* suspend only if the other sharers allow it */
#define IRQ_REQ_NO_AUTOEN 0x00080000     /* not started when requested */
#define IRQ_REQ_NO_DEBUG 0x00100000      /* no spurious accounting (per-CPU only) */
#define IRQ_REQ_COND_ONESHOT 0x00200000  /* one-shot if the line already is */
#define IRQ_REQ_TIMER (IRQ_REQ_TIMER_BIT | IRQ_REQ_NO_SUSPEND | IRQ_REQ_NO_THREAD)

/* Results of request_any_context_irq. */
enum {
	IRQC_IS_HARDIRQ = 0,
	IRQC_IS_NESTED = 1,
};

/* Bit numbers of irqaction.thread_flags. */
enum {
	IRQTF_RUNTHREAD = 0,     /* the thread has to run */
	IRQTF_WARNED = 1,        /* the missing-thread warning was printed */
	IRQTF_AFFINITY = 2,      /* the thread must re-apply the interrupt's affinity */
	IRQTF_FORCED_THREAD = 3, /* made a thread by forced threading */
	IRQTF_READY = 4,         /* the thread has started */
};

/* Controller state reachable through irq_get_irqchip_state / irq_set_irqchip_state. */
enum irqchip_irq_state {
	IRQCHIP_STATE_PENDING = 0,
	IRQCHIP_STATE_ACTIVE = 1,
	IRQCHIP_STATE_MASKED = 2,
	IRQCHIP_STATE_LINE_LEVEL = 3,
};

typedef irqreturn_t (*irq_handler_t)(int irq, void *dev_id);

/* One installed handler. The list of a descriptor is changed under the descriptor's lock and
 * request_mutex; flow handlers walk it with in-progress set, which free_irq waits out. */
struct irqaction {
	irq_handler_t handler = nullptr;
	void *dev_id = nullptr;
	void __percpu *percpu_dev_id = nullptr;
	struct irqaction *next = nullptr;
	irq_handler_t thread_fn = nullptr;
	struct task_struct *thread = nullptr;
	struct irqaction *secondary = nullptr;
	unsigned int irq = 0;
	unsigned int flags = 0;
	unsigned long thread_flags = 0;
	unsigned long thread_mask = 0; /* this action's bit in the descriptor's threads_oneshot */
	const char *name = nullptr;
	struct proc_dir_entry *dir = nullptr;
};

/*
 * A driver's notification of affinity changes, owned by the caller.
 * Not built yet: the reference count (kref) and the work item that runs the notification; there
 * are no work queues.
 */
struct irq_affinity_notify {
	unsigned int irq;
	void (*notify)(struct irq_affinity_notify *notify, const struct cpumask *mask);
	void (*release)(struct irq_affinity_notify *notify);
};

__BEGIN_C
irqreturn_t no_action(int irq, void *dev_id);

int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
                         unsigned long irqflags, const char *devname, void *dev_id);
int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
                            void *dev_id);
const void *free_irq(unsigned int irq, void *dev_id);

bool synchronize_hardirq(unsigned int irq);
void synchronize_irq(unsigned int irq);
void irq_wake_thread(unsigned int irq, void *dev_id);
int can_request_irq(unsigned int irq, unsigned long irqflags);
bool irq_has_action(unsigned int irq);
bool irq_check_status_bit(unsigned int irq, unsigned int bitmask);

void disable_irq_nosync(unsigned int irq);
void disable_irq(unsigned int irq);
bool disable_hardirq(unsigned int irq);
void enable_irq(unsigned int irq);
void disable_nmi_nosync(unsigned int irq);
void enable_nmi(unsigned int irq);

int irq_set_irq_wake(unsigned int irq, unsigned int on);
int irq_get_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool *state);
int irq_set_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool val);
int irq_set_vcpu_affinity(unsigned int irq, void *vcpu_info);
int irq_set_parent(int irq, int parent_irq);

bool irq_can_set_affinity(unsigned int irq);
bool irq_can_set_affinity_usr(unsigned int irq);
int irq_set_affinity(unsigned int irq, const struct cpumask *cpumask);
int irq_force_affinity(unsigned int irq, const struct cpumask *cpumask);
int __irq_apply_affinity_hint(unsigned int irq, const struct cpumask *m, bool setaffinity);
int irq_update_affinity_desc(unsigned int irq, struct irq_affinity_desc *affinity);
int irq_set_affinity_notifier(unsigned int irq, struct irq_affinity_notify *notify);

/* The default affinity of new interrupts ("irqaffinity="). */
extern struct cpumask irq_default_affinity;
/* Forced threading of ordinary handlers ("threadirqs"). */
extern bool force_irqthreads_key;
__END_C

static inline int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
                              void *dev)
{
	return request_threaded_irq(irq, handler, nullptr, flags | IRQ_REQ_COND_ONESHOT, name, dev);
}
static inline bool force_irqthreads(void) { return force_irqthreads_key; }
static inline int enable_irq_wake(unsigned int irq) { return irq_set_irq_wake(irq, 1); }
static inline int disable_irq_wake(unsigned int irq) { return irq_set_irq_wake(irq, 0); }
static inline int irq_update_affinity_hint(unsigned int irq, const struct cpumask *m)
{
	return __irq_apply_affinity_hint(irq, m, false);
}
static inline int irq_set_affinity_and_hint(unsigned int irq, const struct cpumask *m)
{
	return __irq_apply_affinity_hint(irq, m, true);
}
static inline int irq_set_affinity_hint(unsigned int irq, const struct cpumask *m)
{
	return irq_set_affinity_and_hint(irq, m);
}
/* ---- End of requesting and managing interrupts ----------------------------------------------- */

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
