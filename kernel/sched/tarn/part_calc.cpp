// Active-ratio history arithmetic: window closing and catch-up.
#include "part.h"

namespace {

// Scales active nanoseconds to 0..1024, rounding down: 1.5 ms of a 4 ms window gives 384.
u32 ratio_of(u64 active)
{
	u64 r = active * PART_RATIO_MAX / PART_WINDOW_NS;
	return r > PART_RATIO_MAX ? PART_RATIO_MAX : (u32)r;
}

void push_hist(struct part *pa, u32 ratio)
{
	int idx = (pa->hist_idx + 1) % PART_HIST_SIZE;

	/* The value first, then the index that publishes it. */
	std::atomic_ref<u32>(pa->hist[idx]).store(ratio, std::memory_order_relaxed);
	std::atomic_ref<int>(pa->hist_idx).store(idx, std::memory_order_release);
}

} // namespace

// Example: running since a window start at 0, with now at 9 ms, n is 2 and extra is 1. 1024 is
// pushed twice, active_sum restarts at 1 ms, the recent ratio becomes 256 and period_start moves
// to 8 ms.
void part_close_windows(struct part *pa, u64 now)
{
	/* A clock read that lags the record counts as no time passed. */
	u64 elapsed = now > pa->period_start ? now - pa->period_start : 0;
	u64 n = elapsed / PART_WINDOW_NS;
	// The cap bounds the loops after a long gap; 20 pushes already overwrite all ten slots, and
	// period_start still advances by the full n.
	u64 extra = n ? min(n - 1, (u64)PART_MAX_CATCHUP) : 0;

	if (pa->running) {
		u64 end = min(now, pa->period_start + PART_WINDOW_NS);
		if (end > pa->last_updated)
			pa->active_sum += end - pa->last_updated;
		pa->active_ratio_recent = ratio_of(pa->active_sum);
		if (n) {
			push_hist(pa, pa->active_ratio_recent);
			for (u64 i = 0; i < extra; i++)
				push_hist(pa, PART_RATIO_MAX);
			pa->active_sum = elapsed - n * PART_WINDOW_NS;
			pa->active_ratio_recent = ratio_of(pa->active_sum);
		}
	} else if (n) {
		// Active time from before the CPU went idle is already in the recent ratio; the later
		// windows were wholly idle.
		push_hist(pa, pa->active_ratio_recent);
		for (u64 i = 0; i < extra; i++)
			push_hist(pa, 0);
		pa->active_sum = 0;
		pa->active_ratio_recent = 0;
	}
	pa->period_start += n * PART_WINDOW_NS;
	if (now > pa->last_updated)
		pa->last_updated = now;
}

bool part_update(struct part *pa, u64 now, int event, unsigned int nr_running)
{
	if (event != PART_ENQUEUE && event != PART_DEQUEUE && event != PART_UPDATE &&
	    event != PART_NEW_TASK)
		return false;
	if (!pa->period_start)
		return false;
	// Closing comes before the flag flips, so elapsed time is charged to the old running state.
	part_close_windows(pa, now);
	if (event == PART_ENQUEUE && nr_running == 0)
		pa->running = true;
	else if (event == PART_DEQUEUE && nr_running == 1)
		pa->running = false;
	return true;
}

void part_start(struct part *pa, u64 now)
{
	if (pa->period_start || !now)
		return;
	pa->period_start = now;
	pa->last_updated = now;
}
