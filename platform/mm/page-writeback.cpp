// SPDX-License-Identifier: GPL-2.0
/*
 * Dirty pages and their write-back (mm/page-writeback.c, fs/fs-writeback.c):
 * set_page_dirty puts the inode on its super block's dirty list with
 * I_DIRTY_PAGES; write_cache_pages walks a mapping's dirty pages in index
 * order; the periodic write-back runs every dirty_writeback_interval in
 * virtual time while inodes are dirty and writes those dirtied more than
 * dirty_expire_interval ago (for_kupdate, WB_SYNC_NONE), then the inode.
 */
#include <linux/blkdev.h>
#include <linux/buffer_head.h>
#include <linux/export.h>
#include <linux/fs.h>
#include <linux/init.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/pagemap.h>
#include <linux/workqueue.h>
#include <linux/writeback.h>

#include "filemap_internal.h"

#include <vector>

// Marks page-cache pages dirty and later writes them out, either when a caller asks or from a
// delayed work item. Dirtying sets PG_dirty, tags the page in its mapping and marks the inode
// dirty; write_cache_pages then finds pages by that tag and passes each one, locked and with its
// dirty bit cleared, to a callback. do_writepages picks the mapping's own writepages or the
// generic path. The work item collects expired inodes from each super block and queues itself
// again while dirty inodes remain.
unsigned int dirty_expire_interval = 30 * 100;
EXPORT_SYMBOL(dirty_expire_interval);

int wbc_to_write_flags(struct writeback_control *wbc)
{
	int flags = 0;

	// WB_SYNC_ALL wins even if for_kupdate is set; a WB_SYNC_NONE request with neither flag gets
	// 0.
	if (wbc->sync_mode == WB_SYNC_ALL)
		flags |= REQ_SYNC;
	else if (wbc->for_kupdate || wbc->for_background)
		flags |= REQ_BACKGROUND;
	return flags;
}
EXPORT_SYMBOL(wbc_to_write_flags);

int __set_page_dirty_nobuffers(struct page *page)
{
	// The atomic test lets just one of several racing callers tag the page and mark the inode. The
	// return value is 1 for a clean-to-dirty change and 0 if the page was dirty already.
	if (test_and_set_bit(PG_dirty, &page->flags))
		return 0;
	struct address_space *mapping = page->mapping;
	page_cache_tag(page, PG_dirty);
	if (mapping && mapping->host)
		__mark_inode_dirty(mapping->host, I_DIRTY_PAGES);
	return 1;
}
EXPORT_SYMBOL(__set_page_dirty_nobuffers);

int __set_page_dirty_buffers(struct page *page)
{
	struct address_space *mapping = page->mapping;

	if (!mapping)
		return !test_and_set_bit(PG_dirty, &page->flags);
	// private_lock keeps the buffer ring attached during the walk. The buffers turn dirty before
	// the page does; in the other order, write-back could see a dirty page with clean buffers,
	// clean the page and leave dirty buffers behind.
	spin_lock(&mapping->private_lock);
	if (page_has_buffers(page)) {
		struct buffer_head *head = page_buffers(page), *bh = head;
		do {
			set_buffer_dirty(bh);
			bh = bh->b_this_page;
		} while (bh != head);
	}
	spin_unlock(&mapping->private_lock);
	return __set_page_dirty_nobuffers(page);
}
EXPORT_SYMBOL(__set_page_dirty_buffers);

int set_page_dirty(struct page *page)
{
	struct address_space *mapping = page->mapping;

	if (mapping && mapping->a_ops) {
		int (*spd)(struct page *) = mapping->a_ops->set_page_dirty;
		if (!spd)
			spd = __set_page_dirty_buffers;
		return spd(page);
	}
	if (test_and_set_bit(PG_dirty, &page->flags))
		return 0;
	page_cache_tag(page, PG_dirty);
	return 1;
}
EXPORT_SYMBOL(set_page_dirty);

int set_page_dirty_lock(struct page *page)
{
	lock_page(page);
	int ret = set_page_dirty(page);
	unlock_page(page);
	return ret;
}
EXPORT_SYMBOL(set_page_dirty_lock);

