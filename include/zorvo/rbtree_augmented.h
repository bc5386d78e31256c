/*
 * Augmented red-black trees: every node carries a value computed from its subtree (a maximum, a
 * gap, ...), kept right by three callbacks while the tree is rebalanced:
 *   propagate(node, stop)  recompute from node upward until stop (NULL: up to the root),
 *   copy(old, new)         give new old's value (new takes old's place),
 *   rotate(old, new)       new takes old's value, then old's is recomputed (old went below new).
 * The insert and erase wrappers here do the linking and unlinking; the out-of-line halves in
 * lib/rbtree.cpp do the rebalancing and call rotate at every rotation.
 *
 * Also the colour helpers the out-of-line code and lock-free users share.
 */
#pragma once
#include <zorvo/compiler.h>
#include <zorvo/rbtree.h>
#include <zorvo/rcupdate.h>

struct rb_augment_callbacks {
	void (*propagate)(struct rb_node *node, struct rb_node *stop);
	void (*copy)(struct rb_node *old, struct rb_node *new_);
	void (*rotate)(struct rb_node *old, struct rb_node *new_);
};

__BEGIN_C
void __rb_insert_augmented(struct rb_node *node, struct rb_root *root,
                           void (*augment_rotate)(struct rb_node *old, struct rb_node *new_));
void __rb_erase_color(struct rb_node *parent, struct rb_root *root,
                      void (*augment_rotate)(struct rb_node *old, struct rb_node *new_));
__END_C

/*
 * Insert a node the caller linked with rb_link_node, after it has propagated the node's value up
 * the path it was linked on (the new leaf's ancestors now include it).
 */
static inline void rb_insert_augmented(struct rb_node *node, struct rb_root *root,
                                       const struct rb_augment_callbacks *augment)
{
	__rb_insert_augmented(node, root, augment->rotate);
}

static inline void rb_insert_augmented_cached(struct rb_node *node, struct rb_root_cached *root, bool newleft,
                                              const struct rb_augment_callbacks *augment)
{
	if (newleft)
		root->rb_leftmost = node;
	rb_insert_augmented(node, &root->rb_root, augment);
}

#define RB_RED 0
#define RB_BLACK 1

#define __rb_parent(pc) ((struct rb_node *)((pc) & ~3UL))
#define __rb_color(pc) ((pc) & 1)
#define __rb_is_black(pc) __rb_color(pc)
#define __rb_is_red(pc) (!__rb_color(pc))
#define rb_color(rb) __rb_color((rb)->__rb_parent_color)
#define rb_is_red(rb) __rb_is_red((rb)->__rb_parent_color)
#define rb_is_black(rb) __rb_is_black((rb)->__rb_parent_color)

static inline void rb_set_parent(struct rb_node *rb, struct rb_node *p)
{
	rb->__rb_parent_color = rb_color(rb) + (unsigned long)p;
}

static inline void rb_set_parent_color(struct rb_node *rb, struct rb_node *p, int color)
{
	rb->__rb_parent_color = (unsigned long)p + (unsigned long)color;
}

/* Make new_ take old's place under parent (or as the root). */
static inline void __rb_change_child(struct rb_node *old, struct rb_node *new_, struct rb_node *parent,
                                     struct rb_root *root)
{
	if (parent) {
		if (parent->rb_left == old)
			WRITE_ONCE(parent->rb_left, new_);
		else
			WRITE_ONCE(parent->rb_right, new_);
	} else {
		WRITE_ONCE(root->rb_node, new_);
	}
}

static inline void __rb_change_child_rcu(struct rb_node *old, struct rb_node *new_, struct rb_node *parent,
                                         struct rb_root *root)
{
	if (parent) {
		if (parent->rb_left == old)
			rcu_assign_pointer(parent->rb_left, new_);
		else
			rcu_assign_pointer(parent->rb_right, new_);
	} else {
		rcu_assign_pointer(root->rb_node, new_);
	}
}

/*
 * Unlink node and return the node from which black height must be restored (NULL if none). The
 * callbacks keep the augmented values right for every node whose subtree changed.
 */
static __always_inline struct rb_node *__rb_erase_augmented(struct rb_node *node, struct rb_root *root,
                                                            const struct rb_augment_callbacks *augment)
{
	struct rb_node *child = node->rb_right;
	struct rb_node *tmp = node->rb_left;
	struct rb_node *parent, *rebalance;
	unsigned long pc;

	if (!tmp) {
		/*
		 * No left child: the right child (if any) takes the node's place with the node's
		 * colour. A red node, or a black one with a (necessarily red) child, loses no black.
		 */
		pc = node->__rb_parent_color;
		parent = __rb_parent(pc);
		__rb_change_child(node, child, parent, root);
		if (child) {
			child->__rb_parent_color = pc;
			rebalance = NULL;
		} else {
			rebalance = __rb_is_black(pc) ? parent : NULL;
		}
		tmp = parent;
	} else if (!child) {
		/* Only a left child: it is red and the node black; the child takes the parent word. */
		tmp->__rb_parent_color = pc = node->__rb_parent_color;
		parent = __rb_parent(pc);
		__rb_change_child(node, tmp, parent, root);
		rebalance = NULL;
		tmp = parent;
	} else {
		struct rb_node *successor = child, *child2;

		tmp = child->rb_left;
		if (!tmp) {
			/* The right child is the successor: it keeps its right subtree. */
			parent = successor;
			child2 = successor->rb_right;
			augment->copy(node, successor);
		} else {
			/* The successor is the leftmost node under the right child. */
			do {
				parent = successor;
				successor = tmp;
				tmp = tmp->rb_left;
			} while (tmp);
			child2 = successor->rb_right;
			WRITE_ONCE(parent->rb_left, child2);
			WRITE_ONCE(successor->rb_right, child);
			rb_set_parent(child, successor);
			augment->copy(node, successor);
			augment->propagate(parent, successor);
		}

		tmp = node->rb_left;
		WRITE_ONCE(successor->rb_left, tmp);
		rb_set_parent(tmp, successor);

		pc = node->__rb_parent_color;
		tmp = __rb_parent(pc);
		__rb_change_child(node, successor, tmp, root);

		if (child2) {
			rb_set_parent_color(child2, parent, RB_BLACK);
			rebalance = NULL;
		} else {
			rebalance = rb_is_black(successor) ? parent : NULL;
		}
		successor->__rb_parent_color = pc;
		tmp = successor;
	}

	augment->propagate(tmp, NULL);
	return rebalance;
}

