/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Power management seen from tests (never included by system code). */
#include <linux/types.h>

struct device;

namespace sim {

struct rpm_state {
	int usage_count;
	int disable_depth;
	int status; /* enum rpm_status */
	bool use_autosuspend;
	int autosuspend_delay;
	unsigned long suspends, resumes; /* runtime callbacks run */
};
rpm_state pm_runtime_state(struct device *dev);
/* The next n resumes of dev fail with err before the callback runs (the PM core refusing). */
void pm_runtime_fail_next_resume(struct device *dev, int err, int n = 1);

/*
 * System sleep: calls ->suspend of every bound device's driver (newest
 * binding first), then ->suspend_late of each in the same order; on a
 * failure resumes those already suspended (->resume_early of the devices
 * past their late phase first) and returns the error. pm_system_resume()
 * calls ->resume_early, then ->resume, in the reverse order.
 */
int pm_system_suspend();
void pm_system_resume();

} // namespace sim
