/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Private to platform/sched and platform/cpufreq: the simulation's side of
 * the scheduler core. Scripted tasks run on the simulated CPUs in virtual
 * time; each CPU has a tick, a segment timer (end of the current task's run
 * step) and a kick (its scheduling point, like a reschedule IPI).
 */
#include "kernel/sched/sched.h"
#include <linux/hrtimer.h>
#include <sim/sched.h>

struct migration_arg {
	struct task_struct *task;
	int dest_cpu;
};

/* Per scripted task (the task's rq->lock for the run-state fields). */
struct sched_sim_task {
	struct task_struct *task;                  /* immutable */
	std::shared_ptr<sim::task_script> script;  /* immutable */
	size_t pc;
	int loops_done;
	u64 remaining;        /* work left in the current run step, ns at full capacity */
	bool in_run;          /* pc is a run step being worked on */
	bool spinning;        /* that step is a spin: the CPU does not schedule */
	struct hrtimer wake_timer;
	u64 run_start, run_ns;
	u64 wait_start, wait_ns;
	bool waiting;         /* runnable, not on a CPU, since wait_start */
	u64 nr_wakeups;
	int kept_wakeups;     /* wake-ups that found the task awake, for its next WAIT */
	u64 start_ns, exit_ns;
	bool exited;
	struct cpu_stop_work exec_work;
	struct migration_arg exec_arg;
};

bool sim_pelt_frozen(void);
/* fair's CPU utilisation, for placement and balancing both (fair_select.cpp). */
unsigned long cpu_util(int cpu);
void sim_kick_cpu(int cpu);
void sim_kick_balance(int cpu);
const struct cpumask *sim_nohz_idle_mask(void);
void sim_task_enqueued(struct rq *rq, struct task_struct *p);
void sim_task_dequeued(struct rq *rq, struct task_struct *p);
void sim_task_woken(struct task_struct *p);
void sim_account_switch(struct rq *rq, struct task_struct *prev, struct task_struct *next);
/* Brackets a frequency change of cpus: work done so far is counted at the old rate. */
void sim_cpu_rate_change_begin(const struct cpumask *cpus);
void sim_cpu_rate_change_end(const struct cpumask *cpus);
template <typename F> static inline void sim_cpufreq_change(const struct cpumask *cpus, F &&apply)
{
	sim_cpu_rate_change_begin(cpus);
	apply();
	sim_cpu_rate_change_end(cpus);
}

/* Migration cause of the set_task_cpu calls made inside the scope (per thread). */
class sim_migration_scope {
public:
	explicit sim_migration_scope(int cause);
	~sim_migration_scope();

private:
	int saved_;
};
void sim_count_migration(struct task_struct *p);

/* energy.cpp: the energy account (rq->lock held where named so) */
void sim_energy_sync_locked(int cpu, u64 now);
void sim_energy_busy_locked(int cpu, bool busy, u64 now);
void sim_energy_group_sync(int cpu, u64 now);
void sim_energy_point_changed(const struct cpumask *cpus);
/* Dynamic power (mW) of cpu at khz from its energy coefficients; may sleep. */
u64 sim_energy_dynamic_power(int cpu, unsigned int khz);

/* fair_select.cpp: the energy model and the fair class's wake-up placement */
int select_task_rq_fair(struct task_struct *p, int prev_cpu, int sd_flag, int wake_flags);
void sched_energy_rebuild(void);

/* core.cpp */
struct task_struct *sim_schedule_cpu(struct rq *rq, bool preempt);
void enqueue_task(struct rq *rq, struct task_struct *p, int flags);
void dequeue_task(struct rq *rq, struct task_struct *p, int flags);
int try_to_wake_up(struct task_struct *p, unsigned int state, int wake_flags);
int sched_fork(unsigned long clone_flags, struct task_struct *p);
void wake_up_new_task(struct task_struct *p);
void sched_exec(void);
int sim_set_cpus_allowed(struct task_struct *p, const struct cpumask *new_mask);
void sim_set_user_nice(struct task_struct *p, long nice);
int sim_setscheduler(struct task_struct *p, int policy, int rt_priority);
void scheduler_tick(void);
void sched_task_exit(struct task_struct *p);

/* fair_balance.cpp */
void update_blocked_averages(int cpu);
void rebalance_domains_idle(struct rq *rq);

/* stop_machine.cpp */
void cpu_stopper_init(int cpu, struct task_struct *thread);
void cpu_stopper_run(int cpu);

/* topology.cpp, cgroup.cpp */
void build_sched_domains(void);
void sched_cgroup_init(void);
struct task_group *sched_find_task_group(const char *name, bool create);
int sched_cgroup_attach(struct task_struct *p, const char *name);

/* cpufreq.cpp */
struct update_util_data *cpufreq_update_util_hook(int cpu);
