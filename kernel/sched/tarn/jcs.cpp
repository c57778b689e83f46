// Core sparing: keeps part of the CPUs out of use while the load does not
// need them. An ordered list of stages (fewest CPUs first), each with the
// CPUs it may use, the CPUs whose summed utilisation it watches and a busy
// threshold; every update_period the sum steps forward or back. CPUs that
// leave the usable set are emptied at once onto CPU 0 by CPU-stop work.
//
// jcs_gov_lock (raw) serialises the stage walk (try-lock from the tick),
// mode changes and the req_cpus and ratio writes; the usable mask is read
// lock-free by placement and balance (one word, tt_load/tt_store). Stage
// lists are walked with the RCU list primitives: the tuning sysfs edits a
// set's list under its editor mutex with RCU publish/unlink.
#include <linux/of.h>
#include <linux/rculist.h>
#include <linux/slab.h>
#include <linux/sysfs.h>
#include "tarn.h"
#include "tarn_sched.h"

// Stands in as the only stage when the device tree supplies none. Its empty monitor mask makes
// jcs_update stop before summing, so it is never left by load.
static struct sparing_stage default_stage;
static LIST_HEAD(default_stage_list);

// cur_stage must be an entry of stage_list, because stepping recognises the ends of the list by
// comparing neighbours with that head. A change of list therefore has to reset cur_stage under the
// same lock.
static struct {
	int update_period;                /* ms; plain int, no lock */
	unsigned long cpus;               /* usable mask in force: jcs_gov_lock, read lock-free */
	struct sparing_stage *cur_stage;  /* jcs_gov_lock */
	struct list_head *stage_list;     /* jcs_gov_lock; read lock-free by the sysfs readers */
	unsigned long req_cpus;           /* jcs_gov_lock */
} jcs;

// Percent applied to a stage's origin_threshold, indexed by stage id. Stages with an id of 8 or
// more have no entry and are scaled by 100 on a mode change.
static u32 jcs_tune[8];                 /* jcs_gov_lock */
static DEFINE_RAW_SPINLOCK(jcs_gov_lock);
static unsigned long last_update_jiffies; /* jcs_gov_lock */
static bool jcs_initialized;            /* set once */

// Argument of the push-out work, one slot per source CPU. It must stay unchanged until the work
// has run, so a slot is only filled by whoever has just set the source run queue's active_balance.
struct jcs_env {
	int src_cpu;
	int dst_cpu;
};
static struct jcs_env jcs_env[NR_CPUS];                /* src active_balance */
static struct cpu_stop_work jcs_migration_work[NR_CPUS]; /* src active_balance */

static int jcs_migration_cpu_stop(void *data);

// Only the first word of the mask is used, so core sparing covers CPUs below BITS_PER_LONG.
static unsigned long possible_bits(void)
{
	return cpumask_bits(cpu_possible_mask)[0];
}

// A kernel thread bound to one CPU cannot run elsewhere, so the usable mask does not apply to it.
// Accepts a null p, which counts as an ordinary task.
static bool per_cpu_kthread(struct task_struct *p)
{
	return p && (p->flags & PF_KTHREAD) && p->nr_cpus_allowed == 1;
}

// Answers 1 for every CPU until start-up has finished. After that a CPU number outside the single
// mask word is unavailable, which also keeps the shift in range.
int jcs_cpu_available(int cpu, struct task_struct *p)
{
	if (!tt_load(jcs_initialized) || per_cpu_kthread(p))
		return 1;
	if (cpu < 0 || cpu >= BITS_PER_LONG)
		return 0;
	return !!(tt_load(jcs.cpus) & (1UL << cpu));
}

// After start-up the result is the usable mask as stored, which is limited to possible CPUs but
// not to active ones. A caller that needs a running CPU must intersect it with cpu_active_mask, as
// the RT choice does.
struct cpumask jcs_cpus_allowed(struct task_struct *p)
{
	struct cpumask mask;

