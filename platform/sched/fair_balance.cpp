// Load balance of the fair class as 5.4 runs it on an asymmetric-capacity
// system, reduced to what the phone meets: per-group statistics with
// overloaded and misfit groups, a periodic balance per domain that pulls
// from the busiest queue of the busiest group, misfit active balance by
// CPU-stop work (also from the newidle balance), the idle-balance kick for
// overloaded and misfit CPUs, and can_migrate_task with the extension's
// veto. The extension's hooks apply only while its feature is on.
#include "kernel/sched/sched.h"
#include "kernel/sched/tarn/tarn_sched.h"
#include "sched_sim.h"
#include <sim/cpu.h>
#include <trace/events/sched.h>

enum cpu_idle_type { CPU_IDLE, CPU_NOT_IDLE, CPU_NEWLY_IDLE };

struct lb_env {
	struct sched_domain *sd;
	struct rq *src_rq;
	int src_cpu;
	int dst_cpu;
	struct rq *dst_rq;
	enum cpu_idle_type idle;
	long imbalance;
	struct cpumask cpus;
	unsigned int loop_max;
};

static unsigned long cpu_runnable_load(struct rq *rq)
{
	return READ_ONCE(rq->cfs.avg.runnable_load_avg);
}

/* The extension's hooks in the balancer count only while its feature is on. */
static bool tarn_on(void)
{
	return sched_feat(TARN);
}

static int tarn_cpu_available(int cpu)
{
	return !tarn_on() || jcs_cpu_available(cpu, NULL);
}

/* Updates the blocked averages of an idle or busy CPU, as the balance tick does. */
void update_blocked_averages(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;

	rq_lock_irqsave(rq, &rf);
	update_rq_clock(rq);
	u64 now = rq_clock_pelt(rq);
	const struct sched_class *curr_class = rq->curr->sched_class;
	__update_load_avg_cfs_rq(now, &rq->cfs);
	update_rt_rq_load_avg(now, rq, curr_class == &rt_sched_class);
	update_dl_rq_load_avg(now, rq, curr_class == &dl_sched_class);
	update_irq_load_avg(rq, 0);
	rq_unlock_irqrestore(rq, &rf);
}

/* Whether p may move from env->src_rq to env->dst_cpu. */
static int can_migrate_task(struct task_struct *p, struct lb_env *env)
{
	if (!cpumask_test_cpu(env->dst_cpu, p->cpus_ptr))
		return 0;
	/* The vendor hook of this platform allows every move; the extension may veto. */
	if (tarn_on() && !tarn_can_migrate_task(p, env->dst_cpu))
		return 0;
	if (task_running(env->src_rq, p))
		return 0;
	if (p->flags & PF_EXITING)
		return 0;
	return 1;
}

static void detach_task(struct task_struct *p, struct lb_env *env)
{
	sim_migration_scope ms(sim::MIGRATE_BALANCE);
	deactivate_task(env->src_rq, p, DEQUEUE_NOCLOCK);
	set_task_cpu(p, env->dst_cpu);
}

static void attach_task(struct rq *rq, struct task_struct *p)
{
	activate_task(rq, p, ENQUEUE_NOCLOCK);
	check_preempt_curr(rq, p, 0);
}

/* Detaches up to imbalance tasks (oldest first) onto the list; env->src_rq locked. */
static int detach_tasks(struct lb_env *env, struct list_head *tasks)
{
	struct list_head *head = &env->src_rq->cfs_tasks;
	struct list_head *pos, *n;
	int detached = 0;
	unsigned int loops = 0;

	list_for_each_prev_safe(pos, n, head) {
		if (env->imbalance <= 0 || env->src_rq->nr_running <= 1)
			break;
		if (++loops > env->loop_max)
			break;
		struct task_struct *p = task_of(list_entry(pos, struct sched_entity, group_node));
		if (!can_migrate_task(p, env))
			continue;
		detach_task(p, env);
		list_add(&p->se.group_node, tasks);
		detached++;
		env->imbalance--;
		if (env->idle == CPU_NEWLY_IDLE)
			break;
	}
	return detached;
}

