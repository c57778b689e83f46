// System-busy states and somac rotation. Every tick one CPU evaluates how
// busy the whole system is: state 1 when one saturated CPU carries most of
// the load with one heavy top-app task, states 2 and 3 when all CPUs are
// saturated by many heavy top-app tasks. While the state is not 0
// placement asks sysbusy_schedule first and core sparing uses its last
// stage; entering and leaving the busy condition is announced by a
// "SYSBUSY=%d" uevent. In state 3 the platform's load balancer stands aside
// and somac rotates heavy top-app tasks across the CPUs by CPU-stop work.
//
// sysbusy.lock (raw, try-locked with interrupts saved from the tick) guards
// the evaluation and the statistics; the state itself is read lock-free by
// placement, core sparing and the balancer (tt_load). somac_lock (raw,
// try-lock) serialises the rotation; each CPU's somac_env and somac_work
// belong to whoever set that CPU's active_balance.
#include <linux/sysfs.h>
#include "tarn.h"
#include "tarn_sched.h"

#define SYSBUSY_TOP_APP 3
#define SYSBUSY_BUSY_CPU_PCT 80
#define SYSBUSY_SOLO_HEAVY_UTIL 819       /* state 1: one task above this */
#define SYSBUSY_HEAVY_UTIL 410            /* states 2 and 3; state 3's stay-put limit */
#define SYSBUSY_HEAVY_SUM_X100 655360     /* heavy-task sum x 100 for states 2 and 3 */
#define SYSBUSY_BUSY_CPUS_NEEDED 8
#define SYSBUSY_SCAN_TASKS 6              /* first entries of a CFS task list examined */
#define SYSBUSY_BUSY_INTERVAL 250         /* jiffies between evaluations in states 2 and 3 */

struct sysbusy sysbusy = {
	.lock = __RAW_SPIN_LOCK_UNLOCKED(sysbusy.lock),
};

static struct sysbusy_stat {
	int count;                 /* times the state was left */
	unsigned long last_time;   /* jiffies of the last entry */
	unsigned long time_in_state; /* jiffies, completed stays */
} sysbusy_stats[SYSBUSY_STATE_NR]; /* sysbusy.lock */

static bool sysbusy_initialized; /* set once, read lock-free */

struct somac_env {
	struct rq *dst_rq;
	int dst_cpu;
	struct rq *src_rq;
	int src_cpu;
	struct task_struct *target_task;
};

static DEFINE_RAW_SPINLOCK(somac_lock);
static unsigned long last_somac;                    /* somac_lock */
static int somac_interval = 1;                      /* jiffies; plain int, no lock */
static struct somac_env somac_env[NR_CPUS];         /* src active_balance */
static struct cpu_stop_work somac_work[NR_CPUS];    /* src active_balance */

static bool sysbusy_on(void)
{
	return tt_load(sysbusy_initialized);
}

static bool top_app_task(struct task_struct *p)
{
	return cpuctl_task_group_idx(p) == SYSBUSY_TOP_APP;
}

static unsigned long util_avg_of(struct task_struct *p)
{
	return READ_ONCE(p->se.avg.util_avg);
}

/* The running fair task of rq, reached through group entities; rq->lock held. */
static struct task_struct *running_fair_task(struct rq *rq)
{
	struct sched_entity *se = rq->cfs.curr;

	while (se && group_cfs_rq(se))
		se = group_cfs_rq(se)->curr;
	return se ? task_of(se) : NULL;
}

/* ---- evaluation ---- */

static bool cpu_is_busy(int cpu)
{
	return ml_cpu_util(cpu) * 100 >= capacity_cpu(cpu) * SYSBUSY_BUSY_CPU_PCT;
}

/* Largest util_avg above 819 of the first top-app tasks queued on cpu; 0 for none. */
static unsigned long solo_heavy_util(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	struct sched_entity *se;
	unsigned long max_util = 0;
	int n = 0;

	raw_spin_lock(&rq->lock);
	list_for_each_entry(se, &rq->cfs_tasks, group_node) {
		if (n++ >= SYSBUSY_SCAN_TASKS)
			break;
		struct task_struct *p = task_of(se);
		unsigned long util = util_avg_of(p);
		if (top_app_task(p) && util > SYSBUSY_SOLO_HEAVY_UTIL && util > max_util)
			max_util = util;
	}
	raw_spin_unlock(&rq->lock);
	return max_util;
}