	if (!tt_load(jcs_initialized) || per_cpu_kthread(p)) {
		cpumask_copy(&mask, cpu_active_mask);
		return mask;
	}
	cpumask_clear(&mask);
	cpumask_bits(&mask)[0] = tt_load(jcs.cpus);
	return mask;
}

/* ---- usable mask and push-out ---- */

/* Caller holds jcs_gov_lock (or is start-up). */
void update_jcs_cpus(void)
{
	unsigned long old = jcs.cpus;
	// The stage, the possible CPUs and the user's request must all agree on a CPU. With old 0xff,
	// a stage of 0x3f and a request of 0x0f, cur becomes 0x0f and spared 0xf0, so CPUs 4 to 7 are
	// emptied if active.
	unsigned long cur = cpumask_bits(&jcs.cur_stage->cpus)[0] & possible_bits() & jcs.req_cpus;
	unsigned long spared = old & ~cur & cpumask_bits(cpu_active_mask)[0];
	int cpu;

	// Published before the push-out, so that placement already avoids the spared CPUs while they
	// are being emptied. In the other order new tasks could land on a CPU just after its queue was
	// cleared.
	tt_store(jcs.cpus, cur);
	// Starts at 1 because CPU 0 is the destination of every push-out. The loop takes run queue
	// locks inside jcs_gov_lock, so a caller must not hold a run queue lock.
	for (cpu = 1; cpu < (int)min((unsigned int)BITS_PER_LONG, nr_cpu_ids); cpu++) {
		if (!(spared & (1UL << cpu)))
			continue;
		struct rq *rq = cpu_rq(cpu);
		unsigned long flags;
		bool start = false;

		/* Tested and set under the source lock, before the work is queued. */
		raw_spin_lock_irqsave(&rq->lock, flags);
		if (!rq->active_balance) {
			rq->active_balance = 1;
			start = true;
		}
		raw_spin_unlock_irqrestore(&rq->lock, flags);
		if (!start)
			continue;
		jcs_env[cpu] = (struct jcs_env){cpu, 0};
		// The work is refused when the CPU's stopper is not enabled. The stop function will then
		// never clear active_balance, so it is cleared here; otherwise later push-outs of this CPU
		// would be skipped.
		if (!stop_one_cpu_nowait(cpu, jcs_migration_cpu_stop, &jcs_env[cpu], &jcs_migration_work[cpu])) {
			raw_spin_lock_irqsave(&rq->lock, flags);
			rq->active_balance = 0;
			raw_spin_unlock_irqrestore(&rq->lock, flags);
		}
	}
}

/* Both run queues locked; true when p moved. */
static bool migrate_any_task(struct task_struct *p, struct rq *src_rq, struct rq *dst_rq)
{
	int dst_cpu = cpu_of(dst_rq);

	if (per_cpu_kthread(p) && !cpumask_test_cpu(dst_cpu, p->cpus_ptr))
		return false;
	if (!cpu_active(dst_cpu))
		return false;
	// The reference keeps p valid across the move. TASK_ON_RQ_MIGRATING tells code that looks up
	// the task's run queue to wait until p is queued on the destination.
	get_task_struct(p);
	p->on_rq = TASK_ON_RQ_MIGRATING;
	// The NOCLOCK flags rely on the caller having updated both run queue clocks under these locks.
	deactivate_task(src_rq, p, DEQUEUE_NOCLOCK);
	set_task_cpu(p, dst_cpu);
	activate_task(dst_rq, p, ENQUEUE_NOCLOCK);
	p->on_rq = TASK_ON_RQ_QUEUED;
	check_preempt_curr(dst_rq, p, 0);
	put_task_struct(p);
	return true;
}

