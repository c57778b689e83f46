/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Active-ratio history of one CPU: busy ratio (0..1024) of each of the last
 * ten 4 ms windows. The part_ functions are pure arithmetic on one record;
 * the caller serialises them (the CPU's run-queue lock).
 */
#include <linux/kernel.h>

#define PART_HIST_SIZE 10
#define PART_WINDOW_NS 4000000ULL
#define PART_MAX_CATCHUP 20
#define PART_RATIO_MAX 1024U

enum part_event {
	PART_ENQUEUE = 1,
	PART_DEQUEUE = 2,
	PART_UPDATE = 4,
	PART_NEW_TASK = 8,
};

struct part {
	bool running;
	int cpu;                 /* immutable after part_init */
	u64 period_start;        /* 0: history not started */
	u64 last_updated;
	u64 active_sum;
	int hist_idx;
	u32 hist[PART_HIST_SIZE];
	u32 active_ratio_recent;
};

/* Closes the windows that ended before now. */
void part_close_windows(struct part *pa, u64 now);

/*
 * Applies one event at now; nr_running is the run queue's runnable count
 * before the platform changes it. Returns false when nothing happened
 * (history not started, or an unknown event).
 */
bool part_update(struct part *pa, u64 now, int event, unsigned int nr_running);

/* Starts the history at now (a no-op once started or while now is 0). */
void part_start(struct part *pa, u64 now);

/*
 * Lock-free readers (the governor reads another CPU's ring): the writer
 * stores hist_idx and hist[] whole and atomically, so a reader sees either
 * the old or the new value of each, never a torn one.
 */
static inline int part_read_hist_idx(const struct part *pa)
{
	return std::atomic_ref<int>(const_cast<int &>(pa->hist_idx)).load(std::memory_order_relaxed);
}

static inline u32 part_read_hist(const struct part *pa, int idx)
{
	return std::atomic_ref<u32>(const_cast<u32 &>(pa->hist[idx])).load(std::memory_order_relaxed);
}
