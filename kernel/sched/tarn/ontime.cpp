// Ontime migration: keeps heavy fair tasks on CPUs fast enough for them.
// Domains of CPUs, slowest first, each with an upper boundary (outgrown at
// or above) and a lower one (light below). The fit set narrows placement,
// the tick moves the heaviest eligible task off an outgrown CPU by CPU-stop
// work, and the veto keeps the balancer from putting heavy tasks on slower
// coregroups.
//
// The list in force (dom_list) and every domain list are read without
// locks from the tick, placement and balance paths: lists are walked with
// the RCU list primitives inside a read-side section, boundaries are single
// stores, and the tuning sysfs that edits a set's list publishes and
// unlinks with the RCU list operations and frees after a grace period.
#include <linux/of.h>
#include <linux/rculist.h>
#include <linux/slab.h>
#include <linux/sysfs.h>
#include "tarn.h"
#include "tarn_sched.h"

static LIST_HEAD(default_dom_list);
static struct list_head *dom_list = &default_dom_list; /* rcu_assign_pointer / rcu_dereference */
static bool ontime_initialized;                         /* set once */

struct ontime_env {
	struct rq *dst_rq;
	struct rq *src_rq;
	struct task_struct *target_task;
};
static struct ontime_env ontime_env[NR_CPUS];                 /* src rq->lock + active_balance */
static struct cpu_stop_work ontime_migration_work[NR_CPUS]; /* src active_balance */

static bool ontime_on(void)
{
	return tt_load(ontime_initialized);
}

static struct list_head *ontime_list(void)
{
	return rcu_dereference(dom_list);
}

/* Caller is in an RCU read-side section (or holds tarn_list_edit_lock). */
static struct ontime_dom *get_dom(int cpu, struct list_head *list)
{
	struct ontime_dom *dom;

	list_for_each_entry_rcu(dom, list, node) {
		if (cpumask_test_cpu(cpu, &dom->cpus))
			return dom;
	}
	return NULL;
}

unsigned long get_upper_boundary(int cpu)
{
	unsigned long ub = ~0UL;
	struct ontime_dom *dom;

	rcu_read_lock();
	dom = get_dom(cpu, ontime_list());
	if (dom)
		ub = tt_load(dom->upper_boundary);
	rcu_read_unlock();
	return ub;
}

/* ---- fit CPUs ---- */

/* The CPUs of every domain after dom in list (RCU read side). */
static void faster_cpus(struct ontime_dom *dom, struct list_head *list, struct cpumask *mask)
{
	list_for_each_entry_continue_rcu(dom, list, node)
		cpumask_or(mask, mask, &dom->cpus);
}

void ontime_select_fit_cpus(struct task_struct *p, struct cpumask *fit_cpus)
{
	struct ontime_dom *dom;
	struct list_head *list;
	unsigned long util;

	cpumask_copy(fit_cpus, cpu_active_mask);
	if (!ontime_on())
		return;

	rcu_read_lock();
	list = ontime_list();
	dom = get_dom(task_cpu(p), list);
	if (!dom)
		goto out;
	/* The light-task test first: it spares the group lookup of most placements. */
	util = task_util(p);
	if (util < tt_load(dom->lower_boundary) || !tarntune_ontime(p))
		goto out;
	cpumask_clear(fit_cpus);
	if (util < tt_load(dom->upper_boundary))
		cpumask_copy(fit_cpus, &dom->cpus);
	faster_cpus(dom, list, fit_cpus);
out:
	rcu_read_unlock();
}

/* ---- per-tick migration ---- */

static struct task_struct *ontime_pick_candidate(struct rq *rq, int cpu)
{
	struct sched_entity *se = rq->cfs.curr;
	struct task_struct *candidate = NULL;
	unsigned long best = 0;

	/* Down to the running task's entity; its queue is the leaf queue. */
	while (se && group_cfs_rq(se))
		se = group_cfs_rq(se)->curr;
	if (!se)
		return NULL;

