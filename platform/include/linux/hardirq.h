/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Interrupt-context tests and entry/exit accounting live with preempt_count. */
#include <linux/preempt.h>
