// The RT class (5.4 semantics, reduced): FIFO/RR queues by priority, the
// pushable list, RT utilisation averages, the lowest-queue search with the
// extension's fluid-RT choice after the vendor hook, and push on wake-up.
#include "kernel/sched/sched.h"
#include "kernel/sched/tarn/tarn_sched.h"
#include "sched_sim.h"
#include <linux/cpufreq.h>

/* Scratch mask of the lowest-queue search, per CPU, used with interrupts off. */
struct cpumask local_cpu_mask[NR_CPUS];

void init_rt_rq(struct rt_rq *rt_rq)
{
	for (int i = 0; i < MAX_RT_PRIO; i++)
		INIT_LIST_HEAD(&rt_rq->active.queue[i]);
	bitmap_zero(rt_rq->active.bitmap, MAX_RT_PRIO + 1);
	__set_bit(MAX_RT_PRIO, rt_rq->active.bitmap);
	rt_rq->highest_prio.curr = MAX_RT_PRIO;
	rt_rq->highest_prio.next = MAX_RT_PRIO;
	INIT_LIST_HEAD(&rt_rq->pushable_tasks);
}

static struct task_struct *rt_task_of(struct sched_rt_entity *rt_se)
{
	return container_of(rt_se, struct task_struct, rt);
}

static void update_highest_prio(struct rt_rq *rt_rq)
{
	int idx = find_first_bit(rt_rq->active.bitmap, MAX_RT_PRIO);
	WRITE_ONCE(rt_rq->highest_prio.curr, idx < MAX_RT_PRIO ? idx : MAX_RT_PRIO);
}

/* Pushable tasks in priority order (highest first). */
static void enqueue_pushable_task(struct rq *rq, struct task_struct *p)
{
	struct task_struct *pos;

	list_del_init(&p->pushable_tasks);
	list_for_each_entry(pos, &rq->rt.pushable_tasks, pushable_tasks) {
		if (p->prio < pos->prio) {
			list_add_tail(&p->pushable_tasks, &pos->pushable_tasks);
			return;
		}
	}
	list_add_tail(&p->pushable_tasks, &rq->rt.pushable_tasks);
}

static void dequeue_pushable_task(struct rq *rq, struct task_struct *p)
{
	list_del_init(&p->pushable_tasks);
}

static void update_curr_rt(struct rq *rq)
{
	struct task_struct *curr = rq->curr;

	if (curr->sched_class != &rt_sched_class)
		return;
	u64 now = rq_clock_task(rq);
	s64 delta_exec = (s64)(now - curr->se.exec_start);
	if (unlikely(delta_exec <= 0))
		return;
	curr->se.sum_exec_runtime += delta_exec;
	curr->se.exec_start = now;
	cpufreq_update_util(rq, 0);
}

static void enqueue_task_rt(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_rt_entity *rt_se = &p->rt;
	struct rt_rq *rt_rq = &rq->rt;

	freqboost_enqueue_task(p, cpu_of(rq), flags);
	if (flags & ENQUEUE_WAKEUP)
		rt_se->timeout = 0;
	if (flags & ENQUEUE_HEAD)
		list_add(&rt_se->run_list, &rt_rq->active.queue[p->prio]);
	else
		list_add_tail(&rt_se->run_list, &rt_rq->active.queue[p->prio]);
	__set_bit(p->prio, rt_rq->active.bitmap);
	rt_se->on_rq = 1;
	rt_se->on_list = 1;
	WRITE_ONCE(rt_rq->rt_nr_running, rt_rq->rt_nr_running + 1);
	if (p->policy == SCHED_RR)
		rt_rq->rr_nr_running++;
	update_highest_prio(rt_rq);
	if (!task_current(rq, p) && p->nr_cpus_allowed > 1)
		enqueue_pushable_task(rq, p);
	add_nr_running(rq, 1);
}

static void dequeue_task_rt(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_rt_entity *rt_se = &p->rt;
	struct rt_rq *rt_rq = &rq->rt;

	freqboost_dequeue_task(p, cpu_of(rq), flags);
	update_curr_rt(rq);
	list_del_init(&rt_se->run_list);
	if (list_empty(&rt_rq->active.queue[p->prio]))
		__clear_bit(p->prio, rt_rq->active.bitmap);
	rt_se->on_rq = 0;
	rt_se->on_list = 0;
	WRITE_ONCE(rt_rq->rt_nr_running, rt_rq->rt_nr_running - 1);
	if (p->policy == SCHED_RR)
		rt_rq->rr_nr_running--;
	update_highest_prio(rt_rq);
	dequeue_pushable_task(rq, p);
	sub_nr_running(rq, 1);
}

