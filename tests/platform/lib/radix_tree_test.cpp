/*
 * Exercises a radix tree through a fixture that owns one tree and empties it after the test.
 * Entries are made-up pointers that encode their own index, so a result can be checked, and the
 * next start or the index to delete worked out, from the pointer alone. The tests cover widely
 * spaced indices, ordered batches and iteration compared with a std::map, tags, and inserts while
 * allocations are made to fail. A test that stores an entry under an index it does not encode must
 * restore or remove it before teardown.
 */
#include <gtest/gtest.h>
#include <map>
#include <vector>

#include "lib_test_util.h"

#include <linux/radix-tree.h>
#include <linux/gfp.h>
#include <sim/mm.h>

// Radix trees: sparse indices across levels, tags and their propagation,
// ordered gang lookups and iteration, allocation failure and preloading.

namespace {

// Keeps the index above the low four bits: item(5) is 0x58, and a right shift by 4 gives 5 back.
// The 8 makes item(0) non-null and leaves the two lowest bits clear, which the tree uses for its
// own marks. An index above ~0UL >> 4 loses its top bits and does not survive the round trip.
void *item(unsigned long i)
{
	return (void *)((i << 4) | 0x8); // non-NULL, distinct, never dereferenced
}

struct RadixFixture : ::testing::Test {
	// Inserts allocate nodes with this mask; radix_tree_preload() takes one of its own.
	RADIX_TREE(tree, GFP_ATOMIC);

	// Fetches up to 16 entries from index 0 and deletes them, so the next round starts at whatever
	// is now first. The index comes from the pointer, so an entry stored under a foreign index
	// makes the delete return null; the assertion then leaves the function, where a plain check
	// would loop forever.
	void TearDown() override
	{
		// Empty the tree so every node is released.
		void *results[16];
		unsigned int n;
		while ((n = radix_tree_gang_lookup(&tree, results, 0, 16)) > 0)
			for (unsigned int i = 0; i < n; i++)
				ASSERT_NE(radix_tree_delete_item(&tree, ((unsigned long)results[i]) >> 4, results[i]), nullptr);
		EXPECT_TRUE(radix_tree_empty(&tree));
	}
};

// The values lie on both sides of 64 and 4096, where a tree with six index bits per level needs
// another level. They ascend, so inserting them in order makes the tree grow taller. The last is
// the largest index item() can encode.
const unsigned long kSparse[] = { 0, 1, 63, 64, 65, 4095, 4096, 1UL << 20, (1UL << 36) + 5, ~0UL >> 4 };

} // namespace

TEST_F(RadixFixture, SparseIndicesAcrossLevelsInsertLookupDelete)
{
	for (unsigned long idx : kSparse)
		ASSERT_EQ(radix_tree_insert(&tree, idx, item(idx)), 0) << idx;
	for (unsigned long idx : kSparse) {
		EXPECT_EQ(radix_tree_lookup(&tree, idx), item(idx)) << idx;
		void **slot = radix_tree_lookup_slot(&tree, idx);
		ASSERT_NE(slot, nullptr);
		EXPECT_EQ(radix_tree_deref_slot(slot), item(idx));
	}
	for (unsigned long missing : { 2UL, 62UL, 66UL, 4094UL, 1UL << 21, 1UL << 40, ~0UL })
		EXPECT_EQ(radix_tree_lookup(&tree, missing), nullptr) << missing;
	EXPECT_EQ(radix_tree_lookup_slot(&tree, 2), nullptr);

	EXPECT_EQ(radix_tree_insert(&tree, 64, item(99)), -EEXIST);
	EXPECT_EQ(radix_tree_lookup(&tree, 64), item(64)) << "a refused insert replaced the entry";

	// The delete compares the stored entry with the given item first; index 64 holds item(64), so
	// item(1) must leave it in place.
	EXPECT_EQ(radix_tree_delete_item(&tree, 64, item(1)), nullptr) << "deleted a different item";
	EXPECT_EQ(radix_tree_lookup(&tree, 64), item(64));
	EXPECT_EQ(radix_tree_delete(&tree, 64), item(64));
	EXPECT_EQ(radix_tree_lookup(&tree, 64), nullptr);
	EXPECT_EQ(radix_tree_delete(&tree, 64), nullptr);
	EXPECT_EQ(radix_tree_lookup(&tree, 65), item(65));

	void **slot = radix_tree_lookup_slot(&tree, 4095);
	radix_tree_replace_slot(&tree, slot, item(4095 + 1000));
	EXPECT_EQ(radix_tree_lookup(&tree, 4095), item(4095 + 1000));
	// Puts back the pointer that encodes 4095. Teardown would otherwise work out index 5095 and
	// fail to delete the entry.
	radix_tree_replace_slot(&tree, slot, item(4095));

	// Deleting the high indices lowers the tree; the low ones stay reachable.
	for (unsigned long idx : { (1UL << 36) + 5, ~0UL >> 4, 1UL << 20 })
		EXPECT_EQ(radix_tree_delete(&tree, idx), item(idx));
	EXPECT_EQ(radix_tree_lookup(&tree, 0), item(0));
	EXPECT_EQ(radix_tree_lookup(&tree, 4096), item(4096));
	EXPECT_EQ(radix_tree_lookup(&tree, 1UL << 36), nullptr);
}

