/*
 * rcu_sync: lets rare writers push readers off their fast path. Readers test rcu_sync_is_idle()
 * inside an RCU read-side section; a writer's rcu_sync_enter() returns once a grace period has
 * passed since any reader could have seen the idle state, and rcu_sync_exit() lets readers back
 * after a further grace period. Writers overlapping a pending exit reuse the slow-path state.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/list.h>
#include <zorvo/rcupdate.h>
#include <zorvo/wait.h>

/* Values of gp_state. */
enum { GP_IDLE = 0, GP_ENTER, GP_PASSED, GP_EXIT, GP_REPLAY };

struct rcu_sync {
	int gp_state;              /* protected by gp_wait.lock; readers load it once under RCU */
	int gp_count;              /* writers between enter and exit, protected by gp_wait.lock */
	wait_queue_head_t gp_wait; /* writers waiting for the first grace period; its lock guards all */
	struct rcu_head cb_head;   /* the one outstanding step of the machine */
};

#define __RCU_SYNC_INITIALIZER(name) {GP_IDLE, 0, __WAIT_QUEUE_HEAD_INITIALIZER(name.gp_wait), {}}

/* True while readers may take their fast path; call inside an RCU read-side section. */
static inline bool rcu_sync_is_idle(struct rcu_sync *rsp)
{
	return !READ_ONCE(rsp->gp_state);
}

__BEGIN_C
void rcu_sync_init(struct rcu_sync *rsp);
void rcu_sync_enter(struct rcu_sync *rsp);
void rcu_sync_exit(struct rcu_sync *rsp);
void rcu_sync_func(struct rcu_head *rhp);
void rcu_sync_dtor(struct rcu_sync *rsp);
__END_C