static void yield_task_rt(struct rq *rq)
{
	struct task_struct *p = rq->curr;

	list_move_tail(&p->rt.run_list, &rq->rt.active.queue[p->prio]);
}

static void check_preempt_curr_rt(struct rq *rq, struct task_struct *p, int flags)
{
	if (p->prio < rq->curr->prio)
		resched_curr(rq);
}

static void set_next_task_rt(struct rq *rq, struct task_struct *p)
{
	p->se.exec_start = rq_clock_task(rq);
	dequeue_pushable_task(rq, p);
	update_rt_rq_load_avg(rq_clock_pelt(rq), rq, 0);
}

static struct task_struct *pick_next_task_rt(struct rq *rq)
{
	struct rt_rq *rt_rq = &rq->rt;

	if (!rt_rq->rt_nr_running)
		return NULL;
	int idx = find_first_bit(rt_rq->active.bitmap, MAX_RT_PRIO);
	if (idx >= MAX_RT_PRIO)
		return NULL;
	struct sched_rt_entity *rt_se = list_first_entry(&rt_rq->active.queue[idx], struct sched_rt_entity, run_list);
	struct task_struct *p = rt_task_of(rt_se);
	set_next_task_rt(rq, p);
	return p;
}

static void put_prev_task_rt(struct rq *rq, struct task_struct *p)
{
	update_curr_rt(rq);
	update_rt_rq_load_avg(rq_clock_pelt(rq), rq, 1);
	if (p->rt.on_rq && p->nr_cpus_allowed > 1)
		enqueue_pushable_task(rq, p);
}

static void task_tick_rt(struct rq *rq, struct task_struct *p, int queued)
{
	update_curr_rt(rq);
	update_rt_rq_load_avg(rq_clock_pelt(rq), rq, 1);
	if (p->policy != SCHED_RR)
		return;
	if (--p->rt.time_slice)
		return;
	p->rt.time_slice = RR_TIMESLICE;
	if (p->rt.run_list.prev != p->rt.run_list.next) {
		list_move_tail(&p->rt.run_list, &rq->rt.active.queue[p->prio]);
		resched_curr(rq);
	}
}

/* CPUs whose highest work is of lower priority than p (the priority map's answer). */
int cpupri_find(struct task_struct *p, struct cpumask *lowest_mask)
{
	int cpu;

	cpumask_clear(lowest_mask);
	for_each_cpu_and(cpu, p->cpus_ptr, cpu_active_mask) {
		struct rq *rq = cpu_rq(cpu);
		if (p->prio < READ_ONCE(rq->rt.highest_prio.curr) &&
		    !(READ_ONCE(rq->curr)->sched_class == &stop_sched_class) &&
		    !(rt_task(READ_ONCE(rq->curr)) && READ_ONCE(rq->curr)->prio <= p->prio))
			cpumask_set_cpu(cpu, lowest_mask);
	}
	return !cpumask_empty(lowest_mask);
}

/* The vendor hook android_rvh_find_lowest_rq: this platform's chooses nothing. */
static void android_rvh_find_lowest_rq(struct task_struct *task, struct cpumask *lowest_mask, int ret,
				       int *lowest_cpu)
{
}

/*
 * The lowest-queue search: the priority map, the vendor hook, then fluid
 * RT's choice; only when fluid RT has none does 5.4's own search go on.
 */
static int find_lowest_rq(struct task_struct *task)
{
	struct cpumask *lowest_mask = &local_cpu_mask[smp_processor_id()];
	int this_cpu = smp_processor_id();
	int cpu = task_cpu(task);
	int lowest_cpu = -1;

	if (task->nr_cpus_allowed == 1)
		return -1;
	int ret = cpupri_find(task, lowest_mask);
	android_rvh_find_lowest_rq(task, lowest_mask, ret, &lowest_cpu);
	if (lowest_cpu != -1)
		return lowest_cpu;
	/* Fluid RT also chooses where the priority map found no CPU (an idle one first). */
	int frt = frt_find_lowest_rq(task);
	if (frt != -1)
		return frt;
	/* When fluid RT asked the map too, it left the same answer in the scratch mask. */
	if (!ret)
		return -1;
	if (cpumask_test_cpu(cpu, lowest_mask))
		return cpu;
	if (cpumask_test_cpu(this_cpu, lowest_mask))
		return this_cpu;
	for_each_cpu_and(lowest_cpu, lowest_mask, cpu_coregroup_mask(cpu))
		return lowest_cpu;
	cpu = cpumask_any(lowest_mask);
	return cpu < (int)nr_cpu_ids ? cpu : -1;
}

