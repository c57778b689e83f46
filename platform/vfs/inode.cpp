// SPDX-License-Identifier: GPL-2.0
/*
 * Inodes as fs/inode.c keeps them: a hash by (super block, value), the
 * super block's inode list and dirty list, the last iput that keeps a
 * hashed, linked inode cached while the super block is active and evicts
 * it otherwise (->drop_inode, write-back, ->evict_inode, ->destroy_inode or
 * ->free_inode), and iunique's numbers.
 */
#include "vfs_private.h"

#include <linux/export.h>
#include <linux/jiffies.h>
#include <linux/slab.h>
#include <linux/writeback.h>
#include <linux/pagemap.h>

#include <array>
#include <vector>

namespace {

/* Chains stay short with tens of thousands of cached inodes (a directory
 * tree walked through FUSE keeps every inode the host holds). */
constexpr unsigned HASH_BITS = 16;
std::mutex hash_lock; /* inode hash and i_state transitions to freeing */
// Guarded by hash_lock. The chains mix inodes of all super blocks, so a search must compare i_sb
// too.
std::array<struct hlist_head, 1u << HASH_BITS> hash_table;

unsigned hash_of(struct super_block *sb, unsigned long hashval)
{
	// The super block's address spreads equal numbers of different file systems. For value 0 the
	// product vanishes and all super blocks share one chain, which costs only a longer walk.
	unsigned long tmp = (hashval * (unsigned long)sb) ^ (0x9e37fffffffc0001UL + hashval) / 64;

	tmp ^= (tmp ^ 0x9e37fffffffc0001UL) >> HASH_BITS;
	return (unsigned)(tmp & ((1u << HASH_BITS) - 1));
}

// Resets the per-use fields and sets the first reference. List heads and locks belong to
// inode_init_once, which new_inode calls only for memory it allocates itself, so ->alloc_inode has
// to return an inode with those ready.
void inode_init_always(struct super_block *sb, struct inode *inode)
{
	inode->i_sb = sb;
	inode->i_blkbits = sb->s_blocksize_bits;
	inode->i_flags = 0;
	atomic_set(&inode->i_count, 1);
	inode->i_op = nullptr;
	inode->i_fop = nullptr;
	inode->i_nlink = 1;
	inode->i_uid = KUIDT_INIT(0);
	inode->i_gid = KGIDT_INIT(0);
	inode->i_size = 0;
	inode->i_blocks = 0;
	inode->i_bytes = 0;
	inode->i_generation = 0;
	inode->i_rdev = 0;
	inode->i_state = 0;
	inode->i_version = 0;
	address_space_init_once(&inode->i_data, inode);
	inode->i_mapping = &inode->i_data;
	inode->i_private = nullptr;
	inode->dirtied_when = 0;
}

void destroy_inode(struct inode *inode)
{
	const struct super_operations *op = inode->i_sb->s_op;

	// With both operations present only ->destroy_inode runs, so it has to release the memory
	// itself.
	if (op && op->destroy_inode) {
		op->destroy_inode(inode);
		return;
	}
	if (op && op->free_inode) {
		op->free_inode(inode);
		return;
	}
	kfree(inode);
}

void sb_list_del(struct inode *inode)
{
	struct super_block *sb = inode->i_sb;

	spin_lock(&sb->s_inode_list_lock);
	// A NULL next means the list head was never set up, in which case there is nothing to unlink.
	if (inode->i_sb_list.next)
		list_del_init(&inode->i_sb_list);
	if (inode->i_io_list.next && !list_empty(&inode->i_io_list))
		list_del_init(&inode->i_io_list);
	spin_unlock(&sb->s_inode_list_lock);
}

/* The inode is I_FREEING and nobody can find it any more through igrab. */
void evict(struct inode *inode)
{
	const struct super_operations *op = inode->i_sb->s_op;

	// Leaving the lists first keeps sync and evict_inodes from picking up an inode that is being
	// torn down.
	sb_list_del(inode);
	if (op && op->evict_inode)
		op->evict_inode(inode);
	else
		clear_inode(inode);
	/* Whatever ->evict_inode left in the page cache goes with the inode. */
	truncate_inode_pages_final(&inode->i_data);
	// Until here the inode is still hashed, but ilookup sees I_FREEING and returns NULL. It must
	// be unhashed before its memory goes.
	remove_inode_hash(inode);
	destroy_inode(inode);
}

void iput_final(struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	const struct super_operations *op = sb->s_op;
	// Nonzero means do not cache. Without ->drop_inode this holds for inodes with no links or
	// outside the hash; for them the write-back below is skipped too.
	int drop = op && op->drop_inode ? op->drop_inode(inode) : generic_drop_inode(inode);

	if (!drop && (sb->s_flags & SB_ACTIVE))
		return; /* stays cached with i_count 0 */
	if (!drop) {
		// While I_WILL_FREE is set, igrab and ilookup refuse the inode, so no new user comes in
		// through them during the write.
		inode->i_state |= I_WILL_FREE;
		write_inode_now(inode, 1);
	}
	{
		std::lock_guard<std::mutex> g(hash_lock);
		if (atomic_read(&inode->i_count)) { /* igrab'ed while being written */
			inode->i_state &= ~I_WILL_FREE;
			return;
		}
		// The switch to I_FREEING happens under hash_lock, the lock igrab and ilookup hold when
		// they test the state and count a reference.
		inode->i_state = (inode->i_state & ~I_WILL_FREE) | I_FREEING;
	}
	evict(inode);
}

} // namespace

