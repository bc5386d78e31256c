// Notifier chains: the shared list walk under every kind of chain head, the locking wrappers of the
// atomic, blocking, raw and SRCU kinds, and the system-wide die chain.
#include <zorvo/notifier.h>
#include <zorvo/kdebug.h>
#include <zorvo/bug.h>
#include <zorvo/start_kernel.h>
#include <trace/events/notifier.h>

__BEGIN_C

// Blocks are kept in descending priority; a new block goes after every block of its own priority,
// so among equals the first registered is called first.
int notifier_chain_register(struct notifier_block **nl, struct notifier_block *n, bool unique_priority)
{
	struct notifier_block **pos;
	struct notifier_block *nb;

	while ((nb = *nl) != nullptr) {
		if (unlikely(nb == n))
			goto already;
		if (n->priority > nb->priority)
			break;
		if (n->priority == nb->priority && unique_priority)
			return -EBUSY;
		nl = &nb->next;
	}
	// A block whose priority was changed while it was linked sits below the insertion point;
	// linking it a second time would tie the list into a loop.
	for (pos = nl; (nb = *pos) != nullptr; pos = &nb->next) {
		if (unlikely(nb == n))
			goto already;
	}

	n->next = *nl;
	rcu_assign_pointer(*nl, n);
	trace_notifier_register((void *)n->notifier_call);
	return 0;

already:
	WARN_ONCE(1, "notifier callback %ps already registered", (void *)n->notifier_call);
	return -EEXIST;
}

// The removed block keeps its next pointer, so a caller already standing on it walks on down the
// old tail.
int notifier_chain_unregister(struct notifier_block **nl, struct notifier_block *n)
{
	struct notifier_block *nb;

	while ((nb = *nl) != nullptr) {
		if (nb == n) {
			rcu_assign_pointer(*nl, n->next);
			trace_notifier_unregister((void *)n->notifier_call);
			return 0;
		}
		nl = &nb->next;
	}
	return -ENOENT;
}

int notifier_call_chain(struct notifier_block **nl, unsigned long val, void *v, int nr_to_call,
                        int *nr_calls)
{
	int ret = NOTIFY_DONE;
	struct notifier_block *nb = rcu_dereference_raw(*nl);

	while (nb && nr_to_call) {
		// Read before the call: the callback may unregister its own block.
		struct notifier_block *next_nb = rcu_dereference_raw(nb->next);

		trace_notifier_run((void *)nb->notifier_call);
		ret = nb->notifier_call(nb, val, v);
		if (nr_calls)
			(*nr_calls)++;
		if (ret & NOTIFY_STOP_MASK)
			break;
		nb = next_nb;
		nr_to_call--;
	}
	return ret;
}

__END_C

// Calls the chain with val_up; when a block refuses, the blocks before it are told val_down.
static int notifier_call_chain_robust(struct notifier_block **nl, unsigned long val_up,
                                      unsigned long val_down, void *v)
{
	int nr = 0;
	int ret = notifier_call_chain(nl, val_up, v, -1, &nr);

	if (ret & NOTIFY_STOP_MASK)
		notifier_call_chain(nl, val_down, v, nr - 1, nullptr);
	return ret;
}

static int __atomic_notifier_chain_register(struct atomic_notifier_head *nh, struct notifier_block *n,
                                            bool unique_priority)
{
	unsigned long flags;
	int ret;

	spin_lock_irqsave(&nh->lock, flags);
	ret = notifier_chain_register(&nh->head, n, unique_priority);
	spin_unlock_irqrestore(&nh->lock, flags);
	return ret;
}

static int __blocking_notifier_chain_register(struct blocking_notifier_head *nh,
                                              struct notifier_block *n, bool unique_priority)
{
	int ret;

	// Too early for the semaphore; only the boot CPU runs.
	if (unlikely(system_state == SYSTEM_BOOTING))
		return notifier_chain_register(&nh->head, n, unique_priority);

	down_write(&nh->rwsem);
	ret = notifier_chain_register(&nh->head, n, unique_priority);
	up_write(&nh->rwsem);
	return ret;
}

__BEGIN_C

/* Atomic chains. */

int atomic_notifier_chain_register(struct atomic_notifier_head *nh, struct notifier_block *n)
{
	return __atomic_notifier_chain_register(nh, n, false);
}

int atomic_notifier_chain_register_unique_prio(struct atomic_notifier_head *nh, struct notifier_block *n)
{
	return __atomic_notifier_chain_register(nh, n, true);
}

int atomic_notifier_chain_unregister(struct atomic_notifier_head *nh, struct notifier_block *n)
{
	unsigned long flags;
	int ret;

	spin_lock_irqsave(&nh->lock, flags);
	ret = notifier_chain_unregister(&nh->head, n);
	spin_unlock_irqrestore(&nh->lock, flags);
	// On return no caller may still be running the block: the owner may free it.
	synchronize_rcu();
	return ret;
}

int atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long val, void *v)
{
	int ret;

	rcu_read_lock();
	ret = notifier_call_chain(&nh->head, val, v, -1, nullptr);
	rcu_read_unlock();
	return ret;
}

bool atomic_notifier_call_chain_is_empty(struct atomic_notifier_head *nh)
{
	return !rcu_access_pointer(nh->head);
}

/* Blocking chains. */

int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_block *n)
{
	return __blocking_notifier_chain_register(nh, n, false);
}

int blocking_notifier_chain_register_unique_prio(struct blocking_notifier_head *nh,
                                                 struct notifier_block *n)
{
	return __blocking_notifier_chain_register(nh, n, true);
}

int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh, struct notifier_block *n)
{
	int ret;

	if (unlikely(system_state == SYSTEM_BOOTING))
		return notifier_chain_unregister(&nh->head, n);

	down_write(&nh->rwsem);
	ret = notifier_chain_unregister(&nh->head, n);
	up_write(&nh->rwsem);
	return ret;
}

int blocking_notifier_call_chain_robust(struct blocking_notifier_head *nh, unsigned long val_up,
                                        unsigned long val_down, void *v)
{
	int ret = NOTIFY_DONE;

	if (rcu_access_pointer(nh->head)) {
		down_read(&nh->rwsem);
		ret = notifier_call_chain_robust(&nh->head, val_up, val_down, v);
		up_read(&nh->rwsem);
	}
	return ret;
}

int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v)
{
	int ret = NOTIFY_DONE;

	// An unlocked peek is enough to skip an empty chain: a non-empty one is walked under the lock.
	if (rcu_access_pointer(nh->head)) {
		down_read(&nh->rwsem);
		ret = notifier_call_chain(&nh->head, val, v, -1, nullptr);
		up_read(&nh->rwsem);
	}
	return ret;
}

/* Raw chains: the owner provides the locking. */

int raw_notifier_chain_register(struct raw_notifier_head *nh, struct notifier_block *n)
{
	return notifier_chain_register(&nh->head, n, false);
}

int raw_notifier_chain_unregister(struct raw_notifier_head *nh, struct notifier_block *n)
{
	return notifier_chain_unregister(&nh->head, n);
}

int raw_notifier_call_chain_robust(struct raw_notifier_head *nh, unsigned long val_up,
                                   unsigned long val_down, void *v)
{
	return notifier_call_chain_robust(&nh->head, val_up, val_down, v);
}

int raw_notifier_call_chain(struct raw_notifier_head *nh, unsigned long val, void *v)
{
	return notifier_call_chain(&nh->head, val, v, -1, nullptr);
}

/* SRCU chains. */

int srcu_notifier_chain_register(struct srcu_notifier_head *nh, struct notifier_block *n)
{
	int ret;

	if (unlikely(system_state == SYSTEM_BOOTING))
		return notifier_chain_register(&nh->head, n, false);

	mutex_lock(&nh->mutex);
	ret = notifier_chain_register(&nh->head, n, false);
	mutex_unlock(&nh->mutex);
	return ret;
}

int srcu_notifier_chain_unregister(struct srcu_notifier_head *nh, struct notifier_block *n)
{
	int ret;

	if (unlikely(system_state == SYSTEM_BOOTING))
		return notifier_chain_unregister(&nh->head, n);

	mutex_lock(&nh->mutex);
	ret = notifier_chain_unregister(&nh->head, n);
	mutex_unlock(&nh->mutex);
	synchronize_srcu(&nh->srcu);
	return ret;
}

int srcu_notifier_call_chain(struct srcu_notifier_head *nh, unsigned long val, void *v)
{
	int ret;
	int idx = srcu_read_lock(&nh->srcu);

	ret = notifier_call_chain(&nh->head, val, v, -1, nullptr);
	srcu_read_unlock(&nh->srcu, idx);
	return ret;
}

void srcu_init_notifier_head(struct srcu_notifier_head *nh)
{
	mutex_init(&nh->mutex);
	if (init_srcu_struct(&nh->srcu) < 0)
		BUG();
	nh->head = nullptr;
}

/* The die chain. */

static ATOMIC_NOTIFIER_HEAD(die_chain);

int notify_die(enum die_val val, const char *str, struct pt_regs *regs, long err, int trap, int sig)
{
	struct die_args args = {
		.regs = regs,
		.str = str,
		.err = err,
		.trapnr = trap,
		.signr = sig,
	};

	return atomic_notifier_call_chain(&die_chain, val, &args);
}

int register_die_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_register(&die_chain, nb);
}

int unregister_die_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&die_chain, nb);
}

__END_C
