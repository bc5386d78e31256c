/*
 * Interrupts seen from the controller side: per-level interrupt data, the controller operation
 * table, trigger types, state bits, the flow handlers and the helpers that attach controllers and
 * flow handlers to descriptors.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/cpumask.h>
#include <zorvo/irqhandler.h>
#include <zorvo/irqnr.h>
#include <zorvo/irqreturn.h>
#include <zorvo/interrupt.h>

struct irq_desc;
struct irq_domain;
struct msi_desc;
struct msi_msg;
struct seq_file;
struct module;

/* Trigger types: the low four bits of the settings word and of the IRQD_ state. */
enum {
	IRQ_TYPE_NONE = 0x0,
	IRQ_TYPE_EDGE_RISING = 0x1,
	IRQ_TYPE_EDGE_FALLING = 0x2,
	IRQ_TYPE_EDGE_BOTH = (IRQ_TYPE_EDGE_FALLING | IRQ_TYPE_EDGE_RISING),
	IRQ_TYPE_LEVEL_HIGH = 0x4,
	IRQ_TYPE_LEVEL_LOW = 0x8,
	IRQ_TYPE_LEVEL_MASK = (IRQ_TYPE_LEVEL_LOW | IRQ_TYPE_LEVEL_HIGH),
	IRQ_TYPE_SENSE_MASK = 0xf,
	IRQ_TYPE_DEFAULT = IRQ_TYPE_SENSE_MASK,
	IRQ_TYPE_PROBE = 0x10,
};

/* Settings of a descriptor (status_use_accessors). The IRQ_ names are for drivers handing them to
 * irq_modify_status and its wrappers. */
enum {
	_IRQ_LEVEL = 0x100,
	_IRQ_PER_CPU = 0x200,
	_IRQ_NOPROBE = 0x400,
	_IRQ_NOREQUEST = 0x800,
	_IRQ_NOAUTOEN = 0x1000,
	_IRQ_NO_BALANCING = 0x2000,
	_IRQ_MOVE_PCNTXT = 0x4000,
	_IRQ_NESTED_THREAD = 0x8000,
	_IRQ_NOTHREAD = 0x10000,
	_IRQ_PER_CPU_DEVID = 0x20000,
	_IRQ_IS_POLLED = 0x40000,
	_IRQ_DISABLE_UNLAZY = 0x80000,
	_IRQ_HIDDEN = 0x100000,
	_IRQ_NO_DEBUG = 0x200000,
	_IRQF_MODIFY_MASK = 0x1fff0f,
	_IRQ_DEFAULT_INIT_FLAGS = 0,
};

enum {
	IRQ_LEVEL = _IRQ_LEVEL,
	IRQ_PER_CPU = _IRQ_PER_CPU,
	IRQ_NOPROBE = _IRQ_NOPROBE,
	IRQ_NOREQUEST = _IRQ_NOREQUEST,
	IRQ_NOAUTOEN = _IRQ_NOAUTOEN,
	IRQ_NO_BALANCING = _IRQ_NO_BALANCING,
	IRQ_MOVE_PCNTXT = _IRQ_MOVE_PCNTXT,
	IRQ_NESTED_THREAD = _IRQ_NESTED_THREAD,
	IRQ_NOTHREAD = _IRQ_NOTHREAD,
	IRQ_PER_CPU_DEVID = _IRQ_PER_CPU_DEVID,
	IRQ_IS_POLLED = _IRQ_IS_POLLED,
	IRQ_DISABLE_UNLAZY = _IRQ_DISABLE_UNLAZY,
	IRQ_HIDDEN = _IRQ_HIDDEN,
	IRQ_NO_DEBUG = _IRQ_NO_DEBUG,
};

/* Results of a controller's irq_set_affinity and irq_set_type. */
enum {
	IRQ_SET_MASK_OK = 0,        /* accepted; the core copies the value */
	IRQ_SET_MASK_OK_NOCOPY = 1, /* accepted; the controller already stored it */
	IRQ_SET_MASK_OK_DONE = 2,   /* accepted; treated as IRQ_SET_MASK_OK here */
};

