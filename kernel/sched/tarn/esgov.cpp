// The energy_step governor's frame: per-coregroup parameters from the tree,
// the per-policy state and its life cycle with the cpufreq core, the
// "esgov:%d" thread that makes the driver calls, the sysfs tunables, the
// tuning-mode callback and the slack timer of idle CPUs.
#include <linux/arch_topology.h>
#include <linux/cpu_pm.h>
#include <linux/of.h>
#include <linux/rcupdate.h>
#include <linux/slab.h>
#include <linux/sysfs.h>
#include <linux/tick.h>
#include "esgov.h"

/* Parameter records: built by esgov_pre_init, never freed after it succeeded. */
static struct esgov_param *esgov_param[NR_CPUS];
/* Policy states: set by the first init of each policy, then immutable pointers. */
static struct esgov_policy *esgov_policy[NR_CPUS];
// Static storage, so a pointer from esgov_cpu_of or esgov_timer_of stays valid across stop and
// exit. The contents of a hook record last only from one start to the next, since esgov_start
// clears it.
static struct esgov_cpu esgov_cpu[NR_CPUS];
static struct esgov_timer esgov_timer[NR_CPUS];
static struct kobject *esg_kobj;

/* A policy whose CPUs no /tarn/esg child lists runs with these. */
static const struct esgov_param esgov_default_param = {
	.step = ESG_DEFAULT_STEP,
	.patient_mode = 0,
	.pelt_margin = ESG_DEFAULT_PELT_MARGIN,
	.pelt_boost = 0,
	.up_rate_limit_ms = ESG_DEFAULT_RATE_LIMIT_MS,
	.down_rate_limit_ms = ESG_DEFAULT_RATE_LIMIT_MS,
};

struct esgov_policy *esgov_policy_of(int cpu)
{
	// The range test lets a caller pass a CPU number it has not checked. NULL means either a
	// number out of range or a CPU whose policy has had no init yet.
	return cpu >= 0 && cpu < NR_CPUS ? READ_ONCE(esgov_policy[cpu]) : NULL;
}

struct esgov_cpu *esgov_cpu_of(int cpu)
{
	// No range test here, unlike esgov_policy_of: cpu must already be a valid index below NR_CPUS.
	return &esgov_cpu[cpu];
}

struct esgov_timer *esgov_timer_of(int cpu)
{
	return &esgov_timer[cpu];
}

/* ---- sysfs: /sys/kernel/tarn/energy_step/coregroup%d ---- */

struct esgov_attr {
	// sysfs hands the generic callbacks below a pointer to this member, and container_of leads
	// from it back to the whole entry.
	struct attribute attr;
	ssize_t (*show)(struct esgov_policy *s, char *buf);
	ssize_t (*store)(struct esgov_policy *s, const char *buf, size_t count);
};

static ssize_t show_step(struct esgov_policy *s, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "step: %d (energy: %lu)\n", (int)READ_ONCE(s->step), READ_ONCE(s->step_power));
}

static ssize_t store_step(struct esgov_policy *s, const char *buf, size_t count)
{
	int val;

	if (tarn_parse_int(buf, &val))
		return -EINVAL;
	WRITE_ONCE(s->step, (unsigned int)val);
	// step_power is derived from step and cached, so the two must be written together. The hook
	// takes no lock against this and can briefly pair the new step with the old power.
	WRITE_ONCE(s->step_power, find_step_power((int)cpumask_first(&s->cpus), (unsigned int)val));
	return count;
}

// Makes the show and store pair and the 0644 entry for one int field of the state. The store
// parses but checks no range, so whoever reads such a field must cope with zero, negative and very
// large values, as uclamp_monitor does with its window count.
#define ESGOV_INT_ATTR(name)                                                       \
	static ssize_t show_##name(struct esgov_policy *s, char *buf)              \
	{                                                                          \
		return scnprintf(buf, PAGE_SIZE, "%d\n", READ_ONCE(s->name));      \
	}                                                                          \
	static ssize_t store_##name(struct esgov_policy *s, const char *buf, size_t count) \
	{                                                                          \
		int val;                                                           \
		if (tarn_parse_int(buf, &val))                                     \
			return -EINVAL;                                            \
		WRITE_ONCE(s->name, val);                                          \
		return count;                                                      \
	}                                                                          \
	static struct esgov_attr name##_attr = {{#name, 0644}, show_##name, store_##name}

