/*
 * A timer queue: nodes ordered by expiry on a red-black tree that caches its leftmost node, so
 * the earliest timer is read in constant time. Each queue is guarded by its owner's lock.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/types.h>
#include <zorvo/rbtree.h>
#include <zorvo/ktime.h>

struct timerqueue_node {
	struct rb_node node; /* parent link pointing to itself: not queued */
	ktime_t expires;
};

struct timerqueue_head {
	struct rb_root_cached rb_root;
};

__BEGIN_C
/* Inserts node; true if it became the earliest. Refuses (with a warning) a node already queued. */
bool timerqueue_add(struct timerqueue_head *head, struct timerqueue_node *node);
/* Removes node; true if the queue still holds nodes. Refuses (with a warning) a node not queued. */
bool timerqueue_del(struct timerqueue_head *head, struct timerqueue_node *node);
/* The next node in expiry order, or NULL (also for NULL). */
struct timerqueue_node *timerqueue_iterate_next(struct timerqueue_node *node);
__END_C

static inline struct timerqueue_node *timerqueue_getnext(struct timerqueue_head *head)
{
	struct rb_node *leftmost = head->rb_root.rb_leftmost;
	return leftmost ? rb_entry(leftmost, struct timerqueue_node, node) : nullptr;
}

static inline void timerqueue_init(struct timerqueue_node *node) { RB_CLEAR_NODE(&node->node); }
static inline bool timerqueue_node_queued(struct timerqueue_node *node) { return !RB_EMPTY_NODE(&node->node); }
static inline void timerqueue_init_head(struct timerqueue_head *head) { head->rb_root = RB_ROOT_CACHED; }