/* The system's load as the state-1 test weighs it: 32-bit signed, as it always was. */
static s32 cpu_load_with_rt(int cpu)
{
	return (s32)(ml_cpu_util(cpu) + cpu_util_rt(cpu_rq(cpu)));
}

/* True when the one busy CPU carries at least 80 % of the system's load. */
static bool solo_cpu_carries_the_load(int busy_cpu)
{
	s32 sum = 0;
	int cpu;

	for_each_cpu(cpu, cpu_active_mask)
		sum += cpu_load_with_rt(cpu);
	return (s64)cpu_load_with_rt(busy_cpu) * 100 >= (s64)sum * SYSBUSY_BUSY_CPU_PCT;
}

/* Heavy top-app tasks among the first entries of every online CPU's task list. */
static void count_heavy_tasks(int *count, unsigned long *sum)
{
	int cpu;

	*count = 0;
	*sum = 0;
	for_each_online_cpu(cpu) {
		struct rq *rq = cpu_rq(cpu);
		struct sched_entity *se;
		int n = 0;

		raw_spin_lock(&rq->lock);
		if (!rq->cfs.curr)
			goto next;
		list_for_each_entry(se, &rq->cfs_tasks, group_node) {
			if (n++ >= SYSBUSY_SCAN_TASKS)
				break;
			struct task_struct *p = task_of(se);
			unsigned long util = util_avg_of(p);
			if (top_app_task(p) && util >= SYSBUSY_HEAVY_UTIL) {
				(*count)++;
				*sum += util;
			}
		}
next:
		raw_spin_unlock(&rq->lock);
	}
	trace_tarn_heavy_tasks_tracking(*count, *sum);
}

/* sysbusy.lock held. */
static void change_sysbusy_state(int state, unsigned long now)
{
	int old = sysbusy.state;

	tt_store(sysbusy.state, state);
	sysbusy.monitor_interval = state >= 2 ? SYSBUSY_BUSY_INTERVAL : 0;
	sysbusy.release_count = 0;
	trace_tarn_sysbusy_boost(state);
	if (old == state)
		return;
	sysbusy_stats[old].count++;
	sysbusy_stats[old].time_in_state += now - sysbusy_stats[old].last_time;
	sysbusy_stats[state].last_time = now;
}

/* The state the many-task test decides; -1 for no decision, 0 for the release step. */
static int many_task_decision(int count, unsigned long sum)
{
	if ((u64)sum * 100 < SYSBUSY_HEAVY_SUM_X100)
		return -1;
	if (count >= 6 && count <= 10)
		return 3;
	if (count >= 11 && count <= 16)
		return 2;
	if (count <= 4)
		return 0;
	return -1;
}

/* sysbusy.lock held: one evaluation, the state decision included. */
static void evaluate_sysbusy_locked(unsigned long now)
{
	int busy_count = 0, busy_cpu = -1, decision = 0;
	int cpu;

	for_each_online_cpu(cpu) {
		unsigned long util = ml_cpu_util(cpu);
		if (cpu_is_busy(cpu)) {
			busy_count++;
			busy_cpu = cpu;
		}
		trace_tarn_monitor_sysbusy(cpu, util);
	}

	int old = sysbusy.state;
	if ((old == 0 || old == 1) && busy_count == 1) {
		if (!solo_heavy_util(busy_cpu))
			goto release;
		if (solo_cpu_carries_the_load(busy_cpu)) {
			change_sysbusy_state(1, now);
			return;
		}
	}
	if (busy_count < SYSBUSY_BUSY_CPUS_NEEDED)
		goto release;

	int count;
	unsigned long sum;
	count_heavy_tasks(&count, &sum);
	decision = many_task_decision(count, sum);
	if (decision < 0)
		return;
	if (decision > 0) {
		change_sysbusy_state(decision, now);
		return;
	}
release:
	if (++sysbusy.release_count >= 2)
		change_sysbusy_state(0, now);
}

void monitor_sysbusy(void)
{
	unsigned long now = jiffies;
	unsigned long flags;

	if (!sysbusy_on())
		return;
	if (!raw_spin_trylock_irqsave(&sysbusy.lock, flags))
		return;
	if (!time_after(now, sysbusy.last_update + sysbusy.monitor_interval))
		goto unlock;
	sysbusy.last_update = now;

	{
		int old = sysbusy.state;
		evaluate_sysbusy_locked(now);
		if (!old != !sysbusy.state)
			queue_work(system_wq, &sysbusy.work);
	}
unlock:
	raw_spin_unlock_irqrestore(&sysbusy.lock, flags);
}

