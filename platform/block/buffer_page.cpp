// SPDX-License-Identifier: GPL-2.0
/*
 * Buffers of page-cache pages (fs/buffer.c): rings of block-sized buffers
 * over a page, the file system's get_block mapping them to device blocks,
 * and the generic read, write-back, write_begin/write_end, continuous
 * expansion, truncation and bmap paths built on them. Requests complete
 * inside submit_bh, so a page's write-back ends before these calls return.
 */
#include "block_private.h"

#include <linux/errno.h>
#include <linux/export.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/mm.h>
#include <linux/mmzone.h>
#include <linux/pagemap.h>
#include <linux/printk.h>
#include <linux/writeback.h>

using namespace block_internal;

namespace {

/*
 * A page's buffers are one ring, its head first (create_empty_buffers).
 * Rings of RAM pages sit in a map indexed by frame, as struct page does,
 * one slot of up to eight buffers (512-byte blocks) per frame: taking and
 * giving back a ring costs no allocation, and the map's host memory is
 * touched a huge page at a time, not a heap page per few rings. A page
 * outside the map's frames gets its ring from the heap.
 */
constexpr unsigned ring_slots = PAGE_SIZE / 512;
constexpr size_t ring_chunk = 2u << 20; /* the host's huge page */

struct ring_map {
	struct buffer_head *slots = nullptr; /* ring_slots per frame from start_pfn on; immutable once set */
	unsigned long start_pfn = 0, nr = 0; /* immutable once set */
	std::mutex lock;
	std::vector<bool> chunk_used; /* under lock */
};

ring_map *rings()
{
	static ring_map *m = [] {
		auto *r = new ring_map;
		pg_data_t *pgdat = NODE_DATA(0);
		size_t bytes = pgdat->node_spanned_pages * ring_slots * sizeof(struct buffer_head);
		if (bytes) {
			r->slots = (struct buffer_head *)ring_map_reserve(ring_slots * sizeof(struct buffer_head),
									  pgdat->node_start_pfn, pgdat->node_spanned_pages);
			r->start_pfn = pgdat->node_start_pfn;
			r->nr = r->slots ? pgdat->node_spanned_pages : 0;
			r->chunk_used.assign((bytes + ring_chunk - 1) / ring_chunk, false);
		}
		return r;
	}();
	return m;
}

/* The slot of the page's frame, or NULL when the map has none for it. */
struct buffer_head *ring_slot(struct page *page)
{
	ring_map *m = rings();
	unsigned long pfn = page_to_pfn(page);

	if (pfn < m->start_pfn || pfn - m->start_pfn >= m->nr)
		return nullptr;
	return m->slots + (pfn - m->start_pfn) * ring_slots;
}

struct buffer_head *ring_alloc(struct page *page, unsigned n)
{
	struct buffer_head *slot = ring_slot(page);

	if (!slot)
		return new buffer_head[n]();
	ring_map *m = rings();
	size_t first = (size_t)((char *)slot - (char *)m->slots) / ring_chunk;
	size_t last = (size_t)((char *)(slot + ring_slots) - 1 - (char *)m->slots) / ring_chunk;
	for (size_t c = first; c <= last; c++) {
		std::lock_guard<std::mutex> g(m->lock);
		if (!m->chunk_used[c]) {
			m->chunk_used[c] = true;
			ring_chunk_used((char *)m->slots + c * ring_chunk, ring_chunk);
		}
	}
	ring_slot_live(slot, n * sizeof(*slot), true);
	memset((void *)slot, 0, n * sizeof(*slot));
	return slot;
}

void ring_free(struct page *page, struct buffer_head *ring)
{
	if (ring != ring_slot(page)) {
		delete[] ring;
		return;
	}
	ring_slot_live(ring, ring_slots * sizeof(*ring), false);
}

void free_page_buffers(struct page *page)
{
	ring_free(page, page_buffers(page));
	page->private_ = 0;
	ClearPagePrivate(page);
	put_page(page); /* the buffers' reference */
}

/* Reads a locked page buffer synchronously; 0 or -EIO. */
int read_bh_sync(struct buffer_head *bh)
{
	get_bh(bh);
	bh->b_end_io = end_buffer_read_sync;
	submit_bh(REQ_OP_READ, 0, bh);
	return buffer_uptodate(bh) ? 0 : -EIO;
}

/* The block size the page's buffers take: the inode's. */
unsigned inode_blocksize(struct inode *inode)
{
	return i_blocksize(inode);
}

} // namespace

