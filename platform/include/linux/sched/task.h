/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Task references: a task record is freed when its last reference goes. */
#include <linux/sched.h>
