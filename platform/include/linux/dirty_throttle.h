/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The figures balance_dirty_pages works with (mm/page-writeback.c's
 * struct dirty_throttle_control): for the whole system (gdtc, wb NULL's
 * context) or one write-back context (wdtc).
 */
#include <linux/backing-dev.h>

struct dirty_throttle_control {
	struct bdi_writeback *wb;
	unsigned long avail;
	unsigned long dirty;     /* global dirty pages */
	unsigned long thresh;    /* global dirty threshold */
	unsigned long bg_thresh;
	unsigned long wb_dirty;  /* this context's dirty pages */
	unsigned long wb_thresh; /* this context's share of the threshold */
	unsigned long wb_bg_thresh;
	unsigned long pos_ratio;
};

/* The longest pause of one throttling step: HZ / 5. */
#define MAX_PAUSE (HZ / 5)

/* Throttles the writer that dirtied pages_dirtied pages of wb's device. */
void balance_dirty_pages(struct bdi_writeback *wb, unsigned long pages_dirtied);