static struct esgov_attr step_attr = {{"step", 0644}, show_step, store_step};
ESGOV_INT_ATTR(patient_mode);
ESGOV_INT_ATTR(uclamp_min);
ESGOV_INT_ATTR(uclamp_max);
ESGOV_INT_ATTR(uclamp_monitor_len);
ESGOV_INT_ATTR(uclamp_busy_ratio);
ESGOV_INT_ATTR(slack_expired_time_ms);
ESGOV_INT_ATTR(no_work_press_ratio);

static struct attribute *esgov_attrs[] = {
	&step_attr.attr,
	&patient_mode_attr.attr,
	&uclamp_min_attr.attr,
	&uclamp_max_attr.attr,
	&uclamp_monitor_len_attr.attr,
	&uclamp_busy_ratio_attr.attr,
	&slack_expired_time_ms_attr.attr,
	&no_work_press_ratio_attr.attr,
	NULL,
};

static ssize_t esgov_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	// Two steps back to the containing objects: from the attribute to its entry here, and from the
	// embedded kobject to the policy state below.
	struct esgov_attr *a = container_of(attr, struct esgov_attr, attr);

	return a->show ? a->show(container_of(kobj, struct esgov_policy, kobj), buf) : -EIO;
}

static ssize_t esgov_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct esgov_attr *a = container_of(attr, struct esgov_attr, attr);

	return a->store ? a->store(container_of(kobj, struct esgov_policy, kobj), buf, count) : -EIO;
}

static const struct sysfs_ops esgov_sysfs_ops = {
	.show = esgov_show,
	.store = esgov_store,
};

/* The state owns its kobject: init frees the state itself after the last put. */
static void esgov_kobj_release(struct kobject *kobj)
{
}

static const struct kobj_type ktype_esg = {
	.release = esgov_kobj_release,
	.sysfs_ops = &esgov_sysfs_ops,
	.default_attrs = esgov_attrs,
};

/* ---- request delivery ---- */

static void esgov_work(struct kthread_work *work)
{
	struct esgov_policy *s = container_of(work, struct esgov_policy, work);
	unsigned long flags;

	// next_freq and work_in_progress are taken together under the lock. Clearing the flag before
	// the slow driver call lets the hook queue a newer frequency while this one is still being
	// delivered.
	raw_spin_lock_irqsave(&s->update_lock, flags);
	unsigned int freq = s->next_freq;
	s->work_in_progress = false;
	raw_spin_unlock_irqrestore(&s->update_lock, flags);

	struct cpufreq_policy *policy = s->policy;
	// policy->rwsem has to come before work_lock. The mutex then keeps this driver call apart from
	// the ones esgov_limits makes.
	down_write(&policy->rwsem);
	mutex_lock(&s->work_lock);
	/* A request that waited while the governor was stopped is not delivered. */
	if (READ_ONCE(s->running))
		__cpufreq_driver_target(policy, freq, CPUFREQ_RELATION_L);
	mutex_unlock(&s->work_lock);
	up_write(&policy->rwsem);
}

static void esgov_irq_work(struct irq_work *irq_work)
{
	struct esgov_policy *s = container_of(irq_work, struct esgov_policy, irq_work);

	// The hook runs with the runqueue lock held, where waking a thread could deadlock. The
	// irq_work moves the wakeup out to interrupt context.
	kthread_queue_work(&s->worker, &s->work);
}

/*
 * Takes a queued request off the worker without waiting for one that runs:
 * a running request waits for policy->rwsem, which the cpufreq core holds
 * around stop, so waiting for it here would never end. A running one finds
 * the governor stopped and does nothing.
 */
