// SPDX-License-Identifier: GPL-2.0
/*
 * rbincache: the cleancache back end over the rbin region. Per pool an
 * rb-tree of inode nodes, per inode node a radix tree from page index to
 * region handle (or the zero marker for an all-zero page). Every get takes
 * the entry out, so a page is cached at most once. The store is clean:
 * dropping an entry at any time is allowed.
 */
#define KBUILD_MODNAME "rbincache"
#include <linux/atomic.h>
#include <linux/cleancache.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/kobject.h>
#include <linux/mm.h>
#include <linux/moduleparam.h>
#include <linux/printk.h>
#include <linux/radix-tree.h>
#include <linux/rbtree.h>
#include <linux/rwlock.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/sysfs.h>

#include "rbinregion.h"

// Cleancache calls enter here and are mapped to a pool, an inode node and a page index. A put
// copies the page into the region first and then indexes the handle; a get or flush removes the
// index entry first and then releases the handle, so two callers cannot obtain the same entry.
// Nodes are looked up under the pool's rb_lock and pinned by a reference, after which ra_lock
// protects their radix tree. rb_lock may be held while taking ra_lock, not the reverse, and region
// calls may be made under both.
#define MAX_RC_POOLS 32
// Just the top bit is set. The low bits are clear, so the radix tree stores it like an ordinary
// pointer.
#define RC_ZERO_MARKER ((void *)(1UL << (BITS_PER_LONG - 1)))
#define RC_FLUSH_BATCH 16

struct rc_pool {
	struct rb_root rbtree; /* rb_lock */
	rwlock_t rb_lock;
};

// Index of one inode's cached pages. Its place in the pool's tree counts as one reference, so the
// memory goes away after the node is unlinked and the last user has called rc_rbnode_put.
struct rc_rbnode {
	struct rb_node rb_node; /* the pool's rb_lock */
	int rb_index;           /* the inode key, immutable */
	int pool_id;            /* immutable */
	struct radix_tree_root ratree; /* ra_lock */
	spinlock_t ra_lock;
	atomic_t refcount;      /* 1 for the tree, 1 per user */
};

// Pools stay for good once created, which is why pool_of can read the array without a lock or a
// reference.
static struct {
	struct rc_pool *pools[MAX_RC_POOLS]; /* pool_lock for creation; never released */
	int num_pools;
	spinlock_t pool_lock;
} rbincache;

static struct kmem_cache *rc_rbnode_cache;
static bool rbincache_enabled;
module_param_named(enabled, rbincache_enabled, bool, 0444);

// Zero pages take no region memory, just an index entry. The count rises after a successful store
// and falls wherever a marker leaves a tree.
atomic_t rbin_zero_pages;
static atomic_t rc_num_dup_handle, rc_num_init_fs, rc_num_init_shared_fs, rc_num_puts, rc_num_gets,
	rc_num_flush_page, rc_num_flush_inode, rc_num_flush_fs, rc_num_succ_init_fs, rc_num_succ_puts,
	rc_num_succ_gets, rc_num_succ_flush_page, rc_num_succ_flush_inode, rc_num_succ_flush_fs;


// Reads word by word and stops at the first nonzero one, so a typical data page costs little; a
// page of zeros is read to the end.
static bool is_zero_page(struct page *page)
{
	const unsigned long *p = (const unsigned long *)page_address(page);

	for (size_t i = 0; i < PAGE_SIZE / sizeof(long); i++)
		if (p[i])
			return false;
	return true;
}

// Returns NULL for an id out of range or a slot not yet filled, and the callers treat both as a
// miss.
static struct rc_pool *pool_of(int pool_id)
{
	if (pool_id < 0 || pool_id >= MAX_RC_POOLS)
		return NULL;
	return READ_ONCE(rbincache.pools[pool_id]);
}

// The caller holds rb_lock, for reading or writing. The node comes back without a reference, so it
// is valid just as long as that lock is held.
static struct rc_rbnode *rc_find_rbnode_locked(struct rc_pool *pool, int rb_index)
{
	struct rb_node *n = pool->rbtree.rb_node;

	while (n) {
		struct rc_rbnode *node = rb_entry(n, struct rc_rbnode, rb_node);

		if (rb_index < node->rb_index)
			n = n->rb_left;
		else if (rb_index > node->rb_index)
			n = n->rb_right;
		else
			return node;
	}
	return NULL;
}

