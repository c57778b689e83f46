// SPDX-License-Identifier: GPL-2.0
/*
 * Pins a set of regulators to fixed voltage windows: each available child
 * of the node names a supply and its initial and suspend voltages; the
 * window for a target v is [v, v + volt_range_step]. Probe moves each
 * supply to its initial voltage, late suspend to its suspend voltage, early
 * resume back.
 *
 * A supply that refuses its initial voltage is reported and the walk goes
 * on, so one bad supply does not leave the later ones unpinned. A failing
 * probe releases every handle it took; a supply whose provider is not there
 * yet defers the probe instead of failing it.
 *
 * The list is built by probe and only read afterwards; the PM core never
 * runs the callbacks concurrently with probe or remove.
 */
#include <linux/module.h>
#include <linux/list.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/pm.h>
#include <linux/regulator/consumer.h>
#include <linux/slab.h>

struct quarna_pm_dvs_regulator {
	struct list_head list;
	struct regulator *regulator;
	const char *name; /* the node's regulator_name, not copied */
	u32 suspend_volt;
	u32 init_volt;
	u32 volt_range_step;
};

static LIST_HEAD(regulator_list);

static int set_window(struct quarna_pm_dvs_regulator *entry, u32 volt)
{
	return regulator_set_voltage(entry->regulator, (int)volt, (int)(volt + entry->volt_range_step));
}

static void quarna_pm_dvs_release_all(void)
{
	struct quarna_pm_dvs_regulator *entry, *tmp;

	list_for_each_entry_safe(entry, tmp, &regulator_list, list) {
		list_del(&entry->list);
		regulator_put(entry->regulator);
		kfree(entry);
	}
}

static int quarna_pm_dvs_read_child(struct device *dev, struct device_node *np,
				    struct quarna_pm_dvs_regulator *entry)
{
	int ret;

	ret = of_property_read_string(np, "regulator_name", &entry->name);
	if (ret) {
		dev_err(dev, "failed to get regulator_name\n");
		return ret;
	}
	ret = of_property_read_u32(np, "suspend_volt", &entry->suspend_volt);
	if (ret) {
		dev_err(dev, "%s failed to get suspend_volt\n", entry->name);
		return ret;
	}
	ret = of_property_read_u32(np, "init_volt", &entry->init_volt);
	if (ret) {
		dev_err(dev, "%s failed to get init_volt\n", entry->name);
		return ret;
	}
	ret = of_property_read_u32(np, "volt_range_step", &entry->volt_range_step);
	if (ret) {
		dev_err(dev, "%s failed to get volt_range_step\n", entry->name);
		return ret;
	}
	entry->regulator = regulator_get(dev, entry->name);
	if (IS_ERR(entry->regulator)) {
		ret = (int)PTR_ERR(entry->regulator);
		dev_err(dev, "failed to get resource %s\n", entry->name);
		return ret == -EPROBE_DEFER ? ret : -EINVAL;
	}
	return 0;
}

static int quarna_pm_dvs_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct device_node *np;
	int ret;

	for_each_available_child_of_node(dev->of_node, np) {
		struct quarna_pm_dvs_regulator *entry;
		int cur;

		entry = (struct quarna_pm_dvs_regulator *)kzalloc(sizeof(*entry), GFP_KERNEL);
		if (!entry) {
			ret = -ENOMEM;
			goto err_put_node;
		}
		ret = quarna_pm_dvs_read_child(dev, np, entry);
		if (ret) {
			kfree(entry);
			goto err_put_node;
		}
		list_add_tail(&entry->list, &regulator_list);

		cur = regulator_get_voltage(entry->regulator);
		if (cur != (int)entry->init_volt) {
			dev_info(dev, "%s: init_volt from %d to %d\n", entry->name, cur, entry->init_volt);
			if (set_window(entry, entry->init_volt))
				dev_err(dev, "%s\tfailed to regulator set_voltage ", entry->name);
		}
	}
	dev_info(dev, "driver probe success!");
	return 0;

err_put_node:
	of_node_put(np);
	quarna_pm_dvs_release_all();
	return ret;
}

static int quarna_pm_dvs_remove(struct platform_device *pdev)
{
	quarna_pm_dvs_release_all();
	return 0;
}

static int quarna_pm_dvs_suspend_late(struct device *dev)
{
	struct quarna_pm_dvs_regulator *entry;
	int ret;

	list_for_each_entry(entry, &regulator_list, list) {
		dev_info(dev, "%s: suspend_volt %d, old : %d \n", entry->name, entry->suspend_volt,
			 regulator_get_voltage(entry->regulator));
		ret = set_window(entry, entry->suspend_volt);
		if (ret) {
			dev_err(dev, "%s\tfailed to regulator set_voltage ", entry->name);
			return ret;
		}
	}
	return 0;
}

static int quarna_pm_dvs_resume_early(struct device *dev)
{
	struct quarna_pm_dvs_regulator *entry;
	int ret;

	list_for_each_entry(entry, &regulator_list, list) {
		dev_info(dev, "%s: init_volt %d \n", entry->name, entry->init_volt);
		ret = set_window(entry, entry->init_volt);
		if (ret) {
			dev_err(dev, "%s\tfailed to regulator restore voltage ", entry->name);
			return ret;
		}
	}
	return 0;
}

static const struct dev_pm_ops quarna_pm_dvs_pm = {
	.suspend_late = quarna_pm_dvs_suspend_late,
	.resume_early = quarna_pm_dvs_resume_early,
};

static const struct of_device_id quarna_pm_dvs_match[] = {
	{.compatible = "morvane,quarna-pm-dvs"},
	{},
};
MODULE_DEVICE_TABLE(of, quarna_pm_dvs_match);

static const struct platform_device_id quarna_pm_dvs_ids[] = {
	{"quarna-pm-dvs", 0},
	{},
};
MODULE_DEVICE_TABLE(platform, quarna_pm_dvs_ids);

static struct platform_driver quarna_pm_dvs_driver = {
	.probe = quarna_pm_dvs_probe,
	.remove = quarna_pm_dvs_remove,
	.driver = {
		.name = "quarna-pm-dvs",
		.owner = THIS_MODULE,
		.of_match_table = quarna_pm_dvs_match,
		.pm = &quarna_pm_dvs_pm,
	},
	.id_table = quarna_pm_dvs_ids,
};

static int __init quarna_pm_dvs_init(void)
{
	return platform_driver_register(&quarna_pm_dvs_driver);
}
module_init(quarna_pm_dvs_init);

MODULE_SOFTDEP("pre: pmfw_mfd_bus");
MODULE_DESCRIPTION("Morvane soc series dynamic voltage control driver");
MODULE_LICENSE("GPL");