/* ---- uevent ---- */

void sysbusy_boost_fn(struct work_struct *work)
{
	struct kobject *kobj = tt_load(tarn_drv_kobj);
	unsigned long flags;
	char event[32];
	char *envp[] = {event, NULL};
	int state;

	raw_spin_lock_irqsave(&sysbusy.lock, flags);
	state = sysbusy.state;
	raw_spin_unlock_irqrestore(&sysbusy.lock, flags);

	/* Without the platform device there is nobody to announce it on. */
	if (!kobj) {
		pr_warn_ratelimited("%s: no tarn device, SYSBUSY=%d not sent\n", "sysbusy_boost_fn", state);
		return;
	}
	snprintf(event, sizeof(event), "SYSBUSY=%d", state);
	if (kobject_uevent_env(kobj, KOBJ_CHANGE, envp))
		pr_warn_ratelimited("Failed to send uevent for sysbusy\n");
}

/* ---- placement while busy ---- */

/* The placed task's own CPU when its snapshot shows no load: what runs there now. */
static unsigned long own_cpu_load(struct task_struct *p, int cpu, int wake)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long cap = capacity_cpu_orig(cpu);
	unsigned long flags = 0;
	unsigned long load = 0;
	bool met = false;

	if (!READ_ONCE(rq->cfs.curr))
		return 0;
	if (wake)
		raw_spin_lock_irqsave(&rq->lock, flags);

	struct task_struct *curr = running_fair_task(rq);
	if (curr && curr != p) {
		load = util_avg_of(curr);
		met = true;
	}
	struct sched_entity *se = curr ? __pick_first_entity(cfs_rq_of(&curr->se)) : NULL;
	for (int n = 0; se && n < SYSBUSY_SCAN_TASKS - 1; n++, se = __pick_next_entity(se)) {
		if (group_cfs_rq(se))
			continue;
		struct task_struct *q = task_of(se);
		if (q == p)
			continue;
		load = util_avg_of(q);
		met = true;
	}

	if (wake)
		raw_spin_unlock_irqrestore(&rq->lock, flags);
	if (!met)
		load = cap;
	return min(load, cap);
}

static int sysbusy_find_min_util_cpu(struct placement_env *env)
{
	unsigned long min_load = ULONG_MAX;
	int cpu, min_cpu = -1;

	for_each_cpu(cpu, &env->cpus_allowed) {
		/* The placement record describes CPUs 0..7 only. */
		if (cpu >= TARN_NR_CPUS)
			break;
		unsigned long load = env->cpu_util_wo[cpu] + env->cpu_rt_util[cpu];
		if (cpu == (int)task_cpu(env->p) && !load)
			load = own_cpu_load(env->p, cpu, env->wake);
		if (load <= min_load) {
			min_load = load;
			min_cpu = cpu;
		}
	}
	return min_cpu;
}

/* State 1: the one heavy task goes to the fastest coregroup. */
static int sysbusy_solo_cpu(struct placement_env *env)
{
	struct cpumask mask;
	s32 total = 0;
	int cpu;

	for_each_cpu(cpu, cpu_active_mask) {
		if (cpu >= TARN_NR_CPUS)
			break;
		/* cpu_util already holds the RT load: it counts twice here, as it always did. */
		total += (s32)(env->cpu_util[cpu] + cpu_util_rt(cpu_rq(cpu)));
	}
	if ((s64)env->task_util * 100 < (s64)total * SYSBUSY_BUSY_CPU_PCT)
		return -1;

	cpumask_and(&mask, &env->cpus_allowed, &sysbusy.fastest_cpus);
	if (!cpumask_empty(&mask))
		return cpumask_first(&mask);
	if (!cpumask_empty(&env->cpus_allowed))
		return cpumask_last(&env->cpus_allowed);
	return cpumask_last(env->p->cpus_ptr);
}

int sysbusy_schedule(struct placement_env *env)
{
	if (!sysbusy_on())
		return task_cpu(env->p);

	switch (sysbusy_state()) {
	case 1:
		return sysbusy_solo_cpu(env);
	case 2:
		return sysbusy_find_min_util_cpu(env);
	case 3:
		if (util_avg_of(env->p) >= SYSBUSY_HEAVY_UTIL)
			return task_cpu(env->p);
		return sysbusy_find_min_util_cpu(env);
	default:
		return -1;
	}
}

bool is_sysbusy(void)
{
	return sysbusy_state() != 0;
}