void create_empty_buffers(struct page *page, unsigned long blocksize, unsigned long b_state)
{
	struct buffer_head *head = nullptr, *tail = nullptr;
	char *base = (char *)page_address(page);
	/* One ring for the page: a page of 512-byte blocks would otherwise
	 * cost eight allocations on every page the cache takes in. */
	BUG_ON(blocksize < 512 || blocksize > PAGE_SIZE);
	auto *ring = ring_alloc(page, (unsigned)(PAGE_SIZE / blocksize));

	BUG_ON(page_has_buffers(page));
	for (unsigned long off = 0; off < PAGE_SIZE; off += blocksize) {
		struct buffer_head *bh = &ring[off / blocksize];
		bh->b_page = page;
		bh->b_data = base + off;
		bh->b_size = blocksize;
		bh->b_state = b_state;
		INIT_LIST_HEAD(&bh->b_assoc_buffers);
		if (!head)
			head = bh;
		else
			tail->b_this_page = bh;
		tail = bh;
	}
	tail->b_this_page = head;
	if (PageUptodate(page) || PageDirty(page)) {
		struct buffer_head *bh = head;
		do {
			if (PageDirty(page))
				set_buffer_dirty(bh);
			if (PageUptodate(page))
				set_buffer_uptodate(bh);
			bh = bh->b_this_page;
		} while (bh != head);
	}
	get_page(page);
	page->private_ = (unsigned long)head;
	SetPagePrivate(page);
}
EXPORT_SYMBOL(create_empty_buffers);

int try_to_free_buffers(struct page *page)
{
	if (!page_has_buffers(page))
		return 1;
	if (PageWriteback(page))
		return 0;
	struct buffer_head *head = page_buffers(page), *bh = head;
	do {
		if (atomic_read(&bh->b_count) || buffer_dirty(bh) || buffer_locked(bh))
			return 0;
		bh = bh->b_this_page;
	} while (bh != head);
	free_page_buffers(page);
	return 1;
}
EXPORT_SYMBOL(try_to_free_buffers);

/* Discards the buffers wholly inside [offset, offset + length) of a locked
 * page; the whole page's buffers are freed when the range covers it. */
void block_invalidatepage(struct page *page, unsigned int offset, unsigned int length)
{
	if (!page_has_buffers(page))
		return;
	unsigned stop = offset + length, curr = 0;
	struct buffer_head *head = page_buffers(page), *bh = head;

	do {
		unsigned next = curr + (unsigned)bh->b_size;

		if (next > stop)
			break;
		if (offset <= curr) {
			/* The buffer is discarded under its lock: its state bits go
			 * in one step (a whole file's pages take this path at eviction). */
			lock_buffer(bh);
			std::atomic_ref<unsigned long>(bh->b_state)
				.fetch_and(~(__BH_BIT(BH_Dirty) | __BH_BIT(BH_Mapped) | __BH_BIT(BH_Req) |
					     __BH_BIT(BH_New) | __BH_BIT(BH_Delay) | __BH_BIT(BH_Unwritten) |
					     __BH_BIT(BH_Uptodate)));
			unlock_buffer(bh);
		}
		curr = next;
		bh = bh->b_this_page;
	} while (bh != head);
	if (length == PAGE_SIZE)
		try_to_free_buffers(page);
}
EXPORT_SYMBOL(block_invalidatepage);

void mark_buffer_async_write(struct buffer_head *bh)
{
	bh->b_end_io = end_buffer_async_write;
	set_buffer_async_write(bh);
}
EXPORT_SYMBOL(mark_buffer_async_write);

void end_buffer_async_write(struct buffer_head *bh, int uptodate)
{
	struct page *page = bh->b_page;

	if (uptodate) {
		set_buffer_uptodate(bh);
	} else {
		set_buffer_write_io_error(bh);
		clear_buffer_uptodate(bh);
		SetPageError(page);
		if (page->mapping)
			mapping_set_error(page->mapping, -EIO);
	}
	clear_buffer_async_write(bh);
	unlock_buffer(bh);
}
EXPORT_SYMBOL(end_buffer_async_write);

