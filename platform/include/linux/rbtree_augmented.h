/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Augmented red-black trees, like the kernel's: each node carries a value
 * computed from its subtree (a maximum, a sum), kept up to date through
 * three callbacks: propagate (recompute from a node up to stop), copy (a
 * node takes another's place) and rotate (after a rotation, old moved below
 * new).
 */
#include <linux/rbtree.h>

/* Keeps per-subtree values correct while a red-black tree is changed. Insertion passes just the
   rotate callback to the rebalancer; erasure first unlinks the node, using copy and propagate to
   repair values, and then runs the colour fix-up with rotate if a black node went missing. The
   callback tables can be generated by the macros below, whose propagate stops early once a
   recomputed value is unchanged. The cached variants also maintain the leftmost pointer before
   they touch the tree. */
struct rb_augment_callbacks {
	/* Walks from node towards the root and stops before stop, which is not recomputed; a NULL stop
	   lets the walk run through the root. */
	void (*propagate)(struct rb_node *node, struct rb_node *stop);
	void (*copy)(struct rb_node *old_node, struct rb_node *new_node);
	/* The order matters: new_node now heads the same set of entries old_node did, so it can take
	   the old value, and old_node is then recomputed from its new children. */
	void (*rotate)(struct rb_node *old_node, struct rb_node *new_node);
};

/* Needs no propagate or copy: recolouring leaves subtree contents alone, and a rotation changes
   them just for the two nodes handed to augment_rotate. */
void __rb_insert_augmented(struct rb_node *node, struct rb_root *root,
			   void (*augment_rotate)(struct rb_node *old_node, struct rb_node *new_node));
/* Rebalances after a black node was removed below parent. */
void __rb_erase_color(struct rb_node *parent, struct rb_root *root,
		      void (*augment_rotate)(struct rb_node *old_node, struct rb_node *new_node));

static inline void rb_insert_augmented(struct rb_node *node, struct rb_root *root,
				       const struct rb_augment_callbacks *augment)
{
	/* Propagate is not run here, so the caller must already have brought the ancestors' values up
	   to date for the new node, and linked it. */
	__rb_insert_augmented(node, root, augment->rotate);
}

static inline void rb_insert_augmented_cached(struct rb_node *node, struct rb_root_cached *root,
					      bool newleft, const struct rb_augment_callbacks *augment)
{
	/* newleft must be true exactly when the descent to the link point never went right; a wrong
	   value leaves rb_leftmost stale. */
	if (newleft)
		root->rb_leftmost = node;
	rb_insert_augmented(node, &root->rb_root, augment);
}

/*
 * Declares the callbacks RBNAME for RBSTRUCT whose rb_node is RBFIELD and
 * whose augmented value is RBAUGMENTED; RBCOMPUTE(node, exit) recomputes it
 * and returns true when exit is set and the value did not change.
 */
#define RB_DECLARE_CALLBACKS(RBSTATIC, RBNAME, RBSTRUCT, RBFIELD, RBAUGMENTED, RBCOMPUTE) \
	static inline void RBNAME##_propagate(struct rb_node *rb, struct rb_node *stop)    \
	{                                                                                   \
		while (rb != stop) {                                                        \
			RBSTRUCT *node = rb_entry(rb, RBSTRUCT, RBFIELD);                   \
			if (RBCOMPUTE(node, true))                                          \
				break;                                                      \
			rb = rb_parent(&node->RBFIELD);                                     \
		}                                                                           \
	}                                                                                   \
	static inline void RBNAME##_copy(struct rb_node *rb_old, struct rb_node *rb_new)    \
	{                                                                                   \
		RBSTRUCT *old_ = rb_entry(rb_old, RBSTRUCT, RBFIELD);                       \
		RBSTRUCT *new_ = rb_entry(rb_new, RBSTRUCT, RBFIELD);                       \
		new_->RBAUGMENTED = old_->RBAUGMENTED;                                      \
	}                                                                                   \
	static void RBNAME##_rotate(struct rb_node *rb_old, struct rb_node *rb_new)         \
	{                                                                                   \
		RBSTRUCT *old_ = rb_entry(rb_old, RBSTRUCT, RBFIELD);                       \
		RBSTRUCT *new_ = rb_entry(rb_new, RBSTRUCT, RBFIELD);                       \
		new_->RBAUGMENTED = old_->RBAUGMENTED;                                      \
		RBCOMPUTE(old_, false);                                                     \
	}                                                                                   \
	RBSTATIC const struct rb_augment_callbacks RBNAME = {                               \
		.propagate = RBNAME##_propagate,                                            \
		.copy = RBNAME##_copy,                                                      \
		.rotate = RBNAME##_rotate,                                                  \
	}