// The reference is taken before rb_lock is dropped. Otherwise the node could be unlinked and freed
// between the lookup and its use.
static struct rc_rbnode *rc_find_get_rbnode(struct rc_pool *pool, int rb_index)
{
	unsigned long flags;

	read_lock_irqsave(&pool->rb_lock, flags);
	struct rc_rbnode *node = rc_find_rbnode_locked(pool, rb_index);
	if (node)
		atomic_inc(&node->refcount);
	read_unlock_irqrestore(&pool->rb_lock, flags);
	return node;
}

// Frees the node at zero, which needs the tree's reference to be gone too;
// rc_rbnode_isolate_locked drops that one.
static void rc_rbnode_put(struct rc_rbnode *node)
{
	if (atomic_dec_and_test(&node->refcount))
		kmem_cache_free(rc_rbnode_cache, node);
}

/* Takes the node out of the pool when only the tree and the caller hold it (pool rb_lock held). */
static bool rc_rbnode_isolate_locked(struct rc_pool *pool, struct rc_rbnode *node)
{
	int count = atomic_read(&node->refcount);

	// New references are taken under rb_lock, so with the write lock held a count of 2 cannot
	// grow. At 3 another user is still working on the node, perhaps about to insert, and it stays
	// in the tree.
	if (count != 2) {
		trace_printk("rbincache: unabled to erase rbnode : refcount=%d\n", count);
		return false;
	}
	rb_erase(&node->rb_node, &pool->rbtree);
	// Marks the node as unlinked for the RB_EMPTY_NODE tests made before an isolate.
	RB_CLEAR_NODE(&node->rb_node);
	// Gives up the tree's reference, 2 to 1; the caller's own put then frees the node.
	atomic_dec(&node->refcount);
	return true;
}

// Releases what an entry stood for after it left the tree. The ids go along so that the region can
// refuse a handle that has since been given to another page.
static void rc_drop_entry(void *entry, int pool_id, int rb_index, int ra_index)
{
	if (entry == RC_ZERO_MARKER)
		atomic_dec(&rbin_zero_pages);
	else if (entry)
		region_flush_cache_of((struct rbin_handle *)entry, pool_id, rb_index, ra_index);
}

// Files an entry under its page index, creating the inode node when needed. A nonzero result means
// that the entry was not stored and the caller still owns it.
static int rc_store_handle(int pool_id, int rb_index, int ra_index, void *entry)
{
	struct rc_pool *pool = pool_of(pool_id);
	unsigned long flags;
	int ret;

	if (!pool)
		return -EINVAL;
	struct rc_rbnode *node = rc_find_get_rbnode(pool, rb_index);
	if (!node) {
		// Allocated before the write lock is taken and without sleeping. Failure is quiet, since
		// the page is then simply not cached.
		struct rc_rbnode *fresh = (struct rc_rbnode *)kmem_cache_alloc(rc_rbnode_cache, GFP_ATOMIC | __GFP_NOWARN);
		if (!fresh)
			return -ENOMEM;
		fresh->rb_index = rb_index;
		fresh->pool_id = pool_id;
		// Inserts run under ra_lock with interrupts off, so the tree's own node allocations must
		// not sleep either.
		INIT_RADIX_TREE(&fresh->ratree, GFP_ATOMIC | __GFP_NOWARN);
		spin_lock_init(&fresh->ra_lock);
		// One reference for the tree and one for this call, dropped at the end of the function.
		atomic_set(&fresh->refcount, 2);
		RB_CLEAR_NODE(&fresh->rb_node);

		write_lock_irqsave(&pool->rb_lock, flags);
		// The lock was free during the allocation, so another store may have added the same inode.
		// In that case its node is used, and the fresh one, which nobody else has seen, is freed
		// directly.
		node = rc_find_rbnode_locked(pool, rb_index);
		if (node) {
			atomic_inc(&node->refcount);
			write_unlock_irqrestore(&pool->rb_lock, flags);
			kmem_cache_free(rc_rbnode_cache, fresh);
		} else {
			struct rb_node **link = &pool->rbtree.rb_node, *parent = NULL;
			while (*link) {
				struct rc_rbnode *n = rb_entry(*link, struct rc_rbnode, rb_node);
				parent = *link;
				// An equal key cannot turn up here: the lookup under this same write lock has just
				// failed.
				link = rb_index < n->rb_index ? &(*link)->rb_left : &(*link)->rb_right;
			}
			rb_link_node(&fresh->rb_node, parent, link);
			rb_insert_color(&fresh->rb_node, &pool->rbtree);
			write_unlock_irqrestore(&pool->rb_lock, flags);
			node = fresh;
		}
	}

	spin_lock_irqsave(&node->ra_lock, flags);
	// radix_tree_insert fails with -EEXIST on an occupied index, so the old entry goes first. If
	// the insert then fails for lack of memory, the index is left empty rather than naming the
	// outdated copy.
	void *old = radix_tree_delete(&node->ratree, (unsigned long)ra_index);
	if (old) {
		atomic_inc(&rc_num_dup_handle);
		rc_drop_entry(old, pool_id, rb_index, ra_index);
	}
	ret = radix_tree_insert(&node->ratree, (unsigned long)ra_index, entry);
	spin_unlock_irqrestore(&node->ra_lock, flags);
	if (ret) {
		// A failed insert may leave a node with no entries. It is unlinked here if no one else
		// uses it, under rb_lock, which is taken after ra_lock was released to keep the lock
		// order.
		write_lock_irqsave(&pool->rb_lock, flags);
		if (radix_tree_empty(&node->ratree) && !RB_EMPTY_NODE(&node->rb_node))
			rc_rbnode_isolate_locked(pool, node);
		write_unlock_irqrestore(&pool->rb_lock, flags);
		trace_printk("rbincache: handle insertion failed\n");
	}
	rc_rbnode_put(node);
	return ret;
}