int block_read_full_page(struct page *page, get_block_t *get_block)
{
	struct inode *inode = page->mapping->host;
	unsigned bs = inode_blocksize(inode);
	unsigned bbits = inode->i_blkbits;
	bool fully_mapped = true, error = false;

	if (!page_has_buffers(page))
		create_empty_buffers(page, bs, 0);
	struct buffer_head *head = page_buffers(page), *bh = head;
	sector_t iblock = (sector_t)page->index << (PAGE_SHIFT - bbits);
	sector_t lblock = (sector_t)((i_size_read(inode) + bs - 1) >> bbits);
	unsigned nr = 0, i = 0;
	struct buffer_head *arr[PAGE_SIZE / 512];

	do {
		if (buffer_uptodate(bh))
			continue;
		if (!buffer_mapped(bh)) {
			fully_mapped = false;
			if (iblock < lblock) {
				bh->b_size = bs;
				if (get_block(inode, iblock, bh, 0)) {
					SetPageError(page);
					error = true;
				}
				bh->b_size = bs;
			}
			if (!buffer_mapped(bh)) {
				zero_user(page, i * bs, bs);
				if (!error)
					set_buffer_uptodate(bh);
				continue;
			}
			if (buffer_uptodate(bh))
				continue;
		}
		arr[nr++] = bh;
	} while (i++, iblock++, (bh = bh->b_this_page) != head);
	(void)fully_mapped;
	for (unsigned k = 0; k < nr; k++) {
		lock_buffer(arr[k]);
		if (buffer_uptodate(arr[k])) {
			unlock_buffer(arr[k]);
			continue;
		}
		if (read_bh_sync(arr[k]))
			error = true;
	}
	if (error) {
		SetPageError(page);
	} else {
		bool all = true;
		bh = head;
		do {
			if (!buffer_uptodate(bh))
				all = false;
			bh = bh->b_this_page;
		} while (bh != head);
		if (all)
			SetPageUptodate(page);
	}
	unlock_page(page);
	return 0;
}
EXPORT_SYMBOL(block_read_full_page);

int __block_write_full_page(struct inode *inode, struct page *page, get_block_t *get_block,
			    struct writeback_control *wbc, bh_end_io_t *handler)
{
	unsigned bs = inode_blocksize(inode);
	unsigned bbits = inode->i_blkbits;
	int write_flags = wbc_to_write_flags(wbc);
	int err = 0;

	if (!page_has_buffers(page))
		create_empty_buffers(page, bs, __BH_BIT(BH_Dirty) | __BH_BIT(BH_Uptodate));
	struct buffer_head *head = page_buffers(page), *bh = head;
	sector_t block = (sector_t)page->index << (PAGE_SHIFT - bbits);
	sector_t last_block = (sector_t)((i_size_read(inode) - 1) >> bbits);

	/* Map the dirty blocks inside the file; those past its end are clean. */
	do {
		if (block > last_block) {
			clear_buffer_dirty(bh);
			set_buffer_uptodate(bh);
		} else if ((!buffer_mapped(bh) || buffer_delay(bh)) && buffer_dirty(bh)) {
			bool was_delayed = buffer_delay(bh);

			bh->b_size = bs;
			err = get_block(inode, block, bh, 1);
			bh->b_size = bs;
			if (err)
				break;
			clear_buffer_delay(bh);
			/* A block allocated only now (new, or delayed until now)
			 * may still have a stale buffer in the device's cache. */
			if (buffer_new(bh) || was_delayed) {
				clear_buffer_new(bh);
				clean_bdev_bh_alias(bh);
			}
		}
		bh = bh->b_this_page;
		block++;
	} while (bh != head);

	if (err) {
		/* Write what is mapped, keep the rest dirty, report the error. */
		SetPageError(page);
		mapping_set_error(page->mapping, err);
	}
	struct buffer_head *arr[PAGE_SIZE / 512];
	unsigned nr = 0;
	bh = head;
	do {
		if (buffer_mapped(bh) && !buffer_delay(bh) && buffer_dirty(bh)) {
			lock_buffer(bh);
			if (test_clear_buffer_dirty(bh)) {
				mark_buffer_async_write(bh);
				if (handler)
					bh->b_end_io = handler;
				arr[nr++] = bh;
			} else {
				unlock_buffer(bh);
			}
		} else if (err && buffer_dirty(bh)) {
			redirty_page_for_writepage(wbc, page);
		}
		bh = bh->b_this_page;
	} while (bh != head);
	BUG_ON(PageWriteback(page));
	set_page_writeback(page);
	unlock_page(page);
	for (unsigned k = 0; k < nr; k++)
		submit_bh(REQ_OP_WRITE, write_flags, arr[k]);
	end_page_writeback(page);
	return err;
}
EXPORT_SYMBOL(__block_write_full_page);