int clear_page_dirty_for_io(struct page *page)
{
	BUG_ON(!PageLocked(page));
	return test_and_clear_bit(PG_dirty, &page->flags);
}
EXPORT_SYMBOL(clear_page_dirty_for_io);

void account_page_redirty(struct page *page)
{
	/* No dirty-page accounting is kept. */
}
EXPORT_SYMBOL(account_page_redirty);

// For a writepage callback that cannot write now: PG_dirty was cleared before the call, so it is
// set again here, or the data would never be found by a later pass.
int redirty_page_for_writepage(struct writeback_control *wbc, struct page *page)
{
	wbc->pages_skipped++;
	return __set_page_dirty_nobuffers(page);
}
EXPORT_SYMBOL(redirty_page_for_writepage);

void cancel_dirty_page(struct page *page)
{
	ClearPageDirty(page);
}
EXPORT_SYMBOL(cancel_dirty_page);

void balance_dirty_pages_ratelimited(struct address_space *mapping)
{
	/* No dirty throttling: write-back is periodic or explicit. */
}
EXPORT_SYMBOL(balance_dirty_pages_ratelimited);

int write_cache_pages(struct address_space *mapping, struct writeback_control *wbc, writepage_t writepage,
		      void *data)
{
	struct page *pages[16];
	pgoff_t index, end, done_index;
	bool range_whole = false, done = false;
	int ret = 0;

	if (wbc->range_cyclic) {
		index = mapping->writeback_index;
		end = (pgoff_t)-1;
	} else {
		// range_end is inclusive. With 4 KiB pages, range_start 5000 and range_end 8191 both give
		// index 1, so one page is scanned.
		index = (pgoff_t)(wbc->range_start >> PAGE_SHIFT);
		end = (pgoff_t)(wbc->range_end >> PAGE_SHIFT);
		range_whole = wbc->range_start == 0 && wbc->range_end == LLONG_MAX;
	}
	done_index = index;
	while (!done && index <= end) {
		unsigned n = find_get_pages_range_tag(mapping, &index, end, PG_dirty, 16, pages);
		if (!n)
			break;
		unsigned k;
		for (k = 0; k < n; k++) {
			struct page *page = pages[k];

			done_index = page->index;
			lock_page(page);
			// The lookup took a reference but no lock, so the page may have been truncated or
			// written by someone else before lock_page returned.
			if (page->mapping != mapping || !PageDirty(page)) {
				unlock_page(page);
				continue;
			}
			if (PageWriteback(page)) {
				if (wbc->sync_mode == WB_SYNC_NONE) {
					unlock_page(page);
					continue;
				}
				wait_on_page_writeback(page);
			}
			if (!clear_page_dirty_for_io(page)) {
				unlock_page(page);
				continue;
			}
			// The dirty bit is already clear, so a page dirtied again during the write keeps its
			// new mark. The callback must unlock the page, except when it returns
			// AOP_WRITEPAGE_ACTIVATE.
			int error = writepage(page, wbc, data);
			if (error) {
				if (error == AOP_WRITEPAGE_ACTIVATE) {
					unlock_page(page);
					error = 0;
				} else if (wbc->sync_mode != WB_SYNC_ALL) {
					// Without WB_SYNC_ALL the first error ends the scan, and done_index moves past
					// the failing page so that a cyclic scan does not start on it again.
					// WB_SYNC_ALL goes on and returns the first error.
					ret = error;
					done_index = page->index + 1;
					done = true;
					break;
				} else if (!ret) {
					ret = error;
				}
			}
			// The budget stops only WB_SYNC_NONE. With nr_to_write 1 and three dirty pages,
			// WB_SYNC_NONE writes one, while WB_SYNC_ALL writes all three and leaves -2.
			if (--wbc->nr_to_write <= 0 && wbc->sync_mode == WB_SYNC_NONE) {
				done = true;
				break;
			}
		}
		// Drops the lookup's references on the whole batch, including pages not reached after an
		// early break.
		for (k = 0; k < n; k++)
			put_page(pages[k]);
		if (index == 0) /* wrapped past the last index */
			break;
	}
	// A cyclic scan that reached the end starts at 0 next time; one stopped by its budget at page
	// 70 resumes at 70.
	if (wbc->range_cyclic && !done)
		done_index = 0;
	if (wbc->range_cyclic || (range_whole && wbc->nr_to_write > 0))
		mapping->writeback_index = done_index;
	return ret;
}
EXPORT_SYMBOL(write_cache_pages);