/* State bits of irq_common_data.state_use_accessors. */
enum {
	IRQD_TRIGGER_MASK = 0xf,
	IRQD_SETAFFINITY_PENDING = 0x100,
	IRQD_ACTIVATED = 0x200,
	IRQD_NO_BALANCING = 0x400,
	IRQD_PER_CPU = 0x800,
	IRQD_AFFINITY_SET = 0x1000,
	IRQD_LEVEL = 0x2000,
	IRQD_WAKEUP_STATE = 0x4000,
	IRQD_MOVE_PCNTXT = 0x8000,
	IRQD_IRQ_DISABLED = 0x10000,
	IRQD_IRQ_MASKED = 0x20000,
	IRQD_IRQ_INPROGRESS = 0x40000,
	IRQD_WAKEUP_ARMED = 0x80000,
	IRQD_FORWARDED_TO_VCPU = 0x100000,
	IRQD_AFFINITY_MANAGED = 0x200000,
	IRQD_IRQ_STARTED = 0x400000,
	IRQD_MANAGED_SHUTDOWN = 0x800000,
	IRQD_SINGLE_TARGET = 0x1000000,
	IRQD_DEFAULT_TRIGGER_SET = 0x2000000,
	IRQD_CAN_RESERVE = 0x4000000,
	IRQD_HANDLE_ENFORCE_IRQCTX = 0x8000000,
	IRQD_AFFINITY_ON_ACTIVATE = 0x10000000,
	IRQD_IRQ_ENABLED_ON_SUSPEND = 0x20000000,
	IRQD_RESEND_WHEN_IN_PROGRESS = 0x40000000,
};

/* Flags of irq_chip.flags. */
enum {
	IRQCHIP_SET_TYPE_MASKED = 1,
	IRQCHIP_EOI_IF_HANDLED = 2,
	IRQCHIP_MASK_ON_SUSPEND = 4,
	IRQCHIP_ONOFFLINE_ENABLED = 8,
	IRQCHIP_SKIP_SET_WAKE = 16,
	IRQCHIP_ONESHOT_SAFE = 32,
	IRQCHIP_EOI_THREADED = 64,
	IRQCHIP_SUPPORTS_LEVEL_MSI = 128,
	IRQCHIP_SUPPORTS_NMI = 256,
	IRQCHIP_ENABLE_WAKEUP_ON_SUSPEND = 512,
	IRQCHIP_AFFINITY_PRE_STARTUP = 1024,
	IRQCHIP_IMMUTABLE = 2048,
};

/* Data shared by every level of one interrupt's hierarchy. All fields are protected by the
 * descriptor's lock. */
struct irq_common_data {
	u32 state_use_accessors; /* IRQD_ bits */
	void *handler_data;
	struct msi_desc *msi_desc;
	struct cpumask affinity;           /* requested */
	struct cpumask effective_affinity; /* what the controller targets, written by controller code */
};

/* One level of an interrupt's hierarchy; the descriptor embeds the outermost. */
struct irq_data {
	u32 mask; /* precomputed register bit for controller code */
	unsigned int irq;
	unsigned long hwirq;
	struct irq_common_data *common;
	struct irq_chip *chip;
	struct irq_domain *domain;
	struct irq_data *parent_data; /* towards the root controller, or null */
	void *chip_data;
};

/* A controller's operations; each takes the irq_data of its level. Null entries are skipped; tables
 * name only the operations they have. */