// Lookup and removal are one step under ra_lock, so of two racing callers one gets the entry and
// the other NULL. A zero marker is already counted out here, and callers must not do it again.
static void *rc_load_del_handle(int pool_id, int rb_index, int ra_index)
{
	struct rc_pool *pool = pool_of(pool_id);
	unsigned long flags;

	if (!pool)
		return NULL;
	struct rc_rbnode *node = rc_find_get_rbnode(pool, rb_index);
	if (!node)
		return NULL;
	spin_lock_irqsave(&node->ra_lock, flags);
	void *entry = radix_tree_delete(&node->ratree, (unsigned long)ra_index);
	bool empty = radix_tree_empty(&node->ratree);
	spin_unlock_irqrestore(&node->ra_lock, flags);
	if (entry) {
		if (entry == RC_ZERO_MARKER)
			atomic_dec(&rbin_zero_pages);
		if (empty) {
			write_lock_irqsave(&pool->rb_lock, flags);
			// Emptiness is tested again because another store may have filled the tree after
			// ra_lock was dropped. With the write lock held and a count of 2, no one else can
			// change it.
			if (!RB_EMPTY_NODE(&node->rb_node) && radix_tree_empty(&node->ratree))
				rc_rbnode_isolate_locked(pool, node);
			write_unlock_irqrestore(&pool->rb_lock, flags);
		}
	}
	rc_rbnode_put(node);
	return entry;
}

/*
 * The region reuses a handle that may still be indexed: its entry goes only
 * when it still names this very handle (a newer store may have replaced it).
 */
void rc_evict_cb(unsigned long raw_handle)
{
	// The ids are still those of the handle's previous page, as region_store_cache overwrites them
	// after this callback has returned.
	struct rbin_handle *h = (struct rbin_handle *)raw_handle;
	struct rc_pool *pool = pool_of((int)h->pool_id);
	unsigned long flags;

	if (!pool)
		return;
	struct rc_rbnode *node = rc_find_get_rbnode(pool, (int)h->inode);
	if (!node)
		return;
	spin_lock_irqsave(&node->ra_lock, flags);
	// Compares and deletes in one call. A handle that was never stored has zeroed ids, which may
	// match a real pool, inode and index, but the entry there names another handle and stays.
	bool removed = radix_tree_delete_item(&node->ratree, h->index, h) != NULL;
	bool empty = radix_tree_empty(&node->ratree);
	spin_unlock_irqrestore(&node->ra_lock, flags);
	if (removed && empty) {
		write_lock_irqsave(&pool->rb_lock, flags);
		if (!RB_EMPTY_NODE(&node->rb_node) && radix_tree_empty(&node->ratree))
			rc_rbnode_isolate_locked(pool, node);
		write_unlock_irqrestore(&pool->rb_lock, flags);
	}
	rc_rbnode_put(node);
}

