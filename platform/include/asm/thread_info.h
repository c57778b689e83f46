/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * arm64's thread_info, as the dump tools' member table describes it. The
 * stand-in's task record keeps its flags and preempt count elsewhere.
 */
#include <linux/types.h>

struct thread_info {
	unsigned long flags;
	u64 addr_limit;
	u64 ttbr0;
	int preempt_count;
};
