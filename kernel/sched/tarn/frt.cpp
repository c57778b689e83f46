// Fluid RT: CPU choice for real-time tasks. One domain per coregroup,
// slowest first, linked in a ring toward faster domains. Every tick of
// CPU 0 recomputes the available CPUs: a slower domain with room (its
// utilisation below its active ratio of its capacity) drops the faster
// domains from RT use. The RT choice takes an idle CPU first, searching
// from the slowest domain, else the least-utilised CPU running
// lower-priority work (at tuning level 2 the one with the most spare
// capacity, avoiding the CPU that carries the heaviest fair task).
//
// frt_lock (raw, try-locked on CPU 0's tick with interrupts off) serialises
// the tick update. The RT choice runs in the platform's RT paths and reads
// available_mask (tt_load_mask), heavy_task_util and active_ratio (tt_load)
// without locks. Domains, their ring and frt_rqs are built once at start-up
// before frt_initialized is set and never change afterwards.
#include <linux/of.h>
#include <linux/slab.h>
#include <linux/sysfs.h>
#include "tarn.h"
#include "tarn_sched.h"

#define FRT_SCAN_TASKS 6
#define FRT_MAX_RATIO 100

struct frt_dom {
	unsigned int active_ratio;  /* percent; tt_load/tt_store */
	int coregroup;              /* immutable */
	struct cpumask cpus;        /* immutable */
	struct list_head list;      /* frt_list, slowest first; immutable */
	struct frt_dom *next;       /* next faster, fastest -> slowest; immutable */
	struct frt_dom *prev;
	struct kobject kobj;
};

static LIST_HEAD(frt_list);
static int frt_nr_doms;                          /* immutable after init */
static struct frt_dom *frt_rqs[NR_CPUS];         /* immutable after init */
static struct cpumask available_mask;            /* frt_lock; read lock-free */
static unsigned long heavy_task_util[TARN_NR_CPUS]; /* frt_lock; read lock-free */
static DEFINE_RAW_SPINLOCK(frt_lock);
static bool frt_initialized;                     /* set once */
static unsigned int frt_disable_cpufreq;         /* shown and stored only */

static bool frt_on(void)
{
	return tt_load(frt_initialized);
}

static unsigned long frt_cpu_util(int cpu)
{
	struct rq *rq = cpu_rq(cpu);

	return ml_cpu_util(cpu) + cpu_util_rt(rq) + cpu_util_dl(rq);
}

/* ---- tick update ---- */

/* Largest util_avg above half the CPU's capacity near the head of its task list. */
static unsigned long find_heavy_task_util(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long half = capacity_cpu(cpu) / 2, max_util = 0;
	struct sched_entity *se;
	int n = 0;

	raw_spin_lock(&rq->lock);
	if (!rq->cfs.curr)
		goto unlock;
	list_for_each_entry(se, &rq->cfs_tasks, group_node) {
		if (n++ >= FRT_SCAN_TASKS)
			break;
		struct task_struct *p = task_of(se);
		unsigned long util = READ_ONCE(p->se.avg.util_avg);
		if (util > half && util > max_util) {
			max_util = util;
			trace_frt_find_heavy_task(cpu, p, (s64)util);
		}
	}
unlock:
	raw_spin_unlock(&rq->lock);
	return max_util;
}

static void update_heavy_task_util(void)
{
	int cpu;

	for_each_cpu(cpu, cpu_active_mask) {
		if (cpu >= TARN_NR_CPUS)
			break;
		if (cpumask_test_cpu(cpu, cpu_coregroup_mask(0)))
			continue;
		tt_store(heavy_task_util[cpu], find_heavy_task_util(cpu));
	}
}

static void update_available_mask(void)
{
	struct frt_dom *dom, *drop = NULL;
	struct cpumask mask;
	int cpu;

	cpumask_copy(&mask, cpu_active_mask);
	list_for_each_entry_reverse(dom, &frt_list, list) {
		int first = cpumask_first_and(&dom->cpus, cpu_active_mask);
		if (first >= TARN_NR_CPUS)
			continue;
		u64 util_sum = 0, nr_active = 0;
		for_each_cpu_and(cpu, &dom->cpus, cpu_active_mask) {
			util_sum += frt_cpu_util(cpu);
			nr_active++;
		}
		u64 threshold = (u64)capacity_cpu(first) * nr_active * tt_load(dom->active_ratio) * 10 / 1024;
		if (util_sum < threshold) {
			/* This domain has room: the faster one noted before is not needed. */
			if (drop)
				cpumask_andnot(&mask, &mask, &drop->cpus);
			drop = dom;
		}
		trace_frt_available_cpus(first, (int)util_sum, (int)threshold, &mask);
	}
	tt_store_mask(&available_mask, &mask);
}