static void attach_tasks(struct lb_env *env, struct list_head *tasks)
{
	struct rq_flags rf;

	rq_lock(env->dst_rq, &rf);
	update_rq_clock(env->dst_rq);
	while (!list_empty(tasks)) {
		struct task_struct *p = task_of(list_first_entry(tasks, struct sched_entity, group_node));
		list_del_init(&p->se.group_node);
		attach_task(env->dst_rq, p);
	}
	rq_unlock(env->dst_rq, &rf);
}

enum group_type { group_other = 0, group_misfit_task, group_imbalanced, group_overloaded };

struct sg_lb_stats {
	unsigned long avg_load;      /* runnable load per unit of capacity */
	unsigned long group_load;
	unsigned long group_capacity;
	unsigned long group_util;
	unsigned int sum_nr_running;
	unsigned int group_weight;
	unsigned long group_misfit_task_load;
	enum group_type group_type;
	bool overutilized;
};

static bool group_is_overloaded(struct lb_env *env, struct sg_lb_stats *sgs)
{
	if (sgs->sum_nr_running <= sgs->group_weight)
		return false;
	return sgs->group_capacity * 100 < sgs->group_util * env->sd->imbalance_pct;
}

static bool group_has_capacity(struct lb_env *env, struct sg_lb_stats *sgs)
{
	if (sgs->sum_nr_running < sgs->group_weight)
		return true;
	return sgs->group_capacity * 100 > sgs->group_util * env->sd->imbalance_pct;
}

static void update_sg_lb_stats(struct lb_env *env, struct sched_group *sg, struct sg_lb_stats *sgs,
			       bool *overload)
{
	int cpu;

	*sgs = {};
	for_each_cpu_and(cpu, sched_group_span(sg), &env->cpus) {
		struct rq *rq = cpu_rq(cpu);
		unsigned int nr = READ_ONCE(rq->nr_running);
		unsigned long util = cpu_util(cpu);

		sgs->group_load += cpu_runnable_load(rq);
		sgs->group_util += util;
		sgs->sum_nr_running += READ_ONCE(rq->cfs.h_nr_running);
		if (nr > 1)
			*overload = true;
		if (util * 1280 > capacity_of(cpu) * 1024)
			sgs->overutilized = true;
		/* Misfit tasks count only where capacities differ. */
		unsigned long misfit = READ_ONCE(rq->misfit_task_load);
		if ((env->sd->flags & SD_ASYM_CPUCAPACITY) && sgs->group_misfit_task_load < misfit) {
			sgs->group_misfit_task_load = misfit;
			*overload = true;
		}
	}
	sgs->group_capacity = sg->sgc->capacity ? sg->sgc->capacity : SCHED_CAPACITY_SCALE;
	sgs->group_weight = sg->group_weight;
	sgs->avg_load = sgs->group_load * SCHED_CAPACITY_SCALE / sgs->group_capacity;
	if (group_is_overloaded(env, sgs))
		sgs->group_type = group_overloaded;
	else if (sgs->group_misfit_task_load)
		sgs->group_type = group_misfit_task;
	else
		sgs->group_type = group_other;
}

static unsigned long group_max_capacity(struct sched_group *sg)
{
	unsigned long cap = 0;
	int cpu;

	for_each_cpu(cpu, sched_group_span(sg))
		cap = max(cap, capacity_orig_of(cpu));
	return cap;
}

/*
 * The group to pull from, or NULL. A group with a misfit task is the
 * busiest only for a local group of more capacity that has room; otherwise
 * the group with more runnable tasks per CPU than this one. At the top
 * domain the root domain's overload and overutilized flags are refreshed,
 * as 5.4 does from its statistics walk.
 */
static struct sched_group *find_busiest_group(struct lb_env *env, bool *misfit)
{
	struct sched_group *sg = env->sd->groups, *local = NULL, *busiest = NULL;
	struct sg_lb_stats local_s = {}, busiest_s = {}, sgs;
	bool overload = false, overutilized = false;

