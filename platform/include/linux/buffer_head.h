/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The buffer cache: one buffer_head per (device, block number, size), the
 * block number counting blocks of that size from the start of the device.
 * A buffer stays cached after its last brelse (like a page of the block
 * device's mapping) until the block size changes, the device is released or
 * memory is tight; dirty buffers are written by sync_blockdev and the write
 * calls below. Reads and writes are carried out at once; an I/O error leaves
 * the buffer not up to date (and, for writes, with BH_Write_EIO).
 */
#include <linux/types.h>
#include <linux/atomic.h>
#include <linux/blkdev.h>
#include <linux/blk_types.h>
#include <linux/gfp.h>

struct page;
struct super_block;
struct buffer_head;

enum bh_state_bits {
	BH_Uptodate,
	BH_Dirty,
	BH_Lock,
	BH_Req,
	BH_Uptodate_Lock,
	BH_Mapped,
	BH_New,
	BH_Async_Read,
	BH_Async_Write,
	BH_Delay,
	BH_Boundary,
	BH_Write_EIO,
	BH_Unwritten,
	BH_Quiet,
	BH_Meta,
	BH_Prio,
	BH_Defer_Completion,
	BH_PrivateStart,
};

typedef void(bh_end_io_t)(struct buffer_head *bh, int uptodate);

struct buffer_head {
	unsigned long b_state;
	struct buffer_head *b_this_page;
	struct page *b_page;
	sector_t b_blocknr;
	size_t b_size;
	char *b_data;
	struct block_device *b_bdev;
	bh_end_io_t *b_end_io;
	void *b_private;
	struct list_head b_assoc_buffers;
	atomic_t b_count;
};

#define __BH_BIT(bit) (1UL << (bit))

static inline bool __bh_test(const struct buffer_head *bh, int bit)
{
	return (__atomic_load_n(&bh->b_state, __ATOMIC_ACQUIRE) >> bit) & 1;
}

static inline void __bh_set(struct buffer_head *bh, int bit)
{
	__atomic_fetch_or(&bh->b_state, __BH_BIT(bit), __ATOMIC_ACQ_REL);
}

static inline void __bh_clear(struct buffer_head *bh, int bit)
{
	__atomic_fetch_and(&bh->b_state, ~__BH_BIT(bit), __ATOMIC_ACQ_REL);
}

static inline bool __bh_test_set(struct buffer_head *bh, int bit)
{
	return (__atomic_fetch_or(&bh->b_state, __BH_BIT(bit), __ATOMIC_ACQ_REL) >> bit) & 1;
}

static inline bool __bh_test_clear(struct buffer_head *bh, int bit)
{
	return (__atomic_fetch_and(&bh->b_state, ~__BH_BIT(bit), __ATOMIC_ACQ_REL) >> bit) & 1;
}

#define BUFFER_FNS(bit, name)                                                                          \
	static inline void set_buffer_##name(struct buffer_head *bh) { __bh_set(bh, BH_##bit); }         \
	static inline void clear_buffer_##name(struct buffer_head *bh) { __bh_clear(bh, BH_##bit); }     \
	static inline int buffer_##name(const struct buffer_head *bh) { return __bh_test(bh, BH_##bit); }

#define TAS_BUFFER_FNS(bit, name)                                                                       \
	static inline int test_set_buffer_##name(struct buffer_head *bh) { return __bh_test_set(bh, BH_##bit); } \
	static inline int test_clear_buffer_##name(struct buffer_head *bh) { return __bh_test_clear(bh, BH_##bit); }

BUFFER_FNS(Uptodate, uptodate)
BUFFER_FNS(Dirty, dirty)
TAS_BUFFER_FNS(Dirty, dirty)
BUFFER_FNS(Lock, locked)
BUFFER_FNS(Req, req)
TAS_BUFFER_FNS(Req, req)
BUFFER_FNS(Mapped, mapped)
BUFFER_FNS(New, new)
BUFFER_FNS(Async_Read, async_read)
BUFFER_FNS(Async_Write, async_write)
BUFFER_FNS(Delay, delay)
BUFFER_FNS(Boundary, boundary)
BUFFER_FNS(Write_EIO, write_io_error)
BUFFER_FNS(Unwritten, unwritten)
BUFFER_FNS(Meta, meta)
BUFFER_FNS(Prio, prio)

static inline void get_bh(struct buffer_head *bh)
{
	atomic_inc(&bh->b_count);
}

static inline void put_bh(struct buffer_head *bh)
{
	atomic_dec(&bh->b_count);
}


struct buffer_head *__find_get_block(struct block_device *bdev, sector_t block, unsigned size);
struct buffer_head *__getblk_gfp(struct block_device *bdev, sector_t block, unsigned size, gfp_t gfp);
struct buffer_head *__bread_gfp(struct block_device *bdev, sector_t block, unsigned size, gfp_t gfp);
void __breadahead(struct block_device *bdev, sector_t block, unsigned int size);
void __breadahead_gfp(struct block_device *bdev, sector_t block, unsigned int size, gfp_t gfp);
void __brelse(struct buffer_head *bh);
void __bforget(struct buffer_head *bh);
void mark_buffer_dirty(struct buffer_head *bh);
void touch_buffer(struct buffer_head *bh);
void write_dirty_buffer(struct buffer_head *bh, int op_flags);
int __sync_dirty_buffer(struct buffer_head *bh, int op_flags);
int sync_dirty_buffer(struct buffer_head *bh);
int submit_bh(int op, int op_flags, struct buffer_head *bh);
void ll_rw_block(int op, int op_flags, int nr, struct buffer_head *bhs[]);
void end_buffer_read_sync(struct buffer_head *bh, int uptodate);
void end_buffer_write_sync(struct buffer_head *bh, int uptodate);

void __lock_buffer(struct buffer_head *bh);
void unlock_buffer(struct buffer_head *bh);
void __wait_on_buffer(struct buffer_head *bh);

static inline int trylock_buffer(struct buffer_head *bh)
{
	return !__bh_test_set(bh, BH_Lock);
}

static inline void lock_buffer(struct buffer_head *bh)
{
	if (!trylock_buffer(bh))
		__lock_buffer(bh);
}

static inline void wait_on_buffer(struct buffer_head *bh)
{
	if (buffer_locked(bh))
		__wait_on_buffer(bh);
}

static inline void brelse(struct buffer_head *bh)
{
	if (bh)
		__brelse(bh);
}

static inline void bforget(struct buffer_head *bh)
{
	if (bh)
		__bforget(bh);
}

static inline struct buffer_head *__getblk(struct block_device *bdev, sector_t block, unsigned size)
{
	return __getblk_gfp(bdev, block, size, __GFP_MOVABLE);
}

static inline struct buffer_head *__bread(struct block_device *bdev, sector_t block, unsigned size)
{
	return __bread_gfp(bdev, block, size, __GFP_MOVABLE);
}

/* Super-block forms: blocks of the super block's block size. */
struct buffer_head *sb_bread(struct super_block *sb, sector_t block);
struct buffer_head *sb_bread_unmovable(struct super_block *sb, sector_t block);
struct buffer_head *sb_getblk(struct super_block *sb, sector_t block);
void sb_breadahead(struct super_block *sb, sector_t block);
struct buffer_head *sb_find_get_block(struct super_block *sb, sector_t block);

/* Block size of a super block on its device: the size set, or 0 on failure. */
int sb_set_blocksize(struct super_block *sb, int size);
/* As sb_set_blocksize with at least the device's logical block size. */
int sb_min_blocksize(struct super_block *sb, int size);

/*
 * Buffers of page-cache pages (fs/buffer.c): a ring of buffer_heads over a
 * page (page_buffers, b_this_page), each one block of the inode, attached
 * with PagePrivate. These are not in the device's buffer cache; a block
 * newly mapped for a file has its stale cached device buffer dropped
 * (clean_bdev_aliases) so that it is never written over the file's data.
 */
#include <linux/fs.h>

static inline struct buffer_head *page_buffers(struct page *page);
static inline bool page_has_buffers(struct page *page);

static inline void map_bh(struct buffer_head *bh, struct super_block *sb, sector_t block)
{
	set_buffer_mapped(bh);
	bh->b_bdev = sb->s_bdev;
	bh->b_blocknr = block;
	bh->b_size = sb->s_blocksize;
}

/* Attaches a ring of buffers of blocksize to a locked page, each with b_state. */
void create_empty_buffers(struct page *page, unsigned long blocksize, unsigned long b_state);
/* Frees the buffers of a page that are neither dirty, locked nor held; 1 when freed. */
int try_to_free_buffers(struct page *page);
void block_invalidatepage(struct page *page, unsigned int offset, unsigned int length);
void clean_bdev_aliases(struct block_device *bdev, sector_t block, sector_t len);
static inline void clean_bdev_bh_alias(struct buffer_head *bh)
{
	clean_bdev_aliases(bh->b_bdev, bh->b_blocknr, 1);
}

int block_read_full_page(struct page *page, get_block_t *get_block);
int block_write_full_page(struct page *page, get_block_t *get_block, struct writeback_control *wbc);
int __block_write_full_page(struct inode *inode, struct page *page, get_block_t *get_block,
			    struct writeback_control *wbc, bh_end_io_t *handler);
int __block_write_begin(struct page *page, loff_t pos, unsigned len, get_block_t *get_block);
int block_write_begin(struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		      struct page **pagep, get_block_t *get_block);
int block_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		    struct page *page, void *fsdata);
int generic_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
		      unsigned copied, struct page *page, void *fsdata);
/* write_begin that first zero-fills the file from *bytes up to pos through
 * the mapping's write_begin/write_end (*bytes: the prepared size). */
int cont_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		     struct page **pagep, void **fsdata, get_block_t *get_block, loff_t *bytes);
/* Zeroes the rest of the block holding from (truncation to a size inside it). */
int block_truncate_page(struct address_space *mapping, loff_t from, get_block_t *get_block);
/* Extends the file to size with zeroes through write_begin/write_end. */
int generic_cont_expand_simple(struct inode *inode, loff_t size);
/* The device block of a file block, 0 for a hole. */
sector_t generic_block_bmap(struct address_space *mapping, sector_t block, get_block_t *get_block);
void page_zero_new_buffers(struct page *page, unsigned from, unsigned to);
void mark_buffer_async_write(struct buffer_head *bh);
void end_buffer_async_write(struct buffer_head *bh, int uptodate);

#include <linux/page-flags.h>

static inline bool page_has_buffers(struct page *page)
{
	return PagePrivate(page);
}

static inline struct buffer_head *page_buffers(struct page *page)
{
	return (struct buffer_head *)page->private_;
}
