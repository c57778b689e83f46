// SPDX-License-Identifier: GPL-2.0
/*
 * The buffer cache of fs/buffer.c: buffers keyed by device, block number
 * and size, reference counts, the buffer lock, reads on demand and
 * write-back of dirty buffers. I/O completes inside submit_bh, so a
 * buffer's lock is held only for the duration of its request; a contended
 * lock waits on the host (the holder never sleeps in virtual time).
 */
#include "block_private.h"

#include <linux/errno.h>
#include <linux/export.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/pagemap.h>

namespace block_internal {
namespace {

struct buffer_head *alloc_buffer(struct block_device *bdev, sector_t block, unsigned size)
{
	auto *bh = new buffer_head();
	bh->b_data = (char *)aligned_alloc(size < 512 ? 512 : size, size);
	memset(bh->b_data, 0, size);
	bh->b_blocknr = block;
	bh->b_size = size;
	bh->b_bdev = bdev;
	INIT_LIST_HEAD(&bh->b_assoc_buffers);
	set_buffer_mapped(bh);
	return bh;
}

void free_buffer(struct buffer_head *bh)
{
	free(bh->b_data);
	delete bh;
}

bool buffer_busy(const struct buffer_head *bh)
{
	return atomic_read(&bh->b_count) || buffer_dirty(bh) || buffer_locked(bh);
}

/* Keeps the cache below its bound by dropping buffers nobody uses. */
void shrink_locked(bdev_state *st)
{
	if (st->buffers.size() <= st->buffer_limit)
		return;
	size_t target = st->buffer_limit - st->buffer_limit / 4;
	for (auto it = st->buffers.begin(); it != st->buffers.end() && st->buffers.size() > target;) {
		if (buffer_busy(it->second)) {
			++it;
			continue;
		}
		free_buffer(it->second);
		it = st->buffers.erase(it);
	}
}

/* The whole disk's buffers never alias the partition's. */
buffer_key key_of(bdev_state *st, struct block_device *bdev, sector_t block, unsigned size)
{
	buffer_key key{ block, size };

	if (bdev != &st->part_bdev)
		key.block |= 1ULL << 63;
	return key;
}

bool valid_size(struct block_device *bdev, unsigned size)
{
	return !(size & (bdev_logical_block_size(bdev) - 1)) && size >= 512 && size <= PAGE_SIZE;
}

/* Carries out a request on a locked buffer and completes it. */
void do_bh_io(int op, int op_flags, struct buffer_head *bh)
{
	int err = bdev_rw(bh->b_bdev, op == REQ_OP_WRITE, (u64)bh->b_blocknr * bh->b_size, bh->b_size, bh->b_data,
			  (op_flags & REQ_SYNC) != 0);

	if (bh->b_end_io) {
		bh->b_end_io(bh, !err);
		return;
	}
	if (err) {
		clear_buffer_uptodate(bh);
		if (op == REQ_OP_WRITE)
			set_buffer_write_io_error(bh);
	} else {
		set_buffer_uptodate(bh);
	}
	unlock_buffer(bh);
}

} // namespace

void drop_buffers(bdev_state *st, bool force)
{
	for (auto it = st->buffers.begin(); it != st->buffers.end();) {
		if (!force && buffer_busy(it->second)) {
			++it;
			continue;
		}
		if (force && atomic_read(&it->second->b_count))
			pr_warn("block: buffer %llu still held at release\n", (unsigned long long)it->first.block);
		free_buffer(it->second);
		it = st->buffers.erase(it);
	}
}

int write_back_buffers(struct block_device *bdev)
{
	bdev_state *st = state_of(bdev);
	std::vector<struct buffer_head *> dirty;
	int err = 0;

	{
		std::lock_guard<std::mutex> g(st->lock);
		for (auto k = st->dirty_keys.begin(); k != st->dirty_keys.end();) {
			auto it = st->buffers.find(*k);

			if (it != st->buffers.end() && it->second->b_bdev != bdev) {
				++k; /* the other device of the disk: its own write-back's */
				continue;
			}
			if (it != st->buffers.end() && buffer_dirty(it->second)) {
				get_bh(it->second);
				dirty.push_back(it->second);
			}
			k = st->dirty_keys.erase(k);
		}
	}
	for (struct buffer_head *bh : dirty) {
		lock_buffer(bh);
		if (test_clear_buffer_dirty(bh)) {
			bh->b_end_io = end_buffer_write_sync;
			get_bh(bh);
			submit_bh(REQ_OP_WRITE, REQ_SYNC, bh);
			if (!buffer_uptodate(bh) && !err)
				err = -EIO;
		} else {
			unlock_buffer(bh);
		}
		put_bh(bh);
	}
	return err;
}

} // namespace block_internal

using namespace block_internal;

void __lock_buffer(struct buffer_head *bh)
{
	might_sleep();
	std::atomic_ref<unsigned long> state(bh->b_state);
	for (;;) {
		unsigned long v = state.load();
		if (!(v & __BH_BIT(BH_Lock))) {
			if (trylock_buffer(bh))
				return;
			continue;
		}
		state.wait(v);
	}
}
EXPORT_SYMBOL(__lock_buffer);