	struct task_struct *curr = task_of(se);
	if (tarntune_ontime(curr) && task_util(curr) >= get_upper_boundary(task_cpu(curr))) {
		candidate = curr;
		best = task_util(curr);
	}

	struct sched_entity *e = __pick_first_entity(cfs_rq_of(se));
	for (int n = 0; e && n < 5; n++, e = __pick_next_entity(e)) {
		if (group_cfs_rq(e))
			continue;
		struct task_struct *p = task_of(e);
		if (!tarntune_ontime(p))
			continue;
		if (need_prio_pinning(p))
			return p;
		unsigned long util = task_util(p);
		if (util >= get_upper_boundary(task_cpu(p)) && util > best) {
			candidate = p;
			best = util;
		}
	}
	return candidate;
}

void ontime_migration(void)
{
	int cpu = smp_processor_id();
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;
	struct task_struct *p;
	int dst;

	if (!ontime_on())
		return;
	if (ml_cpu_util(cpu) < get_upper_boundary(cpu))
		return;

	raw_spin_lock_irqsave(&rq->lock, flags);
	if (rq->active_balance || !rq->cfs.curr)
		goto unlock;
	p = ontime_pick_candidate(rq, cpu);
	if (!p)
		goto unlock;
	dst = quarna_select_task_rq(p, cpu, 0, 0);
	if (dst < 0 || dst == cpu)
		goto unlock;

	get_task_struct(p);
	ontime_env[cpu] = (struct ontime_env){cpu_rq(dst), rq, p};
	rq->active_balance = 1;
	raw_spin_unlock_irqrestore(&rq->lock, flags);

	if (!stop_one_cpu_nowait(cpu, ontime_migration_cpu_stop, &ontime_env[cpu], &ontime_migration_work[cpu])) {
		/* Nothing will run the move: release what it would have released. */
		raw_spin_lock_irqsave(&rq->lock, flags);
		rq->active_balance = 0;
		raw_spin_unlock_irqrestore(&rq->lock, flags);
		put_task_struct(p);
	}
	return;
unlock:
	raw_spin_unlock_irqrestore(&rq->lock, flags);
}

static bool task_queued_on(struct rq *rq, struct task_struct *p)
{
	struct sched_entity *se;

	list_for_each_entry(se, &rq->cfs_tasks, group_node) {
		if (task_of(se) == p)
			return true;
	}
	return false;
}

/* Both run-queue locks held. The task may have left src_rq since the stop
 * work was queued: it moves only while it still waits there. */
bool tarn_move_queued_task(struct rq *src_rq, struct rq *dst_rq, struct task_struct *p)
{
	if (!task_queued_on(src_rq, p))
		return false;
	update_rq_clock(src_rq);
	update_rq_clock(dst_rq);
	p->on_rq = TASK_ON_RQ_MIGRATING;
	deactivate_task(src_rq, p, DEQUEUE_NOCLOCK);
	set_task_cpu(p, cpu_of(dst_rq));
	activate_task(dst_rq, p, ENQUEUE_NOCLOCK);
	p->on_rq = TASK_ON_RQ_QUEUED;
	check_preempt_curr(dst_rq, p, 0);
	return true;
}

int ontime_migration_cpu_stop(void *data)
{
	struct ontime_env *env = (struct ontime_env *)data;
	struct rq *src_rq = env->src_rq, *dst_rq = env->dst_rq;
	struct task_struct *p = env->target_task;
	int src_cpu = cpu_of(src_rq), dst_cpu = cpu_of(dst_rq);

	raw_spin_lock_irq(&src_rq->lock);
	if (p->exit_state || !cpu_active(dst_cpu) || task_rq(p) != src_rq || src_cpu != smp_processor_id() ||
	    src_rq->nr_running < 2 || !cpumask_test_cpu(dst_cpu, p->cpus_ptr) || task_running(src_rq, p))
		goto out;

	raw_spin_unlock(&src_rq->lock);
	double_rq_lock(src_rq, dst_rq);
	if (tarn_move_queued_task(src_rq, dst_rq, p))
		trace_ontime_migration(p, task_util(p), src_cpu, dst_cpu);
	raw_spin_unlock(&dst_rq->lock);
out:
	src_rq->active_balance = 0;
	raw_spin_unlock_irq(&src_rq->lock);
	put_task_struct(p);
	return 0;
}

