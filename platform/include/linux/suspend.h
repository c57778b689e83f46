/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * System sleep: pm_suspend() and the device callbacks' watchdog
 * (platform/power). Writing "mem" or "freeze" to /sys/power/state runs it.
 */
#include <linux/types.h>

typedef int suspend_state_t;
#define PM_SUSPEND_ON 0
#define PM_SUSPEND_TO_IDLE 1
#define PM_SUSPEND_STANDBY 2
#define PM_SUSPEND_MEM 3
#define PM_SUSPEND_MAX 4

struct device;

int pm_suspend(suspend_state_t state);
/* A device suspend or resume callback taking longer than the timeout panics the machine. */
void dpm_watchdog_set(struct device *dev);
void dpm_watchdog_clear(struct device *dev);

/* The system's state, named in the freezer's failure record. */
enum system_states {
	SYSTEM_BOOTING,
	SYSTEM_SCHEDULING,
	SYSTEM_RUNNING,
	SYSTEM_HALT,
	SYSTEM_POWER_OFF,
	SYSTEM_RESTART,
	SYSTEM_SUSPEND,
};
extern enum system_states system_state;