// Runs on the source CPU in its stopper thread, which has preempted whatever ran there. Moves the
// pushable RT tasks first and then the fair tasks, and finally releases the active_balance claim
// made by update_jcs_cpus.
static int jcs_migration_cpu_stop(void *data)
{
	struct jcs_env *env = (struct jcs_env *)data;
	struct rq *src_rq = cpu_rq(env->src_cpu), *dst_rq = cpu_rq(env->dst_cpu);
	struct task_struct *p, *n;
	struct sched_entity *se, *sn;

	// Taking and dropping the lock leaves interrupts off, which double_rq_lock needs. It then
	// takes both locks in its own fixed order, so two CPUs locking the same pair cannot deadlock.
	raw_spin_lock_irq(&src_rq->lock);
	raw_spin_unlock(&src_rq->lock);
	double_rq_lock(src_rq, dst_rq);
	update_rq_clock(src_rq);
	update_rq_clock(dst_rq);

	/* The platform has no deadline tasks: its pushable-deadline list stays empty. */
	list_for_each_entry_safe(p, n, &src_rq->rt.pushable_tasks, pushable_tasks)
		migrate_any_task(p, src_rq, dst_rq);
	// The safe walk is needed because a successful move unlinks the entry from this list.
	list_for_each_entry_safe(se, sn, &src_rq->cfs_tasks, group_node) {
		p = task_of(se);
		if (task_running(src_rq, p))
			continue;
		migrate_any_task(p, src_rq, dst_rq);
	}

	raw_spin_unlock(&dst_rq->lock);
	// Cleared under the source lock as the last use of the slot; from here update_jcs_cpus may
	// fill this CPU's env and queue its work again.
	src_rq->active_balance = 0;
	raw_spin_unlock_irq(&src_rq->lock);
	return 0;
}

/* ---- periodic stage update ---- */

static struct sparing_stage *stage_next(struct sparing_stage *s)
{
	if (s->list.next == jcs.stage_list)
		return NULL;
	return list_entry(s->list.next, struct sparing_stage, list);
}

static struct sparing_stage *stage_prev(struct sparing_stage *s)
{
	if (s->list.prev == jcs.stage_list)
		return NULL;
	return list_entry(s->list.prev, struct sparing_stage, list);
}

// Call after cur_stage has been switched: it reports the new stage's id, then the old and new CPU
// masks.
static void jcs_trace(const char *move, struct sparing_stage *from, u32 sum, u32 threshold)
{
	trace_jcs_update_stage(move, jcs.cur_stage->id, sum, threshold, &from->cpus, &jcs.cur_stage->cpus);
}

// Skips the tick if the lock is taken, since a later tick can do the work. The system-busy case
// comes before the period check and leaves the time stamp alone, so it reacts at once.
void jcs_update(void)
{
	unsigned long now = jiffies;
	struct sparing_stage *s, *from, *next;
	unsigned long flags;
	u32 sum = 0;
	int cpu;

	if (!tt_load(jcs_initialized))
		return;
	if (!raw_spin_trylock_irqsave(&jcs_gov_lock, flags))
		return;
	if (!jcs.stage_list || list_empty(jcs.stage_list) || !jcs.cur_stage)
		goto unlock;

	if (sysbusy_state()) {
		struct sparing_stage *last = list_last_entry(jcs.stage_list, struct sparing_stage, list);
		if (jcs.cur_stage != last) {
			from = jcs.cur_stage;
			jcs.cur_stage = last;
			update_jcs_cpus();
			jcs_trace("sysbusy", from, 0, 0);
		}
		goto unlock;
	}

	// The comparison is strict. With a 16 ms period and 4 ms jiffies the walk waits for more than
	// 4 jiffies, so it runs on the fifth.
	if (!time_after(now, last_update_jiffies + msecs_to_jiffies(READ_ONCE(jcs.update_period))))
		goto unlock;

	s = jcs.cur_stage;
	if (!cpumask_intersects(&s->monitor_cpus, cpu_online_mask))
		goto stamp;
	for_each_cpu_and(cpu, &s->monitor_cpus, cpu_online_mask)
		sum += (u32)ml_cpu_util(cpu);

	// Several stages can be passed in one go, each tested against the same sum from the starting
	// stage's monitored CPUs. With thresholds 300, 600 and 900, a sum of 700 moves from the first
	// stage to the third.
	if (sum > tt_load(s->busy_threshold) && (next = stage_next(s))) {
		from = s;
		s = next;
		while (sum > tt_load(s->busy_threshold) && (next = stage_next(s)))
			s = next;
		jcs.cur_stage = s;
		update_jcs_cpus();
		jcs_trace("forward", from, sum, tt_load(from->busy_threshold));
	}
	s = jcs.cur_stage;
	// Stepping back needs a sum below half the current stage's threshold. At a threshold of 600 a
	// sum of 350 stays, while 250 goes back one stage; if that stage's threshold is 300, the walk
	// stops there because 250 is not below 150.
	if (sum < (tt_load(s->busy_threshold) >> 1) && (next = stage_prev(s))) {
		from = s;
		s = next;
		while (sum < (tt_load(s->busy_threshold) >> 1) && (next = stage_prev(s)))
			s = next;
		jcs.cur_stage = s;
		update_jcs_cpus();
		jcs_trace("backward", from, sum, tt_load(from->busy_threshold) >> 1);
	}
stamp:
	last_update_jiffies = now;
unlock:
	raw_spin_unlock_irqrestore(&jcs_gov_lock, flags);
}

