// SPDX-License-Identifier: GPL-2.0
/*
 * System suspend from /sys/power/state: pm_suspend() freezes user tasks,
 * suspends the platform devices (each callback under the DPM watchdog),
 * dumps the regulators still enabled after the late phase, "enters" the
 * state (no time passes in it) and resumes. The markers of the crash-debug
 * base name the suspending task and the tasks that refused to freeze.
 *
 * Freezing here: a user task (not a kernel thread, not PF_NOFREEZE) counts
 * as frozen when it sleeps interruptibly or is stopped; one that runs or
 * sleeps uninterruptibly refuses. Refusals past freeze_timeout_msecs of
 * virtual time fail the suspend with the kernel's report.
 */
#include <linux/kernel.h>
#include <linux/delay.h>
#include <linux/device.h>
#include <linux/dov_debug_built.h>
#include <linux/export.h>
#include <linux/init.h>
#include <linux/jiffies.h>
#include <linux/kobject.h>
#include <linux/printk.h>
#include <linux/sched.h>
#include <linux/sched/debug.h>
#include <linux/string.h>
#include <linux/suspend.h>
#include <linux/sysfs.h>
#include <linux/timer.h>
#include <asm/stacktrace.h>
#include <sim/pm.h>

void regulator_show_enabled(void);

enum system_states system_state = SYSTEM_RUNNING;

namespace {

unsigned int freeze_timeout_msecs = 20 * MSEC_PER_SEC;
/* CONFIG_DPM_WATCHDOG_TIMEOUT: seconds a device's suspend or resume callback may take. */
unsigned int dpm_watchdog_timeout = 120;

const char *const system_state_names[] = {
	"BOOTING", "SCHEDULING", "RUNNING", "HALT", "POWER_OFF", "RESTART", "SUSPEND",
};

bool task_refuses_to_freeze(const struct task_struct *p)
{
	if (p->flags & (PF_KTHREAD | PF_NOFREEZE) || p == current || p->exit_state)
		return false;
	long state = READ_ONCE(p->state);
	return !(state & (TASK_INTERRUPTIBLE | TASK_STOPPED));
}

/* One pass: counts refusing tasks, leaving the last one in the debug node. */
int freeze_pass(void)
{
	struct task_struct *p;
	int todo = 0;

	read_lock(&tasklist_lock);
	for_each_process(p) {
		if (!task_refuses_to_freeze(p))
			continue;
		todo++;
		dovdbg_base_built_set_unfrozen_task(p);
	}
	read_unlock(&tasklist_lock);
	dovdbg_base_built_set_unfrozen_task_count(todo);
	return todo;
}

int try_to_freeze_tasks(bool user_only)
{
	unsigned long end = jiffies + msecs_to_jiffies(freeze_timeout_msecs);
	unsigned long start = jiffies;
	unsigned int sleep_ms = 1;
	int todo;

	dovdbg_base_built_set_unfrozen_task(NULL);
	dovdbg_base_built_set_unfrozen_task_count(0);
	for (;;) {
		todo = freeze_pass();
		if (!todo || time_after(jiffies, end))
			break;
		msleep(sleep_ms);
		sleep_ms = min(sleep_ms * 2, 8u);
	}
	unsigned int elapsed = jiffies_to_msecs(jiffies - start);
	if (todo) {
		struct task_struct *p;

		pr_cont("\n");
		printk(KERN_SOH "B" "Freezing of tasks failed after %d.%03d seconds (%d tasks refusing to freeze, wq_busy=%d):\n",
		       elapsed / 1000, elapsed % 1000, todo, 0);
		read_lock(&tasklist_lock);
		for_each_process(p) {
			if (!task_refuses_to_freeze(p))
				continue;
			sched_show_task_auto_comment(p);
			dovdbg_exin_set_backtrace_task(p);
			dovdbg_exin_set_unfz(p->comm, p->pid);
		}
		read_unlock(&tasklist_lock);
		if ((unsigned int)READ_ONCE(system_state) < ARRAY_SIZE(system_state_names))
			dovdbg_exin_set_unfz(system_state_names[system_state], -1);
	} else {
		pr_cont("(elapsed %d.%03d seconds) ", elapsed / 1000, elapsed % 1000);
	}
	dovdbg_base_built_set_unfrozen_task(NULL);
	dovdbg_base_built_set_unfrozen_task_count(0);
	return todo ? -EBUSY : 0;
}

struct dpm_watchdog {
	struct device *dev;
	struct task_struct *tsk;
	struct timer_list timer;
};

/* A device's callback ran past the timeout: the machine is stuck in suspend. */
void dpm_watchdog_handler(struct timer_list *t)
{
	struct dpm_watchdog *wd = from_timer(wd, t, timer);

	dev_emerg(wd->dev, "**** DPM device timeout ****\n");
	dovdbg_exin_set_dpm_timeout(dev_name(wd->dev));
	show_stack(wd->tsk, NULL);
	panic("%s %s: unrecoverable failure\n", dev_driver_string(wd->dev), dev_name(wd->dev));
}

struct dpm_watchdog *current_wd; /* the suspending task's only */
struct dpm_watchdog wd_storage;

int suspend_devices_and_enter(suspend_state_t state)
{
	int error = sim::pm_system_suspend();

	if (error) {
		pr_err("PM: Some devices failed to suspend, or early wake event detected\n");
		return error;
	}
	/* After the late phase, before the no-interrupt one. */
	regulator_show_enabled();
	pr_info("PM: suspend-to-%s entered and left\n", state == PM_SUSPEND_MEM ? "mem" : "idle");
	sim::pm_system_resume();
	return 0;
}

int enter_state(suspend_state_t state)
{
	int error;

	pr_info("PM: Syncing filesystems ... done.\n");
	pr_info("Freezing user space processes ... ");
	error = try_to_freeze_tasks(true);
	if (error) {
		pr_info("Restarting tasks ... done.\n");
		return error;
	}
	pr_cont("done.\n");
	error = suspend_devices_and_enter(state);
	pr_info("Restarting tasks ... done.\n");
	return error;
}

} // namespace

