/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Radix trees: a sparse map from unsigned long index to a non-NULL pointer,
 * with three tags per entry, like the kernel's radix-tree API. Modifications
 * need the caller's lock; lookups may also run under rcu_read_lock() against
 * a concurrent writer (slots are published with release stores and emptied
 * nodes are freed after a grace period). Nodes are allocated with the root's
 * GFP mask; radix_tree_preload() keeps a per-thread reserve for inserts
 * under a spinlock.
 */
#include <linux/kernel.h>

#define RADIX_TREE_MAX_TAGS 3
#define RADIX_TREE_MAP_SHIFT 6
#define RADIX_TREE_MAP_SIZE (1UL << RADIX_TREE_MAP_SHIFT)
#define RADIX_TREE_MAP_MASK (RADIX_TREE_MAP_SIZE - 1)
#define RADIX_TREE_TAG_LONGS (RADIX_TREE_MAP_SIZE / BITS_PER_LONG)
#define RADIX_TREE_INDEX_BITS (8 * sizeof(unsigned long))
#define RADIX_TREE_MAX_PATH DIV_ROUND_UP(RADIX_TREE_INDEX_BITS, RADIX_TREE_MAP_SHIFT)
/* Enough nodes for one insert at any index. */
#define RADIX_TREE_PRELOAD_SIZE (RADIX_TREE_MAX_PATH * 2 - 1)

struct radix_tree_node {
	unsigned char shift;  /* index bits below this node's slots */
	unsigned char offset; /* slot number in the parent */
	unsigned short count; /* non-empty slots */
	struct radix_tree_node *parent;
	void __rcu *slots[RADIX_TREE_MAP_SIZE];
	unsigned long tags[RADIX_TREE_MAX_TAGS][RADIX_TREE_TAG_LONGS];
	struct callback_head rcu_head;
};

struct radix_tree_root {
	gfp_t gfp_mask;
	unsigned int tags; /* bit t: some entry carries tag t */
	struct radix_tree_node __rcu *rnode;
};

#define RADIX_TREE_INIT(name, mask) { .gfp_mask = (mask), .tags = 0, .rnode = NULL }
#define RADIX_TREE(name, mask) struct radix_tree_root name = RADIX_TREE_INIT(name, mask)
#define INIT_RADIX_TREE(root, mask)        \
	do {                               \
		(root)->gfp_mask = (mask); \
		(root)->tags = 0;          \
		(root)->rnode = NULL;      \
	} while (0)

static inline bool radix_tree_empty(const struct radix_tree_root *root)
{
	return READ_ONCE(root->rnode) == NULL;
}

/* 0, -EEXIST (index in use) or -ENOMEM. item must be non-NULL. */
int radix_tree_insert(struct radix_tree_root *root, unsigned long index, void *item);
void *radix_tree_lookup(const struct radix_tree_root *root, unsigned long index);
/* The slot holding index's entry, or NULL when there is none. */
void __rcu **radix_tree_lookup_slot(const struct radix_tree_root *root, unsigned long index);
/* Stores a non-NULL entry into an occupied slot (tags are kept). */
void radix_tree_replace_slot(struct radix_tree_root *root, void __rcu **slot, void *item);
/* Removes and returns the entry (only if it is item, when item is non-NULL). */
void *radix_tree_delete_item(struct radix_tree_root *root, unsigned long index, void *item);
void *radix_tree_delete(struct radix_tree_root *root, unsigned long index);

/* Up to max_items entries at indices >= first_index, in index order; the count. */
unsigned int radix_tree_gang_lookup(const struct radix_tree_root *root, void **results,
				    unsigned long first_index, unsigned int max_items);
unsigned int radix_tree_gang_lookup_tag(const struct radix_tree_root *root, void **results,
					unsigned long first_index, unsigned int max_items, unsigned int tag);
unsigned int radix_tree_gang_lookup_tag_slot(const struct radix_tree_root *root, void __rcu ***results,
					     unsigned long first_index, unsigned int max_items,
					     unsigned int tag);

