/*
 * Per-CPU reference counts: while live, get and put are per-CPU additions; when the object is
 * torn down the reference switches (after an RCU grace period, so every CPU sees the switch) to
 * one atomic counter, and the release callback runs exactly once when that reaches zero.
 *
 * In per-CPU mode the atomic counter holds PERCPU_COUNT_BIAS + 1 and the per-CPU counters the
 * net gets and puts of each CPU, each possibly wrapping; their sum plus the atomic counter minus
 * the bias is the true count.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/atomic.h>
#include <zorvo/gfp.h>
#include <zorvo/bitops.h>
#include <zorvo/percpu.h>
#include <zorvo/rcupdate.h>

struct percpu_ref;
typedef void (percpu_ref_func_t)(struct percpu_ref *);

/* Flag bits in the low bits of percpu_count_ptr. */
enum {
	__PERCPU_REF_ATOMIC = 1LU << 0,	/* the atomic counter is authoritative */
	__PERCPU_REF_DEAD = 1LU << 1,	/* killed */
	__PERCPU_REF_ATOMIC_DEAD = __PERCPU_REF_ATOMIC | __PERCPU_REF_DEAD,
	__PERCPU_REF_FLAG_BITS = 2,
};

/* percpu_ref_init flags. */
enum {
	PERCPU_REF_INIT_ATOMIC = 1 << 0,	/* start atomic, stay until switched */
	PERCPU_REF_INIT_DEAD = 1 << 1,		/* start killed with count 0 */
	PERCPU_REF_ALLOW_REINIT = 1 << 2,	/* keep the per-CPU counters to allow revival */
};

#define PERCPU_COUNT_BIAS (1LU << (BITS_PER_LONG - 1))

struct percpu_ref_data {
	atomic_long_t count;
	percpu_ref_func_t *release;
	percpu_ref_func_t *confirm_switch;	/* non-NULL exactly while a switch to atomic runs */
	bool force_atomic : 1;
	bool allow_reinit : 1;
	struct callback_head rcu;
	struct percpu_ref *ref;
};
static_assert(sizeof(struct percpu_ref_data) == 56);

struct percpu_ref {
	/* The per-CPU counter's address with the flag bits above in its low bits; after exit,
	 * __PERCPU_REF_ATOMIC_DEAD with the last atomic count shifted above the flags. */
	unsigned long percpu_count_ptr;
	struct percpu_ref_data *data;
};

__BEGIN_C
[[nodiscard]] int percpu_ref_init(struct percpu_ref *ref, percpu_ref_func_t *release,
				  unsigned int flags, gfp_t gfp);
void percpu_ref_exit(struct percpu_ref *ref);
void percpu_ref_switch_to_atomic(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch);
void percpu_ref_switch_to_atomic_sync(struct percpu_ref *ref);
void percpu_ref_switch_to_percpu(struct percpu_ref *ref);
void percpu_ref_kill_and_confirm(struct percpu_ref *ref, percpu_ref_func_t *confirm_kill);
void percpu_ref_resurrect(struct percpu_ref *ref);
void percpu_ref_reinit(struct percpu_ref *ref);
bool percpu_ref_is_zero(struct percpu_ref *ref);
unsigned long percpu_ref_read(struct percpu_ref *ref);	/* the count, for tests and debugging */
__END_C

static inline void percpu_ref_kill(struct percpu_ref *ref)
{
	percpu_ref_kill_and_confirm(ref, nullptr);
}

/* Reads the per-CPU counter's address, or returns false when the atomic counter rules. */
static inline bool __ref_is_percpu(struct percpu_ref *ref, unsigned long __percpu **percpu_countp)
{
	unsigned long percpu_ptr = READ_ONCE(ref->percpu_count_ptr);

	/* Acquire pairs with the release that clears the atomic flag after zeroing the counters. */
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	if (unlikely(percpu_ptr & __PERCPU_REF_ATOMIC_DEAD))
		return false;
	*percpu_countp = (unsigned long __percpu *)percpu_ptr;
	return true;
}

static inline void percpu_ref_get_many(struct percpu_ref *ref, unsigned long nr)
{
	unsigned long __percpu *percpu_count;

	rcu_read_lock();
	if (__ref_is_percpu(ref, &percpu_count))
		this_cpu_add(*percpu_count, nr);
	else
		atomic_long_add((long)nr, &ref->data->count);
	rcu_read_unlock();
}

static inline void percpu_ref_get(struct percpu_ref *ref)
{
	percpu_ref_get_many(ref, 1);
}

static inline bool percpu_ref_tryget_many(struct percpu_ref *ref, unsigned long nr)
{
	unsigned long __percpu *percpu_count;
	bool ret;

	rcu_read_lock();
	if (__ref_is_percpu(ref, &percpu_count)) {
		this_cpu_add(*percpu_count, nr);
		ret = true;
	} else {
		ret = atomic_long_add_unless(&ref->data->count, (long)nr, 0);
	}
	rcu_read_unlock();
	return ret;
}

static inline bool percpu_ref_tryget(struct percpu_ref *ref)
{
	return percpu_ref_tryget_many(ref, 1);
}

/* Refuses once killed, even while references remain. */
static inline bool percpu_ref_tryget_live(struct percpu_ref *ref)
{
	unsigned long __percpu *percpu_count;
	bool ret = false;

	rcu_read_lock();
	if (__ref_is_percpu(ref, &percpu_count)) {
		this_cpu_inc(*percpu_count);
		ret = true;
	} else if (!(READ_ONCE(ref->percpu_count_ptr) & __PERCPU_REF_DEAD)) {
		ret = atomic_long_add_unless(&ref->data->count, 1, 0);
	}
	rcu_read_unlock();
	return ret;
}

static inline void percpu_ref_put_many(struct percpu_ref *ref, unsigned long nr)
{
	unsigned long __percpu *percpu_count;

	rcu_read_lock();
	if (__ref_is_percpu(ref, &percpu_count))
		this_cpu_sub(*percpu_count, nr);
	else if (unlikely(atomic_long_sub_and_test((long)nr, &ref->data->count)))
		ref->data->release(ref);
	rcu_read_unlock();
}

static inline void percpu_ref_put(struct percpu_ref *ref)
{
	percpu_ref_put_many(ref, 1);
}

static inline bool percpu_ref_is_dying(struct percpu_ref *ref)
{
	return READ_ONCE(ref->percpu_count_ptr) & __PERCPU_REF_DEAD;
}