/* ---- mode change ---- */

static int jcs_mode_update_callback(struct notifier_block *nb, unsigned long event, void *data)
{
	struct tuning_set *set = (struct tuning_set *)data;
	struct list_head *list = tt_load(set->jcs.p_list);
	struct sparing_stage *s;
	unsigned long flags;

	raw_spin_lock_irqsave(&jcs_gov_lock, flags);
	// A set with no stages of its own falls back to the start-up list, so stage_list is never left
	// pointing at an empty list here.
	jcs.stage_list = list && !list_empty(list) ? list : &default_stage_list;
	list_for_each_entry(s, jcs.stage_list, list) {
		u32 ratio = s->id < ARRAY_SIZE(jcs_tune) ? jcs_tune[s->id] : 100;
		// Scaled from origin_threshold and not from the current value, so repeated mode changes do
		// not compound. An origin of 400 with ratio 150 gives 600 each time. This also replaces a
		// threshold written through the stage file.
		tt_store(s->busy_threshold, ratio * s->origin_threshold / 100);
	}
	jcs.cur_stage = list_first_entry(jcs.stage_list, struct sparing_stage, list);
	update_jcs_cpus();
	raw_spin_unlock_irqrestore(&jcs_gov_lock, flags);
	return NOTIFY_OK;
}

static struct notifier_block jcs_mode_update_notifier = {
	.notifier_call = jcs_mode_update_callback,
};

/* ---- sysfs ---- */

#define JCS_LINE "-----------------------------\n"

static ssize_t show_stage(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	struct list_head *list = tt_load(jcs.stage_list);
	struct sparing_stage *s;
	ssize_t len = 0;

	if (!list || list_empty(list))
		return scnprintf(buf, PAGE_SIZE, "stage list is empty\n");
	// scnprintf returns what was really written, so len stays below PAGE_SIZE and a long list is
	// cut short.
	len += scnprintf(buf + len, PAGE_SIZE - len, JCS_LINE);
	rcu_read_lock();
	list_for_each_entry_rcu(s, list, list) {
		len += scnprintf(buf + len, PAGE_SIZE - len, " id             : %d\n", s->id);
		len += scnprintf(buf + len, PAGE_SIZE - len, " cpus           : %*pbl\n", nr_cpu_ids,
				 cpumask_bits(&s->cpus));
		len += scnprintf(buf + len, PAGE_SIZE - len, " monitor cpus   : %*pbl\n", nr_cpu_ids,
				 cpumask_bits(&s->monitor_cpus));
		len += scnprintf(buf + len, PAGE_SIZE - len, " busy threshold : %d\n", tt_load(s->busy_threshold));
		len += scnprintf(buf + len, PAGE_SIZE - len, " busy threshold : %d (origin)\n", s->origin_threshold);
		len += scnprintf(buf + len, PAGE_SIZE - len, JCS_LINE);
	}
	rcu_read_unlock();
	len += scnprintf(buf + len, PAGE_SIZE - len, "usage: echo <id> <thresh> > stage\n");
	return len;
}