// Returns the new pool's id, which cleancache passes back in later calls, or a negative value when
// there is no pool for the filesystem.
static int rc_init_fs(size_t pagesize)
{
	unsigned long flags;

	atomic_inc(&rc_num_init_fs);
	if (pagesize != PAGE_SIZE) {
		pr_warn("Unsupported page size: %zu\n", pagesize);
		return -EINVAL;
	}
	struct rc_pool *pool = (struct rc_pool *)kzalloc(sizeof(*pool), GFP_KERNEL);
	if (!pool)
		return -ENOMEM;
	pool->rbtree = RB_ROOT;
	rwlock_init(&pool->rb_lock);
	spin_lock_irqsave(&rbincache.pool_lock, flags);
	// num_pools does not go down, so 32 is the limit for the whole uptime, not for filesystems
	// mounted at one time.
	if (rbincache.num_pools == MAX_RC_POOLS) {
		spin_unlock_irqrestore(&rbincache.pool_lock, flags);
		kfree(pool);
		pr_err("Cannot create new pool (limit:%u)\n", MAX_RC_POOLS);
		return -1;
	}
	int id = 0;
	while (id < MAX_RC_POOLS && rbincache.pools[id])
		id++;
	// The pool is published after its tree and lock are set up, because pool_of reads the slot
	// without pool_lock.
	WRITE_ONCE(rbincache.pools[id], pool);
	rbincache.num_pools++;
	spin_unlock_irqrestore(&rbincache.pool_lock, flags);
	pr_info("New pool created id:%d\n", id);
	atomic_inc(&rc_num_succ_init_fs);
	return id;
}

// The uuid is not used to find an existing pool: each call gets one of its own.
static int rc_init_shared_fs(uuid_t *uuid, size_t pagesize)
{
	atomic_inc(&rc_num_init_shared_fs);
	return rc_init_fs(pagesize);
}

// The entry leaves the index whatever follows. If the region then refuses, because it is paused or
// the heap took the page, the get is a miss and the data must come from the filesystem.
static int rc_load_page(int pool_id, struct cleancache_filekey key, pgoff_t index, struct page *page)
{
	int rb_index = (int)key.u.key[0];
	int ra_index = (int)index;

	atomic_inc(&rc_num_gets);
	void *entry = rc_load_del_handle(pool_id, rb_index, ra_index);
	if (!entry)
		return -EINVAL;
	if (entry == RC_ZERO_MARKER) {
		memset(page_address(page), 0, PAGE_SIZE);
	} else {
		int ret = region_load_cache((struct rbin_handle *)entry, page, pool_id, rb_index, ra_index);
		if (ret)
			return ret;
	}
	atomic_inc(&rc_num_succ_gets);
	return 0;
}

// Nothing is reported to the caller: a page that cannot be stored is left uncached.
static void rc_store_page(int pool_id, struct cleancache_filekey key, pgoff_t index, struct page *page)
{
	int rb_index = (int)key.u.key[0];
	int ra_index = (int)index;

	atomic_inc(&rc_num_puts);
	// Checked first, so that a zero page is stored even when the region is paused or full.
	if (is_zero_page(page)) {
		if (!rc_store_handle(pool_id, rb_index, ra_index, RC_ZERO_MARKER)) {
			atomic_inc(&rc_num_succ_puts);
			atomic_inc(&rbin_zero_pages);
		}
		return;
	}
	struct rbin_handle *h = region_store_cache(page, pool_id, rb_index, ra_index);
	if (!h)
		return;
	// Without an index entry no get could find the copy, so its handle is released at once.
	if (rc_store_handle(pool_id, rb_index, ra_index, h)) {
		region_flush_cache(h);
		return;
	}
	atomic_inc(&rc_num_succ_puts);
}

static void rc_flush_page(int pool_id, struct cleancache_filekey key, pgoff_t index)
{
	atomic_inc(&rc_num_flush_page);
	void *entry = rc_load_del_handle(pool_id, (int)key.u.key[0], (int)index);
	if (!entry)
		return;
	// A marker owns no region page and was already counted out by rc_load_del_handle.
	if (entry != RC_ZERO_MARKER)
		region_flush_cache_of((struct rbin_handle *)entry, pool_id, (int)key.u.key[0], (int)index);
	atomic_inc(&rc_num_succ_flush_page);
}

