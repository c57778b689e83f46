// Start-up of the scheduler core, before the first initcall level runs:
// run queues, each CPU's idle task and stopper, the topology and domains
// from the tree, and the cpu cgroups.
#include "sched_sim.h"
#include <linux/arch_topology.h>
#include <linux/init.h>
#include <sim/cpu.h>

// Brings every possible CPU to a state in which it can schedule. The run queues come first, all
// attached to the one root domain here; then each gets its idle task as the current one and a
// bound stopper thread. Topology, domains and cgroups follow once those exist.
struct root_domain def_root_domain;

void sim_sched_cpu_init(int cpu);
/* The CPU's idle task of the platform's task registry (CPU 0's is init_task). */
struct task_struct *idle_task(int cpu);

static void init_rq(int cpu)
{
	struct rq *rq = cpu_rq(cpu);

	*rq = {};
	// The assignment above wipes the whole structure, so the lock and list heads can only be set
	// up after it.
	raw_spin_lock_init(&rq->lock);
	rq->cpu = cpu;
	rq->online = 1;
	init_cfs_rq(&rq->cfs);
	rq->cfs.rq = rq;
	init_rt_rq(&rq->rt);
	INIT_LIST_HEAD(&rq->dl.pushable_dl_tasks);
	INIT_LIST_HEAD(&rq->cfs_tasks);
	rq->rd = &def_root_domain;
	rq->cpu_capacity = SCHED_CAPACITY_SCALE;
	rq->cpu_capacity_orig = SCHED_CAPACITY_SCALE;
	rq->avg_idle = 2 * sysctl_sched_migration_cost;
	rq->max_idle_balance_cost = sysctl_sched_migration_cost;
	rq->next_balance = jiffies;
	atomic_set(&rq->nr_iowait, 0);
	// The three clocks start from one reading, so they begin without an offset between them.
	rq->clock = rq->clock_task = rq->clock_pelt = sched_clock();
}

static struct task_struct *per_cpu_kthread(const char *fmt, int cpu)
{
	char name[TASK_COMM_LEN];

	snprintf(name, sizeof(name), fmt, cpu);
	struct task_struct *p = sim::task_create(name);
	BUG_ON(!p);
	p->flags |= PF_KTHREAD;
	// Binds the thread to exactly one CPU; mask, count and cpu fields must agree.
	cpumask_clear(&p->cpus_mask);
	cpumask_set_cpu(cpu, &p->cpus_mask);
	p->cpus_ptr = &p->cpus_mask;
	p->nr_cpus_allowed = 1;
	p->cpu = cpu;
	p->wake_cpu = cpu;
	INIT_LIST_HEAD(&p->se.group_node);
	INIT_LIST_HEAD(&p->se.run_node);
	INIT_LIST_HEAD(&p->rt.run_list);
	INIT_LIST_HEAD(&p->pushable_tasks);
	return p;
}

static int sched_init(void)
{
	int cpu;

	def_root_domain = {};
	cpumask_copy(&def_root_domain.span, cpu_possible_mask);
	cpumask_copy(&def_root_domain.online, cpu_online_mask);
	for_each_possible_cpu(cpu)
		init_rq(cpu);

	// A separate pass after init_rq, which would erase the idle and curr pointers set here.
	for_each_possible_cpu(cpu) {
		struct rq *rq = cpu_rq(cpu);
		struct task_struct *idle = idle_task(cpu);
		cpumask_clear(&idle->cpus_mask);
		cpumask_set_cpu(cpu, &idle->cpus_mask);
		idle->cpus_ptr = &idle->cpus_mask;
		idle->nr_cpus_allowed = 1;
		idle->cpu = cpu;
		INIT_LIST_HEAD(&idle->se.group_node);
		INIT_LIST_HEAD(&idle->se.run_node);
		INIT_LIST_HEAD(&idle->rt.run_list);
		INIT_LIST_HEAD(&idle->pushable_tasks);
		idle->sched_class = &idle_sched_class;
		// MAX_PRIO is one past the last valid priority, so idle ranks below every real-time and
		// fair task.
		idle->prio = idle->static_prio = idle->normal_prio = MAX_PRIO;
		idle->state = TASK_RUNNING;
		// Matches rq->curr below: the idle task counts as already running.
		idle->on_cpu = 1;
		rq->idle = idle;
		rq->curr = idle;

		struct task_struct *stop = per_cpu_kthread("migration/%d", cpu);
		stop->state = TASK_INTERRUPTIBLE;
		cpu_stopper_init(cpu, stop);
		sim_sched_cpu_init(cpu);
	}

	// The domains are built from the topology, so it has to be read first.
	init_cpu_topology();
	build_sched_domains();
	sched_cgroup_init();
	return 0;
}
early_initcall(sched_init);