int block_write_full_page(struct page *page, get_block_t *get_block, struct writeback_control *wbc)
{
	struct inode *inode = page->mapping->host;
	loff_t i_size = i_size_read(inode);
	pgoff_t end_index = (pgoff_t)(i_size >> PAGE_SHIFT);
	unsigned offset;

	if (page->index < end_index)
		return __block_write_full_page(inode, page, get_block, wbc, end_buffer_async_write);
	offset = i_size & (PAGE_SIZE - 1);
	if (page->index >= end_index + 1 || !offset) {
		/* Wholly beyond the end (truncated meanwhile): nothing to write. */
		block_invalidatepage(page, 0, PAGE_SIZE);
		unlock_page(page);
		return 0;
	}
	zero_user_segment(page, offset, PAGE_SIZE);
	return __block_write_full_page(inode, page, get_block, wbc, end_buffer_async_write);
}
EXPORT_SYMBOL(block_write_full_page);

void page_zero_new_buffers(struct page *page, unsigned from, unsigned to)
{
	if (!page_has_buffers(page))
		return;
	struct buffer_head *head = page_buffers(page), *bh = head;
	unsigned block_start = 0;

	do {
		unsigned block_end = block_start + (unsigned)bh->b_size;

		if (buffer_new(bh)) {
			if (block_end > from && block_start < to) {
				if (!PageUptodate(page)) {
					unsigned start = max(from, block_start);
					unsigned size = min(to, block_end) - start;
					zero_user(page, start, size);
					set_buffer_uptodate(bh);
				}
				clear_buffer_new(bh);
				mark_buffer_dirty(bh);
			}
		}
		block_start = block_end;
		bh = bh->b_this_page;
	} while (bh != head);
}
EXPORT_SYMBOL(page_zero_new_buffers);

/* A file written past its first MiB is likely written on: only then is
 * the image's storage reserved ahead of it (small files' clusters would
 * have the host allocate storage for tails that are never written). */
constexpr pgoff_t reserve_after = (1u << 20) >> PAGE_SHIFT;

namespace {

/* A mapping get_block returned for several blocks at once: file blocks
 * [file_start, file_start + n) on the device from dev_start on. */
struct block_run {
	struct block_device *bdev;
	sector_t file_start, dev_start;
	unsigned n;
	bool fresh; /* the file system allocated them now (buffer_new) */
};

/* Asks get_block for the file blocks [block, block + nr) in one call (the
 * file system may map fewer, down to one); the mapping as a run, or n = 0
 * when it mapped nothing. The call's state bits are left in *map. */
int map_blocks(struct inode *inode, sector_t block, unsigned nr, get_block_t *get_block, struct buffer_head *map,
	       struct block_run *run)
{
	unsigned bbits = inode->i_blkbits;

	map->b_size = (size_t)nr << bbits;
	int err = get_block(inode, block, map, 1);
	size_t got = map->b_size >> bbits;
	map->b_size = 1u << bbits;
	*run = {};
	if (err || !buffer_mapped(map))
		return err;
	/* A delayed block has no device address yet: one at a time. */
	run->n = buffer_delay(map) ? 1 : (unsigned)min(max(got, (size_t)1), (size_t)nr);
	run->bdev = map->b_bdev;
	run->file_start = block;
	run->dev_start = map->b_blocknr;
	run->fresh = buffer_new(map);
	return 0;
}

/* Gives a buffer the state get_block would have given it as part of run. */
void take_from_run(struct buffer_head *bh, const struct buffer_head *map, const struct block_run *run,
		   sector_t block)
{
	if (block == run->file_start) {
		bh->b_state |= map->b_state;
		bh->b_bdev = map->b_bdev;
		bh->b_blocknr = map->b_blocknr;
		return;
	}
	set_buffer_mapped(bh);
	bh->b_bdev = run->bdev;
	bh->b_blocknr = run->dev_start + (block - run->file_start);
	if (run->fresh)
		set_buffer_new(bh);
}

} // namespace

