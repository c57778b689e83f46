// SPDX-License-Identifier: GPL-2.0
/*
 * /sys/power/fota_limit: the CPU frequency limits a firmware update applies
 * while it runs (a cap at the start, its removal at the stop), as a script
 * the updater replays.
 */
#include <linux/kernel.h>
#include <linux/init.h>
#include <linux/kobject.h>
#include <linux/sysfs.h>
#include <linux/printk.h>
#include <linux/string.h>

static const char fota_limit_script[] = "[START]\n"
					"/sys/devices/platform/quarna-ufcc/ufc/cpufreq_max_limit 1560000\n"
					"[STOP]\n"
					"/sys/devices/platform/quarna-ufcc/ufc/cpufreq_max_limit -1\n"
					"[END]\n";

static ssize_t fota_limit_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	pr_info("%s\n", __func__);
	return scnprintf(buf, PAGE_SIZE, "%s", fota_limit_script);
}

static struct kobj_attribute fota_limit_attr = __ATTR(fota_limit, 0440, fota_limit_show, NULL);

static int __init fota_limit_init(void)
{
	if (!power_kobj)
		return -ENODEV;
	return sysfs_create_file(power_kobj, &fota_limit_attr.attr);
}
core_initcall(fota_limit_init);
