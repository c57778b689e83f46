/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The stand-in's simulation-loop entry, embedded in every timer, hrtimer,
 * work item, kthread worker and irq_work. Not kernel API: system code never
 * touches it. The loop runs entries in (when, seq) order: virtual time, then
 * the order they were queued in.
 */
#include <linux/types.h>

struct sim_event {
	u64 when;  /* virtual ns */
	u64 seq;   /* queue order */
	void (*run)(struct sim_event *ev, u64 seq);
	u32 slot;  /* heap index + 1; 0 when not queued */
	int cpu;   /* where it runs */
};