bool sysbusy_on_somac(void)
{
	return sysbusy_state() == 3;
}

/* ---- somac rotation ---- */

/* The task somac moves off rq: the heaviest top-app one near the head; rq->lock held. */
static struct task_struct *somac_pick_task(struct rq *rq)
{
	struct task_struct *p = running_fair_task(rq);
	struct sched_entity *se;
	unsigned long best;
	int n = 0;

	if (!p)
		return NULL;
	best = top_app_task(p) ? util_avg_of(p) : 0;
	list_for_each_entry(se, &rq->cfs_tasks, group_node) {
		if (n++ >= SYSBUSY_SCAN_TASKS)
			break;
		struct task_struct *q = task_of(se);
		unsigned long util = util_avg_of(q);
		if (top_app_task(q) && util > best) {
			best = util;
			p = q;
		}
	}
	return p;
}

/* Queues one move from src to dst: 0 when queued, -1 otherwise. */
static int __somac_tasks(int src, int dst, struct rq *src_rq)
{
	unsigned long flags;
	struct task_struct *p;

	if (src < 0 || dst < 0 || src >= (int)nr_cpu_ids || dst >= (int)nr_cpu_ids)
		return -1;
	if (!cpu_active(src) || !cpu_active(dst))
		return -1;

	raw_spin_lock_irqsave(&src_rq->lock, flags);
	if (src_rq->active_balance || !src_rq->cfs.curr)
		goto fail;
	p = somac_pick_task(src_rq);
	if (!p)
		goto fail;

	get_task_struct(p);
	somac_env[src] = (struct somac_env){.dst_rq = NULL, .dst_cpu = dst, .src_rq = src_rq, .src_cpu = src,
					    .target_task = p};
	src_rq->active_balance = 1;
	raw_spin_unlock_irqrestore(&src_rq->lock, flags);

	if (!stop_one_cpu_nowait(src, somac_cpu_stop, &somac_env[src], &somac_work[src])) {
		/* Nothing will run the move: release what it would have released. */
		raw_spin_lock_irqsave(&src_rq->lock, flags);
		src_rq->active_balance = 0;
		raw_spin_unlock_irqrestore(&src_rq->lock, flags);
		put_task_struct(p);
		return -1;
	}
	return 0;
fail:
	raw_spin_unlock_irqrestore(&src_rq->lock, flags);
	return -1;
}

/* Both run queues locked: p still queued on src_rq's task list. */
int somac_cpu_stop(void *data)
{
	struct somac_env *env = (struct somac_env *)data;
	struct rq *src_rq = env->src_rq;
	struct task_struct *p = env->target_task;
	int src_cpu = cpu_of(src_rq), dst_cpu = env->dst_cpu;
	struct rq *dst_rq = cpu_rq(dst_cpu);
	int ret = 0;

	env->dst_rq = dst_rq;
	env->src_cpu = src_cpu;

	raw_spin_lock_irq(&src_rq->lock);
	if (!cpu_active(src_cpu) || !cpu_active(dst_cpu)) {
		ret = -1;
		goto out;
	}
	if (p->exit_state || task_rq(p) != src_rq || src_cpu != smp_processor_id() || src_rq->nr_running < 2 ||
	    !cpumask_test_cpu(dst_cpu, p->cpus_ptr) || task_running(src_rq, p))
		goto out;

	raw_spin_unlock(&src_rq->lock);
	double_rq_lock(src_rq, dst_rq);
	if (tarn_move_queued_task(src_rq, dst_rq, p))
		trace_somac(p, util_avg_of(p), src_cpu, dst_cpu);
	raw_spin_unlock(&dst_rq->lock);
out:
	src_rq->active_balance = 0;
	raw_spin_unlock_irq(&src_rq->lock);
	put_task_struct(p);
	return ret;
}

/* Somac runs only with every CPU of the extension active and none spared. */
static bool somac_all_cpus_usable(void)
{
	struct cpumask usable = jcs_cpus_allowed(NULL);

	for (int cpu = 0; cpu < TARN_NR_CPUS; cpu++) {
		if (cpu >= (int)nr_cpu_ids || !cpu_active(cpu))
			return false;
	}
	return cpumask_weight(&usable) == TARN_NR_CPUS;
}