static __always_inline void rb_erase_augmented(struct rb_node *node, struct rb_root *root,
                                               const struct rb_augment_callbacks *augment)
{
	struct rb_node *rebalance = __rb_erase_augmented(node, root, augment);
	if (rebalance)
		__rb_erase_color(rebalance, root, augment->rotate);
}

static __always_inline void rb_erase_augmented_cached(struct rb_node *node, struct rb_root_cached *root,
                                                      const struct rb_augment_callbacks *augment)
{
	if (root->rb_leftmost == node)
		root->rb_leftmost = rb_next(node);
	rb_erase_augmented(node, &root->rb_root, augment);
}

/*
 * Define the three callbacks for an augmented value RBAUGMENTED (a member of RBSTRUCT, whose rb_node
 * member is RBFIELD). RBCOMPUTE(node, exit) recomputes node's value from its children; with exit
 * true it returns true when the value did not change, which ends a propagation early.
 */
#define RB_DECLARE_CALLBACKS(RBSTATIC, RBNAME, RBSTRUCT, RBFIELD, RBAUGMENTED, RBCOMPUTE)              \
	static inline void RBNAME##_propagate(struct rb_node *rb, struct rb_node *stop)               \
	{                                                                                             \
		while (rb != stop) {                                                                  \
			RBSTRUCT *node = rb_entry(rb, RBSTRUCT, RBFIELD);                             \
			if (RBCOMPUTE(node, true))                                                    \
				break;                                                                \
			rb = rb_parent(&node->RBFIELD);                                               \
		}                                                                                     \
	}                                                                                             \
	static inline void RBNAME##_copy(struct rb_node *rb_old, struct rb_node *rb_new)              \
	{                                                                                             \
		RBSTRUCT *old = rb_entry(rb_old, RBSTRUCT, RBFIELD);                                  \
		RBSTRUCT *new_ = rb_entry(rb_new, RBSTRUCT, RBFIELD);                                 \
		new_->RBAUGMENTED = old->RBAUGMENTED;                                                 \
	}                                                                                             \
	static void RBNAME##_rotate(struct rb_node *rb_old, struct rb_node *rb_new)                   \
	{                                                                                             \
		RBSTRUCT *old = rb_entry(rb_old, RBSTRUCT, RBFIELD);                                  \
		RBSTRUCT *new_ = rb_entry(rb_new, RBSTRUCT, RBFIELD);                                 \
		new_->RBAUGMENTED = old->RBAUGMENTED;                                                 \
		RBCOMPUTE(old, false);                                                                \
	}                                                                                             \
	RBSTATIC const struct rb_augment_callbacks RBNAME = {                                         \
		.propagate = RBNAME##_propagate,                                                      \
		.copy = RBNAME##_copy,                                                                \
		.rotate = RBNAME##_rotate,                                                            \
	};

/* Callbacks for the common case: the value is the maximum of RBCOMPUTE(node) over the subtree. */
#define RB_DECLARE_CALLBACKS_MAX(RBSTATIC, RBNAME, RBSTRUCT, RBFIELD, RBTYPE, RBAUGMENTED, RBCOMPUTE)  \
	static inline bool RBNAME##_compute_max(RBSTRUCT *node, bool exit)                            \
	{                                                                                             \
		RBSTRUCT *child;                                                                      \
		RBTYPE max = RBCOMPUTE(node);                                                         \
		if (node->RBFIELD.rb_left) {                                                          \
			child = rb_entry(node->RBFIELD.rb_left, RBSTRUCT, RBFIELD);                   \
			if (child->RBAUGMENTED > max)                                                 \
				max = child->RBAUGMENTED;                                             \
		}                                                                                     \
		if (node->RBFIELD.rb_right) {                                                         \
			child = rb_entry(node->RBFIELD.rb_right, RBSTRUCT, RBFIELD);                  \
			if (child->RBAUGMENTED > max)                                                 \
				max = child->RBAUGMENTED;                                             \
		}                                                                                     \
		if (exit && node->RBAUGMENTED == max)                                                 \
			return true;                                                                  \
		node->RBAUGMENTED = max;                                                              \
		return false;                                                                         \
	}                                                                                             \
	RB_DECLARE_CALLBACKS(RBSTATIC, RBNAME, RBSTRUCT, RBFIELD, RBAUGMENTED, RBNAME##_compute_max)
