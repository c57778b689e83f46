// SPDX-License-Identifier: GPL-2.0
/*
 * Wireless regulatory core start-up, and the charging-only boot that skips
 * it: "androidboot.mode=charger..." sets lpcharge, and while it is set
 * neither the regulatory platform device nor the database load is started
 * (nothing of the radio stack is used while the phone only charges).
 */
#include <linux/kernel.h>
#include <linux/init.h>
#include <linux/printk.h>
#include <linux/string.h>
#include <linux/err.h>
#include <linux/platform_device.h>
#include "net/wireless/reg.h"

int lpcharge;

/* What regulatory start-up left: the device and the world domain it set. */
struct platform_device *reg_pdev;
char reg_world_alpha2[3];
bool reg_db_requested;

static int __init is_lpm_check(char *str)
{
	if (str && strncmp(str, "charger", 7) == 0)
		lpcharge = 1;
	pr_info("cfg80211: %s: Low power charging mode: %d\n", __func__, lpcharge);
	return lpcharge;
}
__setup("androidboot.mode=", is_lpm_check);

static int __init regulatory_init(void)
{
	if (lpcharge) {
		pr_info("cfg80211: %s: skip regulatory_init due to lpm mode.\n", __func__);
		return 0;
	}
	reg_pdev = platform_device_register_simple("regulatory", 0, NULL, 0);
	if (IS_ERR(reg_pdev)) {
		int err = (int)PTR_ERR(reg_pdev);
		reg_pdev = NULL;
		return err;
	}
	/* The world domain until a country is known. */
	strscpy(reg_world_alpha2, "00", sizeof(reg_world_alpha2));
	return 0;
}
subsys_initcall(regulatory_init);

static int __init regulatory_init_db(void)
{
	if (lpcharge) {
		pr_info("cfg80211: %s: skip regulatory_init_db due to lpm mode.\n", __func__);
		return 0;
	}
	/* The database comes as firmware; this machine has none, so only the request is kept. */
	reg_db_requested = true;
	pr_info("cfg80211: Loading compiled-in X.509 certificates for regulatory database\n");
	return 0;
}
late_initcall(regulatory_init_db);
