// Core of the scheduler extension: start-up in its fixed order, the tick,
// the placement entry for fair tasks, the ordered CPU-mask lists of the
// newidle balance, the extension's sysfs directory and platform device.
#include <linux/init.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/slab.h>
#include <linux/sysfs.h>
#include "tarn.h"
#include "tarn_sched.h"

// Picks a CPU for fair tasks, runs the extension's tick work and brings the extension up at boot.
// quarna_select_task_rq builds one placement_env on its stack, narrows the CPU masks in it step by
// step, asks the selection policies in a fixed order and checks whichever CPU comes out. tarn_init
// creates the sysfs directory first, because later init steps add files under tarn_kobj, and sets
// tarn_initialized once its tables are filled. The pe_list array is built in that same init and is
// reached through getters.
struct kobject *tarn_kobj;
struct kobject *tarn_drv_kobj;
u8 tarn_initialized;
// Any int can be stored through sysfs while placements run, hence READ_ONCE and WRITE_ONCE. At 16,
// a task estimated at 16 moves from the EFF_TINY policy to ENERGY and one at 17 does not.
int tiny_threshold = 16;

/* Built once at start-up, never freed. */
static struct pe_list *pe_list;
static int num_of_list;

lb_newidle_fn lb_newidle_func[3];

static void tarn_delayed_init(struct work_struct *work);
static DECLARE_DELAYED_WORK(tarn_init_dwork, tarn_delayed_init);

/* ---- placement ---- */

/* CPUs the placement record can describe (its per-CPU arrays). */
static const struct cpumask *tarn_model_mask(void)
{
	static const struct cpumask m = {{(1UL << TARN_NR_CPUS) - 1}};
	return &m;
}

// Starts from the allowed CPUs that ontime also accepts, then takes away those the task would
// overfill, those in the pinning mask unless p is pinned itself, and busy ones if p is already
// queued. An empty result is legal: the caller then falls back without asking find_best_cpu.
static void select_fit_cpus(struct placement_env *env, bool pinned)
{
	struct task_struct *p = env->p;
	struct cpumask fit, overcap, busy;
	unsigned long util = task_util(p);
	int cpu;

	cpumask_clear(&overcap);
	cpumask_clear(&busy);
	if (cpumask_empty(&env->cpus_allowed)) {
		cpumask_clear(&env->fit_cpus);
		cpumask_clear(&env->ontime_fit_cpus);
		return;
	}

	ontime_select_fit_cpus(p, &env->ontime_fit_cpus);
	for_each_cpu(cpu, &env->cpus_allowed) {
		// With 300 in use and a task of 200, a CPU of capacity 480 is over (500 > 480), while one
		// of exactly 500 still fits.
		if (ml_cpu_util_without(cpu, p) + util > capacity_cpu(cpu))
			cpumask_set_cpu(cpu, &overcap);
		// Tested only for a task still on a runqueue: a CPU of capacity 1024 counts as busy from
		// 128 upward. On wake-up the mask stays empty.
		if (!env->wake && ml_cpu_util(cpu) >= capacity_cpu(cpu) >> 3)
			cpumask_set_cpu(cpu, &busy);
	}

	cpumask_and(&fit, &env->cpus_allowed, &env->ontime_fit_cpus);
	cpumask_andnot(&fit, &fit, &overcap);
	if (!pinned) {
		if (tt_load(tarntune_initialized)) {
			struct cpumask assigned;
			tt_load_mask(&assigned, get_prio_pinning_assigned_mask());
			cpumask_andnot(&fit, &fit, &assigned);
		} else {
			get_prio_pinning_assigned_mask();
		}
	}
	if (!env->wake)
		cpumask_andnot(&fit, &fit, &busy);
	if (tt_load(tarntune_cur_level) == 1 && util < 100)
		cpumask_clear_cpu(7, &fit);

	cpumask_copy(&env->fit_cpus, &fit);
	trace_tarn_select_fit_cpus(p, env->wake, &fit, &env->cpus_allowed, &env->ontime_fit_cpus, &overcap, &busy);
}

