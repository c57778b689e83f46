// SPDX-License-Identifier: GPL-2.0
/*
 * The throttling loop of mm/page-writeback.c (balance_dirty_pages): while
 * the dirty figures are over their limits the writer sleeps a pause of at
 * most MAX_PAUSE and looks again. The stand-in keeps no dirty-page counts,
 * so the figures come from the steps a test gives (sim/writeback.h); with
 * none the writer runs free. The storage diagnostics hook the longest
 * pause and every exit of the loop.
 */
#include <linux/dirty_throttle.h>
#include <linux/export.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/sched.h>
#include <sim/writeback.h>

#include "mm/bdp_debug.h"

static thread_local const std::vector<sim::throttle_step> *throttle_steps;

void balance_dirty_pages(struct bdi_writeback *wb, unsigned long pages_dirtied)
{
	struct dirty_throttle_control gdtc = { .wb = wb };
	struct backing_dev_info *bdi = wb->bdi;
	unsigned long start_time = jiffies;
	size_t n = throttle_steps ? throttle_steps->size() : 0;

	for (size_t i = 0; i < n; i++) {
		const sim::throttle_step &s = (*throttle_steps)[i];

		gdtc.thresh = s.thresh;
		gdtc.dirty = s.dirty;
		gdtc.wb_thresh = s.wb_thresh;
		gdtc.wb_dirty = s.wb_dirty;
		wb->avg_write_bandwidth = s.bw;
		long pause = (long)min(s.pause, (unsigned long)MAX_PAUSE);
		if (pause <= 0)
			break;
		if (pause == MAX_PAUSE)
			bdi_dov_debug_max_pause(bdi, start_time, &gdtc);
		__set_current_state(TASK_KILLABLE);
		schedule_timeout(pause);
	}
	bdi_fill_dov_debug_bdp(bdi, start_time, &gdtc);
}
EXPORT_SYMBOL(balance_dirty_pages);

namespace sim {

void dirty_throttle(struct backing_dev_info *bdi, const std::vector<throttle_step> &steps)
{
	if (!bdi->wb.bdi)
		bdi_init(bdi);
	throttle_steps = &steps;
	balance_dirty_pages(&bdi->wb, 1);
	throttle_steps = nullptr;
}

} // namespace sim
