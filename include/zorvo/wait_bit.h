/*
 * Bit and variable waits: one shared table of wait queues, hashed by a word's address and a bit
 * number (or by a variable's address), for objects that have a flag bit but no queue of their own.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/wait.h>

struct wait_bit_key {
	void *flags;           /* the word holding the bit, or the variable */
	int bit_nr;            /* -1 for a variable wait */
	unsigned long timeout; /* absolute deadline in jiffies, for the timed actions; else 0 */
};

struct wait_bit_queue_entry {
	struct wait_bit_key key;
	struct wait_queue_entry wq_entry;
};

#define WAIT_BIT_TABLE_BITS 8
#define WAIT_BIT_TABLE_SIZE (1 << WAIT_BIT_TABLE_BITS)

typedef int wait_bit_action_f(struct wait_bit_key *key, int mode);

__BEGIN_C
extern struct wait_queue_head wait_bit_heads[WAIT_BIT_TABLE_SIZE];

void wait_bit_init(void);
struct wait_queue_head *bit_waitqueue(void *word, int bit);
struct wait_queue_head *__var_waitqueue(void *p);
void init_wait_var_entry(struct wait_bit_queue_entry *wbq_entry, void *var, int flags);

void __wake_up_bit(struct wait_queue_head *wq_head, void *word, int bit);
void wake_up_bit(void *word, int bit);
void wake_up_var(void *var);
int wake_bit_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *arg);
int var_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *arg);

int __wait_on_bit(struct wait_queue_head *wq_head, struct wait_bit_queue_entry *wbq_entry,
                  wait_bit_action_f *action, unsigned int mode);
int __wait_on_bit_lock(struct wait_queue_head *wq_head, struct wait_bit_queue_entry *wbq_entry,
                       wait_bit_action_f *action, unsigned int mode);
int out_of_line_wait_on_bit(void *word, int bit, wait_bit_action_f *action, unsigned int mode);
int out_of_line_wait_on_bit_timeout(void *word, int bit, wait_bit_action_f *action, unsigned int mode,
                                    unsigned long timeout);
int out_of_line_wait_on_bit_lock(void *word, int bit, wait_bit_action_f *action, unsigned int mode);

int bit_wait(struct wait_bit_key *key, int mode);
int bit_wait_io(struct wait_bit_key *key, int mode);
int bit_wait_timeout(struct wait_bit_key *key, int mode);
int bit_wait_io_timeout(struct wait_bit_key *key, int mode);
__END_C

/* Wait until bit `bit` of *word is clear (it is tested first without sleeping). */
static inline int wait_on_bit(unsigned long *word, int bit, unsigned int mode)
{
	if (!(__atomic_load_n(word, __ATOMIC_ACQUIRE) & (1UL << bit)))
		return 0;
	return out_of_line_wait_on_bit(word, bit, bit_wait, mode);
}

/* Wait until this task sets bit `bit` of *word itself. */
static inline int wait_on_bit_lock(unsigned long *word, int bit, unsigned int mode)
{
	if (!(__atomic_fetch_or(word, 1UL << bit, __ATOMIC_SEQ_CST) & (1UL << bit)))
		return 0;
	return out_of_line_wait_on_bit_lock(word, bit, bit_wait, mode);
}

/* Clear a bit lock and wake its next waiter; the barrier orders the clear before the wake test. */
static inline void clear_and_wake_up_bit(int bit, unsigned long *word)
{
	__atomic_fetch_and(word, ~(1UL << bit), __ATOMIC_SEQ_CST);
	wake_up_bit(word, bit);
}

/* Sleep uninterruptibly until `condition`, woken by wake_up_var(var). */
#define wait_var_event(var, condition)                                                                \
	do {                                                                                          \
		if (condition)                                                                        \
			break;                                                                        \
		struct wait_queue_head *__wq_head = __var_waitqueue(var);                             \
		struct wait_bit_queue_entry __wbq_entry;                                              \
		init_wait_var_entry(&__wbq_entry, var, 0);                                            \
		for (;;) {                                                                            \
			prepare_to_wait_event(__wq_head, &__wbq_entry.wq_entry, TS_UNINTERRUPTIBLE);  \
			if (condition)                                                                \
				break;                                                                \
			schedule();                                                                   \
		}                                                                                     \
		finish_wait(__wq_head, &__wbq_entry.wq_entry);                                        \
	} while (0)
