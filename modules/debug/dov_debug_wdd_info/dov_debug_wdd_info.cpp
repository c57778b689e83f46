// SPDX-License-Identifier: GPL-2.0
/*
 * Keeps the debug node's watchdog record current on every watchdog ping:
 * the task of the first ping, the CPU and sched_clock of the last one, and
 * the wall-clock time, so a crash analysis can tell when the watchdog was
 * last fed. Pings come one at a time from the watchdog driver.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/notifier.h>
#include <linux/printk.h>
#include <linux/sched.h>
#include <linux/sched/clock.h>
#include <linux/smp.h>
#include <linux/time.h>
#include <linux/timekeeping.h>

/* The record's layout is shared with the outside debug module and the dump tools. */
struct dovdbg_wdd_info {
	u64 tsk;       /* task of the first ping */
	u64 thr;       /* the same, second copy */
	u64 tm;        /* pointer to this module's broken-down time */
	u64 last_ping_time;
	u32 last_ping_cpu;
	u8 init_done;
	u8 pad[3];
	u64 reserved;  /* cleared at load */
};
static_assert(sizeof(struct dovdbg_wdd_info) == 48);
static_assert(offsetof(struct dovdbg_wdd_info, last_ping_time) == 24);
static_assert(offsetof(struct dovdbg_wdd_info, last_ping_cpu) == 32);
static_assert(offsetof(struct dovdbg_wdd_info, init_done) == 36);
static_assert(offsetof(struct dovdbg_wdd_info, reserved) == 40);

void *dovdbg_base_get_wdd_info(void);
int dovdbg_wdd_register_ping_notifier(struct notifier_block *nb);

static struct dovdbg_wdd_info *wdd_info;
static struct tm wdd_tm;

static int dovdbg_wdd_ping_handler(struct notifier_block *nb, unsigned long l, void *p)
{
	if (!wdd_info) {
		pr_info("%s: wdd_info not initialized\n", __func__);
		return 0;
	}
	if (!wdd_info->init_done) {
		pr_info("%s: wdd_info->init_done: %s\n", __func__, "false");
		wdd_info->tsk = (u64)(uintptr_t)current;
		wdd_info->thr = (u64)(uintptr_t)current;
		wdd_info->init_done = 1;
	}
	wdd_info->last_ping_cpu = raw_smp_processor_id();
	wdd_info->last_ping_time = sched_clock();
	time64_to_tm(ktime_get_real_seconds(), 0, &wdd_tm);
	pr_info("Watchdog: %s RTC %d-%02d-%02d %02d:%02d:%02d UTC\n", "dovdbg_wdd_ping_handler",
		(int)wdd_tm.tm_year + 1900, wdd_tm.tm_mon + 1, wdd_tm.tm_mday, wdd_tm.tm_hour, wdd_tm.tm_min,
		wdd_tm.tm_sec);
	return 0;
}

static struct notifier_block dovdbg_wdd_ping_block = {
	.notifier_call = dovdbg_wdd_ping_handler,
	.priority = 0,
};

static int __init dovdbg_wdd_info_init(void)
{
	wdd_info = (struct dovdbg_wdd_info *)dovdbg_base_get_wdd_info();
	if (wdd_info) {
		wdd_info->init_done = 0;
		wdd_info->tm = (u64)(uintptr_t)&wdd_tm;
		wdd_info->reserved = 0;
	}
	dovdbg_wdd_register_ping_notifier(&dovdbg_wdd_ping_block);
	return 0;
}
module_init(dovdbg_wdd_info_init);

MODULE_DESCRIPTION("Morvane Debug Watchdog debug driver");
MODULE_LICENSE("GPL v2");