/* Around each device's suspend or resume callback (the platform's device PM). */
void dpm_watchdog_set(struct device *dev)
{
	struct dpm_watchdog *wd = &wd_storage;

	wd->dev = dev;
	wd->tsk = current;
	timer_setup(&wd->timer, dpm_watchdog_handler, 0);
	mod_timer(&wd->timer, jiffies + (unsigned long)dpm_watchdog_timeout * HZ);
	current_wd = wd;
}

void dpm_watchdog_clear(struct device *dev)
{
	if (!current_wd || current_wd->dev != dev)
		return;
	del_timer_sync(&current_wd->timer);
	current_wd = NULL;
}

int pm_suspend(suspend_state_t state)
{
	int error;

	if (state <= PM_SUSPEND_ON || state >= PM_SUSPEND_MAX)
		return -EINVAL;
	pr_info("PM: suspend entry (%s)\n", state == PM_SUSPEND_MEM ? "deep" : "s2idle");
	dovdbg_base_built_set_task_in_pm_suspend(current);
	system_state = SYSTEM_SUSPEND;
	error = enter_state(state);
	system_state = SYSTEM_RUNNING;
	dovdbg_base_built_set_task_in_pm_suspend(NULL);
	pr_info("PM: suspend exit\n");
	return error;
}
EXPORT_SYMBOL(pm_suspend);

static ssize_t state_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "freeze mem\n");
}

static ssize_t state_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf, size_t n)
{
	size_t len = strcspn(buf, "\n");
	suspend_state_t state;

	if (len == 3 && !strncmp(buf, "mem", 3))
		state = PM_SUSPEND_MEM;
	else if (len == 6 && !strncmp(buf, "freeze", 6))
		state = PM_SUSPEND_TO_IDLE;
	else
		return -EINVAL;
	int error = pm_suspend(state);
	return error ? error : (ssize_t)n;
}

static struct kobj_attribute state_attr = __ATTR(state, 0644, state_show, state_store);

static int __init pm_init(void)
{
	return sysfs_create_file(power_kobj, &state_attr.attr);
}
core_initcall(pm_init);
