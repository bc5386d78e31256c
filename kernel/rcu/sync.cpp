// rcu_sync: a small state machine stepped by writers and by one RCU callback. All changes happen
// under gp_wait's lock with interrupts off; readers only load gp_state under RCU, which is what
// the grace periods of enter and exit wait for.
#include <zorvo/rcu_sync.h>
#include <zorvo/bug.h>
#include <zorvo/kernel.h>
#include <zorvo/sched.h>
#include <zorvo/spinlock.h>
#include <zorvo/string.h>

void rcu_sync_init(struct rcu_sync *rsp)
{
	memset(rsp, 0, sizeof(*rsp));
	__init_waitqueue_head(&rsp->gp_wait, "&rsp->gp_wait", nullptr);
}

// Moves GP_ENTER to GP_PASSED, or ends an exit's grace period. The callback is queued only after
// the lock is dropped: it takes the same lock, and it may run at once inside call_rcu.
void rcu_sync_func(struct rcu_head *rhp)
{
	struct rcu_sync *rsp = container_of(rhp, struct rcu_sync, cb_head);
	unsigned long flags;
	bool requeue = false;

	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == GP_IDLE);
	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == GP_PASSED);

	spin_lock_irqsave(&rsp->gp_wait.lock, flags);
	if (rsp->gp_count) {
		// A writer came back during the exit's grace period: no new one is needed.
		WRITE_ONCE(rsp->gp_state, GP_PASSED);
		__wake_up_locked(&rsp->gp_wait, TS_NORMAL, 1);
	} else if (rsp->gp_state == GP_REPLAY) {
		// A writer entered and left during the grace period: readers may have seen it, wait again.
		WRITE_ONCE(rsp->gp_state, GP_EXIT);
		requeue = true;
	} else {
		WRITE_ONCE(rsp->gp_state, GP_IDLE);
	}
	spin_unlock_irqrestore(&rsp->gp_wait.lock, flags);
	if (requeue)
		call_rcu(&rsp->cb_head, rcu_sync_func);
}

void rcu_sync_enter(struct rcu_sync *rsp)
{
	bool first = false;

	spin_lock_irq(&rsp->gp_wait.lock);
	if (rsp->gp_state == GP_IDLE) {
		WRITE_ONCE(rsp->gp_state, GP_ENTER);
		WARN_ON_ONCE(rsp->gp_count);
		first = true;
	}
	rsp->gp_count++;
	spin_unlock_irq(&rsp->gp_wait.lock);

	if (first) {
		// Every reader that saw GP_IDLE has left its read-side section after this.
		synchronize_rcu();
		rcu_sync_func(&rsp->cb_head);
		return;
	}
	// GP_EXIT and GP_REPLAY are above GP_ENTER: readers are still on the slow path.
	wait_event(rsp->gp_wait, READ_ONCE(rsp->gp_state) > GP_ENTER);
}

void rcu_sync_exit(struct rcu_sync *rsp)
{
	bool queue = false;

	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == GP_IDLE);

	spin_lock_irq(&rsp->gp_wait.lock);
	// An exit without an enter leaves the count where it was: a negative count would hold the
	// machine out of GP_IDLE for good.
	if (!WARN_ON_ONCE(rsp->gp_count == 0) && !--rsp->gp_count) {
		if (rsp->gp_state == GP_PASSED) {
			WRITE_ONCE(rsp->gp_state, GP_EXIT);
			queue = true;
		} else if (rsp->gp_state == GP_EXIT) {
			WRITE_ONCE(rsp->gp_state, GP_REPLAY);
		}
	}
	spin_unlock_irq(&rsp->gp_wait.lock);
	if (queue)
		call_rcu(&rsp->cb_head, rcu_sync_func);
}

void rcu_sync_dtor(struct rcu_sync *rsp)
{
	int gp_state;

	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == GP_PASSED);

	spin_lock_irq(&rsp->gp_wait.lock);
	WARN_ON_ONCE(rsp->gp_count);
	if (rsp->gp_state == GP_REPLAY)
		WRITE_ONCE(rsp->gp_state, GP_EXIT);
	gp_state = rsp->gp_state;
	spin_unlock_irq(&rsp->gp_wait.lock);

	if (gp_state != GP_IDLE) {
		rcu_barrier();
		WARN_ON_ONCE(READ_ONCE(rsp->gp_state) != GP_IDLE);
	}
}