/* High-priority fair tasks keep off CPUs running RT work when they can. */
static void avoid_rt_cpus(struct placement_env *env)
{
	struct cpumask mask;
	int cpu;

	// Prio 116 is nice -4, so fair tasks of nice -4 and lower go on; the rest keep fit_cpus as it
	// is.
	if (env->p->prio > 116)
		return;
	cpumask_copy(&mask, &env->fit_cpus);
	for_each_cpu(cpu, &env->fit_cpus) {
		if (rt_task(READ_ONCE(cpu_rq(cpu)->curr)))
			cpumask_clear_cpu(cpu, &mask);
	}
	// If RT tasks run on every fit CPU, fit_cpus is left alone, since an empty mask would send the
	// caller to its no-fit fallback.
	if (!cpumask_empty(&mask))
		cpumask_copy(&env->fit_cpus, &mask);
}

static void snapshot_cpus(struct placement_env *env)
{
	struct task_struct *p = env->p;
	int cpu;

	env->task_util = max(ml_task_util_est(p), 1UL);
	// CPUs outside this walk keep the zeros of the caller's memset, so a zero there says nothing
	// about their load.
	for_each_cpu_and(cpu, cpu_active_mask, tarn_model_mask()) {
		struct rq *rq = cpu_rq(cpu);
		env->cpu_util_wo[cpu] = ml_cpu_util_without(cpu, p);
		env->cpu_util_with[cpu] = ml_cpu_util_next(cpu, p, cpu);
		env->cpu_rt_util[cpu] = cpu_util_rt(rq);
		env->cpu_util[cpu] = env->cpu_rt_util[cpu] + ml_cpu_util(cpu);
		env->nr_running[cpu] = READ_ONCE(rq->nr_running);
		trace_tarn_snapshot_cpu(cpu, env->task_util, env->cpu_util_wo[cpu], env->cpu_util_with[cpu],
					env->cpu_rt_util[cpu], env->cpu_util[cpu], env->nr_running[cpu]);
	}

	cpumask_clear(&env->idle_candidates);
	for_each_cpu(cpu, &env->fit_cpus) {
		if (idle_cpu(cpu))
			cpumask_set_cpu(cpu, &env->idle_candidates);
	}
	cpumask_andnot(&env->candidates, &env->fit_cpus, &env->idle_candidates);
}

static void override_policy(struct placement_env *env)
{
	if (env->sched_policy == SCHED_POLICY_EFF_TINY &&
	    (long)ml_task_util_est(env->p) <= (long)READ_ONCE(tiny_threshold))
		env->sched_policy = SCHED_POLICY_ENERGY;
	else if (env->p->flags & PF_WQ_WORKER)
		env->sched_policy = SCHED_POLICY_ENERGY;
	trace_tarn_candidates(env->p, env->sched_policy, &env->candidates, &env->idle_candidates);
}

/* The result must be a CPU the task may run on now, or -1. */
static int check_result(struct task_struct *p, int cpu)
{
	if (cpu < 0)
		return cpu;
	if ((p->flags & PF_KTHREAD) && p->nr_cpus_allowed == 1 &&
	    !cpumask_test_cpu(cpu, p->cpus_ptr))
		return -1;
	if (cpu >= (int)nr_cpu_ids || !cpumask_test_cpu(cpu, cpu_active_mask))
		return -1;
	/* Never a CPU outside the task's own affinity. */
	if (!cpumask_test_cpu(cpu, p->cpus_ptr))
		return -1;
	return cpu;
}

// Hands cpu back unchanged so that it can sit inside a return expression. It logs before
// check_result runs, so a traced CPU can still reach the caller as -1.
static int traced(struct task_struct *p, int cpu, int wake, const char *state)
{
	trace_tarn_select_task_rq(p, cpu, wake, state);
	return cpu;
}

