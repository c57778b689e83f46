// Radix trees with the kernel's radix-tree API: 64-way nodes, the height
// grown on demand and shrunk again when the top node holds only slot 0,
// three tags propagated to every ancestor (and the root) of a tagged entry.
// The caller's lock serialises writers; slots and child links are
// published with release stores so RCU readers see complete nodes, and
// removed nodes are freed through call_rcu().
#include <linux/radix-tree.h>
#include <linux/bitops.h>
#include <linux/export.h>
#include <linux/preempt.h>
#include <linux/rcupdate.h>
#include <linux/slab.h>

namespace {

using node_t = radix_tree_node;

/* A per-thread reserve of zeroed nodes, as the kernel's per-CPU preload. */
struct preload_pool {
	node_t *nodes[RADIX_TREE_PRELOAD_SIZE];
	unsigned int nr = 0;

	~preload_pool()
	{
		while (nr)
			kfree(nodes[--nr]);
	}
};

thread_local preload_pool preloads;

node_t *node_alloc(const radix_tree_root *root, node_t *parent, unsigned int shift, unsigned int offset)
{
	// The reserve serves when the allocation itself fails (atomic context).
	node_t *node = (node_t *)kzalloc(sizeof(*node), root->gfp_mask | __GFP_NOWARN);

	if (!node && preloads.nr) {
		node = preloads.nodes[--preloads.nr];
		memset(node, 0, sizeof(*node));
	}
	if (!node)
		return NULL;
	node->shift = (unsigned char)shift;
	node->offset = (unsigned char)offset;
	node->parent = parent;
	return node;
}

void node_free_rcu(struct rcu_head *head)
{
	kfree(container_of(head, node_t, rcu_head));
}

/* Lockless readers may still be inside the node: free it after a grace period. */
void node_free(node_t *node)
{
	call_rcu(&node->rcu_head, node_free_rcu);
}

template <typename T> T *load_acquire(T *const *p)
{
	return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}

template <typename T> void store_release(T **p, T *v)
{
	__atomic_store_n(p, v, __ATOMIC_RELEASE);
}

/* Largest index the tree of this top node can hold. */
unsigned long node_maxindex(const node_t *node)
{
	unsigned int bits = node->shift + RADIX_TREE_MAP_SHIFT;

	return bits >= BITS_PER_LONG ? ~0UL : (1UL << bits) - 1;
}

unsigned int slot_offset(unsigned long index, const node_t *node)
{
	return (index >> node->shift) & RADIX_TREE_MAP_MASK;
}

bool tag_get(const node_t *node, unsigned int tag, unsigned int offset)
{
	return test_bit(offset, node->tags[tag]);
}

bool node_any_tag(const node_t *node, unsigned int tag)
{
	for (unsigned int i = 0; i < RADIX_TREE_TAG_LONGS; i++)
		if (node->tags[tag][i])
			return true;
	return false;
}

bool root_tag_get(const radix_tree_root *root, unsigned int tag)
{
	return root->tags & (1U << tag);
}

/* Walks down to the leaf node holding index; NULL if the path is missing. */
node_t *leaf_for(const radix_tree_root *root, unsigned long index)
{
	node_t *node = load_acquire(&root->rnode);

	if (!node || index > node_maxindex(node))
		return NULL;
	while (node->shift) {
		node = (node_t *)load_acquire(&node->slots[slot_offset(index, node)]);
		if (!node)
			return NULL;
	}
	return node;
}

/* Adds levels on top until index fits. */
int extend(radix_tree_root *root, unsigned long index)
{
	node_t *top = root->rnode;

	while (index > node_maxindex(top)) {
		node_t *node = node_alloc(root, NULL, top->shift + RADIX_TREE_MAP_SHIFT, 0);
		if (!node)
			return -ENOMEM;
		for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
			if (node_any_tag(top, tag))
				__set_bit(0, node->tags[tag]);
		node->count = 1;
		node->slots[0] = top;
		top->parent = node;
		top->offset = 0;
		store_release(&root->rnode, node);
		top = node;
	}
	return 0;
}

/* The leaf node for index, creating the path; NULL on allocation failure. */
node_t *create_path(radix_tree_root *root, unsigned long index)
{
	if (!root->rnode) {
		unsigned int shift = 0;
		while (index > ((shift + RADIX_TREE_MAP_SHIFT >= BITS_PER_LONG) ? ~0UL
										: (1UL << (shift + RADIX_TREE_MAP_SHIFT)) - 1))
			shift += RADIX_TREE_MAP_SHIFT;
		node_t *node = node_alloc(root, NULL, shift, 0);
		if (!node)
			return NULL;
		store_release(&root->rnode, node);
	} else if (extend(root, index)) {
		return NULL;
	}

	node_t *node = root->rnode;
	while (node->shift) {
		unsigned int off = slot_offset(index, node);
		node_t *child = (node_t *)node->slots[off];
		if (!child) {
			child = node_alloc(root, node, node->shift - RADIX_TREE_MAP_SHIFT, off);
			if (!child)
				return NULL;
			node->count++;
			store_release((node_t **)&node->slots[off], child);
		}
		node = child;
	}
	return node;
}

/* Frees empty nodes from node upwards and lowers the tree while the top holds only slot 0. */
void shrink(radix_tree_root *root, node_t *node)
{
	while (node && node->count == 0) {
		node_t *parent = node->parent;

		if (parent) {
			store_release((node_t **)&parent->slots[node->offset], (node_t *)NULL);
			parent->count--;
		} else {
			store_release(&root->rnode, (node_t *)NULL);
		}
		node_free(node);
		node = parent;
	}

	for (;;) {
		node_t *top = root->rnode;
		if (!top || !top->shift || top->count != 1 || !top->slots[0])
			break;
		node_t *child = (node_t *)top->slots[0];
		child->parent = NULL;
		store_release(&root->rnode, child);
		node_free(top);
	}
}

/* Recomputes the ancestors' bits of tag after it was cleared at offset of node. */
void clear_tag_upwards(radix_tree_root *root, node_t *node, unsigned int offset, unsigned int tag)
{
	while (node) {
		if (!tag_get(node, tag, offset))
			return;
		__clear_bit(offset, node->tags[tag]);
		if (node_any_tag(node, tag))
			return;
		offset = node->offset;
		node = node->parent;
	}
	root->tags &= ~(1U << tag);
}

void *delete_at(radix_tree_root *root, node_t *leaf, unsigned int offset)
{
	void *entry = leaf->slots[offset];

	for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
		clear_tag_upwards(root, leaf, offset, tag);
	store_release(&leaf->slots[offset], (void *)NULL);
	leaf->count--;
	shrink(root, leaf);
	return entry;
}

/*
 * The first present entry at index >= *index (tagged with tag when tag >= 0):
 * its slot, with *index set; NULL when there is none.
 */
void __rcu **find_from(const radix_tree_root *root, unsigned long *index, int tag)
{
	node_t *node = load_acquire(&root->rnode);
	unsigned long i = *index;

	if (!node || i > node_maxindex(node))
		return NULL;
	if (tag >= 0 && !root_tag_get(root, tag))
		return NULL;
	unsigned int off = slot_offset(i, node);
	for (;;) {
		for (; off < RADIX_TREE_MAP_SIZE; off++) {
			if (tag >= 0 ? tag_get(node, tag, off) : load_acquire(&node->slots[off]) != NULL)
				break;
			// The next slot starts at its first index.
			unsigned long step = 1UL << node->shift;
			i = (i & ~(step - 1)) + step;
			if (i == 0) // past the last index
				return NULL;
		}
		if (off == RADIX_TREE_MAP_SIZE) {
			// Node done: go on with the parent's next slot (i already starts it).
			if (!node->parent)
				return NULL;
			off = node->offset + 1U;
			node = node->parent;
			continue;
		}
		void __rcu **slot = &node->slots[off];
		if (!node->shift) {
			if (!load_acquire(slot))
				return NULL; // tags are cleared before their entry goes
			*index = i;
			return slot;
		}
		node_t *child = (node_t *)load_acquire(slot);
		if (!child)
			return NULL;
		node = child;
		off = slot_offset(i, node);
	}
}

/* The deepest node on index's path (the top node when the path is missing below it). */
node_t *deepest_on_path(const radix_tree_root *root, unsigned long index)
{
	node_t *node = root->rnode;

	if (!node || index > node_maxindex(node))
		return node;
	while (node->shift) {
		node_t *child = (node_t *)node->slots[slot_offset(index, node)];
		if (!child)
			break;
		node = child;
	}
	return node;
}

} // namespace