	*misfit = false;
	do {
		update_sg_lb_stats(env, sg, &sgs, &overload);
		overutilized |= sgs.overutilized;
		if (cpumask_test_cpu(env->dst_cpu, sched_group_span(sg))) {
			local = sg;
			local_s = sgs;
		} else if (!busiest || sgs.group_type > busiest_s.group_type ||
			   (sgs.group_type == busiest_s.group_type &&
			    (sgs.sum_nr_running > busiest_s.sum_nr_running ||
			     (sgs.sum_nr_running == busiest_s.sum_nr_running && sgs.avg_load > busiest_s.avg_load)))) {
			busiest = sg;
			busiest_s = sgs;
		}
		sg = sg->next;
	} while (sg != env->sd->groups);

	if (!env->sd->parent && env->dst_rq->rd) {
		struct root_domain *rd = env->dst_rq->rd;
		WRITE_ONCE(rd->overload, overload ? 1 : 0);
		if (READ_ONCE(rd->overutilized) != (int)overutilized) {
			WRITE_ONCE(rd->overutilized, overutilized ? 1 : 0);
			trace_sched_overutilized_tp(rd, overutilized);
		}
	}
	if (!busiest || !local)
		return NULL;

	if (busiest_s.group_type == group_misfit_task) {
		if (group_max_capacity(busiest) < group_max_capacity(local) && group_has_capacity(env, &local_s)) {
			*misfit = true;
			env->imbalance = (long)busiest_s.group_misfit_task_load;
			return busiest;
		}
		if (busiest_s.sum_nr_running <= busiest_s.group_weight)
			return NULL;
	}

	unsigned int busiest_nr = busiest_s.sum_nr_running, local_nr = local_s.sum_nr_running;
	unsigned int busiest_w = busiest->group_weight, local_w = local->group_weight;
	/* More runnable tasks than CPUs there, or fewer here than there per CPU. */
	if (busiest_nr <= busiest_w && local_nr >= local_w)
		return NULL;
	if (busiest_nr * local_w <= local_nr * busiest_w)
		return NULL;
	env->imbalance = max(1L, (long)(busiest_nr * local_w - local_nr * busiest_w) / (long)(busiest_w + local_w));
	return busiest;
}

static struct rq *find_busiest_queue(struct lb_env *env, struct sched_group *group, bool misfit)
{
	struct rq *busiest = NULL;
	unsigned int busiest_nr = 0;
	unsigned long busiest_misfit = 0;
	int cpu;

	for_each_cpu_and(cpu, sched_group_span(group), &env->cpus) {
		struct rq *rq = cpu_rq(cpu);
		unsigned int nr = READ_ONCE(rq->nr_running);

		/* With a misfit group, the CPU with the biggest misfit task that dst outgrows. */
		if (misfit) {
			unsigned long load = READ_ONCE(rq->misfit_task_load);
			if (load > busiest_misfit && capacity_of(env->dst_cpu) > capacity_of(cpu)) {
				busiest_misfit = load;
				busiest = rq;
			}
			continue;
		}
		if (nr < 2)
			continue;
		if (nr > busiest_nr || !busiest) {
			busiest = rq;
			busiest_nr = nr;
		}
	}
	return busiest;
}

static int active_load_balance_cpu_stop(void *data)
{
	struct rq *busiest_rq = (struct rq *)data;
	int busiest_cpu = cpu_of(busiest_rq);
	int target_cpu = busiest_rq->push_cpu;
	struct rq *target_rq = cpu_rq(target_cpu);
	struct rq_flags rf;
	struct task_struct *moved = NULL;

	rq_lock_irq(busiest_rq, &rf);
	if (unlikely(busiest_cpu != smp_processor_id() || !busiest_rq->active_balance))
		goto out_unlock;
	if (busiest_rq->nr_running <= 1)
		goto out_unlock;
	{
		struct lb_env env = {};
		env.src_rq = busiest_rq;
		env.src_cpu = busiest_cpu;
		env.dst_cpu = target_cpu;
		env.dst_rq = target_rq;
		env.idle = CPU_IDLE;
		update_rq_clock(busiest_rq);
		struct sched_entity *se;
		list_for_each_entry_reverse(se, &busiest_rq->cfs_tasks, group_node) {
			struct task_struct *p = task_of(se);
			if (!can_migrate_task(p, &env))
				continue;
			detach_task(p, &env);
			moved = p;
			break;
		}
	}
out_unlock:
	busiest_rq->active_balance = 0;
	rq_unlock(busiest_rq, &rf);
	if (moved) {
		rq_lock(target_rq, &rf);
		update_rq_clock(target_rq);
		attach_task(target_rq, moved);
		rq_unlock(target_rq, &rf);
	}
	local_irq_enable();
	return 0;
}