// The threshold is set directly, without the ratio, and lasts until a mode change or a ratio write
// for the same id recomputes it. An id that matches no stage is accepted without effect.
static ssize_t store_stage(struct kobject *kobj, struct kobj_attribute *attr, const char *buf, size_t count)
{
	struct list_head *list = tt_load(jcs.stage_list);
	struct sparing_stage *s;
	int id, thresh;

	if (sscanf(buf, "%d %d", &id, &thresh) != 2 || id < 0 || thresh < 0)
		return -EINVAL;
	if (!list)
		return count;
	rcu_read_lock();
	list_for_each_entry_rcu(s, list, list) {
		if (s->id == (u32)id)
			tt_store(s->busy_threshold, (u32)thresh);
	}
	rcu_read_unlock();
	return count;
}

static ssize_t show_cpus(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "cpus : %#x\n", (unsigned int)tt_load(jcs.cpus));
}

static ssize_t show_req_cpus(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "request : %#x\n", (unsigned int)tt_load(jcs.req_cpus));
}

static ssize_t store_req_cpus(struct kobject *kobj, struct kobj_attribute *attr, const char *buf, size_t count)
{
	char str[8];
	unsigned int mask;
	unsigned long flags;

	// The count includes a trailing newline, so 0xff or ffff with a newline just fits. The copy
	// into str drops the newline.
	if (count > 5)
		return -EINVAL;
	if (sscanf(buf, "%7s", str) != 1)
		return -EINVAL;
	const char *hex = (str[0] == '0' && (str[1] == 'x' || str[1] == 'X')) ? str + 2 : str;
	if (kstrtouint(hex, 16, &mask)) {
		pr_err("input of req_cpus(%s) is not correct\n", str);
		return -EINVAL;
	}
	raw_spin_lock_irqsave(&jcs_gov_lock, flags);
	tt_store(jcs.req_cpus, (unsigned long)mask);
	// Applies the request at once within the current stage, without waiting for the next stage
	// walk.
	update_jcs_cpus();
	raw_spin_unlock_irqrestore(&jcs_gov_lock, flags);
	return count;
}

static ssize_t show_update_period(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%d\n", READ_ONCE(jcs.update_period));
}

static ssize_t store_update_period(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
				   size_t count)
{
	int val;

	if (tarn_parse_int(buf, &val))
		return -EINVAL;
	WRITE_ONCE(jcs.update_period, val);
	return count;
}

static ssize_t show_ratio(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	struct list_head *list = tt_load(jcs.stage_list);
	struct sparing_stage *s;
	ssize_t len = 0;

	if (!list)
		return 0;
	rcu_read_lock();
	list_for_each_entry_rcu(s, list, list) {
		u32 ratio = s->id < ARRAY_SIZE(jcs_tune) ? tt_load(jcs_tune[s->id]) : 100;
		len += scnprintf(buf + len, PAGE_SIZE - len, "id=%d ratio=%d busy-threshold=%d origin-busy-threshold=%d\n",
				 s->id, ratio, tt_load(s->busy_threshold), s->origin_threshold);
	}
	rcu_read_unlock();
	return len;
}

static ssize_t store_ratio(struct kobject *kobj, struct kobj_attribute *attr, const char *buf, size_t count)
{
	struct sparing_stage *s;
	unsigned long flags;
	int id, ratio;

	if (sscanf(buf, "%d %d", &id, &ratio) != 2)
		return -EINVAL;
	/* A negative id would index before the table. */
	if (id < 0 || id > 7)
		return -EINVAL;
	raw_spin_lock_irqsave(&jcs_gov_lock, flags);
	// Remembered even when no current stage has this id, so that a later mode change can apply it
	// to the new list.
	tt_store(jcs_tune[id], (u32)ratio);
	if (jcs.stage_list) {
		list_for_each_entry(s, jcs.stage_list, list) {
			if (s->id == (u32)id)
				tt_store(s->busy_threshold, s->origin_threshold * (u32)ratio / 100);
		}
	}
	raw_spin_unlock_irqrestore(&jcs_gov_lock, flags);
	return count;
}