/* Little CPU c hands a task to c + 4, which hands one to the little CPU before c. */
static void somac_rotate(void)
{
	int c;

	for_each_cpu(c, cpu_coregroup_mask(0)) {
		if (c + 4 >= TARN_NR_CPUS)
			break;
		if (__somac_tasks(c, c + 4, cpu_rq(c)))
			continue;
		/* (c - 1) mod 4 without a negative remainder at c = 0. */
		__somac_tasks(c + 4, (c + 3) % 4, cpu_rq(c + 4));
	}
}

void somac_tasks(void)
{
	unsigned long now = jiffies;
	unsigned long flags, bflags;
	int state, cpu, busy_cpu = -1, idle_cpu_nr = -1;

	if (!sysbusy_on())
		return;
	if (!raw_spin_trylock_irqsave(&somac_lock, flags))
		return;
	if (!raw_spin_trylock_irqsave(&sysbusy.lock, bflags))
		goto unlock;
	state = sysbusy.state;
	raw_spin_unlock_irqrestore(&sysbusy.lock, bflags);
	if (state != 3)
		goto unlock;

	if (time_before(now, last_somac + (unsigned long)(long)READ_ONCE(somac_interval)) || !somac_all_cpus_usable())
		goto unlock;

	for_each_online_cpu(cpu) {
		unsigned int nr = READ_ONCE(cpu_rq(cpu)->nr_running);
		if (nr > 1)
			busy_cpu = cpu;
		if (!nr)
			idle_cpu_nr = cpu;
	}
	if (busy_cpu >= 0 && idle_cpu_nr >= 0)
		__somac_tasks(busy_cpu, idle_cpu_nr, cpu_rq(busy_cpu));
	else
		somac_rotate();
	last_somac = now;
unlock:
	raw_spin_unlock_irqrestore(&somac_lock, flags);
}

/* ---- sysfs ---- */

static ssize_t show_somac_interval(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return scnprintf(buf, 10, "%d\n", READ_ONCE(somac_interval));
}

static ssize_t store_somac_interval(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
				    size_t count)
{
	int val;

	if (tarn_parse_int(buf, &val))
		return -EINVAL;
	WRITE_ONCE(somac_interval, val);
	return count;
}

static ssize_t show_sysbusy_stat(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	struct sysbusy_stat stats[SYSBUSY_STATE_NR];
	unsigned long flags;
	ssize_t len = 0;

	raw_spin_lock_irqsave(&sysbusy.lock, flags);
	memcpy(stats, sysbusy_stats, sizeof(stats));
	raw_spin_unlock_irqrestore(&sysbusy.lock, flags);

	for (int state = 1; state < SYSBUSY_STATE_NR; state++) {
		/* Jiffies to milliseconds at 250 Hz, kept to 32 bits as the report always was. */
		u32 ms = (u32)(stats[state].time_in_state * 4);
		len += scnprintf(buf + len, PAGE_SIZE - len, "[state%d] count:%d time_in_state=%lldms\n", state,
				 stats[state].count, (long long)ms);
	}
	return len;
}

static struct kobj_attribute somac_interval_attr =
	__ATTR(somac_interval, 0644, show_somac_interval, store_somac_interval);
static struct kobj_attribute sysbusy_stat_attr = __ATTR(sysbusy_stat, 0644, show_sysbusy_stat, NULL);

/* ---- start-up ---- */

/* The coregroup with the largest full capacity; the lowest such CPU's on ties. */
static void sysbusy_find_fastest_cpus(void)
{
	unsigned long max_cap = 0;
	int cpu, fastest = -1;

	for_each_cpu(cpu, cpu_active_mask) {
		if (cpu != (int)cpumask_first(cpu_coregroup_mask(cpu)))
			continue;
		if (capacity_cpu_orig(cpu) > max_cap) {
			max_cap = capacity_cpu_orig(cpu);
			fastest = cpu;
		}
	}
	cpumask_copy(&sysbusy.fastest_cpus, fastest >= 0 ? cpu_coregroup_mask(fastest) : cpu_active_mask);
}

int sysbusy_init(void)
{
	INIT_WORK(&sysbusy.work, sysbusy_boost_fn);
	sysbusy_find_fastest_cpus();

	if (!tarn_kobj || sysfs_create_file(tarn_kobj, &somac_interval_attr.attr))
		pr_warn("%s: failed to create somac sysfs\n", "sysbusy_init");
	if (!tarn_kobj || sysfs_create_file(tarn_kobj, &sysbusy_stat_attr.attr))
		pr_warn("%s: failed to create somac sysfs\n", "sysbusy_init");

	tt_store(sysbusy_initialized, true);
	return 0;
}
