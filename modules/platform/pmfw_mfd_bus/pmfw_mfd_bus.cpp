// SPDX-License-Identifier: GPL-2.0
/*
 * The firmware bus of the power-management chips: an I2C adapter that moves
 * no data. The chips' drivers are I2C client drivers, but their registers
 * are reached through the power firmware, so the adapter only gives them a
 * bus to bind to; every transfer reports zero messages moved.
 */
#include <linux/module.h>
#include <linux/i2c.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/slab.h>
#include <linux/string.h>

static int quarna_pmfw_mfd_bus_xfer(struct i2c_adapter *adapter, struct i2c_msg *msgs, int num)
{
	return 0;
}

static u32 quarna_pmfw_mfd_bus_func(struct i2c_adapter *adapter)
{
	return I2C_FUNC_I2C;
}

static const struct i2c_algorithm quarna_pmfw_mfd_bus_algorithm = {
	.master_xfer = quarna_pmfw_mfd_bus_xfer,
	.functionality = quarna_pmfw_mfd_bus_func,
};

static int quarna_pmfw_mfd_bus_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct i2c_adapter *adapter;
	int ret;

	dev_info(dev, "pmfw mfd bus driver probe started\n");
	if (!dev->of_node) {
		dev_err(dev, "no device node\n");
		return -ENOENT;
	}
	adapter = (struct i2c_adapter *)devm_kzalloc(dev, sizeof(*adapter), GFP_KERNEL);
	if (!adapter) {
		dev_err(dev, "no memory for driver data\n");
		return -ENOMEM;
	}
	adapter->owner = THIS_MODULE;
	adapter->cls = I2C_CLASS_HWMON | I2C_CLASS_SPD;
	adapter->algo = &quarna_pmfw_mfd_bus_algorithm;
	adapter->algo_data = adapter;
	adapter->retries = 2;
	adapter->dev.parent = dev;
	adapter->dev.of_node = dev->of_node;
	adapter->nr = -1;
	strscpy(adapter->name, "quarna-pmfw-mfd-bus", sizeof(adapter->name));

	ret = i2c_add_numbered_adapter(adapter);
	if (ret) {
		dev_err(dev, "failed to add bus to i2c core\n");
		dev_err(dev, "pmfw mfd bus driver probe failed\n");
		return ret;
	}
	platform_set_drvdata(pdev, adapter);
	dev_info(dev, "pmfw mfd bus driver probe was succeeded\n");
	return 0;
}

/* The adapter's memory is device-managed: it must leave the I2C core first. */
static int quarna_pmfw_mfd_bus_remove(struct platform_device *pdev)
{
	i2c_del_adapter((struct i2c_adapter *)platform_get_drvdata(pdev));
	return 0;
}

static const struct of_device_id quarna_pmfw_mfd_bus_of_match[] = {
	{.compatible = "morvane,quarna-pmfw-mfd-bus"},
	{},
};
MODULE_DEVICE_TABLE(of, quarna_pmfw_mfd_bus_of_match);

static struct platform_driver quarna_pmfw_mfd_bus_driver = {
	.probe = quarna_pmfw_mfd_bus_probe,
	.remove = quarna_pmfw_mfd_bus_remove,
	.driver = {
		.name = "quarna-pmfw-mfd-bus",
		.owner = THIS_MODULE,
		.of_match_table = quarna_pmfw_mfd_bus_of_match,
	},
};

static int __init quarna_pmfw_mfd_bus_init(void)
{
	return platform_driver_register(&quarna_pmfw_mfd_bus_driver);
}
module_init(quarna_pmfw_mfd_bus_init);

static void __exit quarna_pmfw_mfd_bus_exit(void)
{
	platform_driver_unregister(&quarna_pmfw_mfd_bus_driver);
}
module_exit(quarna_pmfw_mfd_bus_exit);

MODULE_DESCRIPTION("Quarna PMFW MFD bus driver");
MODULE_LICENSE("GPL v2");