/*
 * Block mappings are asked for a run at a time (get_block may map the rest
 * of a cluster in one call, as for read-ahead and write-back). A page
 * without buffers written whole over one run of device blocks that are
 * either new or under an up-to-date page gets no buffers at all: it is
 * written back whole (mpage), as the pages read through mpage are, and
 * block_write_end marks it up to date and dirty.
 */
int __block_write_begin(struct page *page, loff_t pos, unsigned len, get_block_t *get_block)
{
	unsigned from = pos & (PAGE_SIZE - 1), to = from + len;
	struct inode *inode = page->mapping->host;
	unsigned bs = inode_blocksize(inode), bbits = inode->i_blkbits;
	unsigned per_page = PAGE_SIZE >> bbits;
	sector_t block = (sector_t)page->index << (PAGE_SHIFT - bbits);
	struct buffer_head map = {};
	struct block_run run = {};
	int err = 0;

	BUG_ON(!PageLocked(page));
	BUG_ON(to > PAGE_SIZE || from > to);
	if (!page_has_buffers(page)) {
		if (from == 0 && to == PAGE_SIZE) {
			map.b_page = page;
			err = map_blocks(inode, block, per_page, get_block, &map, &run);
			if (err)
				return err;
			if (run.n == per_page && !buffer_delay(&map) && !buffer_unwritten(&map) &&
			    (run.fresh || PageUptodate(page))) {
				if (run.fresh) {
					clean_bdev_aliases(run.bdev, run.dev_start, per_page);
					if (page->index >= reserve_after)
						block_internal::bdev_reserve_hint(run.bdev, (u64)run.dev_start << bbits);
				}
				return 0;
			}
		}
		create_empty_buffers(page, bs, 0);
	}
	struct buffer_head *head = page_buffers(page), *bh = head;
	unsigned block_start = 0;
	struct buffer_head *fresh = nullptr; /* the first block the file system allocated here */
	/* Stale device buffers over the new blocks go once per contiguous
	 * run, not once per block: nothing here reads them meanwhile. */
	sector_t run_start = 0;
	sector_t run_len = 0;
	struct block_device *run_bdev = nullptr;
	unsigned to_blocks = (to + bs - 1) >> bbits;

	do {
		unsigned block_end = block_start + bs;

		if (block_end <= from || block_start >= to) {
			if (PageUptodate(page) && !buffer_uptodate(bh))
				set_buffer_uptodate(bh);
			goto next;
		}
		clear_buffer_new(bh);
		if (!buffer_mapped(bh)) {
			if (run.n && block >= run.file_start && block < run.file_start + run.n) {
				take_from_run(bh, &map, &run, block);
			} else {
				map = {};
				map.b_page = page;
				err = map_blocks(inode, block, to_blocks - (block_start >> bbits), get_block, &map, &run);
				if (err)
					break;
				bh->b_state |= map.b_state;
				bh->b_bdev = map.b_bdev;
				bh->b_blocknr = map.b_blocknr;
			}
			if (buffer_new(bh)) {
				if (buffer_mapped(bh) && !buffer_delay(bh)) {
					if (run_len && bh->b_bdev == run_bdev && bh->b_blocknr == run_start + run_len) {
						run_len++;
					} else {
						if (run_len)
							clean_bdev_aliases(run_bdev, run_start, run_len);
						run_bdev = bh->b_bdev;
						run_start = bh->b_blocknr;
						run_len = 1;
					}
					if (!fresh)
						fresh = bh;
				}
				if (PageUptodate(page)) {
					clear_buffer_new(bh);
					set_buffer_uptodate(bh);
					mark_buffer_dirty(bh);
					goto next;
				}
				if (block_end > to || block_start < from)
					zero_user_segments(page, to, block_end, block_start, from);
				goto next;
			}
		}
		if (PageUptodate(page)) {
			if (!buffer_uptodate(bh))
				set_buffer_uptodate(bh);
			goto next;
		}
		if (!buffer_uptodate(bh) && !buffer_delay(bh) && !buffer_unwritten(bh) &&
		    (block_start < from || block_end > to)) {
			lock_buffer(bh);
			if (buffer_uptodate(bh))
				unlock_buffer(bh);
			else if (read_bh_sync(bh))
				err = -EIO;
			if (err)
				break;
		}
next:
		block_start = block_end;
		block++;
		bh = bh->b_this_page;
	} while (bh != head);
	if (run_len)
		clean_bdev_aliases(run_bdev, run_start, run_len);
	if (err)
		page_zero_new_buffers(page, from, to);
	else if (fresh && fresh->b_bdev && page->index >= reserve_after)
		block_internal::bdev_reserve_hint(fresh->b_bdev, (u64)fresh->b_blocknr * fresh->b_size);
	return err;
}
EXPORT_SYMBOL(__block_write_begin);