struct irq_chip {
	const char *name = nullptr;
	unsigned int (*irq_startup)(struct irq_data *data) = nullptr;
	void (*irq_shutdown)(struct irq_data *data) = nullptr;
	void (*irq_enable)(struct irq_data *data) = nullptr;
	void (*irq_disable)(struct irq_data *data) = nullptr;
	void (*irq_ack)(struct irq_data *data) = nullptr;
	void (*irq_mask)(struct irq_data *data) = nullptr;
	void (*irq_mask_ack)(struct irq_data *data) = nullptr;
	void (*irq_unmask)(struct irq_data *data) = nullptr;
	void (*irq_eoi)(struct irq_data *data) = nullptr;
	int (*irq_set_affinity)(struct irq_data *data, const struct cpumask *dest, bool force) = nullptr;
	int (*irq_retrigger)(struct irq_data *data) = nullptr;
	int (*irq_set_type)(struct irq_data *data, unsigned int flow_type) = nullptr;
	int (*irq_set_wake)(struct irq_data *data, unsigned int on) = nullptr;
	void (*irq_bus_lock)(struct irq_data *data) = nullptr;
	void (*irq_bus_sync_unlock)(struct irq_data *data) = nullptr;
	void (*irq_suspend)(struct irq_data *data) = nullptr;
	void (*irq_resume)(struct irq_data *data) = nullptr;
	void (*irq_pm_shutdown)(struct irq_data *data) = nullptr;
	void (*irq_calc_mask)(struct irq_data *data) = nullptr;
	void (*irq_print_chip)(struct irq_data *data, struct seq_file *p) = nullptr;
	int (*irq_request_resources)(struct irq_data *data) = nullptr;
	void (*irq_release_resources)(struct irq_data *data) = nullptr;
	void (*irq_compose_msi_msg)(struct irq_data *data, struct msi_msg *msg) = nullptr;
	void (*irq_write_msi_msg)(struct irq_data *data, struct msi_msg *msg) = nullptr;
	int (*irq_get_irqchip_state)(struct irq_data *data, enum irqchip_irq_state which, bool *state) = nullptr;
	int (*irq_set_irqchip_state)(struct irq_data *data, enum irqchip_irq_state which, bool state) = nullptr;
	int (*irq_set_vcpu_affinity)(struct irq_data *data, void *vcpu_info) = nullptr;
	void (*ipi_send_single)(struct irq_data *data, unsigned int cpu) = nullptr;
	void (*ipi_send_mask)(struct irq_data *data, const struct cpumask *dest) = nullptr;
	int (*irq_nmi_setup)(struct irq_data *data) = nullptr;
	void (*irq_nmi_teardown)(struct irq_data *data) = nullptr;
	unsigned long flags = 0; /* IRQCHIP_ bits */
};

/* State accessors of one level (they act on the shared irq_common_data). */
static inline u32 __irqd_to_state(const struct irq_data *d) { return d->common->state_use_accessors; }
static inline void irqd_set(struct irq_data *d, u32 mask) { d->common->state_use_accessors |= mask; }
static inline void irqd_clear(struct irq_data *d, u32 mask) { d->common->state_use_accessors &= ~mask; }
static inline bool irqd_has(const struct irq_data *d, u32 mask) { return __irqd_to_state(d) & mask; }

