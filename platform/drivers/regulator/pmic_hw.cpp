// SPDX-License-Identifier: GPL-2.0
/*
 * The board's power-management chip as a fake I2C client driver
 * ("morvane,quarna-pmic"): it binds on whatever bus its node sits on (the
 * firmware bus on the phone) and registers one linear regulator per child
 * of its "regulators" node, 6.25 mV steps from the child's minimum to its
 * maximum, starting at the minimum. Its registers are reached through the
 * power firmware on the phone, so the fake keeps the selectors itself.
 */
#include <linux/i2c.h>
#include <linux/of.h>
#include <linux/printk.h>
#include <linux/regulator/driver.h>
#include <linux/slab.h>

namespace {

constexpr unsigned PMIC_STEP_UV = 6250;

struct pmic_reg {
	struct regulator_desc desc;
	unsigned selector; /* under the regulator's lock */
	bool enabled;
};

int pmic_set_voltage_sel(struct regulator_dev *rdev, unsigned sel)
{
	((struct pmic_reg *)rdev_get_drvdata(rdev))->selector = sel;
	return 0;
}

int pmic_get_voltage_sel(struct regulator_dev *rdev)
{
	return (int)((struct pmic_reg *)rdev_get_drvdata(rdev))->selector;
}

int pmic_enable(struct regulator_dev *rdev)
{
	((struct pmic_reg *)rdev_get_drvdata(rdev))->enabled = true;
	return 0;
}

int pmic_disable(struct regulator_dev *rdev)
{
	((struct pmic_reg *)rdev_get_drvdata(rdev))->enabled = false;
	return 0;
}

int pmic_is_enabled(struct regulator_dev *rdev)
{
	return ((struct pmic_reg *)rdev_get_drvdata(rdev))->enabled;
}

const struct regulator_ops pmic_ops = {
	.list_voltage = regulator_list_voltage_linear,
	.map_voltage = regulator_map_voltage_linear,
	.set_voltage_sel = pmic_set_voltage_sel,
	.get_voltage_sel = pmic_get_voltage_sel,
	.enable = pmic_enable,
	.disable = pmic_disable,
	.is_enabled = pmic_is_enabled,
};

int quarna_pmic_probe(struct i2c_client *client, const struct i2c_device_id *id)
{
	struct device *dev = &client->dev;
	struct device_node *regs = of_get_child_by_name(dev->of_node, "regulators");
	struct device_node *child;
	int n = 0;
	if (!regs)
		return 0;
	for_each_available_child_of_node(regs, child) {
		u32 lo = 0, hi = 0;
		of_property_read_u32(child, "regulator-min-microvolt", &lo);
		of_property_read_u32(child, "regulator-max-microvolt", &hi);
		auto *r = (struct pmic_reg *)devm_kzalloc(dev, sizeof(struct pmic_reg), GFP_KERNEL);
		if (!r) {
			of_node_put(child);
			of_node_put(regs);
			return -ENOMEM;
		}
		r->desc.name = child->name;
		r->desc.id = n++;
		r->desc.ops = &pmic_ops;
		r->desc.type = REGULATOR_VOLTAGE;
		r->desc.min_uV = lo;
		r->desc.uV_step = PMIC_STEP_UV;
		r->desc.n_voltages = hi > lo ? (hi - lo) / PMIC_STEP_UV + 1 : 1;
		struct regulator_config cfg = {.dev = dev, .driver_data = r, .of_node = child};
		struct regulator_dev *rdev = devm_regulator_register(dev, &r->desc, &cfg);
		if (IS_ERR(rdev)) {
			dev_err(dev, "failed to register %s\n", child->name);
			of_node_put(child);
			of_node_put(regs);
			return (int)PTR_ERR(rdev);
		}
	}
	of_node_put(regs);
	dev_info(dev, "%d regulators registered\n", n);
	return 0;
}

const struct of_device_id quarna_pmic_match[] = {
	{.compatible = "morvane,quarna-pmic"},
	{},
};

struct i2c_driver quarna_pmic_driver = {
	.probe = quarna_pmic_probe,
	.driver = {.name = "quarna-pmic", .of_match_table = quarna_pmic_match},
};

int __init quarna_pmic_init(void)
{
	return i2c_add_driver(&quarna_pmic_driver);
}
device_initcall(quarna_pmic_init);

} // namespace
