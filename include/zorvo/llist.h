/*
 * Lock-less lists: a singly linked LIFO list whose head any number of threads, interrupt and NMI
 * handlers push to with one compare-exchange; taking the whole list is one exchange. Removing a
 * single node (llist_del_first*) must be serialised among removers by the caller: a node popped
 * and pushed again between another remover's read and its compare-exchange would let that
 * remover install a stale successor.
 *
 * lwq: a light-weight FIFO queue on top of it. Producers never lock; consumers serialise on a
 * spinlock and keep FIFO order by reversing each batch taken from the producers' list.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/kernel.h>
#include <zorvo/spinlock.h>

struct llist_node {
	struct llist_node *next;
};

struct llist_head {
	struct llist_node *first;	/* the newest node; NULL when empty */
};

#define LLIST_HEAD_INIT(name) { nullptr }
#define LLIST_HEAD(name) struct llist_head name = LLIST_HEAD_INIT(name)

static inline void init_llist_head(struct llist_head *list)
{
	WRITE_ONCE(list->first, nullptr);
}

/* A node that is in no list points to itself, so "is it queued" can be asked without a list. */
static inline void init_llist_node(struct llist_node *node)
{
	WRITE_ONCE(node->next, node);
}

static inline bool llist_on_list(const struct llist_node *node)
{
	return READ_ONCE(node->next) != node;
}

static inline bool llist_empty(const struct llist_head *head)
{
	return READ_ONCE(head->first) == nullptr;
}

static inline struct llist_node *llist_next(struct llist_node *node)
{
	return node->next;
}

#define llist_entry(ptr, type, member) container_of(ptr, type, member)

#define member_address_is_nonnull(ptr, member) ((uintptr_t)(ptr) + offsetof(__typeof__(*(ptr)), member) != 0)

#define llist_for_each(pos, node) for ((pos) = (node); (pos); (pos) = (pos)->next)
#define llist_for_each_safe(pos, n, node) \
	for ((pos) = (node); (pos) && ((n) = (pos)->next, true); (pos) = (n))
#define llist_for_each_entry(pos, node, member)                                  \
	for ((pos) = llist_entry((node), __typeof__(*(pos)), member);            \
	     member_address_is_nonnull(pos, member);                              \
	     (pos) = llist_entry((pos)->member.next, __typeof__(*(pos)), member))
#define llist_for_each_entry_safe(pos, n, node, member)                                          \
	for ((pos) = llist_entry((node), __typeof__(*(pos)), member);                            \
	     member_address_is_nonnull(pos, member) &&                                            \
	     ((n) = llist_entry((pos)->member.next, __typeof__(*(n)), member), true);             \
	     (pos) = (n))

__BEGIN_C
bool llist_add_batch(struct llist_node *new_first, struct llist_node *new_last,
		     struct llist_head *head);
struct llist_node *llist_del_first(struct llist_head *head);
bool llist_del_first_this(struct llist_head *head, struct llist_node *this_node);
struct llist_node *llist_reverse_order(struct llist_node *head);
__END_C

static inline bool llist_add(struct llist_node *node, struct llist_head *head)
{
	return llist_add_batch(node, node, head);
}

/* Pushes a chain when the caller alone touches the head. */
static inline bool __llist_add_batch(struct llist_node *new_first, struct llist_node *new_last,
				     struct llist_head *head)
{
	new_last->next = head->first;
	head->first = new_first;
	return new_last->next == nullptr;
}

static inline bool __llist_add(struct llist_node *node, struct llist_head *head)
{
	return __llist_add_batch(node, node, head);
}

/* Takes the whole list, newest first; acquire so the nodes' contents pushed before are seen. */
static inline struct llist_node *llist_del_all(struct llist_head *head)
{
	return __atomic_exchange_n(&head->first, (struct llist_node *)nullptr, __ATOMIC_ACQ_REL);
}

static inline struct llist_node *__llist_del_all(struct llist_head *head)
{
	struct llist_node *first = head->first;
	head->first = nullptr;
	return first;
}

/* Light-weight queue. */
struct lwq_node {
	struct llist_node node;
};

struct lwq {
	spinlock_t lock;		/* serialises consumers */
	struct llist_node *ready;	/* protected by lock: FIFO nodes already taken from new;
					 * the value 1 while a consumer moves a batch */
	struct llist_head new_;		/* producers push here */
};

#define LWQ_READY_MARKER ((struct llist_node *)1)

static inline void lwq_init(struct lwq *q)
{
	spin_lock_init(&q->lock);
	q->ready = nullptr;
	init_llist_head(&q->new_);
}

static inline bool lwq_empty(struct lwq *q)
{
	return __atomic_load_n(&q->ready, __ATOMIC_ACQUIRE) == nullptr && llist_empty(&q->new_);
}

/* Queues n; true when the queue looked empty before (the caller may then wake a consumer). */
static inline bool lwq_enqueue(struct lwq_node *n, struct lwq *q)
{
	return llist_add(&n->node, &q->new_) && __atomic_load_n(&q->ready, __ATOMIC_ACQUIRE) == nullptr;
}

__BEGIN_C
struct llist_node *__lwq_dequeue(struct lwq *q);
struct llist_node *lwq_dequeue_all(struct lwq *q);
__END_C

#define lwq_dequeue(q, type, member) ({                                        \
	struct llist_node *_n = __lwq_dequeue(q);                               \
	_n ? container_of(_n, type, member.node) : nullptr; })
