/*
 * Runs the kernel's circular lists and hash lists over six fixture-owned items and compares the
 * resulting order with a literal vector. An item's value equals its index, so the vectors can be
 * read as item numbers. The values helpers collect a list's contents without changing it. Within a
 * test the steps build on each other: each starts from the links the previous one left, so moving
 * or dropping a step changes the later expectations. Nothing is allocated or freed, which lets a
 * test look at an entry after its removal.
 */
#include <gtest/gtest.h>
#include <vector>

#include <linux/list.h>
#include <linux/rculist.h>

// Linked lists: order of the insertion and splicing forms, what deletion
// leaves behind, and the RCU forms' promise to readers.

namespace {

// The two links are independent, so an item can be on a list and in a hash bucket at once.
struct item {
	int value;
	struct list_head node;
	struct hlist_node hnode;
};

std::vector<int> values(struct list_head *head)
{
	std::vector<int> out;
	struct item *it;
	list_for_each_entry(it, head, node)
		out.push_back(it->value);
	return out;
}

// Follows the prev links, so it catches a broken back link that values, which follows next, would
// miss.
std::vector<int> values_reverse(struct list_head *head)
{
	std::vector<int> out;
	struct item *it;
	list_for_each_entry_reverse(it, head, node)
		out.push_back(it->value);
	return out;
}

// A hash list ends in a null pointer instead of circling back to its head.
std::vector<int> hvalues(struct hlist_head *head)
{
	std::vector<int> out;
	struct item *it;
	hlist_for_each_entry(it, head, hnode)
		out.push_back(it->value);
	return out;
}

struct ListFixture : ::testing::Test {
	item items[6];
	// An empty head points at itself, so the fixture object must stay at its address.
	LIST_HEAD(head);

	void SetUp() override
	{
		for (int i = 0; i < 6; i++)
			items[i].value = i;
	}
	// Appends in the order given. An item must not be on another list through node at the time, as
	// its links are overwritten.
	void fill_tail(struct list_head *h, std::initializer_list<int> which)
	{
		for (int i : which)
			list_add_tail(&items[i].node, h);
	}
};

} // namespace

TEST_F(ListFixture, AddIsStackOrderAndAddTailIsQueueOrder)
{
	// The list grows as 0, then 1 0, then 1 0 2.
	list_add(&items[0].node, &head);
	list_add(&items[1].node, &head);
	list_add_tail(&items[2].node, &head);
	EXPECT_EQ(values(&head), (std::vector<int>{ 1, 0, 2 }));
	EXPECT_EQ(values_reverse(&head), (std::vector<int>{ 2, 0, 1 }));
	EXPECT_EQ(list_first_entry(&head, item, node)->value, 1);
	EXPECT_EQ(list_last_entry(&head, item, node)->value, 2);
	EXPECT_TRUE(list_is_first(&items[1].node, &head));
	EXPECT_TRUE(list_is_last(&items[2].node, &head));
	EXPECT_EQ(list_next_entry(&items[1], node)->value, 0);
	EXPECT_EQ(list_prev_entry(&items[2], node)->value, 0);
}

TEST_F(ListFixture, DeletionPoisonsOrReinitialisesTheEntry)
{
	fill_tail(&head, { 0, 1, 2 });
	list_del(&items[1].node);
	EXPECT_EQ(values(&head), (std::vector<int>{ 0, 2 }));
	// Plain list_del leaves poison in both links, so a later use of the stale entry stands out
	// instead of quietly walking a list.
	EXPECT_EQ(items[1].node.next, LIST_POISON1);
	EXPECT_EQ(items[1].node.prev, LIST_POISON2);

	// The init form points the entry at itself, so it tests as empty and can be deleted again.
	list_del_init(&items[0].node);
	EXPECT_TRUE(list_empty(&items[0].node));
	list_del_init(&items[0].node); // on itself: harmless
	EXPECT_EQ(values(&head), (std::vector<int>{ 2 }));
	EXPECT_TRUE(list_is_singular(&head));

	list_del(&items[2].node);
	EXPECT_TRUE(list_empty(&head));
	EXPECT_TRUE(list_empty_careful(&head));
	// On an empty list, plain list_first_entry would compute an item from the head itself, hence
	// the variant that returns null.
	EXPECT_EQ(list_first_entry_or_null(&head, item, node), nullptr);
}