static void esgov_dequeue_work(struct esgov_policy *s)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&s->worker.lock, flags);
	// The node is empty when nothing is queued or the worker has already picked the work up.
	// list_del_init leaves it empty again, so the work can be queued after the next start.
	if (!list_empty(&s->work.node))
		list_del_init(&s->work.node);
	raw_spin_unlock_irqrestore(&s->worker.lock, flags);
}

/* ---- slack timer ---- */

static void slack_nop_timer(struct timer_list *timer)
{
	/* Its expiry wakes the CPU, so that the governor runs again. */
	trace_esgov_slack_func(smp_processor_id());
}

static int esgov_cpu_pm_callback(struct notifier_block *nb, unsigned long action, void *data)
{
	int cpu = raw_smp_processor_id();
	struct esgov_policy *s = esgov_policy_of(cpu);
	struct esgov_timer *t = &esgov_timer[cpu];

	// Between stop and start, and on CPUs without a state, no timer is armed.
	if (!s || !READ_ONCE(s->running))
		return NOTIFY_OK;
	long util = esgov_cpu[cpu].util;
	switch (action) {
	case CPU_PM_ENTER: {
		// add_timer_on needs a timer that is not pending, so one left from an earlier idle entry
		// is removed before expires is set again.
		if (timer_pending(&t->timer))
			del_timer_sync(&t->timer);
		// util is the last target policy_max_target stored. At or below the threshold the CPU asks
		// for no more than the minimum frequency, so sleeping on holds no higher frequency in
		// place.
		if (util < 0 || (unsigned long)util <= t->threshold)
			break;
		int slack_ms = READ_ONCE(s->slack_expired_time_ms);
		// A timer event that is due soon wakes the CPU anyway. With a slack of 20 ms, an event 12
		// ms away arms nothing, while one 50 ms away arms the slack timer for 20 ms.
		s64 next_ms = (s64)(ktime_to_ns(tick_nohz_get_next_hrtimer()) - ktime_get_ns()) / 1000000;
		if (next_ms <= slack_ms)
			break;
		t->timer.expires = jiffies + msecs_to_jiffies(slack_ms);
		add_timer_on(&t->timer, cpu);
		trace_esgov_slack(cpu, util, t->threshold, action, 1);
		break;
	}
	case CPU_PM_EXIT:
		// The CPU woke before the slack ran out, so the timer has no purpose left. A timer that
		// already fired is no longer pending and leaves no trace here.
		if (timer_pending(&t->timer)) {
			del_timer_sync(&t->timer);
			trace_esgov_slack(cpu, util, t->threshold, action, -1);
		}
		break;
	}
	return NOTIFY_OK;
}

static struct notifier_block esg_cpu_pm_notifier = {
	.notifier_call = esgov_cpu_pm_callback,
};

/* ---- tuning-mode changes ---- */

static void copy_param_to_policy(struct esgov_policy *s, const struct esgov_param *p)
{
	WRITE_ONCE(s->step, p->step);
	// Looked up for the first CPU of the state, so s->cpus must be filled before this function is
	// called.
	WRITE_ONCE(s->step_power, find_step_power((int)cpumask_first(&s->cpus), p->step));
	WRITE_ONCE(s->patient_mode, p->patient_mode);
	WRITE_ONCE(s->pelt_margin, p->pelt_margin);
	WRITE_ONCE(s->pelt_boost, p->pelt_boost);
	// The cast to u32 stops sign extension and the one to u64 widens before the multiplication:
	// 5000 ms is 5000000000 ns, which does not fit in 32 bits.
	WRITE_ONCE(s->up_rate_limit_ns, (u64)(u32)p->up_rate_limit_ms * NSEC_PER_MSEC);
	WRITE_ONCE(s->down_rate_limit_ns, (u64)(u32)p->down_rate_limit_ms * NSEC_PER_MSEC);
	WRITE_ONCE(s->rapid_scale_up, p->rapid_scale_up);
	WRITE_ONCE(s->rapid_scale_down, p->rapid_scale_down);
}