void unlock_buffer(struct buffer_head *bh)
{
	std::atomic_ref<unsigned long> state(bh->b_state);

	clear_buffer_locked(bh);
	state.notify_all();
}
EXPORT_SYMBOL(unlock_buffer);

void __wait_on_buffer(struct buffer_head *bh)
{
	might_sleep();
	std::atomic_ref<unsigned long> state(bh->b_state);
	for (;;) {
		unsigned long v = state.load();
		if (!(v & __BH_BIT(BH_Lock)))
			return;
		state.wait(v);
	}
}
EXPORT_SYMBOL(__wait_on_buffer);

struct buffer_head *__find_get_block(struct block_device *bdev, sector_t block, unsigned size)
{
	bdev_state *st = state_of(bdev);
	std::lock_guard<std::mutex> g(st->lock);
	auto it = st->buffers.find(key_of(st, bdev, block, size));

	if (it == st->buffers.end())
		return nullptr;
	get_bh(it->second);
	return it->second;
}
EXPORT_SYMBOL(__find_get_block);

/* The buffer of a block, created (not read) when not cached; NULL only for
 * a size the device cannot do, as the kernel's getblk. */
struct buffer_head *__getblk_gfp(struct block_device *bdev, sector_t block, unsigned size, gfp_t gfp)
{
	bdev_state *st = state_of(bdev);

	if (!valid_size(bdev, size)) {
		pr_err("getblk(): invalid block size %u requested\n", size);
		return nullptr;
	}
	std::lock_guard<std::mutex> g(st->lock);
	auto key = key_of(st, bdev, block, size);
	auto it = st->buffers.find(key);
	if (it != st->buffers.end()) {
		get_bh(it->second);
		return it->second;
	}
	struct buffer_head *bh = alloc_buffer(bdev, block, size);
	atomic_set(&bh->b_count, 1);
	st->buffers[key] = bh;
	st->sizes_cached |= 1U << __builtin_ctz(size);
	st->stats.buffers = st->buffers.size();
	shrink_locked(st);
	return bh;
}
EXPORT_SYMBOL(__getblk_gfp);

/* The buffer of a block read from the device; NULL when the read fails. */
struct buffer_head *__bread_gfp(struct block_device *bdev, sector_t block, unsigned size, gfp_t gfp)
{
	struct buffer_head *bh = __getblk_gfp(bdev, block, size, gfp);

	if (!bh || buffer_uptodate(bh))
		return bh;
	lock_buffer(bh);
	if (!buffer_uptodate(bh)) {
		get_bh(bh);
		bh->b_end_io = end_buffer_read_sync;
		submit_bh(REQ_OP_READ, 0, bh);
	} else {
		unlock_buffer(bh);
	}
	if (!buffer_uptodate(bh)) {
		brelse(bh);
		return nullptr;
	}
	return bh;
}
EXPORT_SYMBOL(__bread_gfp);

void __breadahead_gfp(struct block_device *bdev, sector_t block, unsigned int size, gfp_t gfp)
{
	struct buffer_head *bh = __getblk_gfp(bdev, block, size, gfp);

	if (!bh)
		return;
	ll_rw_block(REQ_OP_READ, REQ_RAHEAD, 1, &bh);
	brelse(bh);
}
EXPORT_SYMBOL(__breadahead_gfp);

void __breadahead(struct block_device *bdev, sector_t block, unsigned int size)
{
	__breadahead_gfp(bdev, block, size, __GFP_MOVABLE);
}
EXPORT_SYMBOL(__breadahead);

void __brelse(struct buffer_head *bh)
{
	if (atomic_read(&bh->b_count)) {
		put_bh(bh);
		return;
	}
	WARN(1, "VFS: brelse: Trying to free free buffer\n");
}
EXPORT_SYMBOL(__brelse);

/* Releases a buffer whose contents no longer matter: not written back. */
void __bforget(struct buffer_head *bh)
{
	clear_buffer_dirty(bh);
	__brelse(bh);
}
EXPORT_SYMBOL(__bforget);

void mark_buffer_dirty(struct buffer_head *bh)
{
	WARN_ON_ONCE(!buffer_uptodate(bh));
	if (buffer_dirty(bh))
		return;
	set_buffer_dirty(bh);
	/* A buffer of a page-cache page dirties its page and inode; one of the
	 * device's cache goes on the device's dirty list (after its bit, so a
	 * write-back that takes it from the list sees it dirty). */
	if (bh->b_page && bh->b_page->mapping) {
		__set_page_dirty_nobuffers(bh->b_page);
	} else if (!bh->b_page && bh->b_bdev) {
		bdev_state *st = state_of(bh->b_bdev);
		std::lock_guard<std::mutex> g(st->lock);

		st->dirty_keys.insert(key_of(st, bh->b_bdev, bh->b_blocknr, bh->b_size));
	}
}
EXPORT_SYMBOL(mark_buffer_dirty);

