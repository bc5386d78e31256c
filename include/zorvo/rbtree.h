/*
 * Intrusive red-black trees. The user embeds an rb_node in its object, walks down to the insertion
 * point with its own comparisons, links the node with rb_link_node and then calls rb_insert_color.
 * The tree never compares keys and takes no lock: the user serialises writers.
 *
 * __rb_parent_color holds the parent pointer with the colour in bit 0 (0 red, 1 black); nodes are at
 * least 4-byte aligned so bit 1 is always clear. A node whose parent word points at itself is in no
 * tree (RB_CLEAR_NODE).
 */
#pragma once
#include <stddef.h>
#include <zorvo/compiler.h>
#include <zorvo/rcupdate.h>

struct rb_node {
	unsigned long __rb_parent_color;
	struct rb_node *rb_right;
	struct rb_node *rb_left;
} __aligned(sizeof(long));

struct rb_root {
	struct rb_node *rb_node;
};

/* A tree that also remembers its first node, kept by the _cached wrappers below. */
struct rb_root_cached {
	struct rb_root rb_root;
	struct rb_node *rb_leftmost;
};

static_assert(offsetof(struct rb_node, rb_right) == 8 && offsetof(struct rb_node, rb_left) == 16,
              "rb_node member order");

#define RB_ROOT (rb_root{nullptr})
#define RB_ROOT_CACHED (rb_root_cached{{nullptr}, nullptr})

#define rb_parent(r) ((struct rb_node *)((r)->__rb_parent_color & ~3UL))
#define rb_entry(ptr, type, member) ((type *)((char *)(ptr) - offsetof(type, member)))
#define rb_entry_safe(ptr, type, member)                                                              \
	({                                                                                            \
		__typeof__(ptr) ____ptr = (ptr);                                                      \
		____ptr ? rb_entry(____ptr, type, member) : NULL;                                     \
	})

#define RB_EMPTY_ROOT(root) (READ_ONCE((root)->rb_node) == NULL)
#define RB_EMPTY_NODE(node) ((node)->__rb_parent_color == (unsigned long)(node))
#define RB_CLEAR_NODE(node) ((node)->__rb_parent_color = (unsigned long)(node))

__BEGIN_C
void rb_insert_color(struct rb_node *node, struct rb_root *root);
void rb_erase(struct rb_node *node, struct rb_root *root);

struct rb_node *rb_next(const struct rb_node *node);
struct rb_node *rb_prev(const struct rb_node *node);
struct rb_node *rb_first(const struct rb_root *root);
struct rb_node *rb_last(const struct rb_root *root);

/* Post-order: children before their parent, so each node may be freed once visited. */
struct rb_node *rb_first_postorder(const struct rb_root *root);
struct rb_node *rb_next_postorder(const struct rb_node *node);

/* Put new_ in victim's place (same key position) without rebalancing. */
void rb_replace_node(struct rb_node *victim, struct rb_node *new_, struct rb_root *root);
void rb_replace_node_rcu(struct rb_node *victim, struct rb_node *new_, struct rb_root *root);
__END_C

/* Link node as a red leaf under parent at *rb_link (found by the caller's descent). */
static inline void rb_link_node(struct rb_node *node, struct rb_node *parent, struct rb_node **rb_link)
{
	node->__rb_parent_color = (unsigned long)parent;
	node->rb_left = node->rb_right = NULL;
	*rb_link = node;
}

/* The same, publishing the node to lock-free readers only once it is initialised. */
static inline void rb_link_node_rcu(struct rb_node *node, struct rb_node *parent, struct rb_node **rb_link)
{
	node->__rb_parent_color = (unsigned long)parent;
	node->rb_left = node->rb_right = NULL;
	rcu_assign_pointer(*rb_link, node);
}

#define rbtree_postorder_for_each_entry_safe(pos, n, root, field)                                     \
	for (pos = rb_entry_safe(rb_first_postorder(root), __typeof__(*pos), field);                  \
	     pos && ({                                                                                \
		     n = rb_entry_safe(rb_next_postorder(&pos->field), __typeof__(*pos), field);      \
		     1;                                                                               \
	     });                                                                                      \
	     pos = n)