/*
 * Pushes busiest's running task to this_cpu by CPU-stop work. active_balance
 * is tested and set under busiest's lock, so a move the extension queued
 * (which sets it the same way) is never doubled.
 */
static void start_active_balance(struct rq *busiest, int this_cpu)
{
	unsigned long flags;
	bool start;

	raw_spin_lock_irqsave(&busiest->lock, flags);
	struct task_struct *curr = busiest->curr;
	start = !busiest->active_balance && cpumask_test_cpu(this_cpu, curr->cpus_ptr) &&
		curr->sched_class == &fair_sched_class;
	if (start) {
		busiest->active_balance = 1;
		busiest->push_cpu = this_cpu;
	}
	raw_spin_unlock_irqrestore(&busiest->lock, flags);
	if (start && !stop_one_cpu_nowait(cpu_of(busiest), active_load_balance_cpu_stop, busiest,
					  &busiest->active_balance_work)) {
		raw_spin_lock_irqsave(&busiest->lock, flags);
		busiest->active_balance = 0;
		raw_spin_unlock_irqrestore(&busiest->lock, flags);
	}
}

static int load_balance(int this_cpu, struct rq *this_rq, struct sched_domain *sd, enum cpu_idle_type idle)
{
	struct lb_env env = {};
	LIST_HEAD(tasks);
	int moved = 0;

	if (!tarn_cpu_available(this_cpu))
		return 0;
	env.sd = sd;
	env.dst_cpu = this_cpu;
	env.dst_rq = this_rq;
	env.idle = idle;
	env.loop_max = 32;
	cpumask_and(&env.cpus, sched_domain_span(sd), cpu_active_mask);

redo:
	if (tarn_on() && sysbusy_on_somac())
		return 0;
	{
		bool misfit;
		struct sched_group *group = find_busiest_group(&env, &misfit);
		if (!group)
			return moved;
		struct rq *busiest = find_busiest_queue(&env, group, misfit);
		if (!busiest || busiest == this_rq)
			return moved;

		env.src_cpu = cpu_of(busiest);
		env.src_rq = busiest;
		if (!misfit && busiest->nr_running > 1) {
			struct rq_flags rf;
			rq_lock_irqsave(busiest, &rf);
			update_rq_clock(busiest);
			int n = detach_tasks(&env, &tasks);
			rq_unlock(busiest, &rf);
			if (n)
				attach_tasks(&env, &tasks);
			local_irq_restore(rf.flags);
			moved += n;
		}
		if (!moved && READ_ONCE(busiest->misfit_task_load) &&
		    capacity_of(this_cpu) > capacity_of(cpu_of(busiest))) {
			/* The running task does not fit its CPU: push it here. */
			start_active_balance(busiest, this_cpu);
			return moved;
		}
		if (!moved) {
			/* Retry without the busiest CPU while others remain. */
			cpumask_clear_cpu(cpu_of(busiest), &env.cpus);
			if (!cpumask_empty(&env.cpus) && cpumask_weight(&env.cpus) > 1) {
				if (!tarn_cpu_available(this_cpu))
					return moved;
				goto redo;
			}
		}
	}
	return moved;
}

