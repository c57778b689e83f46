// SPDX-License-Identifier: GPL-2.0
/*
 * A fake device whose suspend callback takes "suspend-delay-ms" of virtual
 * time (compatible "sim,slow-suspend"): how a test tree makes a driver
 * stall the suspend path.
 */
#include <linux/kernel.h>
#include <linux/delay.h>
#include <linux/init.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/pm.h>

namespace {

int slow_suspend(struct device *dev)
{
	u32 ms = 0;

	of_property_read_u32(dev->of_node, "suspend-delay-ms", &ms);
	msleep(ms);
	return 0;
}

int slow_resume(struct device *dev)
{
	return 0;
}

const struct dev_pm_ops slow_pm_ops = {
	.suspend = slow_suspend,
	.resume = slow_resume,
};

int slow_probe(struct platform_device *pdev)
{
	return 0;
}

const struct of_device_id slow_of_match[] = {
	{.compatible = "sim,slow-suspend"},
	{},
};

struct platform_driver slow_suspend_driver = {
	.probe = slow_probe,
	.driver = {
		.name = "slow-suspend",
		.of_match_table = slow_of_match,
		.pm = &slow_pm_ops,
	},
};

} // namespace

static int __init slow_suspend_init(void)
{
	return platform_driver_register(&slow_suspend_driver);
}
device_initcall(slow_suspend_init);