/* Tags on present entries (setting one on an absent index is a bug). */
void *radix_tree_tag_set(struct radix_tree_root *root, unsigned long index, unsigned int tag);
void *radix_tree_tag_clear(struct radix_tree_root *root, unsigned long index, unsigned int tag);
int radix_tree_tag_get(const struct radix_tree_root *root, unsigned long index, unsigned int tag);
int radix_tree_tagged(const struct radix_tree_root *root, unsigned int tag);

/*
 * Reserve for one insert on this thread: 0 (the reserve is held until
 * radix_tree_preload_end()) or -ENOMEM.
 */
int radix_tree_preload(gfp_t gfp_mask);
int radix_tree_maybe_preload(gfp_t gfp_mask);
void radix_tree_preload_end(void);

/* Entries are plain pointers here: there are no retry or internal entries. */
static inline void *radix_tree_deref_slot(void __rcu **slot)
{
	return __atomic_load_n(slot, __ATOMIC_ACQUIRE);
}
#define radix_tree_deref_slot_protected(slot, treelock) radix_tree_deref_slot(slot)
static inline int radix_tree_deref_retry(void *arg)
{
	return 0;
}
static inline int radix_tree_exception(void *arg)
{
	return 0;
}

/* Iteration, one entry per step. */
struct radix_tree_iter {
	unsigned long index;
	unsigned long next_index;
	unsigned long tags;
	struct radix_tree_node *node;
};

#define RADIX_TREE_ITER_TAG_MASK 0x0f
#define RADIX_TREE_ITER_TAGGED 0x10
#define RADIX_TREE_ITER_CONTIG 0x20

static inline void __rcu **radix_tree_iter_init(struct radix_tree_iter *iter, unsigned long start)
{
	iter->index = 0;
	iter->next_index = start;
	iter->tags = 0;
	iter->node = NULL;
	return NULL;
}

/* The slot of the next entry at or after iter->next_index (tagged, if asked), or NULL. */
void __rcu **radix_tree_next_chunk(const struct radix_tree_root *root, struct radix_tree_iter *iter,
				  unsigned int flags);

static inline void __rcu **radix_tree_next_slot(void __rcu **slot, struct radix_tree_iter *iter,
						unsigned int flags)
{
	return NULL;
}

static inline long radix_tree_chunk_size(struct radix_tree_iter *iter)
{
	return 1;
}

/* Makes the walk restart at the current index (after a retry entry). */
static inline void __rcu **radix_tree_iter_retry(struct radix_tree_iter *iter)
{
	iter->next_index = iter->index;
	iter->tags = 0;
	return NULL;
}

/* Lets the caller drop its lock; the walk goes on after the current index. */
static inline void __rcu **radix_tree_iter_resume(void __rcu **slot, struct radix_tree_iter *iter)
{
	iter->next_index = iter->index + 1;
	iter->tags = 0;
	return NULL;
}

void radix_tree_iter_delete(struct radix_tree_root *root, struct radix_tree_iter *iter, void __rcu **slot);
void radix_tree_iter_tag_clear(struct radix_tree_root *root, const struct radix_tree_iter *iter,
			       unsigned int tag);

#define radix_tree_for_each_slot(slot, root, iter, start)               \
	for (slot = radix_tree_iter_init(iter, start);                  \
	     slot || (slot = radix_tree_next_chunk(root, iter, 0));     \
	     slot = radix_tree_next_slot(slot, iter, 0))

#define radix_tree_for_each_tagged(slot, root, iter, start, tag)                                   \
	for (slot = radix_tree_iter_init(iter, start);                                             \
	     slot || (slot = radix_tree_next_chunk(root, iter, RADIX_TREE_ITER_TAGGED | (tag)));  \
	     slot = radix_tree_next_slot(slot, iter, RADIX_TREE_ITER_TAGGED | (tag)))