TEST_F(ListFixture, SafeIterationSurvivesDeletingEveryEntry)
{
	fill_tail(&head, { 0, 1, 2, 3 });
	struct item *it, *tmp;
	std::vector<int> seen;
	// tmp holds the next entry before the body runs; without it the loop would step through the
	// poisoned link of the entry just deleted.
	list_for_each_entry_safe(it, tmp, &head, node) {
		seen.push_back(it->value);
		list_del(&it->node);
	}
	EXPECT_EQ(seen, (std::vector<int>{ 0, 1, 2, 3 }));
	EXPECT_TRUE(list_empty(&head));

	fill_tail(&head, { 4, 5 });
	seen.clear();
	list_for_each_entry_safe_reverse(it, tmp, &head, node) {
		seen.push_back(it->value);
		list_del_init(&it->node);
	}
	EXPECT_EQ(seen, (std::vector<int>{ 5, 4 }));
}

TEST_F(ListFixture, MoveSpliceCutAndRotateKeepOrder)
{
	LIST_HEAD(other);
	fill_tail(&head, { 0, 1, 2 });
	fill_tail(&other, { 3, 4 });

	list_move_tail(&items[0].node, &head);
	EXPECT_EQ(values(&head), (std::vector<int>{ 1, 2, 0 }));
	list_move(&items[0].node, &head);
	EXPECT_EQ(values(&head), (std::vector<int>{ 0, 1, 2 }));

	// The spliced entries go in front and keep their own order; the init form also leaves the
	// source empty and reusable.
	list_splice_init(&other, &head);
	EXPECT_EQ(values(&head), (std::vector<int>{ 3, 4, 0, 1, 2 }));
	EXPECT_TRUE(list_empty(&other));

	LIST_HEAD(cut);
	// The named entry is part of the cut, so 3 and 4 move out.
	list_cut_position(&cut, &head, &items[4].node);
	EXPECT_EQ(values(&cut), (std::vector<int>{ 3, 4 }));
	EXPECT_EQ(values(&head), (std::vector<int>{ 0, 1, 2 }));

	list_splice_tail_init(&cut, &head);
	EXPECT_EQ(values(&head), (std::vector<int>{ 0, 1, 2, 3, 4 }));

	LIST_HEAD(before);
	// Here the named entry stays behind: 0 and 1 move, and 2 becomes the first.
	list_cut_before(&before, &head, &items[2].node);
	EXPECT_EQ(values(&before), (std::vector<int>{ 0, 1 }));
	EXPECT_EQ(values(&head), (std::vector<int>{ 2, 3, 4 }));

	list_rotate_left(&head);
	EXPECT_EQ(values(&head), (std::vector<int>{ 3, 4, 2 }));
	// The head moves to just before item 2 and the circular order is kept, so 3 4 2 becomes 2 3 4.
	list_rotate_to_front(&items[2].node, &head);
	EXPECT_EQ(values(&head), (std::vector<int>{ 2, 3, 4 }));

	// Item 5 takes over the position of item 3, which is left pointing at itself.
	list_replace_init(&items[3].node, &items[5].node);
	EXPECT_EQ(values(&head), (std::vector<int>{ 2, 5, 4 }));
	EXPECT_TRUE(list_empty(&items[3].node));

	list_swap(&items[2].node, &items[4].node);
	EXPECT_EQ(values(&head), (std::vector<int>{ 4, 5, 2 }));
	// Neighbours are a case of their own because each one's links name the other.
	list_swap(&items[5].node, &items[2].node); // adjacent entries
	EXPECT_EQ(values(&head), (std::vector<int>{ 4, 2, 5 }));

	// Moves the whole run from item 2 to item 5, both included, to the end of the other list.
	list_bulk_move_tail(&before, &items[2].node, &items[5].node);
	EXPECT_EQ(values(&before), (std::vector<int>{ 0, 1, 2, 5 }));
	EXPECT_EQ(values(&head), (std::vector<int>{ 4 }));
}

