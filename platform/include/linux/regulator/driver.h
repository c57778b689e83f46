/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Regulator providers: a description with operations, registered with a
 * configuration naming its device-tree node. Constraints come from the node
 * ("regulator-name", "regulator-min-microvolt", "regulator-max-microvolt",
 * "regulator-always-on", "regulator-boot-on"); the voltage may change only
 * when the two limits differ. Each regulator is a device of class
 * "regulator" (regulator.N).
 */
#include <linux/device.h>
#include <linux/regulator/machine.h>

struct regulator_dev;
struct module;

struct regulator_ops {
	int (*list_voltage)(struct regulator_dev *rdev, unsigned selector);
	int (*map_voltage)(struct regulator_dev *rdev, int min_uV, int max_uV);
	int (*set_voltage_sel)(struct regulator_dev *rdev, unsigned selector);
	int (*get_voltage_sel)(struct regulator_dev *rdev);
	int (*enable)(struct regulator_dev *rdev);
	int (*disable)(struct regulator_dev *rdev);
	int (*is_enabled)(struct regulator_dev *rdev);
};

enum regulator_type {
	REGULATOR_VOLTAGE,
	REGULATOR_CURRENT,
};

struct regulator_desc {
	const char *name;
	const char *supply_name;
	int id;
	unsigned n_voltages;
	const struct regulator_ops *ops;
	enum regulator_type type;
	struct module *owner;
	unsigned int min_uV;
	unsigned int uV_step;
	unsigned int fixed_uV;
};

struct regulator_config {
	struct device *dev;
	const struct regulator_init_data *init_data;
	void *driver_data;
	struct device_node *of_node;
};

struct regulator_dev *regulator_register(const struct regulator_desc *regulator_desc,
					 const struct regulator_config *config);
struct regulator_dev *devm_regulator_register(struct device *dev, const struct regulator_desc *regulator_desc,
					      const struct regulator_config *config);
void regulator_unregister(struct regulator_dev *rdev);

void *rdev_get_drvdata(struct regulator_dev *rdev);
struct device *rdev_get_dev(struct regulator_dev *rdev);
const char *rdev_get_name(struct regulator_dev *rdev);
int rdev_get_id(struct regulator_dev *rdev);

/* Linear selectors: min_uV + selector * uV_step. */
int regulator_list_voltage_linear(struct regulator_dev *rdev, unsigned int selector);
int regulator_map_voltage_linear(struct regulator_dev *rdev, int min_uV, int max_uV);

/* The regulator class, for the suspend path's dump of enabled regulators. */
int regulator_class_for_each(int (*fn)(struct regulator_dev *rdev, void *data), void *data);
/* The regulator supplying @rdev, NULL for a root (always, here: no supply tree). */
struct regulator_dev *rdev_get_supply(struct regulator_dev *rdev);
int rdev_get_use_count(struct regulator_dev *rdev);
const struct regulation_constraints *rdev_get_constraints(struct regulator_dev *rdev);
const struct regulator_desc *rdev_get_desc(struct regulator_dev *rdev);
