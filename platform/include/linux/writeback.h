/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Writeback tunables of mm/page-writeback.c that file systems read. */

/* Interval of the periodic writeback, in centiseconds (default 500). */
extern unsigned int dirty_writeback_interval;

/* How an inode or a range of pages is written back (linux/writeback.h). */
enum writeback_sync_modes {
	WB_SYNC_NONE, /* don't wait on anything */
	WB_SYNC_ALL,  /* wait on every mapping */
};

struct writeback_control {
	long nr_to_write;
	long pages_skipped;
	long long range_start;
	long long range_end;
	enum writeback_sync_modes sync_mode;
	unsigned for_kupdate : 1;
	unsigned for_background : 1;
	unsigned tagged_writepages : 1;
	unsigned for_reclaim : 1;
	unsigned range_cyclic : 1;
	unsigned for_sync : 1;
};

/* Age, in centiseconds, after which the periodic write-back writes a dirty inode (default 3000). */
extern unsigned int dirty_expire_interval;

struct page;
struct address_space;
struct inode;
struct super_block;

/* Request flags of a write-back's I/O: REQ_SYNC for data-integrity
 * write-back, REQ_BACKGROUND for periodic and background write-back. */
int wbc_to_write_flags(struct writeback_control *wbc);

typedef int (*writepage_t)(struct page *page, struct writeback_control *wbc, void *data);
/* Walks the dirty pages of the control's range in index order, locks each,
 * clears its dirty bit and calls writepage (mm/page-writeback.c). */
int write_cache_pages(struct address_space *mapping, struct writeback_control *wbc, writepage_t writepage,
		      void *data);
/* write_cache_pages with the mapping's ->writepage, under a plug. */
int generic_writepages(struct address_space *mapping, struct writeback_control *wbc);

/* Writes an inode's pages and then, when dirty, the inode (fs/fs-writeback.c). */
int writeback_single_inode(struct inode *inode, struct writeback_control *wbc);
/* Writes every dirty inode of sb, pages and metadata, and waits for them
 * (fs/fs-writeback.c; unlike sync_filesystem it does not skip a read-only sb). */
void sync_inodes_sb(struct super_block *sb);
/* Arms the periodic write-back if it is not pending (an inode became dirty). */
void wb_wakeup_delayed(void);
