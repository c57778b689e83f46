// SPDX-License-Identifier: GPL-2.0
/*
 * mm/cleancache.c: the front end between the page cache and one registered
 * back end. The key of a file is its inode number; pool ids live in the
 * super block. File systems mounted before the back end registers get
 * their pools at registration, as in 5.4.
 */
#include <linux/cleancache.h>
#include <linux/export.h>
#include <linux/fs.h>
#include <linux/mm.h>
#include <linux/pagemap.h>
#include <linux/printk.h>
#include <sim/mm.h>

#include <atomic>

namespace {

// Page and inode hooks turn a mapping into a pool id and a file key through pool_of(), then hand
// both to the back end held in g_ops; a negative id ends the call there. g_ops goes from null to a
// back end at most once and is not reset here, so ops() may be loaded again after a non-null
// check. The counters are global, shared by the pools of all super blocks.
std::atomic<const struct cleancache_ops *> g_ops{nullptr};
std::atomic<unsigned long> g_puts, g_succ_gets, g_failed_gets, g_invalidates;

const struct cleancache_ops *ops()
{
	return g_ops.load(std::memory_order_acquire);
}

void init_pool_of(struct super_block *sb, void *)
{
	// A super block that already has a pool keeps its id.
	if (sb->cleancache_poolid == CLEANCACHE_NO_BACKEND)
		sb->cleancache_poolid = ops()->init_fs(PAGE_SIZE);
}

// Returns the pool id, or -1 when there is no inode, super block, back end or pool. The key is
// written only on success, so callers must test the result before using it.
int pool_of(struct address_space *mapping, struct cleancache_filekey *key)
{
	struct inode *inode = mapping ? mapping->host : nullptr;
	if (!inode || !inode->i_sb || !ops())
		return -1;
	int pool = inode->i_sb->cleancache_poolid;
	if (pool < 0)
		return -1;
	*key = {};
	key->u.ino = inode->i_ino;
	return pool;
}

} // namespace

int cleancache_register_ops(const struct cleancache_ops *new_ops)
{
	const struct cleancache_ops *none = nullptr;
	// The exchange succeeds only from null, so a second back end gets -EBUSY and no pools are
	// created for it.
	if (!g_ops.compare_exchange_strong(none, new_ops))
		return -EBUSY;
	// This walk must follow the exchange, because init_pool_of() calls through ops().
	iterate_supers(init_pool_of, nullptr);
	return 0;
}
EXPORT_SYMBOL(cleancache_register_ops);

void cleancache_init_fs(struct super_block *sb)
{
	sb->cleancache_poolid = ops() ? ops()->init_fs(PAGE_SIZE) : CLEANCACHE_NO_BACKEND;
}
EXPORT_SYMBOL(cleancache_init_fs);

void cleancache_init_shared_fs(struct super_block *sb)
{
	uuid_t uuid = {};
	sb->cleancache_poolid = ops() ? ops()->init_shared_fs(&uuid, PAGE_SIZE) : CLEANCACHE_NO_BACKEND_SHARED;
}
EXPORT_SYMBOL(cleancache_init_shared_fs);

int __cleancache_get_page_at(struct address_space *mapping, pgoff_t index, struct page *page)
{
	struct cleancache_filekey key;
	int pool = pool_of(mapping, &key);
	if (pool < 0)
		return -1;
	// Calls that found no pool have already returned, so they do not count as failed gets. Any
	// nonzero back-end result is reported as -1.
	int ret = ops()->get_page(pool, key, index, page);
	if (ret == 0)
		g_succ_gets++;
	else
		g_failed_gets++;
	return ret == 0 ? 0 : -1;
}

int cleancache_get_page(struct page *page)
{
	return __cleancache_get_page_at(page_mapping(page), page->index, page);
}
EXPORT_SYMBOL(cleancache_get_page);

void __cleancache_put_page_at(struct address_space *mapping, pgoff_t index, struct page *page)
{
	struct cleancache_filekey key;
	int pool = pool_of(mapping, &key);
	if (pool < 0)
		return;
	ops()->put_page(pool, key, index, page);
	g_puts++;
}

void cleancache_put_page(struct page *page)
{
	__cleancache_put_page_at(page_mapping(page), page->index, page);
}
EXPORT_SYMBOL(cleancache_put_page);

void __cleancache_invalidate_page_at(struct address_space *mapping, pgoff_t index)
{
	struct cleancache_filekey key;
	int pool = pool_of(mapping, &key);
	if (pool < 0)
		return;
	ops()->invalidate_page(pool, key, index);
	g_invalidates++;
}

void cleancache_invalidate_page(struct address_space *mapping, struct page *page)
{
	__cleancache_invalidate_page_at(mapping, page->index);
}
EXPORT_SYMBOL(cleancache_invalidate_page);

void cleancache_invalidate_inode(struct address_space *mapping)
{
	struct cleancache_filekey key;
	int pool = pool_of(mapping, &key);
	// g_invalidates counts page invalidations; dropping a whole inode leaves it unchanged.
	if (pool >= 0)
		ops()->invalidate_inode(pool, key);
}
EXPORT_SYMBOL(cleancache_invalidate_inode);

void cleancache_invalidate_fs(struct super_block *sb)
{
	int pool = sb->cleancache_poolid;
	// The id is saved and replaced before the back end drops the pool, so a repeated call finds no
	// pool to invalidate.
	sb->cleancache_poolid = CLEANCACHE_NO_POOL;
	if (pool >= 0 && ops())
		ops()->invalidate_fs(pool);
}
EXPORT_SYMBOL(cleancache_invalidate_fs);

namespace sim {

cleancache_stats cleancache_counts()
{
	// The four loads are separate, so the figures may not match one another while hooks run on
	// other threads.
	return {g_puts.load(), g_succ_gets.load(), g_failed_gets.load(), g_invalidates.load()};
}

static void drop_sb_pages(struct super_block *sb, void *)
{
	struct inode *inode;
	spin_lock(&sb->s_inode_list_lock);
	list_for_each_entry(inode, &sb->s_inodes, i_sb_list) {
		// The list lock is a spinlock, so it is released while the inode's pages are dropped and
		// taken again before the walk moves on.
		spin_unlock(&sb->s_inode_list_lock);
		invalidate_mapping_pages(&inode->i_data, 0, (pgoff_t)-1);
		spin_lock(&sb->s_inode_list_lock);
	}
	spin_unlock(&sb->s_inode_list_lock);
}

void drop_page_caches()
{
	iterate_supers(drop_sb_pages, nullptr);
}

} // namespace sim
