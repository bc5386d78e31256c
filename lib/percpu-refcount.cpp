// Per-CPU reference counts: mode switches, kill and revival. Every mode change runs under one
// global lock with interrupts off and waits for an earlier switch on one global wait queue.
#include <zorvo/percpu-refcount.h>
#include <zorvo/bug.h>
#include <zorvo/cpumask.h>
#include <zorvo/errno.h>
#include <zorvo/kernel.h>
#include <zorvo/lockdep.h>
#include <zorvo/printk.h>
#include <zorvo/slab.h>
#include <zorvo/spinlock.h>
#include <zorvo/wait.h>

static DEFINE_SPINLOCK(percpu_ref_switch_lock);
static DECLARE_WAIT_QUEUE_HEAD(percpu_ref_switch_waitq);

static unsigned long __percpu *percpu_count_ptr(struct percpu_ref *ref)
{
	return (unsigned long __percpu *)(ref->percpu_count_ptr & ~(unsigned long)__PERCPU_REF_ATOMIC_DEAD);
}

extern "C" int percpu_ref_init(struct percpu_ref *ref, percpu_ref_func_t *release, unsigned int flags,
			       gfp_t gfp)
{
	size_t align = max_t(size_t, 1 << __PERCPU_REF_FLAG_BITS, __alignof__(unsigned long));
	unsigned long start_count = 0;
	struct percpu_ref_data *data;

	ref->percpu_count_ptr = (unsigned long)__alloc_percpu_gfp(sizeof(unsigned long), align, gfp);
	if (!ref->percpu_count_ptr)
		return -ENOMEM;

	data = (struct percpu_ref_data *)kzalloc(sizeof(*ref->data), gfp);
	if (!data) {
		free_percpu((void __percpu *)ref->percpu_count_ptr);
		ref->percpu_count_ptr = 0;
		return -ENOMEM;
	}

	data->force_atomic = flags & PERCPU_REF_INIT_ATOMIC;
	data->allow_reinit = flags & PERCPU_REF_ALLOW_REINIT;

	if (flags & (PERCPU_REF_INIT_ATOMIC | PERCPU_REF_INIT_DEAD)) {
		ref->percpu_count_ptr |= __PERCPU_REF_ATOMIC;
		data->allow_reinit = true;
	} else {
		start_count += PERCPU_COUNT_BIAS;
	}

	if (flags & PERCPU_REF_INIT_DEAD)
		ref->percpu_count_ptr |= __PERCPU_REF_DEAD;
	else
		start_count++;

	atomic_long_set(&data->count, (long)start_count);
	data->release = release;
	data->confirm_switch = nullptr;
	data->ref = ref;
	ref->data = data;
	return 0;
}

static void __percpu_ref_exit(struct percpu_ref *ref)
{
	unsigned long __percpu *percpu_count = percpu_count_ptr(ref);

	if (percpu_count) {
		// A switch still in progress would touch the counters after they are gone.
		WARN_ON_ONCE(ref->data && ref->data->confirm_switch);
		free_percpu((void __percpu *)percpu_count);
		ref->percpu_count_ptr = __PERCPU_REF_ATOMIC_DEAD;
	}
}

extern "C" void percpu_ref_exit(struct percpu_ref *ref)
{
	struct percpu_ref_data *data = ref->data;
	unsigned long flags;

	__percpu_ref_exit(ref);
	if (!data)
		return;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	// Keeps the last count readable by percpu_ref_is_zero after the data is freed.
	ref->percpu_count_ptr |= (unsigned long)atomic_long_read(&ref->data->count) << __PERCPU_REF_FLAG_BITS;
	ref->data = nullptr;
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
	kfree(data);
}

static void percpu_ref_call_confirm_rcu(struct callback_head *rcu)
{
	struct percpu_ref_data *data = container_of(rcu, struct percpu_ref_data, rcu);
	struct percpu_ref *ref = data->ref;

	data->confirm_switch(ref);
	data->confirm_switch = nullptr;
	wake_up_all(&percpu_ref_switch_waitq);

	if (!data->allow_reinit)
		__percpu_ref_exit(ref);

	// Drops the reference taken when the switch began; this may release.
	percpu_ref_put(ref);
}

static void percpu_ref_switch_to_atomic_rcu(struct callback_head *rcu)
{
	struct percpu_ref_data *data = container_of(rcu, struct percpu_ref_data, rcu);
	struct percpu_ref *ref = data->ref;
	unsigned long __percpu *percpu_count = percpu_count_ptr(ref);
	static atomic_t underflows;
	unsigned long count = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		count += *per_cpu_ptr(percpu_count, cpu);

	// One addition moves the per-CPU sum over and removes the bias; the per-CPU counters may
	// each have wrapped, their sum is still right modulo 2^64.
	atomic_long_add((long)(count - PERCPU_COUNT_BIAS), &data->count);

	if (atomic_long_read(&data->count) <= 0) {
		WARN_ONCE(true, "percpu ref (%ps) <= 0 (%ld) after switching to atomic", data->release,
			  atomic_long_read(&data->count));
		if (atomic_inc_return(&underflows) <= 3) {
			pr_err("%s: %s(): percpu_ref underflow", "percpu_ref_switch_to_atomic_rcu",
			       "percpu_ref_switch_to_atomic_rcu");
			// Not built yet: mem_dump_obj, the dump of the data object's allocation
			// information; the object allocator keeps no owner records yet.
		}
	}

	percpu_ref_call_confirm_rcu(rcu);
}

static void percpu_ref_noop_confirm_switch(struct percpu_ref *) {}

