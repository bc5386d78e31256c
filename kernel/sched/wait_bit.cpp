// Bit and variable waits on a shared table of wait queues hashed by address and bit number.
#include <zorvo/wait_bit.h>
#include <zorvo/guard.h>
#include <zorvo/lockdep.h>
#include <zorvo/init.h>
#include <zorvo/jiffies.h>
#include <zorvo/sched.h>
#include <zorvo/sched/signal.h>

// 256 heads in static storage: collisions are harmless, every wake function compares the full key.
struct wait_queue_head wait_bit_heads[WAIT_BIT_TABLE_SIZE];

#define GOLDEN_RATIO_64 0x61C8864680B583EBull

static unsigned int wait_bit_hash(u64 val) { return (unsigned int)((val * GOLDEN_RATIO_64) >> (64 - WAIT_BIT_TABLE_BITS)); }

extern "C" struct wait_queue_head *bit_waitqueue(void *word, int bit)
{
	u64 val = ((u64)(unsigned long)word << 6) | (u64)(s64)bit;
	return &wait_bit_heads[wait_bit_hash(val)];
}

extern "C" struct wait_queue_head *__var_waitqueue(void *p) { return &wait_bit_heads[wait_bit_hash((u64)(unsigned long)p)]; }

extern "C" void __init wait_bit_init(void)
{
	for (auto &head : wait_bit_heads)
		init_waitqueue_head(&head);
}

static bool key_matches(const struct wait_bit_queue_entry *wbq_entry, const struct wait_bit_key *key)
{
	return wbq_entry->key.flags == key->flags && wbq_entry->key.bit_nr == key->bit_nr;
}

extern "C" int wake_bit_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *arg)
{
	auto *key = static_cast<struct wait_bit_key *>(arg);
	auto *wbq_entry = __list_container(wq_entry, struct wait_bit_queue_entry, wq_entry);

	// A bit set again since the wake-up was decided keeps its waiters asleep.
	if (!key_matches(wbq_entry, key) ||
	    (__atomic_load_n((unsigned long *)key->flags, __ATOMIC_RELAXED) & (1UL << key->bit_nr)))
		return 0;
	return autoremove_wake_function(wq_entry, mode, sync, key);
}

extern "C" int var_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *arg)
{
	auto *key = static_cast<struct wait_bit_key *>(arg);
	auto *wbq_entry = __list_container(wq_entry, struct wait_bit_queue_entry, wq_entry);

	if (!key_matches(wbq_entry, key))
		return 0;
	return autoremove_wake_function(wq_entry, mode, sync, key);
}

extern "C" void init_wait_var_entry(struct wait_bit_queue_entry *wbq_entry, void *var, int flags)
{
	*wbq_entry = {};
	wbq_entry->key.flags = var;
	wbq_entry->key.bit_nr = -1;
	wbq_entry->wq_entry.flags = (unsigned int)flags;
	wbq_entry->wq_entry.private_ = current;
	wbq_entry->wq_entry.func = var_wake_function;
	INIT_LIST_HEAD(&wbq_entry->wq_entry.entry);
}

static void init_wait_bit_entry(struct wait_bit_queue_entry *wbq_entry, void *word, int bit, unsigned long timeout)
{
	wbq_entry->key.flags = word;
	wbq_entry->key.bit_nr = bit;
	wbq_entry->key.timeout = timeout;
	wbq_entry->wq_entry.flags = 0;
	wbq_entry->wq_entry.private_ = current;
	wbq_entry->wq_entry.func = wake_bit_function;
	INIT_LIST_HEAD(&wbq_entry->wq_entry.entry);
}

// Wakers skip the lock when nobody waits on the hashed head; the caller has ordered its update.
static void wake_up_key(struct wait_queue_head *wq_head, void *word, int bit)
{
	struct wait_bit_key key = {word, bit, 0};

	if (!waitqueue_active(wq_head))
		return;
	spin_irqsave_guard g(&wq_head->lock);
	__wake_up_common(wq_head, TS_NORMAL, 1, 0, &key);
}

extern "C" void __wake_up_bit(struct wait_queue_head *wq_head, void *word, int bit) { wake_up_key(wq_head, word, bit); }

extern "C" void wake_up_bit(void *word, int bit) { wake_up_key(bit_waitqueue(word, bit), word, bit); }

