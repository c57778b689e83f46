// Red-black tree rebalancing and walks, with the kernel's rbtree contract:
// a red node never has a red child, every root-to-leaf path has the same
// number of black nodes, and augmented callbacks see every rotation.
#include <linux/rbtree_augmented.h>
#include <linux/export.h>

namespace {

inline rb_node *red_parent(rb_node *red)
{
	return (rb_node *)red->__rb_parent_color; // a red node's colour bit is 0
}

inline void set_black(rb_node *rb)
{
	rb->__rb_parent_color |= RB_BLACK;
}

// new_node takes old_node's parent and colour; old_node goes below new_node with colour.
inline void rotate_set_parents(rb_node *old_node, rb_node *new_node, rb_root *root, int color)
{
	rb_node *parent = rb_parent(old_node);

	new_node->__rb_parent_color = old_node->__rb_parent_color;
	rb_set_parent_color(old_node, new_node, color);
	__rb_change_child(old_node, new_node, parent, root);
}

void dummy_propagate(rb_node *, rb_node *) {}
void dummy_copy(rb_node *, rb_node *) {}
void dummy_rotate(rb_node *, rb_node *) {}

const rb_augment_callbacks dummy_callbacks = {
	.propagate = dummy_propagate,
	.copy = dummy_copy,
	.rotate = dummy_rotate,
};

// Mirror-image helpers: dir 0 works on the left child, 1 on the right.
inline rb_node *child(rb_node *n, int dir)
{
	return dir ? n->rb_right : n->rb_left;
}

inline void set_child(rb_node *n, int dir, rb_node *c)
{
	if (dir)
		WRITE_ONCE(n->rb_right, c);
	else
		WRITE_ONCE(n->rb_left, c);
}

void insert_fixup(rb_node *node, rb_root *root, void (*augment_rotate)(rb_node *, rb_node *))
{
	rb_node *parent = red_parent(node);

	for (;;) {
		if (!parent) {
			// node is the root: the root is black.
			rb_set_parent_color(node, NULL, RB_BLACK);
			return;
		}
		if (rb_is_black(parent))
			return;

		// A red parent is never the root, so the grandparent exists.
		rb_node *gparent = red_parent(parent);
		int side = gparent->rb_left == parent ? 0 : 1; // parent's side of gparent
		rb_node *uncle = child(gparent, !side);

		if (uncle && rb_is_red(uncle)) {
			// Recolour and continue two levels up.
			rb_set_parent_color(uncle, gparent, RB_BLACK);
			rb_set_parent_color(parent, gparent, RB_BLACK);
			node = gparent;
			parent = rb_parent(node);
			rb_set_parent_color(node, parent, RB_RED);
			continue;
		}

		if (node == child(parent, !side)) {
			// Inner grandchild: rotate it above parent first.
			rb_node *inner = child(node, side);

			set_child(parent, !side, inner);
			set_child(node, side, parent);
			if (inner)
				rb_set_parent_color(inner, parent, RB_BLACK);
			rb_set_parent_color(parent, node, RB_RED);
			augment_rotate(parent, node);
			parent = node;
		}

		// Outer grandchild: rotate parent above gparent.
		rb_node *moved = child(parent, !side);

		set_child(gparent, side, moved);
		set_child(parent, !side, gparent);
		if (moved)
			rb_set_parent_color(moved, gparent, RB_BLACK);
		rotate_set_parents(gparent, parent, root, RB_RED);
		augment_rotate(gparent, parent);
		return;
	}
}

void erase_fixup(rb_node *parent, rb_root *root, void (*augment_rotate)(rb_node *, rb_node *))
{
	rb_node *node = NULL; // the subtree that is one black short, below parent

	for (;;) {
		int side = parent->rb_left == node ? 0 : 1; // node's side
		rb_node *sibling = child(parent, !side);

		if (rb_is_red(sibling)) {
			// Red sibling: rotate it above parent so the sibling becomes black.
			rb_node *near = child(sibling, side);

			set_child(parent, !side, near);
			set_child(sibling, side, parent);
			rb_set_parent_color(near, parent, RB_BLACK);
			rotate_set_parents(parent, sibling, root, RB_RED);
			augment_rotate(parent, sibling);
			sibling = near;
		}

		rb_node *far = child(sibling, !side);

		if (!far || rb_is_black(far)) {
			rb_node *near = child(sibling, side);

			if (!near || rb_is_black(near)) {
				// Both nephews black: recolour sibling and move up.
				rb_set_parent_color(sibling, parent, RB_RED);
				if (rb_is_red(parent)) {
					set_black(parent);
				} else {
					node = parent;
					parent = rb_parent(node);
					if (parent)
						continue;
				}
				return;
			}
			// Near nephew red, far black: rotate near above sibling.
			rb_node *inner = child(near, !side);

			set_child(sibling, side, inner);
			set_child(near, !side, sibling);
			set_child(parent, !side, near);
			if (inner)
				rb_set_parent_color(inner, sibling, RB_BLACK);
			augment_rotate(sibling, near);
			far = sibling;
			sibling = near;
		}

		// Far nephew red: rotate sibling above parent and recolour.
		rb_node *near = child(sibling, side);

		set_child(parent, !side, near);
		set_child(sibling, side, parent);
		rb_set_parent_color(far, sibling, RB_BLACK);
		if (near)
			rb_set_parent(near, parent);
		rotate_set_parents(parent, sibling, root, RB_BLACK);
		augment_rotate(parent, sibling);
		return;
	}
}

rb_node *leftmost(rb_node *n)
{
	while (n->rb_left)
		n = n->rb_left;
	return n;
}

rb_node *left_deepest(const rb_node *node)
{
	for (;;) {
		if (node->rb_left)
			node = node->rb_left;
		else if (node->rb_right)
			node = node->rb_right;
		else
			return (rb_node *)node;
	}
}

} // namespace