static void rebalance_domains(struct rq *rq, enum cpu_idle_type idle)
{
	int cpu = cpu_of(rq);
	struct sched_domain *sd;
	unsigned long next_balance = jiffies + 60 * HZ;

	update_blocked_averages(cpu);
	rcu_read_lock();
	for_each_domain(cpu, sd) {
		if (!(sd->flags & SD_LOAD_BALANCE))
			continue;
		unsigned long interval = sd->balance_interval;
		if (idle != CPU_IDLE)
			interval *= sd->busy_factor;
		interval = max(1UL, msecs_to_jiffies(interval));
		if (time_after_eq(jiffies, sd->last_balance + interval)) {
			update_group_capacity(sd, cpu);
			load_balance(cpu, rq, sd, idle);
			sd->last_balance = jiffies;
		}
		if (time_after(next_balance, sd->last_balance + interval))
			next_balance = sd->last_balance + interval;
	}
	rcu_read_unlock();
	rq->next_balance = next_balance;
}

/* The kicked CPU balances for itself and every other tickless idle CPU. */
void rebalance_domains_idle(struct rq *rq)
{
	int cpu;

	rebalance_domains(rq, CPU_IDLE);
	for_each_cpu_and(cpu, sim_nohz_idle_mask(), cpu_active_mask) {
		if (cpu == cpu_of(rq) || !idle_cpu(cpu) || !tarn_cpu_available(cpu))
			continue;
		sim::cpu_scope cs(cpu);
		rebalance_domains(cpu_rq(cpu), CPU_IDLE);
	}
}

/* A running task that does not fit here, and a CPU of more capacity exists. */
static bool check_misfit_status(struct rq *rq)
{
	return READ_ONCE(rq->misfit_task_load) && rq->rd &&
	       capacity_orig_of(cpu_of(rq)) < READ_ONCE(rq->rd->max_cpu_capacity);
}

/*
 * An overloaded CPU, or one running a misfit task, kicks the first tickless
 * idle CPU to balance (kick_ilb); a CPU kept out of use by core sparing is
 * not kicked.
 */
static void nohz_balancer_kick(struct rq *rq)
{
	int ilb;

	if (READ_ONCE(rq->nr_running) < 2 && !check_misfit_status(rq))
		return;
	ilb = cpumask_first_and(sim_nohz_idle_mask(), cpu_active_mask);
	if ((unsigned int)ilb >= nr_cpu_ids || ilb == cpu_of(rq))
		return;
	if (!tarn_cpu_available(ilb))
		return;
	sim_kick_balance(ilb);
}

void trigger_load_balance(struct rq *rq)
{
	if (time_after_eq(jiffies, rq->next_balance))
		rebalance_domains(rq, idle_cpu(cpu_of(rq)) ? CPU_IDLE : CPU_NOT_IDLE);
	nohz_balancer_kick(rq);
}

/* Called with this_rq locked when the CPU is about to run out of work. */
int sched_balance_newidle(struct rq *this_rq, struct rq_flags *rf)
{
	int this_cpu = cpu_of(this_rq);
	int pulled = 0, done = 0;
	struct sched_domain *sd;

	if (tarn_on()) {
		lb_newidle_balance(this_rq, rf, &pulled, &done);
		if (done)
			return pulled;
	}

	this_rq->idle_stamp = rq_clock(this_rq);
	if (!cpu_active(this_cpu))
		return 0;
	if (this_rq->avg_idle < sysctl_sched_migration_cost || !this_rq->rd || !READ_ONCE(this_rq->rd->overload))
		goto out;

	raw_spin_unlock(&this_rq->lock);
	update_blocked_averages(this_cpu);
	rcu_read_lock();
	for_each_domain(this_cpu, sd) {
		if (!(sd->flags & SD_LOAD_BALANCE) || !(sd->flags & SD_BALANCE_NEWIDLE))
			continue;
		pulled = load_balance(this_cpu, this_rq, sd, CPU_NEWLY_IDLE);
		if (pulled || READ_ONCE(this_rq->nr_running) > 0)
			break;
	}
	rcu_read_unlock();
	raw_spin_lock(&this_rq->lock);
out:
	if (this_rq->cfs.h_nr_running && !pulled)
		pulled = 1;
	if (this_rq->nr_running != this_rq->cfs.h_nr_running)
		pulled = -1;
	if (pulled)
		this_rq->idle_stamp = 0;
	return pulled;
}