/* Runs under tarntune_mode_lock with interrupts off: plain stores only. */
static int esg_mode_update_callback(struct notifier_block *nb, unsigned long event, void *data)
{
	const struct tuning_set *set = (const struct tuning_set *)data;
	int cpu;

	for_each_possible_cpu(cpu) {
		struct esgov_param *p = esgov_param[cpu];
		// The first CPU of a coregroup stands for the whole group, whose CPUs share one record.
		// The bound comes first because the set's arrays are indexed by cpu below. A group without
		// a record is skipped, so a policy on the defaults keeps its values through a mode change.
		if (cpu >= TARN_NR_CPUS || !p || cpumask_first(cpu_coregroup_mask(cpu)) != (unsigned int)cpu)
			continue;
		p->step = (unsigned int)tt_load(set->esg.step[cpu]);
		p->patient_mode = tt_load(set->esg.patient_mode[cpu]);
		p->pelt_margin = tt_load(set->esg.pelt_margin[cpu]);
		p->pelt_boost = tt_load(set->esg.pelt_boost[cpu]);
		// The rate limits and the rapid-scale knobs have one value per set; the four fields above
		// have one per CPU.
		p->up_rate_limit_ms = (int)tt_load(set->esg.up_rate_limit_ms);
		p->down_rate_limit_ms = (int)tt_load(set->esg.down_rate_limit_ms);
		p->rapid_scale_up = (int)tt_load(set->esg.rapid_scale_up);
		p->rapid_scale_down = (int)tt_load(set->esg.rapid_scale_down);
		struct esgov_policy *s = esgov_policy_of(cpu);
		// The record is updated even when no state is in use, but a state is written only between
		// init and exit.
		if (s && READ_ONCE(s->enabled))
			copy_param_to_policy(s, p);
	}
	return NOTIFY_OK;
}

static struct notifier_block esg_mode_update_notifier = {
	.notifier_call = esg_mode_update_callback,
};

/* ---- governor callbacks ---- */

static const struct esgov_param *param_of(int cpu)
{
	// Does not return NULL, so callers can copy from the result without a test.
	return esgov_param[cpu] ? esgov_param[cpu] : &esgov_default_param;
}

static int esgov_kthread_create(struct esgov_policy *s, int cpu)
{
	struct sched_param param = {.sched_priority = 50};
	struct device_node *np;

	kthread_init_work(&s->work, esgov_work);
	kthread_init_worker(&s->worker);
	// The thread is created asleep and stays so until wake_up_process below. Its priority, its CPU
	// mask and the fields its work uses are therefore in place before it first runs.
	struct task_struct *thread = kthread_create(kthread_worker_fn, &s->worker, "esgov:%d", cpu);
	if (IS_ERR(thread)) {
		pr_err("failed to create esgov thread: %ld\n", PTR_ERR(thread));
		return (int)PTR_ERR(thread);
	}
	int ret = sched_setscheduler_nocheck(thread, SCHED_FIFO, &param);
	if (ret) {
		// Stopping a thread that was never woken makes it exit without entering the worker loop,
		// so nothing touches s after the caller frees it.
		kthread_stop(thread);
		pr_warn("%s: failed to set SCHED_CLASS\n", "esgov_kthread_create");
		return ret;
	}
	np = of_find_node_by_path("/tarn/esg");
	if (np) {
		struct cpumask mask;
		const char *buf;
		// Without a thread-run-on property, the thread may use any possible CPU. A list that fails
		// to parse can leave the mask half written, hence the fresh copy.
		cpumask_copy(&mask, cpu_possible_mask);
		if (!of_property_read_string(np, "thread-run-on", &buf) && cpulist_parse(buf, &mask))
			cpumask_copy(&mask, cpu_possible_mask);
		// A list that parses but names no CPU would leave the thread nowhere to run.
		if (cpumask_empty(&mask))
			cpumask_copy(&mask, cpu_possible_mask);
		kthread_bind_mask(thread, &mask);
		// buf points into the node's data, so the reference is dropped after the last use of the
		// string.
		of_node_put(np);
	}
	s->thread = thread;
	init_irq_work(&s->irq_work, esgov_irq_work);
	mutex_init(&s->work_lock);
	wake_up_process(thread);
	return 0;
}

