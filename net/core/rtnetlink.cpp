// SPDX-License-Identifier: GPL-2.0
/*
 * The RTNL lock with its wait and hold reports: a task that waited more
 * than 500 ms for the lock, or held it longer, says so with a stack dump,
 * naming the holder recorded when the lock was taken.
 *
 * The record (rtnl_owner_comm, rtnl_time_latency) is written only by the
 * lock holder, at acquisition and release, so the lock serialises it.
 */
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/jiffies.h>
#include <linux/lockdep.h>
#include <linux/mutex.h>
#include <linux/printk.h>
#include <linux/rtnetlink.h>
#include <linux/sched.h>
#include <linux/string.h>

static DEFINE_MUTEX(rtnl_mutex);

/* Reports start past 125 jiffies (500 ms at HZ 250). */
static constexpr unsigned long RTNL_REPORT_JIFFIES = 125;

static char rtnl_owner_comm[TASK_COMM_LEN]; /* under rtnl_mutex */
static unsigned long rtnl_time_latency;     /* under rtnl_mutex */

static void rtnl_record_owner(void)
{
	strscpy(rtnl_owner_comm, current->comm, sizeof(rtnl_owner_comm));
	rtnl_time_latency = jiffies;
}

void rtnl_lock(void)
{
	unsigned long start = jiffies;

	mutex_lock(&rtnl_mutex);
	unsigned long waited = jiffies - start;
	if (waited > RTNL_REPORT_JIFFIES) {
		pr_err("rtnl_lock: %s: %s took over %lu msec to grab local rtnl_lock!\n", "rtnl_lock",
		       current->comm, (unsigned long)jiffies_to_msecs(waited));
		dump_stack();
	}
	rtnl_record_owner();
}
EXPORT_SYMBOL(rtnl_lock);

int rtnl_lock_killable(void)
{
	unsigned long start = jiffies;
	int ret = mutex_lock_killable(&rtnl_mutex);
	unsigned long waited = jiffies - start;

	if (waited > RTNL_REPORT_JIFFIES) {
		pr_err("rtnl_lock: %s: %s took over %lu msec to grab local rtnl_lock_killable! ret=%d\n",
		       "rtnl_lock", current->comm, (unsigned long)jiffies_to_msecs(waited), ret);
		dump_stack();
	}
	if (!ret)
		rtnl_record_owner();
	return ret;
}
EXPORT_SYMBOL(rtnl_lock_killable);

int rtnl_trylock(void)
{
	int ret = mutex_trylock(&rtnl_mutex);

	if (ret)
		rtnl_record_owner();
	return ret;
}
EXPORT_SYMBOL(rtnl_trylock);

void __rtnl_unlock(void)
{
	unsigned long held = jiffies - rtnl_time_latency;

	if (held > RTNL_REPORT_JIFFIES) {
		pr_err("rtnl_lock: %s: %s(%s) took over %lu msec to unlock\n", "__rtnl_unlock",
		       rtnl_owner_comm, current->comm, (unsigned long)jiffies_to_msecs(held));
		dump_stack();
	}
	rtnl_time_latency = jiffies;
	mutex_unlock(&rtnl_mutex);
}

/* No device to-do list here: unlocking is __rtnl_unlock. */
void rtnl_unlock(void)
{
	__rtnl_unlock();
}
EXPORT_SYMBOL(rtnl_unlock);

int rtnl_is_locked(void)
{
	return mutex_is_locked(&rtnl_mutex);
}
EXPORT_SYMBOL(rtnl_is_locked);

bool lockdep_rtnl_is_held(void)
{
	return lockdep_is_held(&rtnl_mutex);
}
EXPORT_SYMBOL(lockdep_rtnl_is_held);