/* Callbacks for a subtree maximum of RBCOMPUTE(node) (of type RBTYPE). */
#define RB_DECLARE_CALLBACKS_MAX(RBSTATIC, RBNAME, RBSTRUCT, RBFIELD, RBTYPE, RBAUGMENTED, RBCOMPUTE) \
	static inline bool RBNAME##_compute_max(RBSTRUCT *node, bool exit)                           \
	{                                                                                             \
		RBSTRUCT *child;                                                                      \
		RBTYPE max_ = RBCOMPUTE(node);                                                        \
		if (node->RBFIELD.rb_left) {                                                          \
			child = rb_entry(node->RBFIELD.rb_left, RBSTRUCT, RBFIELD);                   \
			if (child->RBAUGMENTED > max_)                                                \
				max_ = child->RBAUGMENTED;                                            \
		}                                                                                     \
		if (node->RBFIELD.rb_right) {                                                         \
			child = rb_entry(node->RBFIELD.rb_right, RBSTRUCT, RBFIELD);                  \
			if (child->RBAUGMENTED > max_)                                                \
				max_ = child->RBAUGMENTED;                                            \
		}                                                                                     \
		if (exit && node->RBAUGMENTED == max_)                                                \
			return true;                                                                  \
		node->RBAUGMENTED = max_;                                                             \
		return false;                                                                         \
	}                                                                                             \
	RB_DECLARE_CALLBACKS(RBSTATIC, RBNAME, RBSTRUCT, RBFIELD, RBAUGMENTED, RBNAME##_compute_max)

/* Red is zero, so the bare parent pointer that rb_link_node() stores already makes a new node red. */
#define RB_RED 0
#define RB_BLACK 1

/* Takes the packed word, not a node, so a saved copy can still be decoded after the node changes.
   Node alignment keeps the low bits free: 0x1001 decodes to parent 0x1000 and black. */
#define __rb_parent(pc) ((struct rb_node *)((pc) & ~3UL))
#define __rb_color(pc) ((pc) & 1)
#define __rb_is_black(pc) __rb_color(pc)
#define __rb_is_red(pc) (!__rb_color(pc))
#define rb_color(rb) __rb_color((rb)->__rb_parent_color)
#define rb_is_red(rb) __rb_is_red((rb)->__rb_parent_color)
#define rb_is_black(rb) __rb_is_black((rb)->__rb_parent_color)

static inline void rb_set_parent(struct rb_node *rb, struct rb_node *p)
{
	/* Keeps the present colour, so the node's word must already be initialised. */
	rb->__rb_parent_color = rb_color(rb) | (unsigned long)p;
}

static inline void rb_set_parent_color(struct rb_node *rb, struct rb_node *p, int color)
{
	/* Overwrites both halves; color must be RB_RED or RB_BLACK, as any higher bit would corrupt
	   the pointer. */
	rb->__rb_parent_color = (unsigned long)p | color;
}

static inline void __rb_change_child(struct rb_node *old_node, struct rb_node *new_node,
				     struct rb_node *parent, struct rb_root *root)
{
	/* No parent means old_node was the root. Otherwise old_node must still be linked below parent,
	   since whatever is not the left child is taken to be the right one. new_node may be NULL, and
	   its own parent word is left to the caller. */
	if (!parent)
		WRITE_ONCE(root->rb_node, new_node);
	else if (parent->rb_left == old_node)
		WRITE_ONCE(parent->rb_left, new_node);
	else
		WRITE_ONCE(parent->rb_right, new_node);
}

/*
 * Unlinks node and returns the node below which a black node went missing
 * (the caller then runs __rb_erase_color on it), or NULL when colours
 * already balance.
 */
static __always_inline struct rb_node *__rb_erase_augmented(struct rb_node *node, struct rb_root *root,
							    const struct rb_augment_callbacks *augment)
{
	struct rb_node *right = node->rb_right;
	struct rb_node *left = node->rb_left;
	struct rb_node *parent, *rebalance, *fix_from;
	unsigned long pc;

	if (!left || !right) {
		/* At most one child: it (red, if any) takes node's place and colour. */
		struct rb_node *child = left ? left : right;

		/* Saved whole, so that a child can inherit parent and colour in one assignment. */
		pc = node->__rb_parent_color;
		parent = __rb_parent(pc);
		__rb_change_child(node, child, parent, root);
		if (child) {
			/* A lone child is red and its parent black, or black heights would differ. Taking over
			   the black colour keeps the count on this path, so no rebalancing is needed. */
			child->__rb_parent_color = pc;
			rebalance = NULL;
		} else {
			/* Removing a red leaf changes no black height. For a black leaf the parent's side is
			   one short, unless the leaf was the whole tree: parent is then NULL and nothing is
			   left to balance. */
			rebalance = __rb_is_black(pc) ? parent : NULL;
		}
		fix_from = parent;
	} else {
		/* Two children: the in-order successor takes node's place. */
		struct rb_node *successor = right, *child2;

		/* Without a left child, right is itself the successor and keeps its right subtree, so the
		   spot that may lack a black node lies below the successor itself. */
		if (!right->rb_left) {
			parent = successor;
			child2 = successor->rb_right;
			augment->copy(node, successor);
		} else {
			/* Goes left to the smallest entry. With node 10, right child 20 and 15 as 20's left
			   child, successor ends as 15 and parent as 20; 15's right child then becomes 20's
			   left. */
			do {
				parent = successor;
				successor = successor->rb_left;
			} while (successor->rb_left);
			child2 = successor->rb_right;
			WRITE_ONCE(parent->rb_left, child2);
			WRITE_ONCE(successor->rb_right, right);
			/* Must precede the propagate call below, which climbs parent links from parent and
			   relies on meeting successor to stop. */
			rb_set_parent(right, successor);
			/* Gives successor the value node's ancestors were computed from, so the final
			   propagate can stop there if the recomputed value is the same. */
			augment->copy(node, successor);
			augment->propagate(parent, successor);
		}
		WRITE_ONCE(successor->rb_left, left);
		rb_set_parent(left, successor);
		pc = node->__rb_parent_color;
		__rb_change_child(node, successor, __rb_parent(pc), root);
		if (child2) {
			/* A successor with a right child is black and that child red, so blackening the child
			   makes up for the black node moved away. */
			rb_set_parent_color(child2, parent, RB_BLACK);
			rebalance = NULL;
		} else {
			/* The colour lost is the one at successor's old place, not node's, so it has to be
			   read before the next assignment overwrites it with node's. */
			rebalance = rb_is_black(successor) ? parent : NULL;
		}
		successor->__rb_parent_color = pc;
		fix_from = successor;
	}
	/* Runs after the links are final, because recomputing reads the children. fix_from is NULL
	   when a root with at most one child was removed, and the walk then does nothing. */
	augment->propagate(fix_from, NULL);
	return rebalance;
}

static __always_inline void rb_erase_augmented(struct rb_node *node, struct rb_root *root,
					       const struct rb_augment_callbacks *augment)
{
	struct rb_node *rebalance = __rb_erase_augmented(node, root, augment);

	/* Values are already correct for the unlinked shape at this point, so the fix-up needs just
	   the rotate callback. */
	if (rebalance)
		__rb_erase_color(rebalance, root, augment->rotate);
}

static __always_inline void rb_erase_augmented_cached(struct rb_node *node, struct rb_root_cached *root,
						      const struct rb_augment_callbacks *augment)
{
	/* rb_next() has to run while node is still linked, since it finds the neighbour through the
	   tree's pointers; it yields NULL when node was the last entry. */
	if (root->rb_leftmost == node)
		root->rb_leftmost = rb_next(node);
	rb_erase_augmented(node, &root->rb_root, augment);
}