TEST_F(RadixFixture, GangLookupAndIterationAreInIndexOrder)
{
	test_rng rng(7);
	std::map<unsigned long, void *> model;
	while (model.size() < 300) {
		// Staying below 1 << 18 lets the later walk from 1 << 20 start beyond these entries.
		// Repeated indices are skipped, as a second insert would return -EEXIST.
		unsigned long idx = rng() % (1UL << 18);
		if (model.count(idx))
			continue;
		ASSERT_EQ(radix_tree_insert(&tree, idx, item(idx)), 0);
		model[idx] = item(idx);
	}

	std::vector<void *> want;
	for (auto &[idx, p] : model)
		want.push_back(p);
	std::vector<void *> got;
	void *results[32];
	unsigned long next = 0;
	unsigned int n;
	while ((n = radix_tree_gang_lookup(&tree, results, next, 32)) > 0) {
		got.insert(got.end(), results, results + n);
		// Resumes one past the last index returned: after an entry at 100 the next batch starts at
		// 101. Starting at 100 again would return that entry twice and never finish.
		next = (((unsigned long)results[n - 1]) >> 4) + 1;
	}
	EXPECT_EQ(got, want);

	// The start index is inclusive, so a lookup from a stored index has to return that entry
	// first.
	unsigned long mid = std::next(model.begin(), 150)->first;
	ASSERT_EQ(radix_tree_gang_lookup(&tree, results, mid, 1), 1u);
	EXPECT_EQ(results[0], item(mid));

	// Iteration, deleting every other entry on the way.
	struct radix_tree_iter iter;
	void **slot;
	std::vector<unsigned long> seen;
	// The first entry is kept and the second deleted, and so on, which leaves 150 of the 300.
	bool drop = false;
	radix_tree_for_each_slot(slot, &tree, &iter, 0) {
		EXPECT_EQ(radix_tree_deref_slot(slot), item(iter.index));
		seen.push_back(iter.index);
		if (drop) {
			// Deleting through the iterator lets the walk go on. The model loses the same key, so
			// the lookups after the loop compare like with like.
			radix_tree_iter_delete(&tree, &iter, slot);
			model.erase(iter.index);
		}
		drop = !drop;
	}
	EXPECT_EQ(seen.size(), 300u);
	EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
	for (auto &[idx, p] : model)
		EXPECT_EQ(radix_tree_lookup(&tree, idx), p);
	EXPECT_EQ(radix_tree_gang_lookup(&tree, results, 0, 32), 32u);

	// A walk starting past the end and one at the very last index.
	ASSERT_EQ(radix_tree_insert(&tree, ~0UL, item(1)), 0);
	seen.clear();
	radix_tree_for_each_slot(slot, &tree, &iter, 1UL << 20)
		seen.push_back(iter.index);
	// One past ~0UL wraps to 0, so a walk that failed to stop there would come back to the low
	// entries.
	EXPECT_EQ(seen, std::vector<unsigned long>{ ~0UL });
	// item(1) encodes index 1, so teardown could not remove it from ~0UL.
	EXPECT_EQ(radix_tree_delete(&tree, ~0UL), item(1));
}