// Returns a CPU, or -1 for a task of another class or a choice that check_result rejects.
// Precedence is sysbusy, prio pinning, cl sync, the no-fit fallbacks, find_best_cpu, then the
// fallbacks around prev_cpu. A negative answer from sysbusy or prio pinning passes the decision
// on.
int quarna_select_task_rq(struct task_struct *p, int prev_cpu, int sd_flag, int wake_flags)
{
	struct placement_env env;
	bool exiting = current->flags & PF_EXITING;
	int sync = (wake_flags & WF_SYNC) && !exiting;
	int cl_sync = (wake_flags & WF_CL_SYNC) && !exiting;
	struct cpumask mask;
	int cpu, ret;

	if (p->sched_class != &fair_sched_class)
		return -1;

	memset(&env, 0, sizeof(env));
	env.p = p;
	/* One group lookup per placement: the queries below take the index. */
	int grp = cpuctl_task_group_idx(p);
	bool pinned = need_group_prio_pinning(p, grp);
	env.sched_policy = tarntune_group_sched_policy(grp);
	env.wake = !p->on_rq;
	if (sd_flag != SD_BALANCE_FORK)
		sync_entity_load_avg(&p->se);

	for_each_cpu_and(cpu, cpu_active_mask, tarn_model_mask())
		env.eff_weight[cpu] = tarntune_group_eff_weight(grp, cpu, idle_cpu(cpu));

	cpumask_and(&env.cpus_allowed, cpu_active_mask, p->cpus_ptr);
	mask = tarntune_group_cpus_allowed(p, grp);
	cpumask_and(&env.cpus_allowed, &env.cpus_allowed, &mask);
	mask = jcs_cpus_allowed(p);
	cpumask_and(&env.cpus_allowed, &env.cpus_allowed, &mask);
	// Keeps the CPU numbers taken from this mask inside env's per-CPU arrays.
	cpumask_and(&env.cpus_allowed, &env.cpus_allowed, tarn_model_mask());

	// The order matters: avoid_rt_cpus trims the fit_cpus made here, snapshot_cpus splits the
	// trimmed mask into idle and other candidates, and override_policy traces those sets with the
	// final policy.
	select_fit_cpus(&env, pinned);
	avoid_rt_cpus(&env);
	snapshot_cpus(&env);
	override_policy(&env);

	if (sysbusy_state()) {
		ret = sysbusy_schedule(&env);
		if (ret >= 0)
			return check_result(p, traced(p, ret, env.wake, "sysbusy"));
	}
	if (pinned) {
		ret = prio_pinning_schedule(&env, prev_cpu);
		if (ret >= 0)
			return check_result(p, traced(p, ret, env.wake, "prio pinning"));
	}
	if (cl_sync) {
		// Uses cpus_allowed, not fit_cpus, so the task can land in the waker's core group even on
		// a CPU judged too full for it.
		cpumask_and(&mask, &env.cpus_allowed, cpu_coregroup_mask(smp_processor_id()));
		if (!cpumask_empty(&mask))
			return check_result(p, traced(p, cpumask_first(&mask), env.wake, "cl sync"));
	}

	// False also when cpus_allowed is empty, so cpumask_first is not asked for a CPU from an empty
	// mask; the sync or previous CPU is tried then, and check_result still holds it to the task's
	// affinity.
	bool lacks_prev = !cpumask_empty(&env.cpus_allowed) && !cpumask_test_cpu(prev_cpu, &env.cpus_allowed);
	if (cpumask_empty(&env.fit_cpus)) {
		if (lacks_prev)
			ret = traced(p, cpumask_first(&env.cpus_allowed), env.wake, "cpus allowed");
		else if (sync)
			ret = traced(p, smp_processor_id(), env.wake, "sync");
		else
			ret = traced(p, prev_cpu, env.wake, "no fit cpu");
		return check_result(p, ret);
	}

	ret = find_best_cpu(&env);
	if (ret >= 0)
		return check_result(p, traced(p, ret, env.wake, "best_cpu"));
	if (lacks_prev) {
		ret = traced(p, cpumask_first(&env.cpus_allowed), env.wake, "cpus allowed");
	} else {
		traced(p, prev_cpu, env.wake, "no benefit");
		// The trace above names prev_cpu even when an inactive one is replaced here; check_result
		// then rejects the replacement if it is inactive too.
		ret = prev_cpu >= 0 && cpumask_test_cpu(prev_cpu, cpu_active_mask) ? prev_cpu
										     : (int)cpumask_first(p->cpus_ptr);
	}
	return check_result(p, ret);
}

/* ---- tick ---- */