TEST_F(ListFixture, HashListInsertionFormsAndIdempotentDelInit)
{
	HLIST_HEAD(bucket);
	// Unhashed means a null pprev, so the nodes must be initialised before that can be asked.
	for (auto &it : items)
		INIT_HLIST_NODE(&it.hnode);
	EXPECT_TRUE(hlist_unhashed(&items[0].hnode));

	// The bucket grows as 0, then 1 0, then 1 0 2, then 3 1 0 2.
	hlist_add_head(&items[0].hnode, &bucket);
	hlist_add_head(&items[1].hnode, &bucket);
	hlist_add_behind(&items[2].hnode, &items[0].hnode);
	hlist_add_before(&items[3].hnode, &items[1].hnode);
	EXPECT_EQ(hvalues(&bucket), (std::vector<int>{ 3, 1, 0, 2 }));

	hlist_del_init(&items[1].hnode);
	// A repeat does nothing, since the first call left the node unhashed.
	hlist_del_init(&items[1].hnode);
	EXPECT_TRUE(hlist_unhashed(&items[1].hnode));
	hlist_del(&items[3].hnode);
	EXPECT_EQ(items[3].hnode.pprev, (struct hlist_node **)LIST_POISON2);
	EXPECT_EQ(hvalues(&bucket), (std::vector<int>{ 0, 2 }));

	HLIST_HEAD(moved);
	hlist_move_list(&bucket, &moved);
	EXPECT_TRUE(hlist_empty(&bucket));
	EXPECT_EQ(hvalues(&moved), (std::vector<int>{ 0, 2 }));
	// The first node's pprev points at the head's own field, so moving the list has to redirect it
	// to the new head.
	EXPECT_EQ(items[0].hnode.pprev, &moved.first);

	struct item *it;
	struct hlist_node *tmp;
	hlist_for_each_entry_safe(it, tmp, &moved, hnode)
		hlist_del_init(&it->hnode);
	EXPECT_TRUE(hlist_empty(&moved));

	// A fake node's pprev points at its own next, so it counts as hashed and can be deleted
	// without being in any bucket.
	hlist_add_fake(&items[4].hnode);
	EXPECT_TRUE(hlist_fake(&items[4].hnode));
	hlist_del_init(&items[4].hnode);
}

TEST_F(ListFixture, RcuDeleteLetsAReaderOnTheEntryGoOn)
{
	for (int i : { 0, 1, 2, 3 })
		list_add_tail_rcu(&items[i].node, &head);
	EXPECT_EQ(values(&head), (std::vector<int>{ 0, 1, 2, 3 }));

	// A reader stands on entry 1 while the writer removes entries 1 and 2.
	struct item *reader = &items[1];
	// The RCU form poisons prev but keeps next, so a reader already on the entry can still move
	// forward.
	list_del_rcu(&items[1].node);
	list_del_rcu(&items[2].node);
	EXPECT_EQ(items[1].node.prev, LIST_POISON2);
	std::vector<int> rest;
	// From removed entry 1 the reader reaches 2, also removed, then 3, and stops at the head. This
	// works because removed entries stay in memory; code that frees them must wait for a grace
	// period first.
	for (struct item *pos = list_next_entry(reader, node); &pos->node != &head;
	     pos = list_entry_rcu(pos->node.next, item, node))
		rest.push_back(pos->value);
	EXPECT_EQ(rest, (std::vector<int>{ 2, 3 }));

	std::vector<int> now;
	struct item *pos;
	// A reader starting now no longer meets the removed entries.
	list_for_each_entry_rcu(pos, &head, node)
		now.push_back(pos->value);
	EXPECT_EQ(now, (std::vector<int>{ 0, 3 }));

	list_replace_rcu(&items[3].node, &items[5].node);
	list_add_rcu(&items[4].node, &head);
	EXPECT_EQ(values(&head), (std::vector<int>{ 4, 0, 5 }));
	EXPECT_EQ(list_first_or_null_rcu(&head, item, node)->value, 4);
	// Item 5 is last, so its next is the head, which is reported as null.
	EXPECT_EQ(list_next_or_null_rcu(&head, &items[5].node, item, node), nullptr);

	LIST_HEAD(more);
	// Adding overwrites both links, so the poisoned entry can be reused.
	list_add_tail(&items[1].node, &more);
	// The last argument is called to wait for readers of the source list; there are none here, so
	// it does nothing.
	list_splice_tail_init_rcu(&more, &head, [] {});
	EXPECT_EQ(values(&head), (std::vector<int>{ 4, 0, 5, 1 }));
	EXPECT_TRUE(list_empty(&more));

	HLIST_HEAD(bucket);
	// The bucket grows as 0, then 0 1, then 0 2 1, then 3 0 2 1.
	hlist_add_head_rcu(&items[0].hnode, &bucket);
	hlist_add_tail_rcu(&items[1].hnode, &bucket);
	hlist_add_behind_rcu(&items[2].hnode, &items[0].hnode);
	hlist_add_before_rcu(&items[3].hnode, &items[0].hnode);
	std::vector<int> h;
	hlist_for_each_entry_rcu(pos, &bucket, hnode)
		h.push_back(pos->value);
	EXPECT_EQ(h, (std::vector<int>{ 3, 0, 2, 1 }));
	// Item 4 replaces 2, and deleting 0 and 1 then leaves 3 4.
	hlist_replace_rcu(&items[2].hnode, &items[4].hnode);
	hlist_del_rcu(&items[0].hnode);
	hlist_del_init_rcu(&items[1].hnode);
	EXPECT_TRUE(hlist_unhashed(&items[1].hnode));
	EXPECT_EQ(hvalues(&bucket), (std::vector<int>{ 3, 4 }));
}