int radix_tree_insert(radix_tree_root *root, unsigned long index, void *item)
{
	BUG_ON(!item);
	node_t *leaf = create_path(root, index);
	if (!leaf) {
		// A failed insert leaves no empty nodes behind.
		shrink(root, deepest_on_path(root, index));
		return -ENOMEM;
	}
	unsigned int off = slot_offset(index, leaf);
	if (leaf->slots[off])
		return -EEXIST;
	leaf->count++;
	store_release(&leaf->slots[off], item);
	return 0;
}
EXPORT_SYMBOL(radix_tree_insert);

void __rcu **radix_tree_lookup_slot(const radix_tree_root *root, unsigned long index)
{
	node_t *leaf = leaf_for(root, index);

	if (!leaf)
		return NULL;
	void __rcu **slot = &leaf->slots[slot_offset(index, leaf)];
	return load_acquire(slot) ? slot : NULL;
}
EXPORT_SYMBOL(radix_tree_lookup_slot);

void *radix_tree_lookup(const radix_tree_root *root, unsigned long index)
{
	void __rcu **slot = radix_tree_lookup_slot(root, index);

	return slot ? load_acquire(slot) : NULL;
}
EXPORT_SYMBOL(radix_tree_lookup);

void radix_tree_replace_slot(radix_tree_root *root, void __rcu **slot, void *item)
{
	BUG_ON(!item || !*slot);
	store_release(slot, item);
}
EXPORT_SYMBOL(radix_tree_replace_slot);

