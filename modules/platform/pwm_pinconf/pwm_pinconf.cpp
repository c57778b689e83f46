// SPDX-License-Identifier: GPL-2.0
/*
 * Takes the pin-control handle of the PWM node, so that the node's default
 * pin configuration (the PWM pins) is applied when the device binds. A node
 * without a pin configuration still binds.
 */
#include <linux/module.h>
#include <linux/of.h>
#include <linux/pinctrl/consumer.h>
#include <linux/platform_device.h>

static int pwm_pinconf_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct pinctrl *pinctrl;

	dev_info(dev, "pwm_pinconf: probe\n");
	if (!dev->of_node) {
		dev_err(dev, "pwm_pinconf: %s failed, DT is NULL", __func__);
		return -ENODEV;
	}
	pinctrl = devm_pinctrl_get(dev);
	if (IS_ERR(pinctrl))
		dev_err(dev, "pwm_pinconf: Failed to get pinctrl(%d)\n", (int)PTR_ERR(pinctrl));
	dev_info(dev, "pwm_pinconf : probe done\n");
	return 0;
}

static int pwm_pinconf_remove(struct platform_device *pdev)
{
	return 0;
}

static const struct of_device_id pwm_pinconf_match[] = {
	{.compatible = "morvane,pwm_pinctrl"},
	{},
};
MODULE_DEVICE_TABLE(of, pwm_pinconf_match);

static struct platform_driver pwm_pinconf_driver = {
	.probe = pwm_pinconf_probe,
	.remove = pwm_pinconf_remove,
	.driver = {
		.name = "pwm_pinconf",
		.owner = THIS_MODULE,
		.of_match_table = pwm_pinconf_match,
	},
};

static int __init pwm_pinconf_init(void)
{
	return platform_driver_register(&pwm_pinconf_driver);
}
module_init(pwm_pinconf_init);

static void __exit pwm_pinconf_exit(void)
{
	platform_driver_unregister(&pwm_pinconf_driver);
}
module_exit(pwm_pinconf_exit);

MODULE_DESCRIPTION("Pwm pinctrl configuration for Korel AP");
MODULE_LICENSE("GPL v2");