static struct esgov_policy *esgov_policy_alloc(struct cpufreq_policy *policy, int *err)
{
	int first = (int)cpumask_first(policy->related_cpus);
	auto *s = (struct esgov_policy *)kzalloc(sizeof(struct esgov_policy), GFP_KERNEL);
	int cpu;

	*err = -ENOMEM;
	if (!s)
		goto fail_alloc;
	cpumask_copy(&s->cpus, policy->related_cpus);
	if (cpumask_empty(&s->cpus))
		goto fail_state;

	// Needs s->cpus from above, and comes before the sysfs directory is added so that a reader
	// finds filled-in values.
	copy_param_to_policy(s, param_of(first));
	s->freq_update_delay_ns = ESG_FREQ_UPDATE_DELAY_NS;
	// Replaces the rate limits just copied. parse_param does not set them, so a fresh record holds
	// 0, which would mean no limit; 4 ms applies until a mode change writes others.
	s->up_rate_limit_ns = ESG_FREQ_UPDATE_DELAY_NS;
	s->down_rate_limit_ns = ESG_FREQ_UPDATE_DELAY_NS;

	for_each_cpu(cpu, &s->cpus) {
		// No utilisation exceeds ULONG_MAX, so the idle callback arms no timer until esgov_limits
		// or esgov_refresh_caps computes a real threshold.
		esgov_timer[cpu].threshold = ULONG_MAX;
		timer_setup(&esgov_timer[cpu].timer, slack_nop_timer, TIMER_PINNED);
	}

	if (!esg_kobj || kobject_init_and_add(&s->kobj, &ktype_esg, esg_kobj, "coregroup%d", first)) {
		kobject_put(&s->kobj);
		goto fail_state;
	}

	init_rwsem(&s->rwsem);
	raw_spin_lock_init(&s->update_lock);
	*err = esgov_kthread_create(s, first);
	if (*err) {
		/* The directory goes before the state that holds it. */
		kobject_del(&s->kobj);
		kobject_put(&s->kobj);
		kfree(s);
		pr_err("initialization failed (error %d)\n", *err);
		return NULL;
	}
	return s;

fail_state:
	kfree(s);
	pr_warn("%s: Failed esgov_init(cpu%d)\n", "esgov_policy_alloc", policy->cpu);
	pr_err("initialization failed (error %d)\n", *err);
	return NULL;
fail_alloc:
	pr_warn("%s: Failed esgov_init(cpu%d)\n", "esgov_policy_alloc", policy->cpu);
	return NULL;
}

static int esgov_init(struct cpufreq_policy *policy)
{
	struct esgov_policy *s;
	int cpu, err;

	// Governor data already present means this policy is in use, and its state must not be
	// replaced.
	if (policy->governor_data)
		return -EBUSY;
	s = esgov_policy_of((int)policy->cpu);
	// A state outlives exit, so a later init of the same policy reuses its thread, its directory
	// and its step settings.
	if (s) {
		pr_info("%s: Already allocated esgov_policy\n", "esgov_init");
	} else {
		s = esgov_policy_alloc(policy, &err);
		if (!s)
			return err;
		// Published once the allocation is complete, because readers take these pointers without a
		// lock. s->policy is still NULL at this point and enabled is 0, so a reader must test
		// enabled before it follows s->policy.
		for_each_cpu(cpu, &s->cpus)
			WRITE_ONCE(esgov_policy[cpu], s);
	}

	down_write(&s->rwsem);
	s->policy = policy;
	policy->governor_data = s;
	s->min_freq = policy->min;
	s->max_freq = policy->max;
	s->min_cap = find_allowed_capacity((int)policy->cpu, policy->min, 0);
	s->max_cap = find_allowed_capacity((int)policy->cpu, policy->max, 0);
	// Set after the policy pointer and the capacities, since get_gov_next_cap and the policy
	// notifier use those once they see it.
	WRITE_ONCE(s->enabled, 1);
	s->last_caller = -1;
	// The uclamp tunables go back to their defaults at each init, so values written through sysfs
	// do not survive a change of governor.
	WRITE_ONCE(s->uclamp_min, 0);
	WRITE_ONCE(s->uclamp_max, 1024);
	WRITE_ONCE(s->uclamp_monitor_len, 1);
	WRITE_ONCE(s->uclamp_busy_ratio, 80);
	up_write(&s->rwsem);
	return 0;
}

