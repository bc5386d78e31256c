// Per-CPU read-write semaphores: the slow paths. A reader's increment, full barrier and test of
// block pair with the writer's exchange of block and its sum of the counters: either the reader
// sees block and backs off, or the writer counts the reader.
#include <zorvo/percpu-rwsem.h>
#include <zorvo/cpumask.h>
#include <zorvo/errno.h>
#include <zorvo/sched.h>
#include <zorvo/spinlock.h>
#include <trace/events/lock.h>

int __percpu_init_rwsem(struct percpu_rw_semaphore *sem, const char *name, void *key)
{
	(void)name;
	(void)key;
	sem->read_count = alloc_percpu(unsigned int);
	if (unlikely(!sem->read_count))
		return -ENOMEM;
	rcu_sync_init(&sem->rss);
	rcuwait_init(&sem->writer);
	__init_waitqueue_head(&sem->waiters, "&sem->waiters", nullptr);
	atomic_set(&sem->block, 0);
	return 0;
}

void percpu_free_rwsem(struct percpu_rw_semaphore *sem)
{
	// Harmless on a zero-filled semaphore and on a second call.
	if (!sem->read_count)
		return;
	rcu_sync_dtor(&sem->rss);
	free_percpu(sem->read_count);
	sem->read_count = nullptr;
}

// One attempt of a reader, on the CPU it runs on (the kernel is never preempted in between).
static bool __percpu_down_read_trylock(struct percpu_rw_semaphore *sem)
{
	this_cpu_inc(*sem->read_count);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (likely(!atomic_read_acquire(&sem->block)))
		return true;
	this_cpu_dec(*sem->read_count);
	// The writer may be waiting for this count to drop.
	rcuwait_wake_up(&sem->writer);
	return false;
}

static bool __percpu_down_write_trylock(struct percpu_rw_semaphore *sem)
{
	if (atomic_read(&sem->block))
		return false;
	return atomic_xchg(&sem->block, 1) == 0;
}

static bool __percpu_rwsem_trylock(struct percpu_rw_semaphore *sem, bool reader)
{
	return reader ? __percpu_down_read_trylock(sem) : __percpu_down_write_trylock(sem);
}

// Runs under the waiters lock, from the wake-up walk: grants the lock on the waiter's behalf.
static int percpu_rwsem_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int wake_flags, void *key)
{
	(void)mode;
	(void)wake_flags;
	bool reader = wq_entry->flags & WQE_CUSTOM;
	auto *sem = static_cast<struct percpu_rw_semaphore *>(key);
	struct task_struct *p;

	if (!__percpu_rwsem_trylock(sem, reader))
		return 1; // counts as the walk's one exclusive wake-up: stop here

	p = get_task_struct(static_cast<struct task_struct *>(wq_entry->private_));
	list_del_init(&wq_entry->entry);
	// The waiter may return and drop its on-stack entry as soon as it sees null.
	__atomic_store_n(&wq_entry->private_, nullptr, __ATOMIC_RELEASE);
	wake_up_process(p);
	put_task_struct(p);

	return !reader; // readers go on to the next entry, a writer ends the walk
}

void percpu_rwsem_wait(struct percpu_rw_semaphore *sem, bool reader)
{
	struct wait_queue_entry wq_entry;
	bool wait;

	wq_entry.flags = 0;
	wq_entry.private_ = current;
	wq_entry.func = percpu_rwsem_wake_function;
	INIT_LIST_HEAD(&wq_entry.entry);

	spin_lock_irq(&sem->waiters.lock);
	wait = !__percpu_rwsem_trylock(sem, reader);
	if (wait) {
		wq_entry.flags |= WQE_EXCLUSIVE | (reader ? WQE_CUSTOM : 0);
		list_add_tail(&wq_entry.entry, &sem->waiters.head);
	}
	spin_unlock_irq(&sem->waiters.lock);

	while (wait) {
		set_current_state(TS_UNINTERRUPTIBLE);
		if (!__atomic_load_n(&wq_entry.private_, __ATOMIC_ACQUIRE))
			break;
		schedule();
	}
	__set_current_state(TS_RUNNING);
}

bool __percpu_down_read(struct percpu_rw_semaphore *sem, bool try_)
{
	if (likely(__percpu_down_read_trylock(sem)))
		return true;
	if (try_)
		return false;

	trace_contention_begin(sem, CONTENTION_PERCPU | CONTENTION_READ);
	// The waker did the increment on this reader's behalf.
	percpu_rwsem_wait(sem, /* reader */ true);
	trace_contention_end(sem, 0);
	return true;
}

// Sum over all possible CPUs; single counters may have wrapped, the sum has not.
static unsigned int readers_active(struct percpu_rw_semaphore *sem)
{
	unsigned int sum = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		sum += READ_ONCE(*per_cpu_ptr(sem->read_count, cpu));
	return sum;
}

void percpu_down_write(struct percpu_rw_semaphore *sem)
{
	bool contended = false;

	// Afterwards every reader takes the slow path and looks at block.
	rcu_sync_enter(&sem->rss);

	if (!__percpu_down_write_trylock(sem)) {
		trace_contention_begin(sem, CONTENTION_PERCPU | CONTENTION_WRITE);
		percpu_rwsem_wait(sem, /* reader */ false);
		contended = true;
	}

	// block is 1: no new reader gets in; wait for those inside to leave.
	prepare_to_rcuwait(&sem->writer);
	for (;;) {
		set_current_state(TS_UNINTERRUPTIBLE);
		if (readers_active(sem) == 0)
			break;
		schedule();
	}
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	finish_rcuwait(&sem->writer);

	if (contended)
		trace_contention_end(sem, 0);
}

void percpu_up_write(struct percpu_rw_semaphore *sem)
{
	atomic_set_release(&sem->block, 0);
	// Grants the run of queued readers up to the first writer, or one writer.
	__wake_up(&sem->waiters, TS_NORMAL, 1, sem);
	// Readers regain the fast path one grace period from now.
	rcu_sync_exit(&sem->rss);
}

bool percpu_is_read_locked(struct percpu_rw_semaphore *sem)
{
	return readers_active(sem) && !atomic_read(&sem->block);
}