/* Empties a node's tree in batches of 16 (its ra_lock held); returns the handles flushed. */
static int rc_flush_ratree(struct rc_rbnode *node)
{
	int count = 0;

	for (;;) {
		void *entries[RC_FLUSH_BATCH];
		unsigned long indices[RC_FLUSH_BATCH];
		unsigned int n = 0;
		struct radix_tree_iter iter;
		void __rcu **slot;

		radix_tree_iter_init(&iter, 0);
		// Entries are gathered before the deletes, because deleting can free the radix nodes that
		// the iterator points into. Each lookup restarts one past the last index and skips holes.
		while (n < RC_FLUSH_BATCH && (slot = radix_tree_next_chunk(&node->ratree, &iter, 0))) {
			entries[n] = radix_tree_deref_slot(slot);
			indices[n] = iter.index;
			n++;
			// One past the highest index would wrap to 0 and begin the tree again.
			if (iter.index == ~0UL)
				break;
			iter.next_index = iter.index + 1;
		}
		for (unsigned int i = 0; i < n; i++) {
			radix_tree_delete(&node->ratree, indices[i]);
			if (entries[i] == RC_ZERO_MARKER) {
				atomic_dec(&rbin_zero_pages);
				continue;
			}
			region_flush_cache_of((struct rbin_handle *)entries[i], node->pool_id, node->rb_index,
					      (int)indices[i]);
			count++;
		}
		// A short batch means the end was reached. With 20 entries the passes take 16 and 4; with
		// exactly 16, a second pass finds none and stops.
		if (n < RC_FLUSH_BATCH)
			break;
	}
	return count;
}

// Holds the pool's write lock throughout, so no new user can find the node while it is being
// emptied.
static void rc_flush_inode(int pool_id, struct cleancache_filekey key)
{
	struct rc_pool *pool = pool_of(pool_id);
	unsigned long flags, ra_flags;
	int flushed;

	atomic_inc(&rc_num_flush_inode);
	if (!pool)
		return;
	write_lock_irqsave(&pool->rb_lock, flags);
	struct rc_rbnode *node = rc_find_rbnode_locked(pool, (int)key.u.key[0]);
	if (!node) {
		write_unlock_irqrestore(&pool->rb_lock, flags);
		return;
	}
	atomic_inc(&node->refcount);
	spin_lock_irqsave(&node->ra_lock, ra_flags);
	flushed = rc_flush_ratree(node);
	if (!radix_tree_empty(&node->ratree))
		pr_err("ra_tree flushed but not emptied\n");
	spin_unlock_irqrestore(&node->ra_lock, ra_flags);
	// Works when the references are the tree's and the one taken above. If another user holds the
	// node, it stays linked and empty for later stores to reuse.
	rc_rbnode_isolate_locked(pool, node);
	write_unlock_irqrestore(&pool->rb_lock, flags);
	rc_rbnode_put(node);
	atomic_inc(&rc_num_succ_flush_inode);
	trace_printk("rbincache: %d pages flushed\n", flushed);
}

// Empties each inode node of the pool but keeps the pool itself, so its id remains valid.
static void rc_flush_fs(int pool_id)
{
	struct rc_pool *pool;
	unsigned long flags, ra_flags;
	int flushed = 0;

	atomic_inc(&rc_num_flush_fs);
	pool = pool_of(pool_id);
	if (!pool)
		return;
	write_lock_irqsave(&pool->rb_lock, flags);
	struct rb_node *rb = rb_first(&pool->rbtree);
	while (rb) {
		struct rc_rbnode *node = rb_entry(rb, struct rc_rbnode, rb_node);

		// The successor is read first, since the current node may be unlinked and freed before the
		// next round.
		rb = rb_next(rb);
		atomic_inc(&node->refcount);
		spin_lock_irqsave(&node->ra_lock, ra_flags);
		flushed += rc_flush_ratree(node);
		bool empty = radix_tree_empty(&node->ratree);
		spin_unlock_irqrestore(&node->ra_lock, ra_flags);
		if (empty)
			rc_rbnode_isolate_locked(pool, node);
		rc_rbnode_put(node);
	}
	write_unlock_irqrestore(&pool->rb_lock, flags);
	atomic_inc(&rc_num_succ_flush_fs);
	trace_printk("rbincache: %d pages flushed\n", flushed);
}