void __rb_insert_augmented(rb_node *node, rb_root *root, void (*augment_rotate)(rb_node *, rb_node *))
{
	insert_fixup(node, root, augment_rotate);
}
EXPORT_SYMBOL(__rb_insert_augmented);

void __rb_erase_color(rb_node *parent, rb_root *root, void (*augment_rotate)(rb_node *, rb_node *))
{
	erase_fixup(parent, root, augment_rotate);
}
EXPORT_SYMBOL(__rb_erase_color);

void rb_insert_color(rb_node *node, rb_root *root)
{
	insert_fixup(node, root, dummy_rotate);
}
EXPORT_SYMBOL(rb_insert_color);

void rb_erase(rb_node *node, rb_root *root)
{
	rb_node *rebalance = __rb_erase_augmented(node, root, &dummy_callbacks);

	if (rebalance)
		erase_fixup(rebalance, root, dummy_rotate);
}
EXPORT_SYMBOL(rb_erase);

rb_node *rb_first(const rb_root *root)
{
	rb_node *n = root->rb_node;

	return n ? leftmost(n) : NULL;
}
EXPORT_SYMBOL(rb_first);

rb_node *rb_last(const rb_root *root)
{
	rb_node *n = root->rb_node;

	if (!n)
		return NULL;
	while (n->rb_right)
		n = n->rb_right;
	return n;
}
EXPORT_SYMBOL(rb_last);

rb_node *rb_next(const rb_node *node)
{
	if (RB_EMPTY_NODE(node))
		return NULL;
	if (node->rb_right)
		return leftmost(node->rb_right);
	// Up until we come from a left child.
	rb_node *parent;
	while ((parent = rb_parent(node)) && node == parent->rb_right)
		node = parent;
	return parent;
}
EXPORT_SYMBOL(rb_next);

rb_node *rb_prev(const rb_node *node)
{
	if (RB_EMPTY_NODE(node))
		return NULL;
	if (node->rb_left) {
		rb_node *n = node->rb_left;
		while (n->rb_right)
			n = n->rb_right;
		return n;
	}
	rb_node *parent;
	while ((parent = rb_parent(node)) && node == parent->rb_left)
		node = parent;
	return parent;
}
EXPORT_SYMBOL(rb_prev);

rb_node *rb_first_postorder(const rb_root *root)
{
	return root->rb_node ? left_deepest(root->rb_node) : NULL;
}
EXPORT_SYMBOL(rb_first_postorder);

rb_node *rb_next_postorder(const rb_node *node)
{
	if (!node)
		return NULL;
	rb_node *parent = rb_parent(node);
	// After a left child comes the leftmost-deepest node of the right sibling.
	if (parent && node == parent->rb_left && parent->rb_right)
		return left_deepest(parent->rb_right);
	return parent;
}
EXPORT_SYMBOL(rb_next_postorder);

void rb_replace_node(rb_node *victim, rb_node *new_node, rb_root *root)
{
	rb_node *parent = rb_parent(victim);

	*new_node = *victim;
	if (victim->rb_left)
		rb_set_parent(victim->rb_left, new_node);
	if (victim->rb_right)
		rb_set_parent(victim->rb_right, new_node);
	__rb_change_child(victim, new_node, parent, root);
}
EXPORT_SYMBOL(rb_replace_node);

void rb_replace_node_rcu(rb_node *victim, rb_node *new_node, rb_root *root)
{
	rb_node *parent = rb_parent(victim);

	*new_node = *victim;
	if (victim->rb_left)
		rb_set_parent(victim->rb_left, new_node);
	if (victim->rb_right)
		rb_set_parent(victim->rb_right, new_node);
	// Publish only once new_node is complete.
	rb_node **link = !parent ? &root->rb_node
				 : parent->rb_left == victim ? &parent->rb_left : &parent->rb_right;
	__atomic_store_n(link, new_node, __ATOMIC_RELEASE);
}
EXPORT_SYMBOL(rb_replace_node_rcu);