void *radix_tree_delete_item(radix_tree_root *root, unsigned long index, void *item)
{
	node_t *leaf = leaf_for(root, index);

	if (!leaf)
		return NULL;
	unsigned int off = slot_offset(index, leaf);
	void *entry = leaf->slots[off];
	if (!entry || (item && entry != item))
		return NULL;
	return delete_at(root, leaf, off);
}
EXPORT_SYMBOL(radix_tree_delete_item);

void *radix_tree_delete(radix_tree_root *root, unsigned long index)
{
	return radix_tree_delete_item(root, index, NULL);
}
EXPORT_SYMBOL(radix_tree_delete);

void *radix_tree_tag_set(radix_tree_root *root, unsigned long index, unsigned int tag)
{
	node_t *leaf = leaf_for(root, index);

	BUG_ON(tag >= RADIX_TREE_MAX_TAGS);
	BUG_ON(!leaf || !leaf->slots[slot_offset(index, leaf)]);
	unsigned int off = slot_offset(index, leaf);
	void *entry = leaf->slots[off];
	for (node_t *node = leaf; node; off = node->offset, node = node->parent) {
		if (tag_get(node, tag, off))
			break;
		__set_bit(off, node->tags[tag]);
	}
	root->tags |= 1U << tag;
	return entry;
}
EXPORT_SYMBOL(radix_tree_tag_set);

void *radix_tree_tag_clear(radix_tree_root *root, unsigned long index, unsigned int tag)
{
	node_t *leaf = leaf_for(root, index);

	BUG_ON(tag >= RADIX_TREE_MAX_TAGS);
	if (!leaf)
		return NULL;
	unsigned int off = slot_offset(index, leaf);
	void *entry = leaf->slots[off];
	if (!entry)
		return NULL;
	clear_tag_upwards(root, leaf, off, tag);
	return entry;
}
EXPORT_SYMBOL(radix_tree_tag_clear);

int radix_tree_tag_get(const radix_tree_root *root, unsigned long index, unsigned int tag)
{
	node_t *leaf = leaf_for(root, index);

	if (!leaf || !root_tag_get(root, tag))
		return 0;
	unsigned int off = slot_offset(index, leaf);
	return load_acquire(&leaf->slots[off]) && tag_get(leaf, tag, off);
}
EXPORT_SYMBOL(radix_tree_tag_get);

int radix_tree_tagged(const radix_tree_root *root, unsigned int tag)
{
	return root_tag_get(root, tag);
}
EXPORT_SYMBOL(radix_tree_tagged);