TEST_F(RadixFixture, TagsPropagateAndClearWithTheirEntries)
{
	for (unsigned long idx : kSparse)
		ASSERT_EQ(radix_tree_insert(&tree, idx, item(idx)), 0);
	EXPECT_FALSE(radix_tree_tagged(&tree, 0));

	EXPECT_EQ(radix_tree_tag_set(&tree, 4096, 0), item(4096));
	EXPECT_EQ(radix_tree_tag_set(&tree, 1UL << 20, 0), item(1UL << 20));
	EXPECT_EQ(radix_tree_tag_set(&tree, 1, 2), item(1));
	EXPECT_TRUE(radix_tree_tagged(&tree, 0));
	// Tags are separate from one another: tag 0 and tag 2 are in use by now, and tag 1 must still
	// read as unset.
	EXPECT_FALSE(radix_tree_tagged(&tree, 1));
	EXPECT_TRUE(radix_tree_tag_get(&tree, 4096, 0));
	EXPECT_FALSE(radix_tree_tag_get(&tree, 4096, 2));
	EXPECT_FALSE(radix_tree_tag_get(&tree, 4095, 0));

	void *results[8];
	ASSERT_EQ(radix_tree_gang_lookup_tag(&tree, results, 0, 8, 0), 2u);
	EXPECT_EQ(results[0], item(4096));
	EXPECT_EQ(results[1], item(1UL << 20));
	ASSERT_EQ(radix_tree_gang_lookup_tag(&tree, results, 4097, 8, 0), 1u);
	EXPECT_EQ(results[0], item(1UL << 20));
	void **slots[8];
	// Returns slot addresses instead of entries, hence the extra dereference in the next check.
	ASSERT_EQ(radix_tree_gang_lookup_tag_slot(&tree, slots, 0, 8, 2), 1u);
	EXPECT_EQ(*slots[0], item(1));

	// Clearing one of two tagged entries keeps the tag on the tree.
	EXPECT_EQ(radix_tree_tag_clear(&tree, 4096, 0), item(4096));
	EXPECT_FALSE(radix_tree_tag_get(&tree, 4096, 0));
	EXPECT_TRUE(radix_tree_tagged(&tree, 0));
	// Deleting the last tagged entry takes the tag off the whole tree.
	EXPECT_EQ(radix_tree_delete(&tree, 1UL << 20), item(1UL << 20));
	EXPECT_FALSE(radix_tree_tagged(&tree, 0));
	EXPECT_EQ(radix_tree_gang_lookup_tag(&tree, results, 0, 8, 0), 0u);
	// A new entry at the same index starts untagged.
	ASSERT_EQ(radix_tree_insert(&tree, 1UL << 20, item(1UL << 20)), 0);
	EXPECT_FALSE(radix_tree_tag_get(&tree, 1UL << 20, 0));

	std::vector<unsigned long> tagged;
	for (unsigned long idx : { 0UL, 65UL, 4095UL })
		radix_tree_tag_set(&tree, idx, 1);
	struct radix_tree_iter iter;
	void **slot;
	// The walk starts at 1, so index 0 is not visited and has to keep its tag, while 65 and 4095
	// lose theirs on the way.
	radix_tree_for_each_tagged(slot, &tree, &iter, 1, 1) {
		tagged.push_back(iter.index);
		radix_tree_iter_tag_clear(&tree, &iter, 1);
	}
	EXPECT_EQ(tagged, (std::vector<unsigned long>{ 65, 4095 }));
	EXPECT_TRUE(radix_tree_tag_get(&tree, 0, 1));
	EXPECT_FALSE(radix_tree_tag_get(&tree, 65, 1));
}

TEST_F(RadixFixture, AllocationFailureLeavesTreeIntactAndPreloadCoversIt)
{
	ASSERT_EQ(radix_tree_insert(&tree, 5, item(5)), 0);

	sim::fail_next_allocs(1);
	// Index 1 << 30 lies far above 5, so the insert needs new nodes and meets the injected
	// failure. Afterwards the old entry must be reachable and the new index empty.
	EXPECT_EQ(radix_tree_insert(&tree, 1UL << 30, item(7)), -ENOMEM);
	sim::clear_alloc_faults();
	EXPECT_EQ(radix_tree_lookup(&tree, 5), item(5));
	EXPECT_EQ(radix_tree_lookup(&tree, 1UL << 30), nullptr);
	void *results[4];
	EXPECT_EQ(radix_tree_gang_lookup(&tree, results, 0, 4), 1u);

	// With a preload, the insert succeeds even when every allocation fails.
	ASSERT_EQ(radix_tree_preload(GFP_KERNEL), 0);
	sim::fail_next_allocs(100);
	// The insert draws on the nodes set aside by the preload, so it has to come before
	// radix_tree_preload_end().
	EXPECT_EQ(radix_tree_insert(&tree, 1UL << 30, item(1UL << 30)), 0);
	sim::clear_alloc_faults();
	radix_tree_preload_end();
	EXPECT_EQ(radix_tree_lookup(&tree, 1UL << 30), item(1UL << 30));

	sim::fail_next_allocs(1);
	// A failed preload holds nothing, so no radix_tree_preload_end() follows it.
	EXPECT_EQ(radix_tree_preload(GFP_KERNEL), -ENOMEM);
	sim::clear_alloc_faults();
}
