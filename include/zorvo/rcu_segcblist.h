/* RCU callback lists: a plain counted list and the per-CPU list cut into four segments by the
 * grace period each segment waits for. The records only; the operations are RCU's own. */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/list.h>
#include <zorvo/types.h>

/* A counted list of callbacks taken out of a segmented list. */
struct rcu_cblist {
	struct rcu_head *head;
	struct rcu_head **tail;	/* the last node's next field, or &head when empty */
	long len;
};

#define RCU_CBLIST_INITIALIZER(n) { .head = NULL, .tail = &n.head, .len = 0 }

/* Segment indexes, in list order. */
#define RCU_DONE_TAIL 0		/* grace period over: ready to invoke */
#define RCU_WAIT_TAIL 1		/* waiting for gp_seq[RCU_WAIT_TAIL] */
#define RCU_NEXT_READY_TAIL 2	/* waiting for the later gp_seq[RCU_NEXT_READY_TAIL] */
#define RCU_NEXT_TAIL 3		/* newly queued, no grace period assigned */
#define RCU_CBLIST_NSEGS 4

/* flags */
#define SEGCBLIST_ENABLED 0x1U	/* the list accepts callbacks */

/* Written only by the owning CPU (interrupts off) or the hotplug path; head, tails and len are
 * read locklessly by rcu_barrier and are therefore written with single stores. */
struct rcu_segcblist {
	struct rcu_head *head;
	struct rcu_head **tails[RCU_CBLIST_NSEGS];
	unsigned long gp_seq[RCU_CBLIST_NSEGS];
	long len;
	long seglen[RCU_CBLIST_NSEGS];
	u8 flags;
};

#define RCU_SEGCBLIST_INITIALIZER(n)                                                                  \
	{ .head = NULL, .tails = { &n.head, &n.head, &n.head, &n.head }, .gp_seq = {}, .len = 0,   \
	  .seglen = {}, .flags = 0 }
