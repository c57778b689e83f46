/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Regulator consumers: handles got by supply name (the device node's
 * "<id>-supply" phandle, else the regulator's own name; a phandle whose
 * provider has not registered yet gives -EPROBE_DEFER, a name nothing
 * provides the dummy regulator with a warning, as 5.4 does on a device-tree
 * system), voltage windows checked against the constraints and the other
 * consumers' windows, enable counts.
 */
#include <linux/err.h>
#include <linux/types.h>

struct device;
struct regulator;

struct regulator *regulator_get(struct device *dev, const char *id);
struct regulator *devm_regulator_get(struct device *dev, const char *id);
/* No dummy: -ENODEV when nothing provides the supply. */
struct regulator *regulator_get_optional(struct device *dev, const char *id);
void regulator_put(struct regulator *regulator);
void devm_regulator_put(struct regulator *regulator);

int regulator_enable(struct regulator *regulator);
int regulator_disable(struct regulator *regulator);
int regulator_is_enabled(struct regulator *regulator);

/* The present output in microvolts, or -errno. */
int regulator_get_voltage(struct regulator *regulator);
/* Asks for a voltage inside [min_uV, max_uV]; 0 or -errno (-EPERM when the voltage is fixed). */
int regulator_set_voltage(struct regulator *regulator, int min_uV, int max_uV);
