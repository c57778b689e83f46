// SPDX-License-Identifier: GPL-2.0
/*
 * How the device was started, from the boot loader's values: nine module
 * parameters, each exported as a variable for drivers outside this system
 * (charging-only boot, factory mode, which power chips are fitted). This
 * lpcharge is the module's own, not the kernel's charging-boot flag.
 */
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/printk.h>

int mparam_ex;
module_param(mparam_ex, int, 0444);
EXPORT_SYMBOL(mparam_ex);

unsigned int lpcharge;
module_param(lpcharge, uint, 0444);
EXPORT_SYMBOL(lpcharge);

int fg_reset;
module_param(fg_reset, int, 0444);
EXPORT_SYMBOL(fg_reset);

int factory_mode;
module_param(factory_mode, int, 0444);
EXPORT_SYMBOL(factory_mode);

unsigned int pd_disable;
module_param(pd_disable, uint, 0444);
EXPORT_SYMBOL(pd_disable);

unsigned int wireless_ic;
module_param(wireless_ic, uint, 0444);
EXPORT_SYMBOL(wireless_ic);

int pmic_info;
module_param(pmic_info, int, 0444);
EXPORT_SYMBOL(pmic_info);

int ccic_info;
module_param(ccic_info, int, 0444);
EXPORT_SYMBOL(ccic_info);

unsigned int charging_mode;
module_param(charging_mode, uint, 0444);
EXPORT_SYMBOL(charging_mode);

static int __init dov_mparam_init(void)
{
	pr_err("%s done!!\n", __func__);
	pr_info("%s: lpcharge=%d, fg_reset=%d, factory_mode=%d, pd_disable=0x%x, wireless_ic=0x%08x\n", __func__,
		lpcharge, fg_reset, factory_mode, pd_disable, wireless_ic);
	pr_info("%s: pmic_info=%d, ccic_info=%d, charging_mode=%x\n", __func__, pmic_info, ccic_info,
		charging_mode);
	return 0;
}
module_init(dov_mparam_init);

MODULE_LICENSE("GPL");
