// SPDX-License-Identifier: GPL-2.0
/*
 * The SoC's pin controllers as fake hardware: a platform driver for
 * "morvane,quarna-pinctrl" nodes that makes their configuration children
 * selectable once it has bound.
 */
#include <linux/of.h>
#include <linux/platform_device.h>
#include "pinctrl.h"

namespace {

int quarna_pinctrl_probe(struct platform_device *pdev)
{
	pinctrl_register_controller(pdev->dev.of_node);
	return 0;
}

int quarna_pinctrl_remove(struct platform_device *pdev)
{
	pinctrl_unregister_controller(pdev->dev.of_node);
	return 0;
}

const struct of_device_id quarna_pinctrl_match[] = {
	{.compatible = "morvane,quarna-pinctrl"},
	{},
};

struct platform_driver quarna_pinctrl_driver = {
	.probe = quarna_pinctrl_probe,
	.remove = quarna_pinctrl_remove,
	.driver = {.name = "quarna-pinctrl", .of_match_table = quarna_pinctrl_match},
};

int __init quarna_pinctrl_init(void)
{
	return platform_driver_register(&quarna_pinctrl_driver);
}
arch_initcall(quarna_pinctrl_init);

} // namespace