namespace vfs {

void sb_lists_ready(struct super_block *sb)
{
	static std::mutex once_lock;
	std::lock_guard<std::mutex> g(once_lock);

	// A NULL next marks lists not yet set up, which relies on the super block starting out zeroed.
	// The static lock stops two first users from both initializing and losing entries.
	if (!sb->s_inodes.next) {
		spin_lock_init(&sb->s_inode_list_lock);
		INIT_LIST_HEAD(&sb->s_inodes);
		INIT_LIST_HEAD(&sb->s_dirty);
	}
}

} // namespace vfs

void inode_init_once(struct inode *inode)
{
	memset(inode, 0, sizeof(*inode));
	INIT_HLIST_NODE(&inode->i_hash);
	INIT_LIST_HEAD(&inode->i_io_list);
	INIT_LIST_HEAD(&inode->i_sb_list);
	INIT_HLIST_HEAD(&inode->i_dentry);
	spin_lock_init(&inode->i_lock);
	init_rwsem(&inode->i_rwsem);
}
EXPORT_SYMBOL(inode_init_once);

/* A new inode on sb's list with one reference (->alloc_inode when given). */
struct inode *new_inode(struct super_block *sb)
{
	const struct super_operations *op = sb->s_op;
	struct inode *inode;

	vfs::sb_lists_ready(sb);
	if (op && op->alloc_inode) {
		inode = op->alloc_inode(sb);
	} else {
		inode = (struct inode *)kmalloc(sizeof(*inode), GFP_KERNEL);
		if (inode)
			inode_init_once(inode);
	}
	if (!inode)
		return nullptr;
	// The count becomes 1 before the inode joins the list; at 0 evict_inodes would take it for
	// unused.
	inode_init_always(sb, inode);
	spin_lock(&sb->s_inode_list_lock);
	list_add(&inode->i_sb_list, &sb->s_inodes);
	spin_unlock(&sb->s_inode_list_lock);
	return inode;
}
EXPORT_SYMBOL(new_inode);

void __insert_inode_hash(struct inode *inode, unsigned long hashval)
{
	std::lock_guard<std::mutex> g(hash_lock);

	// An inode already hashed stays where it is. ilookup hashes i_ino, so it finds the inode only
	// if hashval is that number.
	if (inode_unhashed(inode))
		hlist_add_head(&inode->i_hash, &hash_table[hash_of(inode->i_sb, hashval)]);
}
EXPORT_SYMBOL(__insert_inode_hash);

void __remove_inode_hash(struct inode *inode)
{
	std::lock_guard<std::mutex> g(hash_lock);

	hlist_del_init(&inode->i_hash);
}
EXPORT_SYMBOL(__remove_inode_hash);

struct inode *ilookup(struct super_block *sb, unsigned long ino)
{
	std::lock_guard<std::mutex> g(hash_lock);
	struct inode *inode;

	hlist_for_each_entry(inode, &hash_table[hash_of(sb, ino)], i_hash) {
		if (inode->i_sb != sb || inode->i_ino != ino)
			continue;
		// A dying inode counts as absent; the lookup does not wait for it to go.
		if (inode->i_state & (I_FREEING | I_WILL_FREE))
			return nullptr;
		// Counted under hash_lock, which may bring a cached inode back from 0 to 1.
		atomic_inc(&inode->i_count);
		return inode;
	}
	return nullptr;
}
EXPORT_SYMBOL(ilookup);

