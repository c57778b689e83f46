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