static void esgov_exit(struct cpufreq_policy *policy)
{
	auto *s = (struct esgov_policy *)policy->governor_data;

	if (!s)
		return;
	// The state, its thread and its directory stay. Only the link to the policy is cut, which lets
	// the next init attach them again.
	down_write(&s->rwsem);
	WRITE_ONCE(s->enabled, 0);
	policy->governor_data = NULL;
	up_write(&s->rwsem);
}

static int esgov_start(struct cpufreq_policy *policy)
{
	auto *s = (struct esgov_policy *)policy->governor_data;
	unsigned int cpu;

	// With 0 as the last request time, the first hook call sees the whole clock value as elapsed
	// time and is not held back by freq_update_delay_ns.
	s->last_freq_update_time = 0;
	s->next_freq = 0;
	s->work_in_progress = false;
	// Set at each start, so a stop and start also discards what sysfs wrote to these two.
	WRITE_ONCE(s->slack_expired_time_ms, 20);
	WRITE_ONCE(s->no_work_press_ratio, 100);
	// Set before the hooks go in. A request delivered while it is 0 would be dropped by
	// esgov_work.
	WRITE_ONCE(s->running, 1);
	for_each_cpu(cpu, policy->cpus) {
		struct esgov_cpu *r = &esgov_cpu[cpu];
		memset(r, 0, sizeof(*r));
		r->esg_policy = s;
		r->cpu = cpu;
		// No window index is negative, so the first decision computes the step utilisation instead
		// of taking the window as already seen.
		r->last_idx = -1;
		// The lowest frequency on the 1024 scale, where the iowait boost starts: 400000 kHz of
		// 2000000 kHz gives 204.
		r->min = (unsigned long)policy->cpuinfo.min_freq * 1024 / policy->cpuinfo.max_freq;
	}
	// A separate loop, because one CPU's hook reads the records of all CPUs in the policy. They
	// must be cleared and filled before the first hook can run.
	for_each_cpu(cpu, policy->cpus)
		cpufreq_add_update_util_hook((int)cpu, &esgov_cpu[cpu].update_util, esgov_update);
	return 0;
}

static void esgov_stop(struct cpufreq_policy *policy)
{
	auto *s = (struct esgov_policy *)policy->governor_data;
	unsigned long flags;
	unsigned int cpu;

	// The order matters: with the hooks gone, synchronize_rcu waits for those still running, after
	// which no new irq_work is raised. irq_work_sync then waits for one in flight, so nothing can
	// queue the work again once it is dequeued below.
	for_each_cpu(cpu, policy->cpus)
		cpufreq_remove_update_util_hook((int)cpu);
	synchronize_rcu();
	irq_work_sync(&s->irq_work);
	raw_spin_lock_irqsave(&s->update_lock, flags);
	// Cleared before the dequeue, so a work the worker has already picked up finds the governor
	// stopped unless it passed that test earlier.
	WRITE_ONCE(s->running, 0);
	esgov_dequeue_work(s);
	s->work_in_progress = false;
	raw_spin_unlock_irqrestore(&s->update_lock, flags);
}

static unsigned int table_freq(struct cpufreq_policy *policy, unsigned int target, unsigned int relation)
{
	int idx = cpufreq_frequency_table_target(policy, target, relation);

	// A negative index means the lookup failed; the target itself is then used unrounded.
	return idx < 0 ? target : policy->freq_table[idx].frequency;
}

static void esgov_refresh_caps(struct esgov_policy *s);

