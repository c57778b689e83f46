/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The panic chain: called by panic() after the message, in priority order,
 * with the panic text as data. Also reachable through <linux/kernel.h>.
 */
#include <linux/notifier.h>

extern struct atomic_notifier_head panic_notifier_list;