/* A number above max_reserved that no hashed inode of sb carries. */
ino_t iunique(struct super_block *sb, ino_t max_reserved)
{
	static std::mutex counter_lock;
	static ino_t counter;
	std::lock_guard<std::mutex> g(counter_lock);

	for (;;) {
		struct inode *found;

		// Also restarts the numbering after a wrap to 0. With max_reserved 100 and a fresh counter
		// the first try is 101; if that is hashed, 102 is returned and the counter stands at 103.
		if (counter <= max_reserved)
			counter = max_reserved + 1;
		found = ilookup(sb, counter);
		if (!found)
			return counter++;
		iput(found);
		counter++;
	}
}
EXPORT_SYMBOL(iunique);

struct inode *igrab(struct inode *inode)
{
	std::lock_guard<std::mutex> g(hash_lock);

	if (inode->i_state & (I_FREEING | I_WILL_FREE))
		return nullptr;
	atomic_inc(&inode->i_count);
	return inode;
}
EXPORT_SYMBOL(igrab);

void ihold(struct inode *inode)
{
	// The caller must already hold a reference: a result below 2 means the count was 0 and the
	// inode may be on its way out. igrab is the call for that case.
	WARN_ON(atomic_inc_return(&inode->i_count) < 2);
}
EXPORT_SYMBOL(ihold);

void iput(struct inode *inode)
{
	if (!inode)
		return;
	{
		std::lock_guard<std::mutex> g(hash_lock);
		if (!atomic_dec_and_test(&inode->i_count))
			return;
	}
	// Called after hash_lock is released, since iput_final takes it again and runs file system
	// code.
	iput_final(inode);
}
EXPORT_SYMBOL(iput);

void clear_inode(struct inode *inode)
{
	// Assigns instead of adding, so dirty bits vanish, while I_FREEING stays and keeps lookups
	// away.
	inode->i_state = I_FREEING | I_CLEAR;
}
EXPORT_SYMBOL(clear_inode);

int generic_drop_inode(struct inode *inode)
{
	return !inode->i_nlink || inode_unhashed(inode);
}
EXPORT_SYMBOL(generic_drop_inode);

bool evict_inodes(struct super_block *sb)
{
	std::vector<struct inode *> victims;
	struct inode *inode;
	bool empty;

	vfs::sb_lists_ready(sb);
	{
		std::lock_guard<std::mutex> g(hash_lock);
		// The order is hash_lock, then the list lock; code that needs both must keep it.
		spin_lock(&sb->s_inode_list_lock);
		list_for_each_entry(inode, &sb->s_inodes, i_sb_list) {
			if (atomic_read(&inode->i_count) || (inode->i_state & (I_FREEING | I_WILL_FREE)))
				continue;
			// Claims the inode so that igrab, ilookup and a second evict_inodes pass it by. The
			// eviction itself waits until both locks are free, as evict takes them again.
			inode->i_state |= I_FREEING;
			victims.push_back(inode);
		}
		spin_unlock(&sb->s_inode_list_lock);
	}
	for (struct inode *v : victims)
		evict(v);
	spin_lock(&sb->s_inode_list_lock);
	// False means some inodes remain, for example because they are still referenced.
	empty = list_empty(&sb->s_inodes);
	spin_unlock(&sb->s_inode_list_lock);
	return empty;
}
EXPORT_SYMBOL(evict_inodes);

void set_nlink(struct inode *inode, unsigned int nlink)
{
	inode->i_nlink = nlink;
}
EXPORT_SYMBOL(set_nlink);

void inc_nlink(struct inode *inode)
{
	inode->i_nlink++;
}
EXPORT_SYMBOL(inc_nlink);

void drop_nlink(struct inode *inode)
{
	WARN_ON(inode->i_nlink == 0);
	// The count stays at 0 rather than wrapping to a huge value that would make the inode look
	// linked.
	if (inode->i_nlink)
		inode->i_nlink--;
}
EXPORT_SYMBOL(drop_nlink);

void clear_nlink(struct inode *inode)
{
	inode->i_nlink = 0;
}
EXPORT_SYMBOL(clear_nlink);

/* ->dirty_inode for inode changes, then the super block's dirty list
 * (hashed inodes only, like the kernel's writeback lists). */