namespace {

int writepage_of_mapping(struct page *page, struct writeback_control *wbc, void *data)
{
	struct address_space *mapping = (struct address_space *)data;
	int ret = mapping->a_ops->writepage(page, wbc);

	// Recorded in the mapping as well, so a later sync of the file can report it.
	mapping_set_error(mapping, ret);
	return ret;
}

} // namespace

int generic_writepages(struct address_space *mapping, struct writeback_control *wbc)
{
	struct blk_plug plug;
	int ret;

	if (!mapping->a_ops->writepage)
		return 0;
	blk_start_plug(&plug);
	ret = write_cache_pages(mapping, wbc, writepage_of_mapping, mapping);
	blk_finish_plug(&plug);
	return ret;
}
EXPORT_SYMBOL(generic_writepages);

int do_writepages(struct address_space *mapping, struct writeback_control *wbc)
{
	if (wbc->nr_to_write <= 0 || !mapping->a_ops)
		return 0;
	if (mapping->a_ops->writepages)
		return mapping->a_ops->writepages(mapping, wbc);
	return generic_writepages(mapping, wbc);
}
EXPORT_SYMBOL(do_writepages);

/* ---- the periodic write-back ---- */

namespace {

void wb_workfn(struct work_struct *work);
DECLARE_DELAYED_WORK(wb_dwork, wb_workfn);
bool wb_ready;

struct kupdate_state {
	bool more; /* dirty inodes remain */
};

void kupdate_sb(struct super_block *sb, void *arg)
{
	struct kupdate_state *st = (struct kupdate_state *)arg;
	// The interval is in hundredths of a second: 3000 * 10 gives 30000 ms, or 30 seconds.
	unsigned long expire = msecs_to_jiffies(dirty_expire_interval * 10);
	std::vector<struct inode *> todo;
	struct inode *inode;

	spin_lock(&sb->s_inode_list_lock);
	list_for_each_entry(inode, &sb->s_dirty, i_io_list) {
		if (time_before(jiffies, inode->dirtied_when + expire)) {
			st->more = true;
			continue;
		}
		/* Grabbed under the list lock: eviction takes the inode off the
		 * list before it frees it, so it is still valid here. */
		struct inode *held = igrab(inode);
		if (held)
			todo.push_back(held);
	}
	spin_unlock(&sb->s_inode_list_lock);
	// Writing may sleep and change the dirty list, so it runs after the spinlock is dropped, on
	// the references taken above.
	for (struct inode *held : todo) {
		struct writeback_control wbc = {};
		wbc.sync_mode = WB_SYNC_NONE;
		wbc.nr_to_write = 1024;
		wbc.for_kupdate = 1;
		wbc.range_cyclic = 1;
		wbc.range_end = LLONG_MAX;
		writeback_single_inode(held, &wbc);
		// Still dirty after its 1024-page budget or a skipped page: ask for another round.
		if (held->i_state & I_DIRTY)
			st->more = true;
		iput(held);
	}
}

void wb_workfn(struct work_struct *work)
{
	struct kupdate_state st = {};

	iterate_supers(kupdate_sb, &st);
	if (st.more)
		wb_wakeup_delayed();
}

int writeback_init(void)
{
	wb_ready = true;
	return 0;
}
core_initcall(writeback_init);

} // namespace

void wb_wakeup_delayed(void)
{
	if (!READ_ONCE(wb_ready) || !dirty_writeback_interval)
		return;
	// Queuing work that is already pending changes nothing, so repeated calls do not postpone the
	// next run.
	queue_delayed_work(system_unbound_wq, &wb_dwork, msecs_to_jiffies(dirty_writeback_interval * 10));
}
EXPORT_SYMBOL(wb_wakeup_delayed);