extern "C" void wake_up_var(void *var) { wake_up_key(__var_waitqueue(var), var, -1); }

static bool test_key_bit(const struct wait_bit_key *key)
{
	return __atomic_load_n((unsigned long *)key->flags, __ATOMIC_ACQUIRE) & (1UL << key->bit_nr);
}

extern "C" int __wait_on_bit(struct wait_queue_head *wq_head, struct wait_bit_queue_entry *wbq_entry,
                             wait_bit_action_f *action, unsigned int mode)
{
	int ret = 0;

	do {
		prepare_to_wait(wq_head, &wbq_entry->wq_entry, (int)mode);
		if (test_key_bit(&wbq_entry->key))
			ret = action(&wbq_entry->key, (int)mode);
	} while (test_key_bit(&wbq_entry->key) && !ret);
	finish_wait(wq_head, &wbq_entry->wq_entry);
	return ret;
}

extern "C" int __wait_on_bit_lock(struct wait_queue_head *wq_head, struct wait_bit_queue_entry *wbq_entry,
                                  wait_bit_action_f *action, unsigned int mode)
{
	auto *word = (unsigned long *)wbq_entry->key.flags;
	unsigned long mask = 1UL << wbq_entry->key.bit_nr;

	for (;;) {
		// Exclusive at the tail: each wake-up lets one contender try for the bit.
		prepare_to_wait_exclusive(wq_head, &wbq_entry->wq_entry, (int)mode);
		int ret = 0;
		if (test_key_bit(&wbq_entry->key)) {
			ret = action(&wbq_entry->key, (int)mode);
			if (ret)
				finish_wait(wq_head, &wbq_entry->wq_entry);
		}
		if (!(__atomic_fetch_or(word, mask, __ATOMIC_SEQ_CST) & mask)) {
			// The bit is ours even if the action just failed.
			if (!ret)
				finish_wait(wq_head, &wbq_entry->wq_entry);
			return 0;
		}
		if (ret)
			return ret;
	}
}

extern "C" int out_of_line_wait_on_bit(void *word, int bit, wait_bit_action_f *action, unsigned int mode)
{
	struct wait_bit_queue_entry wq_entry;
	init_wait_bit_entry(&wq_entry, word, bit, 0);
	return __wait_on_bit(bit_waitqueue(word, bit), &wq_entry, action, mode);
}

extern "C" int out_of_line_wait_on_bit_timeout(void *word, int bit, wait_bit_action_f *action, unsigned int mode,
                                               unsigned long timeout)
{
	struct wait_bit_queue_entry wq_entry;
	init_wait_bit_entry(&wq_entry, word, bit, jiffies + timeout);
	return __wait_on_bit(bit_waitqueue(word, bit), &wq_entry, action, mode);
}

extern "C" int out_of_line_wait_on_bit_lock(void *word, int bit, wait_bit_action_f *action, unsigned int mode)
{
	struct wait_bit_queue_entry wq_entry;
	init_wait_bit_entry(&wq_entry, word, bit, 0);
	return __wait_on_bit_lock(bit_waitqueue(word, bit), &wq_entry, action, mode);
}

// After the sleep: an interruptible wait ends on any signal, a killable one on SIGKILL only.
static int bit_wait_signal_test(int mode)
{
	return signal_pending_state((unsigned int)mode, current) ? -EINTR : 0;
}

extern "C" int bit_wait(struct wait_bit_key *key, int mode)
{
	(void)key;
	schedule();
	return bit_wait_signal_test(mode);
}

extern "C" int bit_wait_io(struct wait_bit_key *key, int mode)
{
	(void)key;
	io_schedule();
	return bit_wait_signal_test(mode);
}

extern "C" int bit_wait_timeout(struct wait_bit_key *key, int mode)
{
	unsigned long now = jiffies;
	if (!time_before(now, key->timeout))
		return -EAGAIN;
	schedule_timeout((long)(key->timeout - now));
	return bit_wait_signal_test(mode);
}

extern "C" int bit_wait_io_timeout(struct wait_bit_key *key, int mode)
{
	unsigned long now = jiffies;
	if (!time_before(now, key->timeout))
		return -EAGAIN;
	io_schedule_timeout((long)(key->timeout - now));
	return bit_wait_signal_test(mode);
}