/* ---- veto ---- */

int ontime_can_migrate_task(struct task_struct *p, int dst_cpu)
{
	int src_cpu = task_cpu(p);
	unsigned long util = task_util(p);
	struct ontime_dom *dom;
	unsigned long lower = 0;

	if (!ontime_on() || !tarntune_ontime(p))
		return 1;

	rcu_read_lock();
	dom = get_dom(src_cpu, ontime_list());
	if (dom)
		lower = tt_load(dom->lower_boundary);
	rcu_read_unlock();

	if (!dom || util < lower || cpumask_test_cpu(src_cpu, cpu_coregroup_mask(dst_cpu)) ||
	    capacity_cpu(src_cpu) <= capacity_cpu(dst_cpu)) {
		trace_ontime_can_migrate_task(p, dst_cpu, 1, "n/a");
		return 1;
	}

	unsigned long src_util = ml_cpu_util(src_cpu);
	if (src_util * 1280 > capacity_cpu(src_cpu) * 1024 && util * 100 < src_util * 75) {
		trace_ontime_can_migrate_task(p, dst_cpu, 1, "src overutil");
		return 1;
	}
	trace_ontime_can_migrate_task(p, dst_cpu, 0, "migrate to slower");
	return 0;
}

/* ---- mode change ---- */

static int ontime_mode_update_callback(struct notifier_block *nb, unsigned long event, void *data)
{
	struct tuning_set *set = (struct tuning_set *)data;
	struct list_head *list = tt_load(set->ontime.p_dom_list);

	if (list && !list_empty_careful(list))
		rcu_assign_pointer(dom_list, list);
	return NOTIFY_OK;
}

static struct notifier_block ontime_mode_update_notifier = {
	.notifier_call = ontime_mode_update_callback,
};

/* ---- sysfs ---- */

#define ONTIME_LINE "-----------------------------\n"

static ssize_t show_ontime_domain(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	struct ontime_dom *dom;
	ssize_t len;

	len = scnprintf(buf, PAGE_SIZE, ONTIME_LINE);
	rcu_read_lock();
	list_for_each_entry_rcu(dom, ontime_list(), node) {
		len += scnprintf(buf + len, PAGE_SIZE - len, " cpus           : %*pbl\n", nr_cpu_ids,
				 cpumask_bits(&dom->cpus));
		len += scnprintf(buf + len, PAGE_SIZE - len, " upper boundary : %lu\n", tt_load(dom->upper_boundary));
		len += scnprintf(buf + len, PAGE_SIZE - len, " lower boundary : %lu\n", tt_load(dom->lower_boundary));
		len += scnprintf(buf + len, PAGE_SIZE - len, ONTIME_LINE);
	}
	rcu_read_unlock();
	return len;
}

static ssize_t store_ontime_domain(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
				   size_t count)
{
	int cpu = 0, ub = 0, lb = 0;
	struct ontime_dom *dom;
	ssize_t ret = count;

	if (sscanf(buf, "%d %d %d", &cpu, &ub, &lb) < 1)
		return -EINVAL;
	if (cpu < 0 || cpu >= (int)nr_cpu_ids || ub < 0 || lb < 0)
		return -EINVAL;

	rcu_read_lock();
	dom = get_dom(cpu, ontime_list());
	if (dom) {
		tt_store(dom->upper_boundary, (unsigned long)ub);
		tt_store(dom->lower_boundary, (unsigned long)lb);
	} else {
		ret = -ENODATA;
	}
	rcu_read_unlock();
	return ret;
}

static struct kobj_attribute ontime_domain_attr = __ATTR(domain, 0644, show_ontime_domain, store_ontime_domain);

