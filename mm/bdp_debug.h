/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The dirty-throttle record: for backing devices that carry it, the last
 * 20 writer calls throttled for a second or more and the longest one, with
 * the dirty-page figures behind them, shown in /sys/class/bdi/<bdi>/.
 *
 * Lock order: wb->list_lock (counting the dirty-time list) is taken and
 * released before the record's lock; the record's lock is a leaf, taken
 * with interrupts off by the throttling writer and by the shows.
 */
#include <linux/backing-dev.h>
#include <linux/spinlock.h>
#include <linux/types.h>

#define DOV_BDP_RING 20
#define DOV_BDP_MIN_MS 1000

struct dirty_throttle_control;

struct dov_bdp_rec {
	unsigned long start_time;
	unsigned long elapsed_ms;
	unsigned long g_thresh;
	unsigned long g_dirty;
	unsigned long wb_thresh;
	unsigned long wb_dirty;
	unsigned long avg_bw;
	unsigned long timelist_dirty;
	unsigned long timelist_inodes;
};

struct dov_bdp_debug {
	spinlock_t lock;
	u64 count;                           /* lock: records ever written */
	struct dov_bdp_rec ring[DOV_BDP_RING]; /* lock: slot count % 20 */
	struct dov_bdp_rec max;              /* lock: the longest */
};

/* A backing device with room for the record behind it. */
struct dov_backing_dev_info {
	struct backing_dev_info bdi;
	struct dov_bdp_debug bdp;
};

/* A zeroed backing device carrying the record (BDI_CAP_DOV_DEBUG),
 * initialised as the platform's allocation does; NULL without memory. */
struct backing_dev_info *dov_bdi_alloc_node(gfp_t gfp_mask, int node_id);

/* At every exit of the throttling loop: records a call that lasted
 * DOV_BDP_MIN_MS or more. */
void bdi_fill_dov_debug_bdp(struct backing_dev_info *bdi, unsigned long start_time,
			    struct dirty_throttle_control *dtc);
/* The rate-limited warning of a writer paused for the maximum pause. */
void bdi_dov_debug_max_pause(struct backing_dev_info *bdi, unsigned long start_time,
			     struct dirty_throttle_control *dtc);

/* The files of every backing device's class directory. */
extern const struct attribute_group *bdi_dov_debug_groups[];
