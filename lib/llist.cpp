// Lock-less list operations and the light-weight queue's consumers.
#include <zorvo/llist.h>
#include <zorvo/compiler.h>

extern "C" bool llist_add_batch(struct llist_node *new_first, struct llist_node *new_last,
				struct llist_head *head)
{
	struct llist_node *first = __atomic_load_n(&head->first, __ATOMIC_RELAXED);

	// Release: a consumer that takes the list sees the nodes' contents written before the push.
	do {
		new_last->next = first;
	} while (!__atomic_compare_exchange_n(&head->first, &first, new_first, true, __ATOMIC_RELEASE,
					      __ATOMIC_RELAXED));
	return first == nullptr;
}

extern "C" struct llist_node *llist_del_first(struct llist_head *head)
{
	struct llist_node *entry = __atomic_load_n(&head->first, __ATOMIC_ACQUIRE);

	do {
		if (!entry)
			return nullptr;
	} while (!__atomic_compare_exchange_n(&head->first, &entry, READ_ONCE(entry->next), true,
					      __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE));
	return entry;
}

extern "C" bool llist_del_first_this(struct llist_head *head, struct llist_node *this_node)
{
	struct llist_node *entry = __atomic_load_n(&head->first, __ATOMIC_ACQUIRE);

	do {
		if (entry != this_node)
			return false;
	} while (!__atomic_compare_exchange_n(&head->first, &entry, READ_ONCE(entry->next), true,
					      __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE));
	return true;
}

extern "C" struct llist_node *llist_reverse_order(struct llist_node *head)
{
	struct llist_node *new_head = nullptr;

	while (head) {
		struct llist_node *tmp = head;
		head = head->next;
		tmp->next = new_head;
		new_head = tmp;
	}
	return new_head;
}

extern "C" struct llist_node *__lwq_dequeue(struct lwq *q)
{
	struct llist_node *this_node;

	if (lwq_empty(q))
		return nullptr;
	spin_lock(&q->lock);
	this_node = q->ready;
	if (!this_node && !llist_empty(&q->new_)) {
		// The marker keeps the queue from looking empty to producers while the batch moves, so
		// a producer that pushes now does not skip waking a consumer.
		__atomic_store_n(&q->ready, LWQ_READY_MARKER, __ATOMIC_RELEASE);
		this_node = llist_reverse_order(llist_del_all(&q->new_));
		if (!this_node)
			q->ready = nullptr;
	}
	if (this_node)
		__atomic_store_n(&q->ready, this_node->next, __ATOMIC_RELEASE);
	spin_unlock(&q->lock);
	return this_node;
}

extern "C" struct llist_node *lwq_dequeue_all(struct lwq *q)
{
	struct llist_node *r, *t, **ep;

	if (lwq_empty(q))
		return nullptr;
	spin_lock(&q->lock);
	r = q->ready;
	q->ready = nullptr;
	t = llist_del_all(&q->new_);
	spin_unlock(&q->lock);
	// The older ready nodes come first, then the newer batch in queuing order.
	ep = &r;
	while (*ep)
		ep = &(*ep)->next;
	*ep = llist_reverse_order(t);
	return r;
}
