/*
 * Lists read under RCU: writers (holding the list's own lock) publish a new entry only once it is
 * fully linked, and leave a removed entry's forward link intact for readers still standing on it.
 */
#pragma once
#include <zorvo/list.h>
#include <zorvo/rcupdate.h>

static inline void __list_add_rcu(struct list_head *new_, struct list_head *prev, struct list_head *next)
{
	new_->next = next;
	new_->prev = prev;
	/* Readers going forward see the entry only after its own links are set. */
	rcu_assign_pointer(prev->next, new_);
	next->prev = new_;
}

static inline void list_add_rcu(struct list_head *new_, struct list_head *head)
{
	__list_add_rcu(new_, head, head->next);
}

static inline void list_add_tail_rcu(struct list_head *new_, struct list_head *head)
{
	__list_add_rcu(new_, head->prev, head);
}

/* The entry may still be read through its next link until a grace period has passed. */
static inline void list_del_rcu(struct list_head *entry)
{
	__list_del_entry(entry);
	entry->prev = LIST_POISON2;
}

#define list_for_each_entry_rcu(pos, head, member)                                                    \
	for (pos = list_entry(rcu_dereference((head)->next), __typeof__(*pos), member);               \
	     &pos->member != (head);                                                                   \
	     pos = list_entry(rcu_dereference(pos->member.next), __typeof__(*pos), member))

/* Hash lists read under RCU: the same rules, for lists with a single-pointer head. */
static inline void hlist_add_head_rcu(struct hlist_node *n, struct hlist_head *h)
{
	struct hlist_node *first = h->first;

	n->next = first;
	WRITE_ONCE(n->pprev, &h->first);
	rcu_assign_pointer(h->first, n);
	if (first)
		WRITE_ONCE(first->pprev, &n->next);
}

/* The node may still be read through its next link until a grace period has passed. */
static inline void hlist_del_rcu(struct hlist_node *n)
{
	__hlist_del(n);
	WRITE_ONCE(n->pprev, (struct hlist_node **)LIST_POISON2);
}

static inline void hlist_replace_rcu(struct hlist_node *old, struct hlist_node *new_)
{
	struct hlist_node *next = old->next;

	new_->next = next;
	WRITE_ONCE(new_->pprev, old->pprev);
	rcu_assign_pointer(*(struct hlist_node __rcu **)new_->pprev, new_);
	if (next)
		WRITE_ONCE(new_->next->pprev, &new_->next);
	WRITE_ONCE(old->pprev, (struct hlist_node **)LIST_POISON2);
}

/* Exchanges two lists; readers see either list whole at each head. */
static inline void hlist_swap_heads_rcu(struct hlist_head *left, struct hlist_head *right)
{
	struct hlist_node *node1 = left->first;
	struct hlist_node *node2 = right->first;

	rcu_assign_pointer(left->first, node2);
	rcu_assign_pointer(right->first, node1);
	if (node2)
		WRITE_ONCE(node2->pprev, &left->first);
	if (node1)
		WRITE_ONCE(node1->pprev, &right->first);
}
