/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Regulatory start-up state, and the charging-only boot flag. */
#include <linux/types.h>

struct platform_device;

/* 1 once "androidboot.mode=" named a charger boot; never cleared. */
extern int lpcharge;

/* Set by regulatory start-up unless lpcharge: the "regulatory" device and the world domain. */
extern struct platform_device *reg_pdev;
extern char reg_world_alpha2[3];
extern bool reg_db_requested;