static inline bool irqd_is_setaffinity_pending(const struct irq_data *d) { return irqd_has(d, IRQD_SETAFFINITY_PENDING); }
static inline bool irqd_is_per_cpu(const struct irq_data *d) { return irqd_has(d, IRQD_PER_CPU); }
static inline bool irqd_can_balance(const struct irq_data *d) { return !irqd_has(d, IRQD_PER_CPU | IRQD_NO_BALANCING); }
static inline bool irqd_affinity_was_set(const struct irq_data *d) { return irqd_has(d, IRQD_AFFINITY_SET); }
static inline void irqd_mark_affinity_was_set(struct irq_data *d) { irqd_set(d, IRQD_AFFINITY_SET); }
static inline u32 irqd_get_trigger_type(const struct irq_data *d) { return __irqd_to_state(d) & IRQD_TRIGGER_MASK; }
/* Replaces the trigger and marks a default trigger as applied. */
static inline void irqd_set_trigger_type(struct irq_data *d, u32 type)
{
	irqd_clear(d, IRQD_TRIGGER_MASK);
	irqd_set(d, (type & IRQD_TRIGGER_MASK) | IRQD_DEFAULT_TRIGGER_SET);
}
static inline bool irqd_trigger_type_was_set(const struct irq_data *d) { return irqd_has(d, IRQD_DEFAULT_TRIGGER_SET); }
static inline bool irqd_is_level_type(const struct irq_data *d) { return irqd_has(d, IRQD_LEVEL); }
static inline void irqd_set_single_target(struct irq_data *d) { irqd_set(d, IRQD_SINGLE_TARGET); }
static inline bool irqd_is_single_target(const struct irq_data *d) { return irqd_has(d, IRQD_SINGLE_TARGET); }
static inline void irqd_set_handle_enforce_irqctx(struct irq_data *d) { irqd_set(d, IRQD_HANDLE_ENFORCE_IRQCTX); }
static inline bool irqd_is_handle_enforce_irqctx(const struct irq_data *d) { return irqd_has(d, IRQD_HANDLE_ENFORCE_IRQCTX); }
static inline bool irqd_is_enabled_on_suspend(const struct irq_data *d) { return irqd_has(d, IRQD_IRQ_ENABLED_ON_SUSPEND); }
static inline bool irqd_is_wakeup_set(const struct irq_data *d) { return irqd_has(d, IRQD_WAKEUP_STATE); }
static inline bool irqd_can_move_in_process_context(const struct irq_data *d) { return irqd_has(d, IRQD_MOVE_PCNTXT); }
static inline void irqd_set_move_pcntxt(struct irq_data *d) { irqd_set(d, IRQD_MOVE_PCNTXT); }
static inline bool irqd_irq_disabled(const struct irq_data *d) { return irqd_has(d, IRQD_IRQ_DISABLED); }
static inline bool irqd_irq_masked(const struct irq_data *d) { return irqd_has(d, IRQD_IRQ_MASKED); }
static inline bool irqd_irq_inprogress(const struct irq_data *d) { return irqd_has(d, IRQD_IRQ_INPROGRESS); }
static inline bool irqd_is_wakeup_armed(const struct irq_data *d) { return irqd_has(d, IRQD_WAKEUP_ARMED); }
static inline bool irqd_is_forwarded_to_vcpu(const struct irq_data *d) { return irqd_has(d, IRQD_FORWARDED_TO_VCPU); }
static inline void irqd_set_forwarded_to_vcpu(struct irq_data *d) { irqd_set(d, IRQD_FORWARDED_TO_VCPU); }
static inline void irqd_clr_forwarded_to_vcpu(struct irq_data *d) { irqd_clear(d, IRQD_FORWARDED_TO_VCPU); }
static inline bool irqd_affinity_is_managed(const struct irq_data *d) { return irqd_has(d, IRQD_AFFINITY_MANAGED); }
static inline bool irqd_is_activated(const struct irq_data *d) { return irqd_has(d, IRQD_ACTIVATED); }
static inline void irqd_set_activated(struct irq_data *d) { irqd_set(d, IRQD_ACTIVATED); }
static inline void irqd_clr_activated(struct irq_data *d) { irqd_clear(d, IRQD_ACTIVATED); }
static inline bool irqd_is_started(const struct irq_data *d) { return irqd_has(d, IRQD_IRQ_STARTED); }
static inline bool irqd_is_managed_and_shutdown(const struct irq_data *d) { return irqd_has(d, IRQD_MANAGED_SHUTDOWN); }
static inline void irqd_set_can_reserve(struct irq_data *d) { irqd_set(d, IRQD_CAN_RESERVE); }
static inline void irqd_clr_can_reserve(struct irq_data *d) { irqd_clear(d, IRQD_CAN_RESERVE); }
static inline bool irqd_can_reserve(const struct irq_data *d) { return irqd_has(d, IRQD_CAN_RESERVE); }
static inline void irqd_set_affinity_on_activate(struct irq_data *d) { irqd_set(d, IRQD_AFFINITY_ON_ACTIVATE); }
static inline bool irqd_affinity_on_activate(const struct irq_data *d) { return irqd_has(d, IRQD_AFFINITY_ON_ACTIVATE); }
static inline void irqd_set_resend_when_in_progress(struct irq_data *d) { irqd_set(d, IRQD_RESEND_WHEN_IN_PROGRESS); }
static inline bool irqd_needs_resend_when_in_progress(const struct irq_data *d) { return irqd_has(d, IRQD_RESEND_WHEN_IN_PROGRESS); }

static inline unsigned long irqd_to_hwirq(const struct irq_data *d) { return d->hwirq; }
static inline struct irq_chip *irq_data_get_irq_chip(const struct irq_data *d) { return d->chip; }
static inline void *irq_data_get_irq_chip_data(const struct irq_data *d) { return d->chip_data; }
static inline void *irq_data_get_irq_handler_data(const struct irq_data *d) { return d->common->handler_data; }
static inline struct msi_desc *irq_data_get_msi_desc(const struct irq_data *d) { return d->common->msi_desc; }
static inline struct cpumask *irq_data_get_affinity_mask(const struct irq_data *d) { return &d->common->affinity; }
static inline void irq_data_update_affinity(struct irq_data *d, const struct cpumask *m) { cpumask_copy(&d->common->affinity, m); }
static inline struct cpumask *irq_data_get_effective_affinity_mask(const struct irq_data *d)
{
	return &d->common->effective_affinity;
}
static inline void irq_data_update_effective_affinity(struct irq_data *d, const struct cpumask *m)
{
	cpumask_copy(&d->common->effective_affinity, m);
}