void radix_tree_iter_tag_clear(radix_tree_root *root, const radix_tree_iter *iter, unsigned int tag)
{
	radix_tree_tag_clear(root, iter->index, tag);
}
EXPORT_SYMBOL(radix_tree_iter_tag_clear);

namespace {

template <typename Out>
unsigned int gang_lookup(const radix_tree_root *root, unsigned long first_index, unsigned int max_items,
			 int tag, Out &&emit)
{
	unsigned int found = 0;
	unsigned long index = first_index;

	while (found < max_items) {
		void __rcu **slot = find_from(root, &index, tag);
		if (!slot)
			break;
		emit(found++, slot);
		if (++index == 0)
			break;
	}
	return found;
}

} // namespace

unsigned int radix_tree_gang_lookup(const radix_tree_root *root, void **results, unsigned long first_index,
				    unsigned int max_items)
{
	return gang_lookup(root, first_index, max_items, -1,
			   [results](unsigned int i, void __rcu **slot) { results[i] = load_acquire(slot); });
}
EXPORT_SYMBOL(radix_tree_gang_lookup);

unsigned int radix_tree_gang_lookup_tag(const radix_tree_root *root, void **results, unsigned long first_index,
					unsigned int max_items, unsigned int tag)
{
	return gang_lookup(root, first_index, max_items, (int)tag,
			   [results](unsigned int i, void __rcu **slot) { results[i] = load_acquire(slot); });
}
EXPORT_SYMBOL(radix_tree_gang_lookup_tag);

unsigned int radix_tree_gang_lookup_tag_slot(const radix_tree_root *root, void __rcu ***results,
					     unsigned long first_index, unsigned int max_items, unsigned int tag)
{
	return gang_lookup(root, first_index, max_items, (int)tag,
			   [results](unsigned int i, void __rcu **slot) { results[i] = slot; });
}
EXPORT_SYMBOL(radix_tree_gang_lookup_tag_slot);

void __rcu **radix_tree_next_chunk(const radix_tree_root *root, radix_tree_iter *iter, unsigned int flags)
{
	// next_index 0 after a non-zero index means the walk passed ~0UL.
	if (iter->next_index == 0 && iter->index != 0)
		return NULL;
	unsigned long index = iter->next_index;
	int tag = (flags & RADIX_TREE_ITER_TAGGED) ? (int)(flags & RADIX_TREE_ITER_TAG_MASK) : -1;
	void __rcu **slot = find_from(root, &index, tag);
	if (!slot)
		return NULL;
	if ((flags & RADIX_TREE_ITER_CONTIG) && index != iter->next_index)
		return NULL;
	iter->index = index;
	iter->next_index = index + 1;
	iter->tags = tag >= 0 ? 1 : 0;
	return slot;
}
EXPORT_SYMBOL(radix_tree_next_chunk);

void radix_tree_iter_delete(radix_tree_root *root, radix_tree_iter *iter, void __rcu **slot)
{
	radix_tree_delete(root, iter->index);
}
EXPORT_SYMBOL(radix_tree_iter_delete);

/* Fills this thread's reserve; on success returns with preemption disabled, like the kernel's. */
int radix_tree_preload(gfp_t gfp_mask)
{
	might_sleep_if(gfpflags_allow_blocking(gfp_mask));
	while (preloads.nr < RADIX_TREE_PRELOAD_SIZE) {
		node_t *node = (node_t *)kmalloc(sizeof(node_t), gfp_mask);
		if (!node)
			return -ENOMEM;
		preloads.nodes[preloads.nr++] = node;
	}
	preempt_disable();
	return 0;
}
EXPORT_SYMBOL(radix_tree_preload);

/* Preloads only when the mask may block; always returns with preemption disabled on 0. */
int radix_tree_maybe_preload(gfp_t gfp_mask)
{
	if (gfpflags_allow_blocking(gfp_mask))
		return radix_tree_preload(gfp_mask);
	preempt_disable();
	return 0;
}
EXPORT_SYMBOL(radix_tree_maybe_preload);

void radix_tree_preload_end(void)
{
	preempt_enable();
}
EXPORT_SYMBOL(radix_tree_preload_end);