void frt_update_available_cpus(struct rq *rq)
{
	unsigned long flags;

	if (!frt_on())
		return;
	if (!raw_spin_trylock_irqsave(&frt_lock, flags))
		return;
	update_heavy_task_util();
	update_available_mask();
	raw_spin_unlock_irqrestore(&frt_lock, flags);
}

/* ---- RT CPU choice ---- */

/*
 * Domains from CPU 0's toward faster ones: at most one lap of the ring,
 * however the ring is linked.
 */
#define for_each_frt_dom_from_slowest(dom, n) \
	for (dom = frt_rqs[0], n = 0; dom && n < frt_nr_doms; dom = dom->next, n++)

/* The best idle candidate of dom: lowest RT load first, then least utilised. */
static int find_idle_cpu_in(struct frt_dom *dom, struct task_struct *task, const struct cpumask *candidates)
{
	int cpu, best = -1, best_prio = -1;
	unsigned long best_util = ULONG_MAX;

	for_each_cpu_and(cpu, &dom->cpus, candidates) {
		if (!idle_cpu(cpu) || !jcs_cpu_available(cpu, task))
			continue;
		int prio = READ_ONCE(cpu_rq(cpu)->rt.highest_prio.curr);
		unsigned long util = frt_cpu_util(cpu);
		if (prio < best_prio)
			continue;
		if (prio == best_prio) {
			if (util > best_util)
				continue;
			if (util == best_util && cpu != (int)task_cpu(task))
				continue;
		}
		best = cpu;
		best_prio = prio;
		best_util = util;
	}
	return best;
}

static int find_idle_cpu(struct task_struct *task, const struct cpumask *candidates)
{
	struct frt_dom *dom;
	int n;

	for_each_frt_dom_from_slowest(dom, n) {
		int cpu = find_idle_cpu_in(dom, task, candidates);
		if (cpu >= 0)
			return cpu;
	}
	return -1;
}

struct frt_recess {
	int best;
	int fallback;
	int heavy_cpu;
	unsigned long best_val;
	unsigned long heavy_util;
};

static void recess_take(struct frt_recess *r, int cpu, unsigned long val)
{
	r->fallback = r->best;
	r->best = cpu;
	r->best_val = val;
}

/* Tuning levels other than 2: the least-utilised CPU of the slowest domain that has one. */
static void recess_least_util(struct frt_recess *r, struct task_struct *task, const struct cpumask *candidates)
{
	struct frt_dom *dom;
	int cpu, n;

	for_each_frt_dom_from_slowest(dom, n) {
		for_each_cpu_and(cpu, &dom->cpus, candidates) {
			if (!jcs_cpu_available(cpu, task))
				continue;
			unsigned long util = ml_cpu_util(cpu);
			if (r->best < 0 || util < r->best_val || (util == r->best_val && cpu == (int)task_cpu(task)))
				recess_take(r, cpu, util);
		}
		if (r->best >= 0)
			return;
	}
}

/* Tuning level 2: the most spare capacity anywhere, noting the heaviest fair task's CPU. */
static void recess_most_spare(struct frt_recess *r, struct task_struct *task, const struct cpumask *candidates)
{
	struct frt_dom *dom;
	int cpu, n;

	for_each_frt_dom_from_slowest(dom, n) {
		for_each_cpu_and(cpu, &dom->cpus, candidates) {
			if (!jcs_cpu_available(cpu, task))
				continue;
			unsigned long heavy = cpu < TARN_NR_CPUS ? tt_load(heavy_task_util[cpu]) : 0;
			if (heavy > r->heavy_util) {
				r->heavy_util = heavy;
				r->heavy_cpu = cpu;
				trace_frt_find_heavy_cpu(cpu, (s64)heavy);
			}
			unsigned long cap = capacity_cpu(cpu);
			unsigned long spare = cap - min(ml_cpu_util(cpu), cap);
			if (r->best < 0 || spare > r->best_val || (spare == r->best_val && cpu == (int)task_cpu(task)))
				recess_take(r, cpu, spare);
		}
	}
}