static void esgov_limits(struct cpufreq_policy *policy)
{
	auto *s = (struct esgov_policy *)policy->governor_data;
	unsigned long flags;
	unsigned int cpu;

	// Keeps the governor thread's driver calls out until the new limits are applied and the target
	// is recomputed.
	mutex_lock(&s->work_lock);
	// The current frequency is brought inside the limits first. H picks the highest table entry at
	// or below the maximum, L the lowest at or above the minimum, so rounding does not leave the
	// range.
	if (policy->max < policy->cur)
		__cpufreq_driver_target(policy, policy->max, CPUFREQ_RELATION_H);
	else if (policy->min > policy->cur)
		__cpufreq_driver_target(policy, policy->min, CPUFREQ_RELATION_L);

	if (READ_ONCE(s->enabled) && (policy->min != s->min_freq || policy->max != s->max_freq)) {
		s->min_freq = policy->min;
		s->max_freq = policy->max;
		esgov_refresh_caps(s);
		trace_esg_update_limit((int)policy->cpu, (int)s->min_cap, (int)s->max_cap);
	} else {
		// With unchanged limits only the thresholds are renewed, which also replaces the initial
		// ULONG_MAX when init already stored these same limits.
		unsigned long cap = arch_scale_cpu_capacity((int)policy->cpu);
		for_each_cpu(cpu, policy->cpus)
			esgov_timer[cpu].threshold = cap * policy->min / policy->max - 1;
	}

	raw_spin_lock_irqsave(&s->update_lock, flags);
	// update_lock is needed because this rewrites pelt_util and util in the CPU records, as the
	// hook does. It comes after the new min_freq and max_freq are stored, since the result is
	// clamped to them.
	unsigned int freq = esgov_policy_target_freq(s);
	raw_spin_unlock_irqrestore(&s->update_lock, flags);
	if (freq != policy->cur)
		__cpufreq_driver_target(policy, freq, CPUFREQ_RELATION_L);
	mutex_unlock(&s->work_lock);
}

/* min_cap, max_cap and the slack thresholds from the capacities the table holds now. */
static void esgov_refresh_caps(struct esgov_policy *s)
{
	struct cpufreq_policy *policy = s->policy;
	unsigned int cpu;

	// The minimum is rounded up and the maximum down to table entries, so both capacities belong
	// to frequencies the policy may use.
	s->min_cap = find_allowed_capacity((int)policy->cpu, table_freq(policy, s->min_freq, CPUFREQ_RELATION_L), 0);
	s->max_cap = find_allowed_capacity((int)policy->cpu, table_freq(policy, s->max_freq, CPUFREQ_RELATION_H), 0);
	// Limits that lie between two neighbouring table entries round past each other. Lowering
	// min_cap keeps the range valid for the clamp in get_gov_next_cap.
	if (s->min_cap > s->max_cap)
		s->min_cap = s->max_cap;
	// The share of capacity available at the minimum frequency, less one. With capacity 1024,
	// minimum 500000 and maximum 2000000 it is 256 - 1 = 255, so a utilisation of 256 already arms
	// the slack timer.
	unsigned long cap = arch_scale_cpu_capacity((int)policy->cpu);
	for_each_cpu(cpu, policy->cpus)
		esgov_timer[cpu].threshold = cap * policy->min / policy->max - 1;
}

/*
 * Each later policy renormalises the energy table (its notifier runs just
 * before this one): the capacities a policy's state took at its init are
 * then those of a smaller table. Take them again.
 */
static int esgov_policy_notifier_call(struct notifier_block *nb, unsigned long event, void *data)
{
	int cpu;

	if (event != CPUFREQ_CREATE_POLICY)
		return 0;
	for_each_possible_cpu(cpu) {
		struct esgov_policy *s = esgov_policy_of(cpu);
		// Handles each state once, at its first CPU. One that is not in use is left out, as init
		// takes the capacities afresh.
		if (!s || cpumask_first(&s->cpus) != (unsigned int)cpu || !READ_ONCE(s->enabled))
			continue;
		// The same lock esgov_limits holds while it changes these fields.
		mutex_lock(&s->work_lock);
		esgov_refresh_caps(s);
		mutex_unlock(&s->work_lock);
	}
	return 0;
}

