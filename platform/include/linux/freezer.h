/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The freezer. System suspend is not simulated: no task is ever asked to
 * freeze, so the freezer entry points are no-ops and freezable sleeps are
 * ordinary ones.
 */
#include <linux/compiler.h>
#include <linux/sched.h>

static inline bool freezing(struct task_struct *p) { (void)p; return false; }
static inline bool frozen(struct task_struct *p) { (void)p; return false; }
static inline bool try_to_freeze(void) { might_sleep(); return false; }
static inline void set_freezable(void) {}
static inline void freezer_do_not_count(void) {}
static inline void freezer_count(void) {}
static inline bool freezer_should_skip(struct task_struct *p) { (void)p; return false; }
static inline void freezable_schedule(void) { schedule(); }
static inline long freezable_schedule_timeout(long timeout) { return schedule_timeout(timeout); }
static inline long freezable_schedule_timeout_interruptible(long timeout) { return schedule_timeout_interruptible(timeout); }
static inline long freezable_schedule_timeout_killable(long timeout) { return schedule_timeout_killable(timeout); }