static int find_recess_cpu(struct task_struct *task, struct cpumask *candidates)
{
	struct cpumask *lowest = &local_cpu_mask[smp_processor_id()];
	struct frt_recess r = {.best = -1, .fallback = -1, .heavy_cpu = -1, .best_val = 0, .heavy_util = 0};
	struct cpumask mask;

	if (!cpupri_find(task, lowest))
		return -1;
	cpumask_and(candidates, lowest, cpu_active_mask);
	tt_load_mask(&mask, &available_mask);
	cpumask_and(candidates, candidates, &mask);
	mask = tarntune_cpus_allowed(task);
	cpumask_and(candidates, candidates, &mask);

	if (tt_load(tarntune_cur_level) == 2)
		recess_most_spare(&r, task, candidates);
	else
		recess_least_util(&r, task, candidates);
	if (r.best >= 0 && r.best == r.heavy_cpu && r.fallback >= 0)
		return r.fallback;
	return r.best;
}

int frt_find_lowest_rq(struct task_struct *task)
{
	struct cpumask candidates, mask;
	const char *label;
	int cpu;

	trace_frt_select_task_rq(task, -1, NULL, NULL, "start");
	if (task->nr_cpus_allowed == 1) {
		trace_frt_select_task_rq(task, -1, NULL, NULL, "NA ALLOWED");
		return -1;
	}
	if (task->prio >= MAX_RT_PRIO) {
		trace_frt_select_task_rq(task, -1, NULL, NULL, "NOT RT TASK");
		return -1;
	}

	cpumask_clear(&candidates);
	/* Without domains there is nothing to search: the task keeps its CPU. */
	if (!frt_on())
		goto fail_recess;

	cpumask_and(&candidates, task->cpus_ptr, cpu_active_mask);
	tt_load_mask(&mask, &available_mask);
	cpumask_and(&candidates, &candidates, &mask);
	mask = tarntune_cpus_allowed(task);
	cpumask_and(&candidates, &candidates, &mask);
	if (cpumask_empty(&candidates))
		cpumask_copy(&candidates, task->cpus_ptr);

	cpu = find_idle_cpu(task, &candidates);
	if (cpu >= 0) {
		label = "IDLE-FIRST";
		goto out;
	}

	/* fail_idlecpu: recess to a CPU running lower-priority work. */
	cpu = find_recess_cpu(task, &candidates);
	if (cpu >= 0) {
		label = READ_ONCE(cpu_rq(cpu)->curr)->prio > MAX_RT_PRIO - 1 ? "FAIR-RECESS" : "RT-RECESS";
		goto out;
	}

fail_recess:
	cpu = task_cpu(task);
	label = "fail_recess";
out:
	if (!cpu_active(cpu)) {
		trace_frt_select_task_rq(task, -1, &candidates, NULL, "NOTHING_VALID");
		return -1;
	}
	trace_frt_select_task_rq(task, cpu, &candidates, NULL, label);
	return cpu;
}

/* ---- mode change ---- */

static int frt_mode_update_callback(struct notifier_block *nb, unsigned long event, void *data)
{
	struct tuning_set *set = (struct tuning_set *)data;
	struct frt_dom *dom;

	/* A set without the category leaves the ratios alone rather than zeroing them. */
	if (!tt_load(set->frt.present))
		return NOTIFY_OK;
	list_for_each_entry(dom, &frt_list, list) {
		int first = cpumask_first(&dom->cpus);
		if (first < TARN_NR_CPUS)
			tt_store(dom->active_ratio, (unsigned int)tt_load(set->frt.active_ratio[first]));
	}
	return NOTIFY_OK;
}

static struct notifier_block frt_mode_update_notifier = {
	.notifier_call = frt_mode_update_callback,
};

/* ---- sysfs ---- */

static struct kobject *frt_kobj;

struct frt_attr {
	struct attribute attr;
	ssize_t (*show)(struct frt_dom *dom, char *buf);
	ssize_t (*store)(struct frt_dom *dom, const char *buf, size_t count);
};

static ssize_t show_active_ratio(struct frt_dom *dom, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%u\n", tt_load(dom->active_ratio));
}

static ssize_t store_active_ratio(struct frt_dom *dom, const char *buf, size_t count)
{
	unsigned int val;

	if (tarn_parse_uint(buf, &val))
		return -EINVAL;
	tt_store(dom->active_ratio, min(val, (unsigned int)FRT_MAX_RATIO));
	return count;
}

static struct frt_attr frt_active_ratio_attr = {
	.attr = {.name = "active_ratio", .mode = 0644},
	.show = show_active_ratio,
	.store = store_active_ratio,
};

static struct attribute *frt_dom_attrs[] = {
	&frt_active_ratio_attr.attr,
	NULL,
};

static ssize_t frt_dom_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct frt_attr *a = container_of(attr, struct frt_attr, attr);

	return a->show ? a->show(container_of(kobj, struct frt_dom, kobj), buf) : -EIO;
}

static ssize_t frt_dom_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct frt_attr *a = container_of(attr, struct frt_attr, attr);

	return a->store ? a->store(container_of(kobj, struct frt_dom, kobj), buf, count) : -EIO;
}