/* One entry of an affinity array handed to __irq_alloc_descs. */
struct irq_affinity_desc {
	struct cpumask mask;
	unsigned int is_managed : 1;
};

__BEGIN_C
/* The two built-in controllers: "none" for unconfigured descriptors, "dummy" for interrupts that
 * need no controller work. */
extern const struct irq_chip no_irq_chip;
extern const struct irq_chip dummy_irq_chip;

/* Boot. */
void early_irq_init(void);
/* The architecture's number of preallocated (legacy) interrupts, and its own early set-up; the
 * generic defaults are weak and overridden by the interrupt controller code. */
int arch_probe_nr_irqs(void);
int arch_early_irq_init(void);
/* The dynamic lower bound of numbers handed out by range allocation (interrupt controller code). */
unsigned int arch_dynirq_lower_bound(unsigned int from);

/* Descriptor allocation. */
int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, struct module *owner,
                      const struct irq_affinity_desc *affinity);
void irq_free_descs(unsigned int irq, unsigned int cnt);
void irq_lock_sparse(void);
void irq_unlock_sparse(void);

/* Flow handlers. */
void handle_level_irq(struct irq_desc *desc);
void handle_edge_irq(struct irq_desc *desc);
void handle_fasteoi_irq(struct irq_desc *desc);
void handle_simple_irq(struct irq_desc *desc);
void handle_untracked_irq(struct irq_desc *desc);
void handle_nested_irq(unsigned int irq);
void handle_percpu_irq(struct irq_desc *desc);
void handle_percpu_devid_irq(struct irq_desc *desc);
void handle_fasteoi_nmi(struct irq_desc *desc);
void handle_percpu_devid_fasteoi_nmi(struct irq_desc *desc);
void handle_bad_irq(struct irq_desc *desc);

/* Setters. */
int irq_set_chip(unsigned int irq, const struct irq_chip *chip);
int irq_set_handler_data(unsigned int irq, void *data);
int irq_set_chip_data(unsigned int irq, void *data);
int irq_set_irq_type(unsigned int irq, unsigned int type);
int irq_set_msi_desc(unsigned int irq, struct msi_desc *entry);
int irq_set_msi_desc_off(unsigned int irq_base, unsigned int irq_offset, struct msi_desc *entry);
void irq_modify_status(unsigned int irq, unsigned long clr, unsigned long set);
void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained, const char *name);
void irq_set_chained_handler_and_data(unsigned int irq, irq_flow_handler_t handle, void *data);
void irq_set_chip_and_handler_name(unsigned int irq, const struct irq_chip *chip, irq_flow_handler_t handle,
                                   const char *name);
struct irq_data *irq_get_irq_data(unsigned int irq);
int irq_set_percpu_devid(unsigned int irq);
int irq_set_percpu_devid_partition(unsigned int irq, const struct cpumask *affinity);
int irq_get_percpu_devid_partition(unsigned int irq, struct cpumask *affinity);

/* Controller state of one descriptor (descriptor lock held). */
void mask_irq(struct irq_desc *desc);
void unmask_irq(struct irq_desc *desc);
void unmask_threaded_irq(struct irq_desc *desc);
void irq_percpu_enable(struct irq_desc *desc, unsigned int cpu);
void irq_percpu_disable(struct irq_desc *desc, unsigned int cpu);

/* Power management of the controller behind one level. */
int irq_chip_pm_get(struct irq_data *data);
int irq_chip_pm_put(struct irq_data *data);
int irq_chip_compose_msi_msg(struct irq_data *data, struct msi_msg *msg);