int block_write_begin(struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		      struct page **pagep, get_block_t *get_block)
{
	pgoff_t index = (pgoff_t)(pos >> PAGE_SHIFT);
	struct page *page = grab_cache_page_write_begin(mapping, index, flags);
	int status;

	if (!page)
		return -ENOMEM;
	status = __block_write_begin(page, pos, len, get_block);
	if (status) {
		unlock_page(page);
		put_page(page);
		page = nullptr;
	}
	*pagep = page;
	return status;
}
EXPORT_SYMBOL(block_write_begin);

namespace {

void block_commit_write(struct page *page, unsigned from, unsigned to)
{
	struct buffer_head *head = page_buffers(page), *bh = head;
	unsigned block_start = 0;
	bool partial = false;

	do {
		unsigned block_end = block_start + (unsigned)bh->b_size;

		if (block_end <= from || block_start >= to) {
			if (!buffer_uptodate(bh))
				partial = true;
		} else {
			set_buffer_uptodate(bh);
			mark_buffer_dirty(bh);
		}
		clear_buffer_new(bh);
		block_start = block_end;
		bh = bh->b_this_page;
	} while (bh != head);
	if (!partial)
		SetPageUptodate(page);
}

} // namespace

int block_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		    struct page *page, void *fsdata)
{
	unsigned start = pos & (PAGE_SIZE - 1);

	if (!page_has_buffers(page)) {
		/* Written whole without buffers (__block_write_begin): a page
		 * that was not up to date lies over new blocks, which get
		 * zeroes rather than stale device bytes when the copy falls short. */
		if (copied < len && !PageUptodate(page)) {
			zero_user(page, 0, PAGE_SIZE);
			copied = 0;
		} else if (!copied) {
			return 0;
		}
		SetPageUptodate(page);
		set_page_dirty(page);
		return (int)copied;
	}

	if (copied < len) {
		/* A short copy into a page that is not up to date cannot be
		 * committed: its unread blocks would turn into garbage. */
		if (!PageUptodate(page))
			copied = 0;
		page_zero_new_buffers(page, start + copied, start + len);
	}
	block_commit_write(page, start, start + copied);
	return (int)copied;
}
EXPORT_SYMBOL(block_write_end);

int generic_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
		      unsigned copied, struct page *page, void *fsdata)
{
	struct inode *inode = mapping->host;
	bool i_size_changed = false;

	copied = (unsigned)block_write_end(file, mapping, pos, len, copied, page, fsdata);
	if (pos + copied > inode->i_size) {
		i_size_write(inode, pos + copied);
		i_size_changed = true;
	}
	unlock_page(page);
	put_page(page);
	if (i_size_changed)
		mark_inode_dirty(inode);
	return (int)copied;
}
EXPORT_SYMBOL(generic_write_end);

namespace {

/* Zero-fills [curpos, curpos + len) of one page through write_begin and
 * write_end, after rounding *bytes up to a block boundary. */
int zero_page_range(struct file *file, struct address_space *mapping, loff_t curpos, unsigned len, unsigned bs,
		    loff_t *bytes)
{
	struct page *page;
	void *fsdata = nullptr;
	int err;

	if ((curpos & ~PAGE_MASK) & (bs - 1)) {
		*bytes |= (bs - 1);
		(*bytes)++;
	}
	err = pagecache_write_begin(file, mapping, curpos, len, 0, &page, &fsdata);
	if (err)
		return err;
	zero_user(page, curpos & ~PAGE_MASK, len);
	err = pagecache_write_end(file, mapping, curpos, len, len, page, fsdata);
	if (err < 0)
		return err;
	return (unsigned)err == len ? 0 : -EIO;
}

/* Zero-fills the file from *bytes up to pos, page by page, through the
 * mapping's write_begin/write_end. */
int cont_expand_zero(struct file *file, struct address_space *mapping, loff_t pos, loff_t *bytes)
{
	struct inode *inode = mapping->host;
	unsigned bs = inode_blocksize(inode);
	pgoff_t index = (pgoff_t)(pos >> PAGE_SHIFT);
	unsigned offset = pos & ~PAGE_MASK;
	pgoff_t curidx;
	loff_t curpos;
	int err;

	while (index > (curidx = (pgoff_t)((curpos = *bytes) >> PAGE_SHIFT))) {
		err = zero_page_range(file, mapping, curpos, PAGE_SIZE - (curpos & ~PAGE_MASK), bs, bytes);
		if (err)
			return err;
		balance_dirty_pages_ratelimited(mapping);
	}
	if (index == curidx) {
		unsigned zerofrom = curpos & ~PAGE_MASK;
		if (offset <= zerofrom)
			return 0;
		return zero_page_range(file, mapping, curpos, offset - zerofrom, bs, bytes);
	}
	return 0;
}

} // namespace

