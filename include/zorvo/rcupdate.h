/* Read-copy-update: lock-free readers, writers that publish with release ordering and wait for
 * pre-existing readers before freeing what they replaced. */
#pragma once
#include <zorvo/compiler.h>

/* Marks pointers that readers follow under RCU. */
#define __rcu

/* Not built yet: grace periods; one CPU runs and nothing sleeps, so no reader outlives a call. */
static inline void rcu_read_lock(void) { barrier(); }
static inline void rcu_read_unlock(void) { barrier(); }
static inline void synchronize_rcu(void) { barrier(); }

/* Readers load a published pointer once; writers publish after the pointee is initialised. */
#define rcu_dereference(p) __atomic_load_n(&(p), __ATOMIC_CONSUME)
#define rcu_dereference_raw(p) rcu_dereference(p)
#define rcu_dereference_protected(p, c) (p)
#define rcu_access_pointer(p) READ_ONCE(p)
#define rcu_assign_pointer(p, v) __atomic_store_n(&(p), (__typeof__(p))(v), __ATOMIC_RELEASE)
#define RCU_INIT_POINTER(p, v) WRITE_ONCE(p, (__typeof__(p))(v))

#include <zorvo/list.h>

typedef void (*rcu_callback_t)(struct callback_head *head);

/*
 * Not built yet: grace periods; with one CPU and no reader that can outlive a call, the
 * callback runs at once and there is never anything to wait for.
 */
static inline void call_rcu(struct callback_head *head, rcu_callback_t func)
{
	head->func = func;
	func(head);
}
static inline void rcu_barrier(void) { barrier(); }

__BEGIN_C
void rcu_init(void);
__END_C

/* Not built yet: RCU grace periods driven by the scheduler; start-up's phases change nothing. */
static inline void rcu_scheduler_starting(void) {}
static inline void rcu_init_tasks_generic(void) {}
static inline void rcu_end_inkernel_boot(void) {}
