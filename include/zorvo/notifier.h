/*
 * Notifier chains: priority-ordered lists of callbacks run when an event happens. Higher priority
 * runs first; among equal priorities the first registered runs first.
 *
 * Atomic chains may be called from any context (callbacks must not sleep); writers take a spinlock
 * and readers walk under RCU. Blocking chains' callbacks may sleep; a read-write semaphore guards
 * them. Raw chains have no locking (the owner serialises). SRCU chains let callbacks sleep and are
 * walked under sleepable RCU, so calls never wait for registration.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/errno.h>
#include <zorvo/spinlock.h>
#include <zorvo/rwsem.h>
#include <zorvo/mutex.h>
#include <zorvo/rcupdate.h>
#include <zorvo/srcu.h>

struct notifier_block;
typedef int (*notifier_fn_t)(struct notifier_block *nb, unsigned long action, void *data);

struct notifier_block {
	notifier_fn_t notifier_call;
	struct notifier_block __rcu *next;
	int priority;
};

struct atomic_notifier_head {
	spinlock_t lock;
	struct notifier_block __rcu *head; /* changed under lock; walked under RCU */
};

struct blocking_notifier_head {
	struct rw_semaphore rwsem;
	struct notifier_block __rcu *head;
};

struct raw_notifier_head {
	struct notifier_block __rcu *head;
};

struct srcu_notifier_head {
	struct mutex mutex;
	struct srcu_usage srcuu;
	struct srcu_struct srcu;
	struct notifier_block __rcu *head;
};

#define ATOMIC_INIT_NOTIFIER_HEAD(name)                                                               \
	do {                                                                                          \
		spin_lock_init(&(name)->lock);                                                        \
		(name)->head = nullptr;                                                               \
	} while (0)
#define BLOCKING_INIT_NOTIFIER_HEAD(name)                                                             \
	do {                                                                                          \
		init_rwsem(&(name)->rwsem);                                                           \
		(name)->head = nullptr;                                                               \
	} while (0)
#define RAW_INIT_NOTIFIER_HEAD(name)                                                                  \
	do {                                                                                          \
		(name)->head = nullptr;                                                               \
	} while (0)

#define ATOMIC_NOTIFIER_INIT(name) {__SPIN_LOCK_UNLOCKED(name.lock), nullptr}
#define BLOCKING_NOTIFIER_INIT(name) {__RWSEM_INITIALIZER((name).rwsem), nullptr}
#define RAW_NOTIFIER_INIT(name) {nullptr}

#define ATOMIC_NOTIFIER_HEAD(name) struct atomic_notifier_head name = ATOMIC_NOTIFIER_INIT(name)
#define BLOCKING_NOTIFIER_HEAD(name) struct blocking_notifier_head name = BLOCKING_NOTIFIER_INIT(name)
#define RAW_NOTIFIER_HEAD(name) struct raw_notifier_head name = RAW_NOTIFIER_INIT(name)

/* Callback results. */
#define NOTIFY_DONE 0x0000      /* not interested */
#define NOTIFY_OK 0x0001        /* handled */
#define NOTIFY_STOP_MASK 0x8000 /* call no further blocks */
#define NOTIFY_BAD (NOTIFY_STOP_MASK | 0x0002) /* veto */
#define NOTIFY_STOP (NOTIFY_OK | NOTIFY_STOP_MASK) /* handled, call no further blocks */

/* A negative errno carried through a chain as a stopping result; 0 becomes NOTIFY_OK. */
static inline int notifier_from_errno(int err)
{
	if (err)
		return NOTIFY_STOP_MASK | (NOTIFY_OK - err);
	return NOTIFY_OK;
}

/* The errno a chain's result carries, or 0. */
static inline int notifier_to_errno(int ret)
{
	ret &= ~NOTIFY_STOP_MASK;
	return ret > NOTIFY_OK ? NOTIFY_OK - ret : 0;
}

__BEGIN_C
int notifier_chain_register(struct notifier_block **nl, struct notifier_block *n, bool unique_priority);
int notifier_chain_unregister(struct notifier_block **nl, struct notifier_block *n);
int notifier_call_chain(struct notifier_block **nl, unsigned long val, void *v, int nr_to_call,
                        int *nr_calls);

/* Registration: 0, -EEXIST when the block is already on the chain, -EBUSY (unique forms) when a
 * block of the same priority is. */
int atomic_notifier_chain_register(struct atomic_notifier_head *nh, struct notifier_block *nb);
int atomic_notifier_chain_register_unique_prio(struct atomic_notifier_head *nh, struct notifier_block *nb);
int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_block *nb);
int blocking_notifier_chain_register_unique_prio(struct blocking_notifier_head *nh,
                                                 struct notifier_block *nb);
int raw_notifier_chain_register(struct raw_notifier_head *nh, struct notifier_block *nb);
int srcu_notifier_chain_register(struct srcu_notifier_head *nh, struct notifier_block *nb);

/* Unregistration: 0 or -ENOENT. The atomic and SRCU forms return only when no caller can still be
 * running the block, so it may be freed. */
int atomic_notifier_chain_unregister(struct atomic_notifier_head *nh, struct notifier_block *nb);
int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh, struct notifier_block *nb);
int raw_notifier_chain_unregister(struct raw_notifier_head *nh, struct notifier_block *nb);
int srcu_notifier_chain_unregister(struct srcu_notifier_head *nh, struct notifier_block *nb);

/* Calls: the last callback's result, or NOTIFY_DONE when none ran. */
int atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long val, void *v);
int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v);
int raw_notifier_call_chain(struct raw_notifier_head *nh, unsigned long val, void *v);
int srcu_notifier_call_chain(struct srcu_notifier_head *nh, unsigned long val, void *v);

/* Calls every block with val_up; if one stops the walk, the blocks before it get val_down. */
int blocking_notifier_call_chain_robust(struct blocking_notifier_head *nh, unsigned long val_up,
                                        unsigned long val_down, void *v);
int raw_notifier_call_chain_robust(struct raw_notifier_head *nh, unsigned long val_up,
                                   unsigned long val_down, void *v);

bool atomic_notifier_call_chain_is_empty(struct atomic_notifier_head *nh);
void srcu_init_notifier_head(struct srcu_notifier_head *nh);
__END_C