static struct kobj_attribute jcs_attrs[] = {
	__ATTR(stage, 0644, show_stage, store_stage),
	__ATTR(cpus, 0444, show_cpus, NULL),
	__ATTR(req_cpus, 0644, show_req_cpus, store_req_cpus),
	__ATTR(update_period, 0644, show_update_period, store_update_period),
	__ATTR(ratio, 0644, show_ratio, store_ratio),
};

static void jcs_sysfs_init(void)
{
	struct kobject *kobj = kobject_create_and_add("jcs", tarn_kobj);

	if (!kobj) {
		pr_info("%s: fail to create node\n", "jcs_sysfs_init");
		return;
	}
	for (auto &a : jcs_attrs) {
		if (sysfs_create_file(kobj, &a.attr))
			pr_warn("%s: failed to create jcs sysfs\n", "jcs_sysfs_init");
	}
}

/* ---- start-up ---- */

static int init_jcs_stage(struct device_node *dn, struct sparing_stage *s, u32 id)
{
	const char *cpus, *monitor;
	u32 v;

	if (of_property_read_string(dn, "cpus", &cpus) || of_property_read_string(dn, "monitor-cpus", &monitor)) {
		pr_err("%s: cpus property is omitted\n", "init_jcs_stage");
		return -EINVAL;
	}
	cpulist_parse(cpus, &s->cpus);
	cpulist_parse(monitor, &s->monitor_cpus);
	// Kept apart from busy_threshold as the base for every later ratio.
	s->origin_threshold = of_property_read_u32(dn, "busy-threshold", &v) ? 0xffffffffU : v;
	s->busy_threshold = s->origin_threshold;
	s->id = id;
	return 0;
}

// Any early return leaves jcs_initialized false, so every CPU stays available and jcs_update does
// nothing.
int jcs_init(void)
{
	struct device_node *np, *child;
	u32 id = 0;

	jcs.update_period = 16;
	jcs.cpus = jcs.req_cpus = possible_bits();
	default_stage.id = 0;
	cpumask_copy(&default_stage.cpus, cpu_possible_mask);
	cpumask_clear(&default_stage.monitor_cpus);
	default_stage.busy_threshold = 0xffffffffU;
	default_stage.origin_threshold = 0;
	jcs.cur_stage = &default_stage;
	jcs.stage_list = &default_stage_list;

	np = of_find_node_by_path("/tarn/jcs");
	if (np) {
		for_each_child_of_node(np, child) {
			auto *s = (struct sparing_stage *)kzalloc(sizeof(struct sparing_stage), GFP_KERNEL);
			if (!s) {
				pr_err("%s: fail to alloc jcs stage\n", "jcs_init");
				// The child loop holds a reference on the current node and drops it only when it
				// advances, so leaving early must drop it by hand.
				of_node_put(child);
				of_node_put(np);
				return -ENOMEM;
			}
			if (init_jcs_stage(child, s, id++)) {
				kfree(s);
				of_node_put(child);
				of_node_put(np);
				return -EINVAL;
			}
			list_add_tail(&s->list, &default_stage_list);
		}
		of_node_put(np);
	}
	if (list_empty(&default_stage_list))
		list_add_tail(&default_stage.list, &default_stage_list);
	jcs.cur_stage = list_first_entry(&default_stage_list, struct sparing_stage, list);

	for (auto &r : jcs_tune)
		r = 100;

	jcs_sysfs_init();
	tarntune_register_mode_update_notifier(&jcs_mode_update_notifier);
	// jcs.cpus still holds all possible CPUs here, so those outside the first stage count as
	// spared and are emptied now.
	update_jcs_cpus();
	// Set last, because the tick and the placement queries start using the stage list and mask
	// once they see it.
	tt_store(jcs_initialized, true);
	return 0;
}