static int select_task_rq_rt(struct task_struct *p, int cpu, int sd_flag, int flags)
{
	if (sd_flag != SD_BALANCE_WAKE && sd_flag != SD_BALANCE_FORK)
		return cpu;
	struct task_struct *curr = READ_ONCE(cpu_rq(cpu)->curr);
	/*
	 * While the task's CPU has a current task the search's choice is taken
	 * as it is. The 5.4 test for a busy RT CPU after it would only ask the
	 * same search again, so it is left out.
	 */
	if (curr) {
		int target = find_lowest_rq(p);
		if (target != -1)
			cpu = target;
	}
	return cpu;
}

static struct task_struct *pick_next_pushable_task(struct rq *rq)
{
	if (list_empty(&rq->rt.pushable_tasks))
		return NULL;
	return list_first_entry(&rq->rt.pushable_tasks, struct task_struct, pushable_tasks);
}

/* Pushes one queued RT task to a CPU running lower-priority work; rq locked. */
static int push_rt_task(struct rq *rq)
{
	struct task_struct *next_task = pick_next_pushable_task(rq);

	if (!next_task || next_task == rq->curr)
		return 0;
	if (next_task->prio < rq->curr->prio) {
		resched_curr(rq);
		return 0;
	}
	int cpu = find_lowest_rq(next_task);
	if (cpu == -1 || cpu == cpu_of(rq))
		return 0;
	struct rq *lowest_rq = cpu_rq(cpu);
	if (next_task->prio >= READ_ONCE(lowest_rq->rt.highest_prio.curr))
		return 0;
	if (double_lock_balance(rq, lowest_rq)) {
		/* The lock was dropped: the task may have changed. */
		if (task_rq(next_task) != rq || !task_on_rq_queued(next_task) || task_running(rq, next_task)) {
			double_unlock_balance(rq, lowest_rq);
			return 0;
		}
	}
	update_rq_clock(lowest_rq);
	deactivate_task(rq, next_task, 0);
	{
		sim_migration_scope ms(sim::MIGRATE_RT_PUSH);
		set_task_cpu(next_task, cpu);
	}
	activate_task(lowest_rq, next_task, 0);
	resched_curr(lowest_rq);
	double_unlock_balance(rq, lowest_rq);
	return 1;
}

void push_rt_tasks(struct rq *rq)
{
	for (int i = 0; i < 8 && push_rt_task(rq); i++)
		;
}

static void task_woken_rt(struct rq *rq, struct task_struct *p)
{
	if (!task_running(rq, p) && !READ_ONCE(rq->need_resched) && p->nr_cpus_allowed > 1 &&
	    (dl_task(rq->curr) || rt_task(rq->curr)) &&
	    (rq->curr->nr_cpus_allowed < 2 || rq->curr->prio <= p->prio))
		push_rt_tasks(rq);
}

static void switched_to_rt(struct rq *rq, struct task_struct *p)
{
	if (task_on_rq_queued(p) && rq->curr != p && p->prio < rq->curr->prio)
		resched_curr(rq);
}

static void prio_changed_rt(struct rq *rq, struct task_struct *p, int oldprio)
{
	if (task_on_rq_queued(p) && rq->curr != p && p->prio < rq->curr->prio)
		resched_curr(rq);
}

const struct sched_class rt_sched_class = {
	.next = &fair_sched_class,
	.enqueue_task = enqueue_task_rt,
	.dequeue_task = dequeue_task_rt,
	.yield_task = yield_task_rt,
	.check_preempt_curr = check_preempt_curr_rt,
	.pick_next_task = pick_next_task_rt,
	.put_prev_task = put_prev_task_rt,
	.set_next_task = set_next_task_rt,
	.balance = NULL,
	.select_task_rq = select_task_rq_rt,
	.migrate_task_rq = NULL,
	.task_woken = task_woken_rt,
	.task_tick = task_tick_rt,
	.task_fork = NULL,
	.task_dead = NULL,
	.switched_from = NULL,
	.switched_to = switched_to_rt,
	.prio_changed = prio_changed_rt,
	.update_curr = update_curr_rt,
};