/* After the energy table's (both INT_MIN: registration order), so capacities are current. */
static struct notifier_block esgov_policy_notifier = {
	.notifier_call = esgov_policy_notifier_call,
	.priority = INT_MIN,
};

static struct cpufreq_governor energy_step_gov = {
	.name = "energy_step",
	.init = esgov_init,
	.exit = esgov_exit,
	.start = esgov_start,
	.stop = esgov_stop,
	.limits = esgov_limits,
	.dynamic_switching = true,
};

/* ---- start-up ---- */

static void free_params(void)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		struct esgov_param *p = esgov_param[cpu];
		if (!p)
			continue;
		int c;
		// CPUs of one group point to the same record. All its pointers are cleared before the
		// kfree, so with CPUs 0-3 sharing one, the outer loop frees it at CPU 0 and skips 1 to 3.
		for_each_possible_cpu(c) {
			if (esgov_param[c] == p)
				esgov_param[c] = NULL;
		}
		kfree(p);
	}
}

static int parse_param(struct device_node *np, struct device_node *child)
{
	auto *p = (struct esgov_param *)kzalloc(sizeof(struct esgov_param), GFP_KERNEL);
	const char *buf;
	u32 val;
	int cpu;

	if (!p) {
		pr_err("%s: failed to alloc esgov_param\n", "esgov_pre_init");
		return -ENOMEM;
	}
	// The CPU list is mandatory. Without it the record could not be attached to any CPU, and the
	// error makes esgov_pre_init drop the records built so far.
	if (of_property_read_string(child, "shared-cpus", &buf) || cpulist_parse(buf, &p->cpus)) {
		pr_err("%s: cpus property is omitted\n", "esgov_pre_init");
		kfree(p);
		return -ENODATA;
	}
	// A nonzero return means val was not filled in, so the default is chosen by the return value
	// and not by what val holds.
	p->step = of_property_read_u32(np, "step", &val) ? ESG_DEFAULT_STEP : val;
	p->patient_mode = of_property_read_u32(np, "patient-mode", &val) ? 0 : (int)val;
	p->pelt_margin = of_property_read_u32(np, "pelt-margin", &val) ? ESG_DEFAULT_PELT_MARGIN : (int)val;
	p->pelt_boost = of_property_read_u32(np, "pelt-boost", &val) ? 0 : (int)val;
	bool used = false;
	for_each_cpu(cpu, &p->cpus) {
		if (cpu >= (int)nr_cpu_ids)
			continue;
		// A CPU listed by two children ends up with the record of the later one.
		esgov_param[cpu] = p;
		used = true;
	}
	// The array is the one place that keeps a record. If the list names no CPU below nr_cpu_ids,
	// nothing would point to this one, so it is freed here and still counts as success.
	if (!used)
		kfree(p);
	return 0;
}

int esgov_pre_init(void)
{
	struct device_node *np, *child;

	// Comes first: each policy's directory is created below this one, and a failure here returns
	// before anything is registered.
	esg_kobj = kobject_create_and_add("energy_step", tarn_kobj);
	if (!esg_kobj)
		return -EINVAL;
	cpu_pm_register_notifier(&esg_cpu_pm_notifier);
	cpufreq_register_notifier(&esgov_policy_notifier, CPUFREQ_POLICY_NOTIFIER);
	tarntune_register_mode_update_notifier(&esg_mode_update_notifier);
	cpufreq_register_governor(&energy_step_gov);

	np = of_find_node_by_path("/tarn/esg");
	// A tree without the node is no error; the policies then run with esgov_default_param.
	if (!np)
		return 0;
	for_each_child_of_node(np, child) {
		int ret = parse_param(np, child);
		if (ret) {
			// The loop drops its reference to a child when it moves on, so leaving early has to
			// drop it by hand.
			of_node_put(child);
			of_node_put(np);
			free_params();
			return ret;
		}
	}
	of_node_put(np);
	return 0;
}
