/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Dirty throttling for tests (never included by system code). The stand-in
 * keeps no dirty-page counts of its own, so the figures a throttled writer
 * sees are given step by step.
 */
#include <linux/backing-dev.h>
#include <vector>

namespace sim {

struct throttle_step {
	unsigned long thresh, dirty;       /* global threshold and dirty pages */
	unsigned long wb_thresh, wb_dirty; /* the device's */
	unsigned long bw;                  /* its average write bandwidth */
	unsigned long pause;               /* jiffies the writer sleeps (capped at MAX_PAUSE) */
};

/* Runs balance_dirty_pages for a writer of bdi on the calling thread: one
 * loop turn per step, virtual time passing by the steps' pauses; the loop
 * ends after the last step (the writer is below its limits again). */
void dirty_throttle(struct backing_dev_info *bdi, const std::vector<throttle_step> &steps);

} // namespace sim
