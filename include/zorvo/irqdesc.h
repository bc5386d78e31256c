/* Interrupt descriptors: one per kernel interrupt number, whatever its controller. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/atomic.h>
#include <zorvo/cpumask.h>
#include <zorvo/irq.h>
#include <zorvo/kernel.h>
#include <zorvo/list.h>
#include <zorvo/mutex_types.h>
#include <zorvo/spinlock_types.h>
#include <zorvo/wait.h>

struct irqaction;
struct irq_affinity_notify;
struct proc_dir_entry;
struct module;
struct irq_domain;

/* One CPU's count of handled events of one interrupt. */
struct irqstat {
	unsigned int cnt;
};

/* IRQS_ bits of core_internal_state__do_not_mess_with_it (istate). */
enum {
	IRQS_AUTODETECT = 0x1,
	IRQS_SPURIOUS_DISABLED = 0x2,
	IRQS_POLL_INPROGRESS = 0x8,
	IRQS_ONESHOT = 0x20,
	IRQS_REPLAY = 0x40,
	IRQS_WAITING = 0x80,
	IRQS_PENDING = 0x200,
	IRQS_SUSPENDED = 0x800,
	IRQS_TIMINGS = 0x1000,
	IRQS_NMI = 0x2000,
	IRQS_SYSFS = 0x4000,
};

struct irq_desc {
	struct irq_common_data irq_common_data;
	struct irq_data irq_data;
	struct irqstat __percpu *kstat_irqs; /* incremented without lock by the handling CPU */
	irq_flow_handler_t handle_irq;       /* protected by lock */
	struct irqaction *action;            /* protected by lock; readers in flow handlers drop it */
	u32 status_use_accessors;            /* _IRQ_ settings; protected by lock */
	u32 core_internal_state__do_not_mess_with_it; /* IRQS_ bits; protected by lock */
	u32 depth;                           /* nested disables, 0 = enabled; protected by lock */
	u32 wake_depth;                      /* nested wake enables; protected by lock */
	u32 tot_count;
	unsigned int irq_count;              /* spurious bookkeeping; protected by lock */
	unsigned long last_unhandled;
	unsigned int irqs_unhandled;
	atomic_t threads_handled;
	int threads_handled_last;
	raw_spinlock_t lock;
	struct cpumask *percpu_enabled;
	const struct cpumask *percpu_affinity;
	const struct cpumask *affinity_hint;   /* protected by lock */
	struct irq_affinity_notify *affinity_notify; /* protected by lock */
	struct cpumask pending_mask;           /* protected by lock */
	unsigned long threads_oneshot;         /* protected by lock */
	atomic_t threads_active;
	wait_queue_head_t wait_for_threads;
	unsigned int nr_actions;
	unsigned int no_suspend_depth;
	unsigned int cond_suspend_depth;
	unsigned int force_resume_depth;
	struct proc_dir_entry *dir;
	struct callback_head rcu;
	/* Not built yet: kobj, the sysfs directory /sys/kernel/irq/<N>; there is no sysfs. */
	struct mutex request_mutex;
	int parent_irq;
	struct module *owner;
	const char *name;
	struct hlist_node resend_node;
};

#define desc_istate(desc) ((desc)->core_internal_state__do_not_mess_with_it)

static inline struct irq_desc *irq_data_to_desc(struct irq_data *data)
{
	return container_of(data->common, struct irq_desc, irq_common_data);
}
static inline unsigned int irq_desc_get_irq(struct irq_desc *desc) { return desc->irq_data.irq; }
static inline struct irq_data *irq_desc_get_irq_data(struct irq_desc *desc) { return &desc->irq_data; }
static inline struct irq_chip *irq_desc_get_chip(struct irq_desc *desc) { return desc->irq_data.chip; }
static inline void *irq_desc_get_chip_data(struct irq_desc *desc) { return desc->irq_data.chip_data; }
static inline void *irq_desc_get_handler_data(struct irq_desc *desc) { return desc->irq_common_data.handler_data; }
static inline bool irq_desc_has_action(struct irq_desc *desc) { return desc && desc->action != nullptr; }
static inline bool irq_settings_is_per_cpu_devid(const struct irq_desc *desc)
{
	return desc->status_use_accessors & _IRQ_PER_CPU_DEVID;
}
static inline bool irq_is_percpu_devid(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	return desc && irq_settings_is_per_cpu_devid(desc);
}

/* Replaces the flow handler while the caller holds the descriptor lock (a controller's
 * irq_set_type switching between edge and level handling). */
static inline void irq_set_handler_locked(struct irq_data *data, irq_flow_handler_t handler)
{
	irq_data_to_desc(data)->handle_irq = handler;
}
static inline void irq_set_chip_handler_name_locked(struct irq_data *data, const struct irq_chip *chip,
                                                    irq_flow_handler_t handler, const char *name)
{
	struct irq_desc *desc = irq_data_to_desc(data);

	desc->handle_irq = handler;
	desc->name = name;
	data->chip = (struct irq_chip *)chip;
}

/* Checks of __irq_get_desc_lock's check argument. */
#define _IRQ_DESC_CHECK (1 << 0)
#define _IRQ_DESC_PERCPU (1 << 1)
#define IRQ_GET_DESC_CHECK_GLOBAL (_IRQ_DESC_CHECK)
#define IRQ_GET_DESC_CHECK_PERCPU (_IRQ_DESC_CHECK | _IRQ_DESC_PERCPU)

__BEGIN_C
struct irq_desc *__irq_get_desc_lock(unsigned int irq, unsigned long *flags, bool bus, unsigned int check);
void __irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags, bool bus);

/* Running a descriptor's flow handler. */
int handle_irq_desc(struct irq_desc *desc);
int generic_handle_irq(unsigned int irq);
int generic_handle_irq_safe(unsigned int irq);
int generic_handle_domain_irq(struct irq_domain *domain, unsigned long hwirq);
int generic_handle_domain_irq_safe(struct irq_domain *domain, unsigned long hwirq);
int generic_handle_domain_nmi(struct irq_domain *domain, unsigned long hwirq);

/* Statistics. */
void kstat_incr_irq_this_cpu(unsigned int irq);
unsigned int kstat_irqs_cpu(unsigned int irq, int cpu);
unsigned int kstat_irqs_usr(unsigned int irq);

/* Read-only views of /sys/kernel/irq/<N>/: each writes its file's text into buf (one page at most)
 * and returns the length. */
long irq_sysfs_per_cpu_count_show(struct irq_desc *desc, char *buf);
long irq_sysfs_chip_name_show(struct irq_desc *desc, char *buf);
long irq_sysfs_hwirq_show(struct irq_desc *desc, char *buf);
long irq_sysfs_type_show(struct irq_desc *desc, char *buf);
long irq_sysfs_wakeup_show(struct irq_desc *desc, char *buf);
long irq_sysfs_name_show(struct irq_desc *desc, char *buf);
long irq_sysfs_actions_show(struct irq_desc *desc, char *buf);
__END_C

/* The flow handler of a descriptor, called by the architecture's dispatch with interrupts off. */
static inline void generic_handle_irq_desc(struct irq_desc *desc) { desc->handle_irq(desc); }