void __mark_inode_dirty(struct inode *inode, int flags)
{
	struct super_block *sb = inode->i_sb;
	bool queue_wb = false;

	// Runs outside the spin lock and on each such call, even when the inode is already dirty, so
	// the file system sees every change.
	if ((flags & I_DIRTY_INODE) && sb->s_op && sb->s_op->dirty_inode)
		sb->s_op->dirty_inode(inode, flags & I_DIRTY_INODE);
	vfs::sb_lists_ready(sb);
	spin_lock(&sb->s_inode_list_lock);
	if ((inode->i_state & (unsigned long)flags) != (unsigned long)flags) {
		bool was_dirty = inode->i_state & I_DIRTY;

		inode->i_state |= (unsigned long)flags;
		// Only the step from clean to dirty queues the inode. One that is already dirty keeps its
		// place and dirtied_when, so repeated changes do not postpone its write-back.
		if (!was_dirty && !(inode->i_state & (I_FREEING | I_CLEAR)) && !inode_unhashed(inode)) {
			inode->dirtied_when = jiffies;
			list_move_tail(&inode->i_io_list, &sb->s_dirty);
			queue_wb = true;
		}
	}
	spin_unlock(&sb->s_inode_list_lock);
	if (queue_wb)
		wb_wakeup_delayed();
}
EXPORT_SYMBOL(__mark_inode_dirty);

/* Writes the pages (waiting for them in WB_SYNC_ALL), then the inode when
 * its own fields are dirty, as fs-writeback's writeback_single_inode. */
int writeback_single_inode(struct inode *inode, struct writeback_control *wbc)
{
	struct super_block *sb = inode->i_sb;
	struct address_space *mapping = inode->i_mapping;
	bool dirty;
	int ret = 0;

	vfs::sb_lists_ready(sb);
	if (mapping && mapping->nrpages && mapping->a_ops) {
		ret = do_writepages(mapping, wbc);
		if (wbc->sync_mode == WB_SYNC_ALL) {
			int err = filemap_fdatawait_range(mapping, 0, LLONG_MAX);
			if (!ret)
				ret = err;
		}
	}
	spin_lock(&sb->s_inode_list_lock);
	dirty = inode->i_state & I_DIRTY_INODE;
	// Cleared before ->write_inode, so a change made during that call marks the inode dirty again
	// instead of being lost.
	inode->i_state &= ~I_DIRTY_INODE;
	// The pages bit stays while dirty pages remain, and with it the place on the dirty list.
	if (!mapping || !mapping_has_dirty_pages(mapping))
		inode->i_state &= ~I_DIRTY_PAGES;
	if (!(inode->i_state & I_DIRTY) && !list_empty(&inode->i_io_list))
		list_del_init(&inode->i_io_list);
	spin_unlock(&sb->s_inode_list_lock);
	if (!dirty || !sb->s_op || !sb->s_op->write_inode)
		return ret;
	int err = sb->s_op->write_inode(inode, wbc);
	// ->write_inode runs even after a page error, but the page error is the one returned.
	return ret ? ret : err;
}
EXPORT_SYMBOL(writeback_single_inode);

int write_inode_now(struct inode *inode, int sync)
{
	struct writeback_control wbc = {};

	wbc.sync_mode = sync ? WB_SYNC_ALL : WB_SYNC_NONE;
	// No page limit and a range from 0 to LLONG_MAX: the whole file is written.
	wbc.nr_to_write = LONG_MAX;
	wbc.range_end = LLONG_MAX;
	return writeback_single_inode(inode, &wbc);
}
EXPORT_SYMBOL(write_inode_now);

int sync_inode_metadata(struct inode *inode, int wait)
{
	// Goes through the full write-back, so dirty pages are written as well as the inode's fields.
	return write_inode_now(inode, wait);
}
EXPORT_SYMBOL(sync_inode_metadata);

namespace vfs {

/* Writes every dirty inode of sb; the first error. */
int write_dirty_inodes(struct super_block *sb, int sync)
{
	// A snapshot, because write_inode_now takes the list lock and removes entries from s_dirty
	// while this function works through them.
	std::vector<struct inode *> todo;
	struct inode *inode;
	int err = 0;

	sb_lists_ready(sb);
	spin_lock(&sb->s_inode_list_lock);
	list_for_each_entry(inode, &sb->s_dirty, i_io_list)
		todo.push_back(inode);
	spin_unlock(&sb->s_inode_list_lock);
	for (auto &i : todo)
		i = igrab(i);
	for (struct inode *i : todo) {
		int r;

		// igrab gave NULL for an inode already being freed.
		if (!i)
			continue;
		r = write_inode_now(i, sync);
		// One failing inode does not stop the rest; later errors are dropped.
		if (r && !err)
			err = r;
		iput(i);
	}
	return err;
}

} // namespace vfs


void sync_inodes_sb(struct super_block *sb)
{
	// Waits for the writes. The error does not reach the caller, as the return type is void.
	vfs::write_dirty_inodes(sb, 1);
}
EXPORT_SYMBOL(sync_inodes_sb);