static void ontime_sysfs_init(void)
{
	struct kobject *kobj = kobject_create_and_add("ontime", tarn_kobj);

	if (!kobj) {
		pr_info("%s: fail to create node\n", "ontime_sysfs_init");
		return;
	}
	if (sysfs_create_file(kobj, &ontime_domain_attr.attr))
		pr_warn("%s: failed to create ontime sysfs\n", "ontime_sysfs_init");
}

/* ---- start-up ---- */

static int init_ontime_dom(struct device_node *dn, struct ontime_dom *dom)
{
	const char *buf;
	u32 v;

	if (of_property_read_string(dn, "cpus", &buf)) {
		pr_err("%s: cpus property is omitted\n", "init_ontime_dom");
		return -EINVAL;
	}
	cpulist_parse(buf, &dom->cpus);
	dom->upper_boundary = of_property_read_u32(dn, "upper-boundary", &v) ? 1024 : v;
	dom->lower_boundary = of_property_read_u32(dn, "lower-boundary", &v) ? 0 : v;
	return 0;
}

int ontime_init(void)
{
	struct device_node *np = of_find_node_by_path("/tarn/ontime");
	struct device_node *child;

	if (np) {
		for_each_child_of_node(np, child) {
			auto *dom = (struct ontime_dom *)kzalloc(sizeof(struct ontime_dom), GFP_KERNEL);
			if (!dom) {
				pr_err("%s: fail to alloc ontime domain\n", "ontime_init");
				of_node_put(child);
				of_node_put(np);
				return -ENOMEM;
			}
			if (init_ontime_dom(child, dom)) {
				kfree(dom);
				of_node_put(child);
				of_node_put(np);
				return -EINVAL;
			}
			/* Not yet visible to anyone: ontime is still off. */
			list_add_tail(&dom->node, &default_dom_list);
		}
		of_node_put(np);
	}

	ontime_sysfs_init();
	tarntune_register_mode_update_notifier(&ontime_mode_update_notifier);
	tt_store(ontime_initialized, true);
	return 0;
}

/* ---- list edits (tuning sysfs) ---- */

/* Serialises every edit of a domain or stage list; readers take no lock. */
DEFINE_MUTEX(tarn_list_edit_lock);

static void ontime_dom_free_rcu(struct rcu_head *head)
{
	kfree(container_of(head, struct ontime_dom, rcu));
}

int ontime_dom_add(struct list_head *list, const struct cpumask *cpus)
{
	struct ontime_dom *dom, *pos;
	int ret = 0;

	dom = (struct ontime_dom *)kzalloc(sizeof(*dom), GFP_KERNEL);
	if (!dom)
		return -ENOMEM;
	cpumask_copy(&dom->cpus, cpus);
	dom->upper_boundary = 1024;
	dom->lower_boundary = 0;

	mutex_lock(&tarn_list_edit_lock);
	list_for_each_entry(pos, list, node) {
		if (cpumask_intersects(&pos->cpus, cpus)) {
			/* Written from user space: a loop of refused edits must not flood the log. */
			pr_err_ratelimited("domains with overlapping cpu already exist\n");
			ret = -EINVAL;
			goto unlock;
		}
	}
	/* Fully built before it is published. */
	list_add_tail_rcu(&dom->node, list);
	dom = NULL;
unlock:
	mutex_unlock(&tarn_list_edit_lock);
	kfree(dom);
	return ret;
}

int ontime_dom_remove(struct list_head *list, int cpu)
{
	struct ontime_dom *dom;
	int ret = -ENODATA;

	mutex_lock(&tarn_list_edit_lock);
	list_for_each_entry(dom, list, node) {
		if (cpumask_test_cpu(cpu, &dom->cpus)) {
			list_del_rcu(&dom->node);
			/* Walkers inside a read-side section may still hold it. */
			call_rcu(&dom->rcu, ontime_dom_free_rcu);
			ret = 0;
			break;
		}
	}
	mutex_unlock(&tarn_list_edit_lock);
	return ret;
}