static const struct sysfs_ops frt_dom_sysfs_ops = {
	.show = frt_dom_show,
	.store = frt_dom_store,
};

/* Domains live for the whole run; nothing is freed on the last put. */
static void frt_dom_release(struct kobject *kobj)
{
}

static const struct kobj_type ktype_frt_dom = {
	.release = frt_dom_release,
	.sysfs_ops = &frt_dom_sysfs_ops,
	.default_attrs = frt_dom_attrs,
};

static ssize_t show_disable_cpufreq(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%u\n", READ_ONCE(frt_disable_cpufreq));
}

static ssize_t store_disable_cpufreq(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
				     size_t count)
{
	unsigned int val;

	if (tarn_parse_uint(buf, &val))
		return -EINVAL;
	WRITE_ONCE(frt_disable_cpufreq, val);
	return count;
}

static struct kobj_attribute disable_cpufreq_attr =
	__ATTR(disable_cpufreq, 0644, show_disable_cpufreq, store_disable_cpufreq);

static struct attribute *frt_attrs[] = {
	&disable_cpufreq_attr.attr,
	NULL,
};

static const struct attribute_group frt_group = {
	.attrs = frt_attrs,
};

static int frt_sysfs_init(void)
{
	struct frt_dom *dom;

	frt_kobj = tarn_kobj ? kobject_create_and_add("frt", tarn_kobj) : NULL;
	if (!frt_kobj)
		goto fail;
	list_for_each_entry(dom, &frt_list, list) {
		if (kobject_init_and_add(&dom->kobj, &ktype_frt_dom, frt_kobj, "coregroup%d", dom->coregroup))
			goto fail;
	}
	if (sysfs_create_group(frt_kobj, &frt_group))
		goto fail;
	return 0;
fail:
	pr_err("FRT(%s): failed to create sysfs node\n", "frt_sysfs_init");
	return -EINVAL;
}

/* ---- start-up ---- */

static void frt_parse_dt(struct device_node *tarn, struct frt_dom *dom, int index)
{
	struct device_node *frt = of_get_child_by_name(tarn, "frt");
	struct device_node *cg = NULL;
	char name[16];
	u32 ratio;

	snprintf(name, sizeof(name), "coregroup%d", index);
	if (frt)
		cg = of_get_child_by_name(frt, name);
	if (!cg) {
		pr_err("FRT(%s): failed to parse frt node\n", "frt_parse_dt");
		dom->active_ratio = FRT_MAX_RATIO;
	} else {
		dom->active_ratio = of_property_read_u32(cg, "active-ratio", &ratio) ? 0 : ratio;
	}
	of_node_put(cg);
	of_node_put(frt);
}

static void frt_free_doms(void)
{
	struct frt_dom *dom, *n;

	list_for_each_entry_safe(dom, n, &frt_list, list) {
		list_del(&dom->list);
		kfree(dom);
	}
	memset(frt_rqs, 0, sizeof(frt_rqs));
	frt_nr_doms = 0;
}

int frt_init(void)
{
	struct device_node *tarn = of_find_node_by_path("/tarn");
	struct frt_dom *dom, *prev = NULL, *head = NULL;
	int cpu, index = 0;

	if (!tarn)
		return 0;
	INIT_LIST_HEAD(&frt_list);
	cpumask_setall(&available_mask);

	for_each_possible_cpu(cpu) {
		const struct cpumask *cg = cpu_coregroup_mask(cpu);
		int i;

		if (cpu != (int)cpumask_first(cg))
			continue;
		dom = (struct frt_dom *)kzalloc(sizeof(*dom), GFP_KERNEL);
		if (!dom) {
			pr_err("FRT(%s): failed to allocate dom\n", "frt_init");
			frt_free_doms();
			of_node_put(tarn);
			return 0;
		}
		cpumask_copy(&dom->cpus, cg);
		frt_parse_dt(tarn, dom, index);
		dom->coregroup = index++;
		if (!head)
			head = dom;
		if (prev) {
			prev->next = dom;
			dom->prev = prev;
		}
		dom->next = head;
		head->prev = dom;
		prev = dom;
		for_each_cpu(i, cg)
			frt_rqs[i] = dom;
		list_add_tail(&dom->list, &frt_list);
		frt_nr_doms++;
	}
	of_node_put(tarn);

	if (frt_nr_doms && !frt_sysfs_init())
		tarntune_register_mode_update_notifier(&frt_mode_update_notifier);

	tt_store(frt_initialized, true);
	pr_info("%s: frt initialized complete!\n", "frt_init");
	return 0;
}