/* Forwarding to the parent level, for hierarchical controllers. */
void irq_chip_enable_parent(struct irq_data *data);
void irq_chip_disable_parent(struct irq_data *data);
void irq_chip_ack_parent(struct irq_data *data);
void irq_chip_mask_parent(struct irq_data *data);
void irq_chip_mask_ack_parent(struct irq_data *data);
void irq_chip_unmask_parent(struct irq_data *data);
void irq_chip_eoi_parent(struct irq_data *data);
int irq_chip_set_affinity_parent(struct irq_data *data, const struct cpumask *dest, bool force);
int irq_chip_set_type_parent(struct irq_data *data, unsigned int type);
int irq_chip_set_vcpu_affinity_parent(struct irq_data *data, void *vcpu_info);
int irq_chip_set_wake_parent(struct irq_data *data, unsigned int on);
int irq_chip_request_resources_parent(struct irq_data *data);
void irq_chip_release_resources_parent(struct irq_data *data);
int irq_chip_set_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool val);
int irq_chip_get_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool *state);
int irq_chip_retrigger_hierarchy(struct irq_data *data);

/* Affinity at controller level (descriptor lock held). */
int irq_set_affinity_locked(struct irq_data *data, const struct cpumask *mask, bool force);
int irq_do_set_affinity(struct irq_data *data, const struct cpumask *mask, bool force);
__END_C

/* Flag wrappers over irq_modify_status. */
static inline void irq_set_status_flags(unsigned int irq, unsigned long set) { irq_modify_status(irq, 0, set); }
static inline void irq_clear_status_flags(unsigned int irq, unsigned long clr) { irq_modify_status(irq, clr, 0); }
static inline void irq_set_noprobe(unsigned int irq) { irq_modify_status(irq, 0, IRQ_NOPROBE); }
static inline void irq_set_probe(unsigned int irq) { irq_modify_status(irq, IRQ_NOPROBE, 0); }
static inline void irq_set_nothread(unsigned int irq) { irq_modify_status(irq, 0, IRQ_NOTHREAD); }
static inline void irq_set_nested_thread(unsigned int irq, bool nest)
{
	if (nest)
		irq_set_status_flags(irq, IRQ_NESTED_THREAD);
	else
		irq_clear_status_flags(irq, IRQ_NESTED_THREAD);
}

static inline void irq_set_handler(unsigned int irq, irq_flow_handler_t handle) { __irq_set_handler(irq, handle, 0, nullptr); }
static inline void irq_set_chained_handler(unsigned int irq, irq_flow_handler_t handle)
{
	__irq_set_handler(irq, handle, 1, nullptr);
}
static inline void irq_set_chip_and_handler(unsigned int irq, const struct irq_chip *chip, irq_flow_handler_t handle)
{
	irq_set_chip_and_handler_name(irq, chip, handle, nullptr);
}

static inline struct irq_chip *irq_get_chip(unsigned int irq)
{
	struct irq_data *d = irq_get_irq_data(irq);
	return d ? d->chip : nullptr;
}
static inline void *irq_get_chip_data(unsigned int irq)
{
	struct irq_data *d = irq_get_irq_data(irq);
	return d ? d->chip_data : nullptr;
}
static inline void *irq_get_handler_data(unsigned int irq)
{
	struct irq_data *d = irq_get_irq_data(irq);
	return d ? d->common->handler_data : nullptr;
}
static inline u32 irq_get_trigger_type(unsigned int irq)
{
	struct irq_data *d = irq_get_irq_data(irq);
	return d ? irqd_get_trigger_type(d) : 0;
}

/* Not built yet: loadable modules; descriptors allocated by these wrappers have no owner module. */
#define irq_alloc_descs(irq, from, cnt, node) __irq_alloc_descs(irq, from, cnt, node, nullptr, nullptr)
#define irq_alloc_desc(node) irq_alloc_descs(-1, 1, 1, node)
#define irq_alloc_desc_at(at, node) irq_alloc_descs(at, at, 1, node)
#define irq_alloc_desc_from(from, node) irq_alloc_descs(-1, from, 1, node)
#define irq_alloc_descs_from(from, cnt, node) irq_alloc_descs(-1, from, cnt, node)
static inline void irq_free_desc(unsigned int irq) { irq_free_descs(irq, 1); }

/* Not built yet: the /proc/irq files; there is no /proc. */
static inline void init_irq_proc(void) {}