void tarn_tick(struct rq *rq)
{
	set_part_period_start(rq);
	update_cpu_active_ratio(rq, NULL, PART_UPDATE);
	if (cpu_of(rq) == 0)
		frt_update_available_cpus(rq);
	monitor_sysbusy();
	somac_tasks();
	ontime_migration();
	jcs_update();
}

/* ---- ordered CPU-mask lists ---- */

struct pe_list *get_pe_list(int idx)
{
	// pe_list stays NULL until the whole device-tree node has parsed, so callers must expect NULL
	// for every index before that or after a failed parse.
	if (!pe_list || idx < 0 || idx >= num_of_list)
		return NULL;
	return &pe_list[idx];
}

int get_pe_list_size(void)
{
	return num_of_list;
}

// Also serves a half-built list: kcalloc zeroed the entries, and kfree accepts the NULL masks of
// children not reached.
static void pe_list_free(struct pe_list *list, int n)
{
	for (int i = 0; i < n; i++)
		kfree(list[i].masks);
	kfree(list);
}

/* A child with more than PE_LIST_MAX_MASKS lists keeps its first ten. */
static int pe_list_parse_child(struct device_node *child, struct pe_list *entry)
{
	int num = of_property_count_strings(child, "cpus");

	entry->num = num;
	if (num <= 0)
		return 0;
	num = min(num, PE_LIST_MAX_MASKS);
	entry->masks = (struct cpumask *)kcalloc(num, sizeof(struct cpumask), GFP_KERNEL);
	if (!entry->masks)
		return -ENOMEM;
	entry->num = num;
	for (int i = 0; i < num; i++) {
		const char *buf;
		// A missing or malformed string becomes an empty mask instead of an error, so the lists
		// after it keep their index.
		if (of_property_read_string_index(child, "cpus", i, &buf) || cpulist_parse(buf, &entry->masks[i]))
			cpumask_clear(&entry->masks[i]);
	}
	return 0;
}

static void pe_list_init(void)
{
	struct device_node *np = of_find_node_by_path("/tarn/pe-list");
	struct device_node *child;

	if (!np) {
		pr_err("%s: Fail to get pe-list node\n", "pe_list_init");
		return;
	}
	int count = of_get_child_count(np);
	if (count <= 0) {
		of_node_put(np);
		return;
	}
	auto *list = (struct pe_list *)kcalloc(count, sizeof(struct pe_list), GFP_KERNEL);
	if (!list) {
		of_node_put(np);
		return;
	}
	int i = 0;
	for_each_child_of_node(np, child) {
		// Leaving the loop early means dropping the child reference the iterator holds, besides
		// the one on np. One failed child discards the whole list.
		if (i >= count || pe_list_parse_child(child, &list[i])) {
			of_node_put(child);
			of_node_put(np);
			pe_list_free(list, count);
			return;
		}
		i++;
	}
	of_node_put(np);
	pe_list = list;
	num_of_list = count;
}

/* ---- sysfs ---- */

/*
 * Copies the leading decimal number of buf (after blanks, with a sign only
 * when signed) into num; whatever follows it is ignored, as sscanf does.
 */
static int tarn_scan_number(const char *buf, char (&num)[16], bool sign)
{
	size_t n = 0;

	while (*buf == ' ' || *buf == '\t' || *buf == '\n')
		buf++;
	if (*buf == '+' || (sign && *buf == '-'))
		num[n++] = *buf++;
	while (*buf >= '0' && *buf <= '9') {
		if (n >= sizeof(num) - 1)
			return -EINVAL;  /* more digits than any int has */
		num[n++] = *buf++;
	}
	num[n] = 0;
	return 0;
}

// "16abc" gives 16 and " -5" gives -5. Without leading digits kstrtoint fails and val is left
// untouched. tarn_parse_uint does not copy a minus sign, so "-5" fails there the same way.
int tarn_parse_int(const char *buf, int *val)
{
	char num[16];

	if (tarn_scan_number(buf, num, true))
		return -EINVAL;
	return kstrtoint(num, 10, val) ? -EINVAL : 0;
}

int tarn_parse_uint(const char *buf, unsigned int *val)
{
	char num[16];

	if (tarn_scan_number(buf, num, false))
		return -EINVAL;
	return kstrtouint(num, 10, val) ? -EINVAL : 0;
}