void touch_buffer(struct buffer_head *bh)
{
	/* Page aging has no use without memory pressure on the cache. */
}
EXPORT_SYMBOL(touch_buffer);

void end_buffer_read_sync(struct buffer_head *bh, int uptodate)
{
	if (uptodate)
		set_buffer_uptodate(bh);
	else
		clear_buffer_uptodate(bh);
	unlock_buffer(bh);
	put_bh(bh);
}
EXPORT_SYMBOL(end_buffer_read_sync);

void end_buffer_write_sync(struct buffer_head *bh, int uptodate)
{
	if (uptodate) {
		set_buffer_uptodate(bh);
	} else {
		set_buffer_write_io_error(bh);
		clear_buffer_uptodate(bh);
	}
	unlock_buffer(bh);
	put_bh(bh);
}
EXPORT_SYMBOL(end_buffer_write_sync);

/* Submits a request for a locked, mapped buffer; it completes at once. */
int submit_bh(int op, int op_flags, struct buffer_head *bh)
{
	BUG_ON(!buffer_locked(bh));
	BUG_ON(!buffer_mapped(bh));
	if (op == REQ_OP_WRITE)
		clear_buffer_write_io_error(bh);
	do_bh_io(op, op_flags, bh);
	return 0;
}
EXPORT_SYMBOL(submit_bh);

void ll_rw_block(int op, int op_flags, int nr, struct buffer_head *bhs[])
{
	for (int i = 0; i < nr; i++) {
		struct buffer_head *bh = bhs[i];

		if (!trylock_buffer(bh))
			continue;
		if (op == REQ_OP_WRITE) {
			if (test_clear_buffer_dirty(bh)) {
				bh->b_end_io = end_buffer_write_sync;
				get_bh(bh);
				submit_bh(op, op_flags, bh);
				continue;
			}
		} else if (!buffer_uptodate(bh)) {
			bh->b_end_io = end_buffer_read_sync;
			get_bh(bh);
			submit_bh(op, op_flags, bh);
			continue;
		}
		unlock_buffer(bh);
	}
}
EXPORT_SYMBOL(ll_rw_block);

/* Starts writing a dirty buffer without waiting for it. */
void write_dirty_buffer(struct buffer_head *bh, int op_flags)
{
	lock_buffer(bh);
	if (!test_clear_buffer_dirty(bh)) {
		unlock_buffer(bh);
		return;
	}
	bh->b_end_io = end_buffer_write_sync;
	get_bh(bh);
	submit_bh(REQ_OP_WRITE, op_flags & ~REQ_SYNC, bh);
}
EXPORT_SYMBOL(write_dirty_buffer);

/* Writes a dirty buffer and waits; -EIO when the write failed. */
int __sync_dirty_buffer(struct buffer_head *bh, int op_flags)
{
	int ret = 0;

	lock_buffer(bh);
	if (test_clear_buffer_dirty(bh)) {
		get_bh(bh);
		bh->b_end_io = end_buffer_write_sync;
		submit_bh(REQ_OP_WRITE, op_flags | REQ_SYNC, bh);
		wait_on_buffer(bh);
		if (!buffer_uptodate(bh))
			ret = -EIO;
	} else {
		unlock_buffer(bh);
	}
	return ret;
}
EXPORT_SYMBOL(__sync_dirty_buffer);

int sync_dirty_buffer(struct buffer_head *bh)
{
	return __sync_dirty_buffer(bh, REQ_SYNC);
}
EXPORT_SYMBOL(sync_dirty_buffer);

/* Forgets what the device's buffer cache holds for blocks [block, block +
 * len) (units of the device's block size): a block now belongs to a file's
 * page, so a stale cached buffer must never be written over it. */
void clean_bdev_aliases(struct block_device *bdev, sector_t block, sector_t len)
{
	bdev_state *st = state_of(bdev);
	unsigned bs = bdev->bd_block_size ? bdev->bd_block_size : bdev_logical_block_size(bdev);
	u64 start = (u64)block * bs, end = (u64)(block + len) * bs;
	std::lock_guard<std::mutex> g(st->lock);

	/*
	 * Buffers of each size that overlap [start, end) sit between two keys:
	 * a lookup per size, then only the buffers of the range, never a walk
	 * over the device's whole cache.
	 */
	for (unsigned size = 512; size <= PAGE_SIZE; size <<= 1) {
		if (!(st->sizes_cached & (1U << __builtin_ctz(size))))
			continue; /* no buffer of this size was ever cached */
		auto it = st->buffers.lower_bound(key_of(st, bdev, start / size, 0));
		auto last = st->buffers.lower_bound(key_of(st, bdev, (end + size - 1) / size, 0));

		while (it != last) {
			struct buffer_head *bh = it->second;

			if (it->first.size != size || bh->b_bdev != bdev) {
				++it;
				continue;
			}
			clear_buffer_dirty(bh);
			if (atomic_read(&bh->b_count) || buffer_locked(bh)) {
				++it;
				continue;
			}
			free_buffer(bh);
			it = st->buffers.erase(it);
		}
	}
}
EXPORT_SYMBOL(clean_bdev_aliases);