/* Cached-leftmost trees: the caller tells insertion whether the node went leftmost. */
#define rb_first_cached(root) (root)->rb_leftmost

static inline void rb_insert_color_cached(struct rb_node *node, struct rb_root_cached *root, bool leftmost)
{
	if (leftmost)
		root->rb_leftmost = node;
	rb_insert_color(node, &root->rb_root);
}

/* Erase; returns the erased node if it was the leftmost, else NULL. */
static inline struct rb_node *rb_erase_cached(struct rb_node *node, struct rb_root_cached *root)
{
	struct rb_node *leftmost = NULL;

	if (root->rb_leftmost == node)
		leftmost = root->rb_leftmost = rb_next(node);
	rb_erase(node, &root->rb_root);
	return leftmost;
}

static inline void rb_replace_node_cached(struct rb_node *victim, struct rb_node *new_, struct rb_root_cached *root)
{
	if (root->rb_leftmost == victim)
		root->rb_leftmost = new_;
	rb_replace_node(victim, new_, &root->rb_root);
}

/*
 * Helpers for users whose ordering is a function: less(a, b) orders two nodes, cmp(key, node)
 * compares a key with a node (negative: key sorts before the node).
 */
static __always_inline struct rb_node *rb_add_cached(struct rb_node *node, struct rb_root_cached *tree,
                                                     bool (*less)(struct rb_node *, const struct rb_node *))
{
	struct rb_node **link = &tree->rb_root.rb_node;
	struct rb_node *parent = NULL;
	bool leftmost = true;

	while (*link) {
		parent = *link;
		if (less(node, parent)) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(node, parent, link);
	rb_insert_color_cached(node, tree, leftmost);
	return leftmost ? node : NULL;
}

static __always_inline void rb_add(struct rb_node *node, struct rb_root *tree,
                                   bool (*less)(struct rb_node *, const struct rb_node *))
{
	struct rb_node **link = &tree->rb_node;
	struct rb_node *parent = NULL;

	while (*link) {
		parent = *link;
		link = less(node, parent) ? &parent->rb_left : &parent->rb_right;
	}
	rb_link_node(node, parent, link);
	rb_insert_color(node, tree);
}

/* Insert node unless an equal one exists; returns the existing node or NULL if node was added. */
static __always_inline struct rb_node *rb_find_add(struct rb_node *node, struct rb_root *tree,
                                                   int (*cmp)(struct rb_node *, const struct rb_node *))
{
	struct rb_node **link = &tree->rb_node;
	struct rb_node *parent = NULL;
	int c;

	while (*link) {
		parent = *link;
		c = cmp(node, parent);
		if (c < 0)
			link = &parent->rb_left;
		else if (c > 0)
			link = &parent->rb_right;
		else
			return parent;
	}
	rb_link_node(node, parent, link);
	rb_insert_color(node, tree);
	return NULL;
}

static __always_inline struct rb_node *rb_find(const void *key, const struct rb_root *tree,
                                               int (*cmp)(const void *key, const struct rb_node *))
{
	struct rb_node *node = tree->rb_node;

	while (node) {
		int c = cmp(key, node);
		if (c < 0)
			node = node->rb_left;
		else if (c > 0)
			node = node->rb_right;
		else
			return node;
	}
	return NULL;
}

/* The leftmost node equal to key, or NULL. */
static __always_inline struct rb_node *rb_find_first(const void *key, const struct rb_root *tree,
                                                     int (*cmp)(const void *key, const struct rb_node *))
{
	struct rb_node *node = tree->rb_node;
	struct rb_node *match = NULL;

	while (node) {
		int c = cmp(key, node);
		if (c <= 0) {
			if (!c)
				match = node;
			node = node->rb_left;
		} else {
			node = node->rb_right;
		}
	}
	return match;
}

/* The next node after node that is still equal to key, or NULL. */
static __always_inline struct rb_node *rb_next_match(const void *key, struct rb_node *node,
                                                     int (*cmp)(const void *key, const struct rb_node *))
{
	node = rb_next(node);
	if (node && cmp(key, node))
		node = NULL;
	return node;
}

#define rb_for_each(node, key, tree, cmp)                                                             \
	for ((node) = rb_find_first((key), (tree), (cmp)); (node); (node) = rb_next_match((key), (node), (cmp)))
