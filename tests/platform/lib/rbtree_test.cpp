/*
 * Checks red-black trees by working out their rules independently: a recursive walk recomputes
 * black height, child order, parent links and the augmented maximum from the raw nodes, while a
 * std::set models the order and the leftmost key. Tree links are embedded in nodes held in vectors
 * or on the stack, so those must stay in place while linked. Insertion does its own descent, as
 * the library expects of callers, then hands over linking and rebalancing. The random test runs
 * once plain and once augmented; the last test covers walks, node replacement and post-order.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <set>
#include <vector>

#include "lib_test_util.h"

#include <linux/rbtree_augmented.h>

// Red-black trees: the colour and black-height invariants after every
// insert and erase, in-order and post-order walks, the cached leftmost node,
// and augmented subtree values kept right through rotations.

namespace {

struct node {
	struct rb_node rb;
	// Orders the tree and must be unique; value has no part in the order and feeds subtree_max.
	int key;
	int value;
	int subtree_max; // augmented: max value in this subtree
};

int value_of(node *n)
{
	return n->value;
}

// Generates max_callbacks, whose functions recompute subtree_max from value_of() and the children
// when rotations or erases change a subtree.
RB_DECLARE_CALLBACKS_MAX(static, max_callbacks, struct node, rb, int, subtree_max, value_of);

// Pure pointer arithmetic without a null check, so a caller that reads a field needs a non-null
// link.
node *entry(struct rb_node *rb)
{
	return rb_entry(rb, struct node, rb);
}

// Returns the black height; fails the test on any broken invariant.
int check_subtree(struct rb_node *n, struct rb_node *parent, bool augmented)
{
	// An absent child counts as one black node, so a leaf has black height 2 if black and 1 if
	// red.
	if (!n)
		return 1;
	EXPECT_EQ(rb_parent(n), parent) << "parent pointer of key " << entry(n)->key;
	if (rb_is_red(n)) {
		EXPECT_FALSE(n->rb_left && rb_is_red(n->rb_left)) << "red-red at key " << entry(n)->key;
		EXPECT_FALSE(n->rb_right && rb_is_red(n->rb_right)) << "red-red at key " << entry(n)->key;
	}
	// Looks at direct children; order across whole subtrees is covered by comparing inorder() with
	// the expected keys.
	if (n->rb_left) {
		EXPECT_LT(entry(n->rb_left)->key, entry(n)->key);
	}
	if (n->rb_right) {
		EXPECT_GT(entry(n->rb_right)->key, entry(n)->key);
	}
	int lh = check_subtree(n->rb_left, n, augmented);
	int rh = check_subtree(n->rb_right, n, augmented);
	EXPECT_EQ(lh, rh) << "black height differs below key " << entry(n)->key;
	if (augmented) {
		// The children's stored maxima suffice, as the recursion above has already checked them. A
		// node with value 5 and child maxima 9 and 3 must hold 9.
		int want = entry(n)->value;
		if (n->rb_left)
			want = std::max(want, entry(n->rb_left)->subtree_max);
		if (n->rb_right)
			want = std::max(want, entry(n->rb_right)->subtree_max);
		EXPECT_EQ(entry(n)->subtree_max, want) << "stale augmented value at key " << entry(n)->key;
	}
	return lh + (rb_is_black(n) ? 1 : 0);
}

void check_tree(struct rb_root *root, bool augmented)
{
	if (root->rb_node) {
		EXPECT_TRUE(rb_is_black(root->rb_node)) << "red root";
	}
	check_subtree(root->rb_node, nullptr, augmented);
}

// Walks down to an empty link and keeps the address of that link, so the node can be hung there.
// leftmost survives only if no step goes right, and then tells the library to move its cached
// first node to n.
void insert(struct rb_root_cached *root, node *n, bool augmented)
{
	struct rb_node **link = &root->rb_root.rb_node, *parent = nullptr;
	bool leftmost = true;

	while (*link) {
		parent = *link;
		node *cur = entry(parent);
		// Ancestors are raised on the way down, because rebalancing does not update the whole path
		// to the root. With value 90, an ancestor at 70 becomes 90 and one at 95 stays.
		if (augmented && cur->subtree_max < n->value)
			cur->subtree_max = n->value;
		if (n->key < cur->key) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	// A new leaf is its whole subtree. The maximum must be right before rebalancing, whose
	// rotations read it.
	n->subtree_max = n->value;
	// Rebalancing starts from the parent stored here, so linking has to come first.
	rb_link_node(&n->rb, parent, link);
	if (augmented)
		rb_insert_augmented_cached(&n->rb, root, leftmost, &max_callbacks);
	else
		rb_insert_color_cached(&n->rb, root, leftmost);
}

std::vector<int> inorder(struct rb_root *root)
{
	std::vector<int> keys;
	for (struct rb_node *n = rb_first(root); n; n = rb_next(n))
		keys.push_back(entry(n)->key);
	return keys;
}

class RbtreeRandom : public ::testing::TestWithParam<bool> {};

} // namespace

TEST_P(RbtreeRandom, InvariantsHoldAfterEveryInsertAndErase)
{
	const bool augmented = GetParam();
	test_rng rng(12345);
	std::vector<node> nodes(400);
	struct rb_root_cached root = RB_ROOT_CACHED;
	std::set<int> model;

	std::vector<int> keys(nodes.size());
	// Multiples of 7 are distinct, as the strict order in check_subtree() requires.
	for (size_t i = 0; i < keys.size(); i++)
		keys[i] = (int)i * 7;
	shuffle(keys, rng);
	for (size_t i = 0; i < nodes.size(); i++) {
		nodes[i].key = keys[i];
		nodes[i].value = (int)(rng() % 10000);
		insert(&root, &nodes[i], augmented);
		model.insert(keys[i]);
		// A full walk visits the whole tree, so it runs on every 37th insert; the cached leftmost
		// is cheap to read and is checked each time.
		if (i % 37 == 0)
			check_tree(&root.rb_root, augmented);
		ASSERT_EQ(entry(rb_first_cached(&root))->key, *model.begin());
	}
	check_tree(&root.rb_root, augmented);
	EXPECT_EQ(inorder(&root.rb_root), std::vector<int>(model.begin(), model.end()));

	// Erase in random order, checking the shape as it shrinks.
	std::vector<size_t> order(nodes.size());
	for (size_t i = 0; i < order.size(); i++)
		order[i] = i;
	shuffle(order, rng);
	for (size_t n = 0; n < order.size(); n++) {
		node *victim = &nodes[order[n]];
		if (augmented)
			rb_erase_augmented_cached(&victim->rb, &root, &max_callbacks);
		else
			rb_erase_cached(&victim->rb, &root);
		model.erase(victim->key);
		// Small trees are walked after every erase once fewer than 8 keys remain, which includes
		// the empty tree.
		if (n % 23 == 0 || model.size() < 8) {
			check_tree(&root.rb_root, augmented);
			ASSERT_EQ(inorder(&root.rb_root), std::vector<int>(model.begin(), model.end()));
		}
		// An empty set has no first element to read; the empty tree's cached pointer is checked
		// after the loop.
		if (!model.empty()) {
			ASSERT_EQ(entry(rb_first_cached(&root))->key, *model.begin()) << "cached leftmost is stale";
		}
	}
	EXPECT_TRUE(RB_EMPTY_ROOT(&root.rb_root));
	EXPECT_EQ(rb_first_cached(&root), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Plain, RbtreeRandom, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Augmented, RbtreeRandom, ::testing::Values(true));

TEST(Rbtree, WalksReplaceAndPostorderFree)
{
	std::vector<node> nodes(10);
	struct rb_root_cached root = RB_ROOT_CACHED;
	for (int i = 0; i < 10; i++) {
		nodes[i].key = i;
		insert(&root, &nodes[i], false);
	}
	EXPECT_EQ(entry(rb_last(&root.rb_root))->key, 9);
	std::vector<int> back;
	for (struct rb_node *n = rb_last(&root.rb_root); n; n = rb_prev(n))
		back.push_back(entry(n)->key);
	EXPECT_EQ(back, (std::vector<int>{ 9, 8, 7, 6, 5, 4, 3, 2, 1, 0 }));

	// The replacement takes the same place and colour.
	node repl = {};
	repl.key = 4;
	// This word packs the colour together with the parent pointer, so one comparison covers both.
	unsigned long colour = nodes[4].rb.__rb_parent_color;
	rb_replace_node_cached(&nodes[4].rb, &repl.rb, &root);
	EXPECT_EQ(repl.rb.__rb_parent_color, colour);
	check_tree(&root.rb_root, false);
	EXPECT_EQ(inorder(&root.rb_root), (std::vector<int>{ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }));
	// Its key is 0 from the initialiser, the same as the node it replaces, so the order holds.
	// Replacing the first node must also move the cached pointer.
	node repl0 = {};
	rb_replace_node_cached(&nodes[0].rb, &repl0.rb, &root);
	EXPECT_EQ(rb_first_cached(&root), &repl0.rb);

	// Post-order: every child before its parent, so entries may be freed on the way.
	std::set<struct rb_node *> visited;
	node *pos, *n;
	// The macro fetches the successor into n before the body runs, so the walk does not need pos
	// afterwards.
	rbtree_postorder_for_each_entry_safe(pos, n, &root.rb_root, rb) {
		if (pos->rb.rb_left) {
			EXPECT_TRUE(visited.count(pos->rb.rb_left));
		}
		if (pos->rb.rb_right) {
			EXPECT_TRUE(visited.count(pos->rb.rb_right));
		}
		visited.insert(&pos->rb);
	}
	EXPECT_EQ(visited.size(), 10u);

	node lone = {};
	// A cleared node names itself as its parent, which lets rb_next() recognise it and return
	// null.
	RB_CLEAR_NODE(&lone.rb);
	EXPECT_TRUE(RB_EMPTY_NODE(&lone.rb));
	EXPECT_EQ(rb_next(&lone.rb), nullptr);
	struct rb_root empty = RB_ROOT;
	EXPECT_EQ(rb_first(&empty), nullptr);
	EXPECT_EQ(rb_first_postorder(&empty), nullptr);
}
