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
