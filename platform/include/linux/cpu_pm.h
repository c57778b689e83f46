/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * CPU power-management notifications (5.4): the idle path of each CPU calls
 * cpu_pm_enter() before the CPU's idle state and cpu_pm_exit() after it, on
 * that CPU with interrupts off; the notifier chain is atomic, so callbacks
 * must not sleep.
 */
#include <linux/notifier.h>

enum cpu_pm_event {
	CPU_PM_ENTER,
	CPU_PM_ENTER_FAILED,
	CPU_PM_EXIT,
	CPU_CLUSTER_PM_ENTER,
	CPU_CLUSTER_PM_ENTER_FAILED,
	CPU_CLUSTER_PM_EXIT,
};

int cpu_pm_register_notifier(struct notifier_block *nb);
int cpu_pm_unregister_notifier(struct notifier_block *nb);
/* 0, or the errno of the callback that refused (the chain then hears CPU_PM_ENTER_FAILED). */
int cpu_pm_enter(void);
int cpu_pm_exit(void);
