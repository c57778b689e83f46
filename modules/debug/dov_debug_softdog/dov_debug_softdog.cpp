// SPDX-License-Identifier: GPL-2.0
/*
 * What a software watchdog's expiry report says: the most telling task
 * (the system server's "watchdog" thread, else the system server, else
 * init) in one comment-class "F" line, then its call stack, printed on the
 * suspect's own CPU when it is running there.
 *
 * The walk waits for no lock (the system may be stuck): it runs under RCU.
 * The suspect is kept between calls with a reference, so a suspect that
 * exited meanwhile is never read after it was freed. The one call
 * descriptor is not queued again while its last remote print is pending.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/smp.h>
#include <linux/spinlock.h>
#include <linux/string.h>

int dovdbg_stra_show_callstack_auto(struct task_struct *task);

static struct task_struct *suspect; /* holds a reference; under suspect_lock */
static DEFINE_RAW_SPINLOCK(suspect_lock);

static void show_callstack(void *info)
{
	dovdbg_stra_show_callstack_auto(NULL);
}

static call_single_data_t softdog_csd = {
	.func = show_callstack,
	.info = NULL,
};

static char task_state_letter(const struct task_struct *p)
{
	static const char stat_nam[] = "RSDTtXZPxKWIN";
	unsigned int state = ((unsigned int)READ_ONCE(p->state) | (unsigned int)READ_ONCE(p->exit_state)) & 0xfff;

	return stat_nam[fls(state)];
}

/* Replaces the kept suspect by @p (a reference is taken). */
static void keep_suspect(struct task_struct *p)
{
	unsigned long flags;
	struct task_struct *old;

	get_task_struct(p);
	raw_spin_lock_irqsave(&suspect_lock, flags);
	old = suspect;
	suspect = p;
	raw_spin_unlock_irqrestore(&suspect_lock, flags);
	if (old)
		put_task_struct(old);
}

static void find_suspect(void)
{
	struct task_struct *p, *t;

	rcu_read_lock();
	for_each_process(p) {
		if (p->pid == 1)
			keep_suspect(p);
		if (strcmp(p->comm, "system_server"))
			continue;
		keep_suspect(p);
		for_each_process(t)
			if (t->tgid == p->tgid && t != p && !strcmp(t->comm, "watchdog")) {
				keep_suspect(t);
				break;
			}
		break;
	}
	rcu_read_unlock();
}

int dovdbg_softdog_show_info(void)
{
	struct task_struct *s;
	unsigned long flags;

	find_suspect();
	raw_spin_lock_irqsave(&suspect_lock, flags);
	s = suspect;
	if (s)
		get_task_struct(s);
	raw_spin_unlock_irqrestore(&suspect_lock, flags);
	if (!s)
		return printk(KERN_SOH "F" "[SOFTDOG] Init task not exist!\n");

	printk(KERN_SOH "F" "[SOFTDOG] %s:%d %c(%d) exec:%lluns\n", s->comm, s->pid, task_state_letter(s),
	       (int)READ_ONCE(s->state), (unsigned long long)READ_ONCE(s->se.sum_exec_runtime));
	unsigned int cpu = READ_ONCE(s->cpu);
	if (READ_ONCE(s->on_cpu) && cpu < NR_CPUS) {
		if (READ_ONCE(softdog_csd.flags) & CSD_FLAG_LOCK)
			pr_info("[SOFTDOG] stack print still pending on cpu%u\n", cpu);
		else {
			softdog_csd.flags = 0;
			smp_call_function_single_async(cpu, &softdog_csd);
		}
	} else {
		dovdbg_stra_show_callstack_auto(s);
	}
	put_task_struct(s);
	return 0;
}
EXPORT_SYMBOL_GPL(dovdbg_softdog_show_info);

MODULE_DESCRIPTION("Morvane Debug softdog info driver");
MODULE_LICENSE("GPL v2");
