/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Regulator constraints: what the board allows a regulator to do. */
#include <linux/types.h>

#define REGULATOR_CHANGE_VOLTAGE 0x1
#define REGULATOR_CHANGE_CURRENT 0x2
#define REGULATOR_CHANGE_MODE 0x4
#define REGULATOR_CHANGE_STATUS 0x8

struct regulation_constraints {
	const char *name;
	int min_uV;
	int max_uV;
	int min_uA;                /* current regulators: regulator-min-microamp */
	int max_uA;
	unsigned int initial_mode; /* regulator-initial-mode */
	unsigned int valid_ops_mask;
	unsigned always_on : 1;
	unsigned boot_on : 1;
};

struct regulator_init_data {
	const char *supply_regulator;
	struct regulation_constraints constraints;
};