static const struct cleancache_ops rbincache_ops = {
	.init_fs = rc_init_fs,
	.init_shared_fs = rc_init_shared_fs,
	.get_page = rc_load_page,
	.put_page = rc_store_page,
	.invalidate_page = rc_flush_page,
	.invalidate_inode = rc_flush_inode,
	.invalidate_fs = rc_flush_fs,
};

// The counters are read one by one without a lock, so the figures may not add up exactly while the
// cache is busy.
static ssize_t stats_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sprintf(buf,
		       "total_pages      : %8lu\n"
		       "cached_pages     : %8d\n"
		       "evicted_pages    : %8d\n"
		       "pool_pages       : %8d\n"
		       "zero_pages       : %8d\n"
		       "num_dup_handle   : %8d\n"
		       "init_fs          : %8d\n"
		       "init_shared_fs   : %8d\n"
		       "puts             : %8d\n"
		       "gets             : %8d\n"
		       "flush_page       : %8d\n"
		       "flush_inode      : %8d\n"
		       "flush_fs         : %8d\n"
		       "succ_init_fs     : %8d\n"
		       "succ_puts        : %8d\n"
		       "succ_gets        : %8d\n"
		       "succ_flush_page  : %8d\n"
		       "succ_flush_inode : %8d\n"
		       "succ_flush_fs    : %8d\n",
		       (unsigned long)totalrbin_pages, atomic_read(&rbin_cached_pages), atomic_read(&rbin_evicted_pages),
		       atomic_read(&rbin_pool_pages), atomic_read(&rbin_zero_pages), atomic_read(&rc_num_dup_handle),
		       atomic_read(&rc_num_init_fs), atomic_read(&rc_num_init_shared_fs), atomic_read(&rc_num_puts),
		       atomic_read(&rc_num_gets), atomic_read(&rc_num_flush_page), atomic_read(&rc_num_flush_inode),
		       atomic_read(&rc_num_flush_fs), atomic_read(&rc_num_succ_init_fs), atomic_read(&rc_num_succ_puts),
		       atomic_read(&rc_num_succ_gets), atomic_read(&rc_num_succ_flush_page),
		       atomic_read(&rc_num_succ_flush_inode), atomic_read(&rc_num_succ_flush_fs));
}

// Accepts a write and ignores it; the counters are not reset.
static ssize_t stats_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf, size_t count)
{
	return (ssize_t)count;
}

static struct kobj_attribute stats_attr = __ATTR(stats, 0644, stats_show, stats_store);
static struct attribute *rbincache_attrs[] = {&stats_attr.attr, NULL};
static const struct attribute_group rbincache_attr_group = {
	.name = "rbincache",
	.attrs = rbincache_attrs,
};

void rc_sysfs_exit(void)
{
	sysfs_remove_group(mm_kobj, &rbincache_attr_group);
}

int rbin_region_setup(unsigned long pfn, unsigned long nr_pages);

// Set up from the inside out: region, node cache, then registration, since cleancache may call the
// operations as soon as they are registered.
int init_rbincache(unsigned long pfn, unsigned long nr_pages)
{
	int err;

	totalrbin_pages = (long)nr_pages;
	err = rbin_region_setup(pfn, nr_pages);
	if (err)
		return err;
	spin_lock_init(&rbincache.pool_lock);
	rc_rbnode_cache = KMEM_CACHE(rc_rbnode, 0);
	if (!rc_rbnode_cache) {
		pr_err("entry cache creation failed\n");
		return -ENOMEM;
	}
	err = cleancache_register_ops(&rbincache_ops);
	if (err) {
		pr_err("failed to register cleancache_ops: %d\n", err);
		kmem_cache_destroy(rc_rbnode_cache);
		rc_rbnode_cache = NULL;
		return err;
	}
	err = sysfs_create_group(mm_kobj, &rbincache_attr_group);
	// Statistics are optional: the cache is already registered and works without them, so this
	// failure is logged and 0 is returned.
	if (err) {
		pr_err("sysfs create failed(%d)\n", err);
		pr_warn("sysfs initialization failed\n");
	}
	pr_info("cleancache enabled for rbin cleancache\n");
	return 0;
}
