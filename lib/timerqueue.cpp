// Timer queues: expiry-ordered red-black trees that cache their earliest node.
#include <zorvo/timerqueue.h>
#include <zorvo/bug.h>

extern "C" bool timerqueue_add(struct timerqueue_head *head, struct timerqueue_node *node)
{
	struct rb_node **p = &head->rb_root.rb_root.rb_node;
	struct rb_node *parent = nullptr;
	bool leftmost = true;

	// Linking a queued node again would cut the tree apart: refuse it.
	if (WARN_ON_ONCE(!RB_EMPTY_NODE(&node->node)))
		return false;

	while (*p) {
		parent = *p;
		struct timerqueue_node *ptr = rb_entry(parent, struct timerqueue_node, node);
		// Equal expiries go right, so they leave the queue in the order they entered it.
		if (node->expires < ptr->expires) {
			p = &(*p)->rb_left;
		} else {
			p = &(*p)->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(&node->node, parent, p);
	rb_insert_color_cached(&node->node, &head->rb_root, leftmost);
	return leftmost;
}

extern "C" bool timerqueue_del(struct timerqueue_head *head, struct timerqueue_node *node)
{
	// Erasing a node that is in no tree would rewrite whatever its stale links point at.
	if (WARN_ON_ONCE(RB_EMPTY_NODE(&node->node)))
		return !RB_EMPTY_ROOT(&head->rb_root.rb_root);

	rb_erase_cached(&node->node, &head->rb_root);
	RB_CLEAR_NODE(&node->node);
	return !RB_EMPTY_ROOT(&head->rb_root.rb_root);
}

extern "C" struct timerqueue_node *timerqueue_iterate_next(struct timerqueue_node *node)
{
	if (!node)
		return nullptr;
	struct rb_node *next = rb_next(&node->node);
	return next ? rb_entry(next, struct timerqueue_node, node) : nullptr;
}