static void __percpu_ref_switch_to_atomic(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch)
{
	if (ref->percpu_count_ptr & __PERCPU_REF_ATOMIC) {
		if (confirm_switch)
			confirm_switch(ref);
		return;
	}

	// From now on gets and puts go to the atomic counter.
	ref->percpu_count_ptr |= __PERCPU_REF_ATOMIC;

	// The no-op callback marks the switch in progress when the caller gave none.
	ref->data->confirm_switch = confirm_switch ? confirm_switch : percpu_ref_noop_confirm_switch;

	percpu_ref_get(ref);	// put after confirmation
	// The RCU callback sums the counters once every CPU has seen the atomic flag.
	call_rcu(&ref->data->rcu, percpu_ref_switch_to_atomic_rcu);
}

static void __percpu_ref_switch_to_percpu(struct percpu_ref *ref)
{
	unsigned long __percpu *percpu_count = percpu_count_ptr(ref);
	unsigned int cpu;

	BUG_ON(!percpu_count);

	if (!(ref->percpu_count_ptr & __PERCPU_REF_ATOMIC))
		return;
	if (WARN_ON_ONCE(!ref->data->allow_reinit))
		return;

	atomic_long_add((long)PERCPU_COUNT_BIAS, &ref->data->count);

	for_each_possible_cpu(cpu)
		*per_cpu_ptr(percpu_count, cpu) = 0;

	// Release: a CPU that sees per-CPU mode also sees the zeroed counters.
	__atomic_store_n(&ref->percpu_count_ptr, ref->percpu_count_ptr & ~(unsigned long)__PERCPU_REF_ATOMIC,
			 __ATOMIC_RELEASE);
}

// Called with the switch lock held (interrupts off); drops and retakes it while waiting.
static void __percpu_ref_switch_mode(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch,
				     unsigned long *flags)
{
	struct percpu_ref_data *data = ref->data;

	lockdep_assert_held(&percpu_ref_switch_lock);

	// An earlier switch must finish before this one starts: they share the RCU head.
	while (data->confirm_switch) {
		spin_unlock_irqrestore(&percpu_ref_switch_lock, *flags);
		wait_event(percpu_ref_switch_waitq, !READ_ONCE(data->confirm_switch));
		spin_lock_irqsave(&percpu_ref_switch_lock, *flags);
	}

	if (data->force_atomic || percpu_ref_is_dying(ref))
		__percpu_ref_switch_to_atomic(ref, confirm_switch);
	else
		__percpu_ref_switch_to_percpu(ref);
}

extern "C" void percpu_ref_switch_to_atomic(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch)
{
	unsigned long flags;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	ref->data->force_atomic = true;
	__percpu_ref_switch_mode(ref, confirm_switch, &flags);
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}

extern "C" void percpu_ref_switch_to_atomic_sync(struct percpu_ref *ref)
{
	percpu_ref_switch_to_atomic(ref, nullptr);
	wait_event(percpu_ref_switch_waitq, !READ_ONCE(ref->data->confirm_switch));
}

extern "C" void percpu_ref_switch_to_percpu(struct percpu_ref *ref)
{
	unsigned long flags;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	ref->data->force_atomic = false;
	__percpu_ref_switch_mode(ref, nullptr, &flags);
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}

extern "C" void percpu_ref_kill_and_confirm(struct percpu_ref *ref, percpu_ref_func_t *confirm_kill)
{
	unsigned long flags;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	WARN_ONCE(percpu_ref_is_dying(ref), "%s called more than once on %ps!", "percpu_ref_kill_and_confirm",
		  ref->data->release);
	ref->percpu_count_ptr |= __PERCPU_REF_DEAD;
	__percpu_ref_switch_mode(ref, confirm_kill, &flags);
	percpu_ref_put(ref);	// the initial reference
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}

extern "C" bool percpu_ref_is_zero(struct percpu_ref *ref)
{
	unsigned long __percpu *percpu_count;
	unsigned long count, flags;

	if (__ref_is_percpu(ref, &percpu_count))
		return false;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	if (ref->data)
		count = (unsigned long)atomic_long_read(&ref->data->count);
	else
		count = ref->percpu_count_ptr >> __PERCPU_REF_FLAG_BITS;
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
	return count == 0;
}

extern "C" unsigned long percpu_ref_read(struct percpu_ref *ref)
{
	unsigned long __percpu *percpu_count;
	unsigned long count = 0, flags;
	unsigned int cpu;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	if (!ref->data) {
		count = ref->percpu_count_ptr >> __PERCPU_REF_FLAG_BITS;
	} else {
		count = (unsigned long)atomic_long_read(&ref->data->count);
		if (__ref_is_percpu(ref, &percpu_count)) {
			for_each_possible_cpu(cpu)
				count += *per_cpu_ptr(percpu_count, cpu);
			count -= PERCPU_COUNT_BIAS;
		}
	}
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
	return count;
}

extern "C" void percpu_ref_resurrect(struct percpu_ref *ref)
{
	unsigned long __percpu *percpu_count;
	unsigned long flags;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	WARN_ON_ONCE(!percpu_ref_is_dying(ref));
	WARN_ON_ONCE(__ref_is_percpu(ref, &percpu_count));

	ref->percpu_count_ptr &= ~(unsigned long)__PERCPU_REF_DEAD;
	percpu_ref_get(ref);
	__percpu_ref_switch_mode(ref, nullptr, &flags);
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}

extern "C" void percpu_ref_reinit(struct percpu_ref *ref)
{
	WARN_ON_ONCE(!percpu_ref_is_zero(ref));
	percpu_ref_resurrect(ref);
}
