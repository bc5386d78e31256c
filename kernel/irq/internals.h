/* What the files of the generic interrupt layer share among themselves and nobody else uses. */
#pragma once
#include <zorvo/irq.h>
#include <zorvo/irqdesc.h>
#include <zorvo/interrupt.h>
#include <zorvo/spinlock.h>

/* Settings word (status_use_accessors). */
static inline bool irq_settings_has(const struct irq_desc *desc, u32 bit) { return desc->status_use_accessors & bit; }
static inline void irq_settings_set(struct irq_desc *desc, u32 bit) { desc->status_use_accessors |= bit; }
static inline void irq_settings_clr(struct irq_desc *desc, u32 bit) { desc->status_use_accessors &= ~bit; }
static inline u32 irq_settings_get_trigger_mask(const struct irq_desc *desc)
{
	return desc->status_use_accessors & IRQ_TYPE_SENSE_MASK;
}
static inline void irq_settings_set_trigger_mask(struct irq_desc *desc, u32 mask)
{
	desc->status_use_accessors &= ~(u32)IRQ_TYPE_SENSE_MASK;
	desc->status_use_accessors |= mask & IRQ_TYPE_SENSE_MASK;
}
static inline bool irq_settings_is_level(const struct irq_desc *d) { return irq_settings_has(d, _IRQ_LEVEL); }
static inline bool irq_settings_is_per_cpu(const struct irq_desc *d) { return irq_settings_has(d, _IRQ_PER_CPU); }
static inline bool irq_settings_can_request(const struct irq_desc *d) { return !irq_settings_has(d, _IRQ_NOREQUEST); }
static inline bool irq_settings_can_autoenable(const struct irq_desc *d) { return !irq_settings_has(d, _IRQ_NOAUTOEN); }
static inline bool irq_settings_can_thread(const struct irq_desc *d) { return !irq_settings_has(d, _IRQ_NOTHREAD); }
static inline bool irq_settings_is_nested_thread(const struct irq_desc *d) { return irq_settings_has(d, _IRQ_NESTED_THREAD); }
static inline bool irq_settings_no_debug(const struct irq_desc *d) { return irq_settings_has(d, _IRQ_NO_DEBUG); }
static inline bool irq_settings_disable_unlazy(const struct irq_desc *d) { return irq_settings_has(d, _IRQ_DISABLE_UNLAZY); }

/* State bits of the outermost level. */
static inline bool irqd_desc_has(const struct irq_desc *desc, u32 bit)
{
	return desc->irq_common_data.state_use_accessors & bit;
}
static inline void irqd_desc_set(struct irq_desc *desc, u32 bit) { desc->irq_common_data.state_use_accessors |= bit; }
static inline void irqd_desc_clr(struct irq_desc *desc, u32 bit) { desc->irq_common_data.state_use_accessors &= ~bit; }

/* Counting one event: this CPU's count, this CPU's total, and the descriptor's total. */
void kstat_incr_irqs_this_cpu(struct irq_desc *desc);
void __kstat_incr_irqs_this_cpu(struct irq_desc *desc);

/* Descriptor lookup with lock, by check kind. */
static inline struct irq_desc *irq_get_desc_lock(unsigned int irq, unsigned long *flags, unsigned int check)
{
	return __irq_get_desc_lock(irq, flags, false, check);
}
static inline void irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags)
{
	__irq_put_desc_unlock(desc, flags, false);
}
static inline struct irq_desc *irq_get_desc_buslock(unsigned int irq, unsigned long *flags, unsigned int check)
{
	return __irq_get_desc_lock(irq, flags, true, check);
}
static inline void irq_put_desc_busunlock(struct irq_desc *desc, unsigned long flags)
{
	__irq_put_desc_unlock(desc, flags, true);
}

/* The chip's slow-bus lock around descriptor updates. */
static inline void chip_bus_lock(struct irq_desc *desc)
{
	if (desc->irq_data.chip->irq_bus_lock)
		desc->irq_data.chip->irq_bus_lock(&desc->irq_data);
}
static inline void chip_bus_sync_unlock(struct irq_desc *desc)
{
	if (desc->irq_data.chip->irq_bus_sync_unlock)
		desc->irq_data.chip->irq_bus_sync_unlock(&desc->irq_data);
}

/* A budget of bad-interrupt reports (5 per 500 jiffies); racy counting is good enough for it. */
struct irq_report_limit {
	unsigned long begin;
	int printed;
};
bool irq_report_allowed(struct irq_report_limit *rl);

__BEGIN_C
/* Running the actions (handle.cpp). */
irqreturn_t handle_irq_event(struct irq_desc *desc);
irqreturn_t handle_irq_event_percpu(struct irq_desc *desc);
irqreturn_t __handle_irq_event_percpu(struct irq_desc *desc);
void __irq_wake_thread(struct irq_desc *desc, struct irqaction *action);
void print_irq_desc(unsigned int irq, struct irq_desc *desc);

/* Controller state (chip.cpp). */
int irq_activate(struct irq_desc *desc);
int irq_activate_and_startup(struct irq_desc *desc, bool resend);
int irq_startup(struct irq_desc *desc, bool resend, bool force);
void irq_shutdown(struct irq_desc *desc);
void irq_shutdown_and_deactivate(struct irq_desc *desc);
void irq_enable(struct irq_desc *desc);
void irq_disable(struct irq_desc *desc);
void __irq_disable(struct irq_desc *desc, bool mask);
int __irq_set_trigger(struct irq_desc *desc, unsigned long flags);
bool irq_may_run(struct irq_desc *desc);
irqreturn_t bad_chained_irq(int irq, void *dev_id);

/* Management (manage.cpp). */
void __enable_irq(struct irq_desc *desc);
void __disable_irq(struct irq_desc *desc);
int irq_setup_affinity(struct irq_desc *desc);
void __synchronize_irq(struct irq_desc *desc);
void wake_threads_waitq(struct irq_desc *desc);
irqreturn_t irq_default_primary_handler(int irq, void *dev_id);

/* Spurious detection and resend. */
void note_interrupt(struct irq_desc *desc, irqreturn_t action_ret);
int check_irq_resend(struct irq_desc *desc, bool inject);
void clear_irq_resend(struct irq_desc *desc);
bool irq_wait_for_poll(struct irq_desc *desc);

/* Suspend and resume bookkeeping. */
bool irq_pm_check_wakeup(struct irq_desc *desc);
void irq_pm_install_action(struct irq_desc *desc, struct irqaction *action);
void irq_pm_remove_action(struct irq_desc *desc, struct irqaction *action);

/* /proc/irq entries. */
void register_irq_proc(unsigned int irq, struct irq_desc *desc);
void unregister_irq_proc(unsigned int irq, struct irq_desc *desc);
void register_handler_proc(unsigned int irq, struct irqaction *action);
void unregister_handler_proc(unsigned int irq, struct irqaction *action);
__END_C