#define SCHED_TOPOLOGY_LINE 70
#define SCHED_DOMAIN_LEVELS_MAX 8

static ssize_t show_sched_topology(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	ssize_t len = 0;
	int cpu;

	// Sched domains are protected by RCU and levels holds bare pointers into them, so the lock
	// must span both collecting and printing.
	rcu_read_lock();
	for_each_possible_cpu(cpu) {
		struct sched_domain *levels[SCHED_DOMAIN_LEVELS_MAX];
		struct sched_domain *sd;
		int n = 0;

		// The walk climbs from the lowest domain; collecting first lets the loop below print the
		// top level first.
		for_each_domain(cpu, sd) {
			if (n < SCHED_DOMAIN_LEVELS_MAX)
				levels[n++] = sd;
		}
		while (n-- > 0) {
			sd = levels[n];
			size_t room = min((size_t)SCHED_TOPOLOGY_LINE, (size_t)(PAGE_SIZE - len));
			len += scnprintf(buf + len, room, "[lv%d] cpu%d: flags=%#x sd->span=%#x sg->span=%#x\n",
					 sd->level, cpu, sd->flags, (unsigned int)cpumask_bits(sched_domain_span(sd))[0],
					 (unsigned int)cpumask_bits(sched_group_span(sd->groups))[0]);
		}
		len += scnprintf(buf + len, PAGE_SIZE - len, "----------------------------------------\n");
	}
	rcu_read_unlock();
	return len;
}

static ssize_t show_tiny_threshold(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%d\n", READ_ONCE(tiny_threshold));
}

static ssize_t store_tiny_threshold(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
				    size_t count)
{
	int val;

	if (tarn_parse_int(buf, &val))
		return -EINVAL;
	WRITE_ONCE(tiny_threshold, val);
	return count;
}

static struct kobj_attribute sched_topology_attr = __ATTR(sched_topology, 0444, show_sched_topology, NULL);
static struct kobj_attribute tiny_threshold_attr =
	__ATTR(tiny_threshold, 0644, show_tiny_threshold, store_tiny_threshold);

static void tarn_sysfs_init(void)
{
	tarn_kobj = kobject_create_and_add("tarn", kernel_kobj);
	if (!tarn_kobj || sysfs_create_file(tarn_kobj, &sched_topology_attr.attr))
		pr_warn("%s: failed to create sysfs\n", "tarn_init");
	if (!tarn_kobj || sysfs_create_file(tarn_kobj, &tiny_threshold_attr.attr))
		pr_warn("%s: failed to create sysfs\n", "tarn_init");
}

/* ---- platform device ---- */

static int tarn_probe(struct platform_device *pdev)
{
	tt_store(tarn_drv_kobj, &pdev->dev.kobj);
	return 0;
}

static const struct of_device_id of_tarn_match[] = {
	{ .compatible = "morvane,tarn" },
	{},
};

static struct platform_driver tarn_driver = {
	.probe = tarn_probe,
	.driver = {
		.name = "tarn",
		.of_match_table = of_tarn_match,
	},
};

/* ---- start-up ---- */

static void tarn_delayed_init(struct work_struct *work)
{
	sysbusy_init();
}

static int tarn_init(void)
{
	tarn_sysfs_init();

	hook_init();
	energy_table_init();
	part_init();
	ontime_init();
	esgov_pre_init();
	freqboost_init();
	frt_init();
	jcs_init();
	tarntune_init();

	pe_list_init();

	lb_newidle_func[0] = lb_newidle_slowest_find_busiest;
	lb_newidle_func[1] = lb_newidle_mid_find_busiest;
	lb_newidle_func[2] = lb_newidle_fastest_find_busiest;

	tt_store(tarn_initialized, (u8)1);

	// The delay is in jiffies, so its length follows HZ: 10 seconds at 1000, 40 at 250.
	queue_delayed_work(system_wq, &tarn_init_dwork, 10000);

	return platform_driver_register(&tarn_driver);
}
// A policy notifier is not told of policies that already exist, so energy_table_init has to run
// before cpufreq drivers create theirs; core initcalls come before the device-level ones.
core_initcall(tarn_init);
