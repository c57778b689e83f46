/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* The out-of-memory notifier chain (mm/oom_kill.c): its subscribers are
 * called, with a pointer to the count of pages they freed, before a task
 * is chosen to be killed. */
#include <linux/notifier.h>

int register_oom_notifier(struct notifier_block *nb);
int unregister_oom_notifier(struct notifier_block *nb);
