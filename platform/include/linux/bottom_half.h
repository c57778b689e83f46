/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* local_bh_disable()/local_bh_enable() count in preempt_count's softirq field. */
#include <linux/preempt.h>