int cont_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		     struct page **pagep, void **fsdata, get_block_t *get_block, loff_t *bytes)
{
	struct inode *inode = mapping->host;
	unsigned bs = inode_blocksize(inode);
	int err = cont_expand_zero(file, mapping, pos, bytes);

	if (err)
		return err;
	unsigned zerofrom = *bytes & ~PAGE_MASK;
	if (pos + len > *bytes && (zerofrom & (bs - 1))) {
		*bytes |= (bs - 1);
		(*bytes)++;
	}
	return block_write_begin(mapping, pos, len, flags, pagep, get_block);
}
EXPORT_SYMBOL(cont_write_begin);

int block_truncate_page(struct address_space *mapping, loff_t from, get_block_t *get_block)
{
	struct inode *inode = mapping->host;
	unsigned bs = inode_blocksize(inode);
	unsigned offset = from & (PAGE_SIZE - 1);
	unsigned length = bs - (offset & (bs - 1));
	pgoff_t index = (pgoff_t)(from >> PAGE_SHIFT);
	int err = 0;

	if (!(offset & (bs - 1)))
		return 0; /* on a block boundary: nothing to zero */
	struct page *page = grab_cache_page(mapping, index);
	if (!page)
		return -ENOMEM;
	if (!page_has_buffers(page))
		create_empty_buffers(page, bs, 0);
	struct buffer_head *bh = page_buffers(page);
	sector_t iblock = (sector_t)index << (PAGE_SHIFT - inode->i_blkbits);
	unsigned pos = bs;
	while (offset >= pos) {
		bh = bh->b_this_page;
		iblock++;
		pos += bs;
	}
	if (!buffer_mapped(bh)) {
		bh->b_size = bs;
		err = get_block(inode, iblock, bh, 0);
		bh->b_size = bs;
		if (err || !buffer_mapped(bh))
			goto unlock; /* a hole stays a hole */
	}
	if (PageUptodate(page))
		set_buffer_uptodate(bh);
	if (!buffer_uptodate(bh) && !buffer_delay(bh) && !buffer_unwritten(bh)) {
		lock_buffer(bh);
		err = read_bh_sync(bh);
		if (err)
			goto unlock;
	}
	zero_user(page, offset, length);
	mark_buffer_dirty(bh);
unlock:
	unlock_page(page);
	put_page(page);
	return err;
}
EXPORT_SYMBOL(block_truncate_page);

int generic_cont_expand_simple(struct inode *inode, loff_t size)
{
	struct address_space *mapping = inode->i_mapping;
	struct page *page;
	void *fsdata = nullptr;
	int err;

	err = pagecache_write_begin(NULL, mapping, size, 0, AOP_FLAG_CONT_EXPAND, &page, &fsdata);
	if (err)
		return err;
	err = pagecache_write_end(NULL, mapping, size, 0, 0, page, fsdata);
	return err < 0 ? err : 0;
}
EXPORT_SYMBOL(generic_cont_expand_simple);

sector_t generic_block_bmap(struct address_space *mapping, sector_t block, get_block_t *get_block)
{
	struct inode *inode = mapping->host;
	struct buffer_head tmp = {};

	tmp.b_size = i_blocksize(inode);
	get_block(inode, block, &tmp, 0);
	return buffer_mapped(&tmp) ? tmp.b_blocknr : 0;
}
EXPORT_SYMBOL(generic_block_bmap);
