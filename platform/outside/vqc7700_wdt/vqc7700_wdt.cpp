// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in of the SoC's watchdog driver: the hardware watchdog is fed by a
 * periodic ping in virtual time (param ping_interval, seconds) and every
 * ping runs the ping notifier chain. The debug modules register there.
 */
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/kernel.h>
#include <linux/notifier.h>
#include <linux/printk.h>
#include <linux/workqueue.h>

static unsigned int ping_interval = 10;
module_param(ping_interval, uint, 0444);

static ATOMIC_NOTIFIER_HEAD(ping_notifier_list);
static void vqc7700_wdt_ping_work(struct work_struct *work);
static DECLARE_DELAYED_WORK(ping_work, vqc7700_wdt_ping_work);

int dovdbg_wdd_register_ping_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_register(&ping_notifier_list, nb);
}
EXPORT_SYMBOL(dovdbg_wdd_register_ping_notifier);

int dovdbg_wdd_unregister_ping_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&ping_notifier_list, nb);
}
EXPORT_SYMBOL(dovdbg_wdd_unregister_ping_notifier);

static void vqc7700_wdt_ping_work(struct work_struct *work)
{
	atomic_notifier_call_chain(&ping_notifier_list, 0, NULL);
	schedule_delayed_work(&ping_work, (unsigned long)ping_interval * HZ);
}

static int __init vqc7700_wdt_init(void)
{
	if (!ping_interval)
		ping_interval = 1;
	schedule_delayed_work(&ping_work, (unsigned long)ping_interval * HZ);
	return 0;
}
module_init(vqc7700_wdt_init);

static void __exit vqc7700_wdt_exit(void)
{
	cancel_delayed_work_sync(&ping_work);
}
module_exit(vqc7700_wdt_exit);
MODULE_DESCRIPTION("Stand-in of the SoC watchdog driver");
MODULE_LICENSE("GPL v2");
