// The scheduler simulation: scripted tasks on the simulated CPUs in virtual
// time. Each CPU has a tick (4 ms, stopped while the CPU idles with no load
// left to decay), a segment timer that ends the current task's run step, and
// a kick that runs the CPU's scheduling point (what a reschedule IPI does).
// After the interrupt-level work of each timer, the CPU "returns to task":
// it switches tasks when asked and runs the current task's next steps in
// process context.
#include "sched_sim.h"
#include <sim/cpuidle.h>
#include <linux/arch_topology.h>
#include <linux/cpu_pm.h>
#include <linux/ktime.h>
#include <linux/slab.h>
#include <sim/cpu.h>
#include <sim/time.h>

#define SIM_TICK_NSEC (NSEC_PER_SEC / HZ)
// Limits one call of run_steps(); cpu_run() allows four times as many rounds, 4096. Steps such as
// LOOP take no virtual time, so without a limit a script made of them would hold its CPU while the
// clock stands still.
#define SIM_MAX_STEPS_PER_RUN 1024

namespace {

// The timer callbacks get from their timer to this struct with container_of and take its index in
// sim_cpus as the CPU number, so these structs must stay elements of that array.
struct sim_cpu {
	struct hrtimer tick;
	struct hrtimer seg;
	struct hrtimer kick;
	bool tick_on;       /* rq->lock */
	bool kick_balance;  /* rq->lock */
	u64 last_sync;      /* rq->lock: curr's work is counted up to here */
	u64 busy_ns;        /* rq->lock */
	u64 last_switch;    /* rq->lock */
	// Counted rather than set, so an inner cpu_run() that returns leaves it non-zero for the outer
	// one. sim_kick_cpu() reads it.
	int running;        /* the simulation is inside cpu_run() for this CPU */
	bool pm_idle;       /* the CPU is in its idle state (after cpu_pm_enter) */
};

sim_cpu sim_cpus[NR_CPUS];
bool pelt_frozen;
// CPUs whose tick is stopped. A bit here is the opposite of that CPU's tick_on, and both change
// together.
struct cpumask nohz_idle;

// Guards the vector, not the tasks. The lookups return a pointer after dropping the lock, which
// works because entries are never removed.
DEFINE_RAW_SPINLOCK(registry_lock);
/* Every scripted task, kept for its statistics; never destroyed. */
std::vector<struct task_struct *> &registry()
{
	static auto *v = new std::vector<struct task_struct *>;
	return *v;
}

/* Code of a task runs in process context even when a timer brought us here. */
class process_context {
public:
	process_context()
	{
		// The whole count is taken off, not just one level, so that step code sees zero; the
		// destructor adds the same amount back after the interrupt state is restored.
		count_ = preempt_count();
		if (count_)
			preempt_count_sub(count_);
		irq_ = arch_local_irq_save();
		arch_local_irq_enable();
	}
	~process_context()
	{
		arch_local_irq_disable();
		arch_local_irq_restore(irq_);
		if (count_)
			preempt_count_add(count_);
	}

private:
	int count_;
	unsigned long irq_;
};

inline struct sched_sim_task *sim_of(struct task_struct *p)
{
	return p ? p->sched_sim : NULL;
}

u64 cpu_rate(int cpu)
{
	// Capacity and frequency are both scaled to 1024: with 512 for each, 512 * 512 >> 10 gives
	// 256, a quarter of full speed. The floor of 1 below matters because arm_segment() divides by
	// the rate.
	u64 rate = (u64)arch_scale_cpu_capacity(cpu) * arch_scale_freq_capacity(cpu) >> SCHED_CAPACITY_SHIFT;
	return rate ? rate : 1;
}

/* Counts the current task's work since the last sync; rq->lock held. */
void sync_progress_locked(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	sim_cpu *sc = &sim_cpus[cpu];
	u64 now = sched_clock();
	struct sched_sim_task *st = sim_of(rq->curr);

	// A repeated or earlier time adds no work, and the mark never moves back, so no stretch of
	// time is counted twice.
	if (now <= sc->last_sync) {
		sc->last_sync = max(sc->last_sync, now);
		return;
	}
	u64 delta = now - sc->last_sync;
	sc->last_sync = now;
	sim_energy_sync_locked(cpu, now);
	if (st && st->in_run) {
		/* A spin lasts its time whatever the CPU's capacity. */
		u64 done = st->spinning ? delta : delta * cpu_rate(cpu) / SCHED_CAPACITY_SCALE;
		// The work done is rounded down, so a step cannot end early, and it is capped at what is
		// left, as remaining is unsigned and would wrap. At rate 256, 4000 ns on the clock take
		// off 1000.
		st->remaining -= min(done, st->remaining);
	}
}

void sync_progress(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;

	raw_spin_lock_irqsave(&rq->lock, flags);
	sync_progress_locked(cpu);
	raw_spin_unlock_irqrestore(&rq->lock, flags);
}

void start_timer_on(int cpu, struct hrtimer *t, u64 when)
{
	// The timer is pinned to the CPU that starts it, so the caller takes on the target CPU's
	// identity for the call.
	sim::cpu_scope cs(cpu);
	hrtimer_start(t, ns_to_ktime(when), HRTIMER_MODE_ABS_PINNED_HARD);
}

void arm_segment(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;
	// Zero means that there is no run step to time; the timer is then cancelled, so that an old
	// segment does not fire for a task that has left.
	u64 when = 0;

	raw_spin_lock_irqsave(&rq->lock, flags);
	struct sched_sim_task *st = sim_of(rq->curr);
	if (st && st->in_run && rq->curr->state == TASK_RUNNING) {
		u64 rate = cpu_rate(cpu);
		// Rounded up so that the step is complete when the timer fires. With 1000 ns left at rate
		// 300 this gives 3414 ns, which counts as 1000 done; 3413 would count as 999 and need
		// another timer. The minimum of 1 puts the timer after now.
		u64 ns = st->spinning ? max(1ULL, (unsigned long long)st->remaining)
				      : max(1ULL, (st->remaining * SCHED_CAPACITY_SCALE + rate - 1) / rate);
		when = sched_clock() + ns;
	}
	raw_spin_unlock_irqrestore(&rq->lock, flags);
	if (when)
		start_timer_on(cpu, &sim_cpus[cpu].seg, when);
	else
		hrtimer_try_to_cancel(&sim_cpus[cpu].seg);
}

bool has_load(struct rq *rq)
{
	// Averages count as well as tasks. While PELT is frozen a set average does not decay, so a CPU
	// given one keeps its tick once that has started.
	return rq->nr_running || rq->curr != rq->idle || READ_ONCE(rq->cfs.avg.util_avg) ||
	       READ_ONCE(rq->avg_rt.util_avg) || READ_ONCE(rq->avg_dl.util_avg);
}

u64 next_tick_after(u64 now)
{
	// The next multiple strictly after now: with a 4 ms tick, both 4 ms and 5 ms give 8 ms. The
	// ticks of different CPUs so fall on the same grid.
	return (now / SIM_TICK_NSEC + 1) * SIM_TICK_NSEC;
}

/* Starts the CPU's tick if it stopped; rq->lock held. */
void tick_restart_locked(int cpu)
{
	sim_cpu *sc = &sim_cpus[cpu];

	// Each enqueue comes through here. tick_on stays true while tick_fn() runs, so an enqueue made
	// from the tick does not start the timer again; tick_fn() forwards it itself.
	if (sc->tick_on)
		return;
	sc->tick_on = true;
	cpumask_clear_cpu(cpu, &nohz_idle);
	start_timer_on(cpu, &sc->tick, next_tick_after(sched_clock()));
}

void exit_task(struct task_struct *p, struct sched_sim_task *st)
{
	// This marks the task but frees nothing. The dead state makes cpu_run() switch away from it,
	// and sched_task_exit() follows once it is off the CPU.
	p->flags |= PF_EXITING;
	st->exited = true;
	st->exit_ns = sched_clock();
	st->in_run = false;
	st->spinning = false;
	WRITE_ONCE(p->state, TASK_DEAD);
}

void sim_fork(struct task_struct *parent, const std::string &name, const std::shared_ptr<sim::task_script> &s);

/* The first scripted task of that name still alive (wake-ups by name). */
struct task_struct *find_live(const std::string &comm)
{
	unsigned long flags;
	struct task_struct *found = NULL;

	raw_spin_lock_irqsave(&registry_lock, flags);
	for (struct task_struct *p : registry()) {
		if (!p->sched_sim->exited && comm == p->comm) {
			found = p;
			break;
		}
	}
	raw_spin_unlock_irqrestore(&registry_lock, flags);
	return found;
}

/* Runs the current task's steps up to its next run step or block; as the task. */
void run_steps(struct task_struct *p, struct sched_sim_task *st)
{
	struct rq *rq = task_rq(p);
	const auto &steps = st->script->steps;
	sim::task_scope ts(p);

	for (int n = 0; n < SIM_MAX_STEPS_PER_RUN; n++) {
		// Asked before every step because the previous one may have requested a switch or, as exec
		// and affinity can, moved the task to another queue. The remaining steps then wait for the
		// cpu_run() of the CPU that has the task.
		if (READ_ONCE(rq->need_resched) || p->state != TASK_RUNNING || task_rq(p) != rq)
			return;
		// Running off the end is an exit, so an empty script exits the first time its task runs.
		if (st->pc >= steps.size()) {
			exit_task(p, st);
			return;
		}
		const sim::task_step &step = steps[st->pc];
		switch (step.kind) {
		case sim::task_step::RUN:
		case sim::task_step::SPIN:
			if (!step.ns) {
				st->pc++;
				break;
			}
			// pc stays on this step until cpu_run() finds remaining at zero. Sleeping and waiting
			// steps advance it before they block, so a woken task goes on with the step after
			// them.
			st->remaining = step.ns;
			st->in_run = true;
			st->spinning = step.kind == sim::task_step::SPIN;
			return;
		case sim::task_step::SLEEP:
		case sim::task_step::IOWAIT:
			st->pc++;
			if (!step.ns)
				break;
			p->in_iowait = step.kind == sim::task_step::IOWAIT;
			// The state must be set before the timer starts: a wake-up that finds the task still
			// running does nothing, and the task would then sleep with no timer left to wake it.
			WRITE_ONCE(p->state, p->in_iowait ? TASK_UNINTERRUPTIBLE : TASK_INTERRUPTIBLE);
			start_timer_on(task_cpu(p), &st->wake_timer, sched_clock() + step.ns);
			return;
		case sim::task_step::WAKE: {
			st->pc++;
			struct task_struct *t = step.target ? step.target : find_live(step.name);
			// A wake-up that finds its target awake is saved as a credit instead of lost. Two of
			// them before the target's first WAIT let its next two WAIT steps pass without
			// blocking.
			if (t && !try_to_wake_up(t, TASK_NORMAL, 0) && sim_of(t))
				sim_of(t)->kept_wakeups++;
			break;
		}
		case sim::task_step::WAIT:
			st->pc++;
			if (st->kept_wakeups > 0) {
				st->kept_wakeups--;
				break;
			}
			WRITE_ONCE(p->state, TASK_INTERRUPTIBLE);
			return;
		case sim::task_step::FORK:
			st->pc++;
			sim_fork(p, step.name, step.child);
			break;
		case sim::task_step::EXEC:
			st->pc++;
			sched_exec();
			break;
		case sim::task_step::AFFINITY: {
			st->pc++;
			struct cpumask mask;
			cpumask_clear(&mask);
			// The step's mask has 32 bits and fills the first word, so it can name CPUs 0 to 31.
			cpumask_bits(&mask)[0] = step.mask;
			sim_set_cpus_allowed(p, &mask);
			break;
		}
		case sim::task_step::GROUP:
			st->pc++;
			sched_cgroup_attach(p, step.name.c_str());
			break;
		case sim::task_step::NICE:
			st->pc++;
			sim_set_user_nice(p, step.value);
			break;
		case sim::task_step::LOOP:
			// The value counts jumps back, not passes: 2 runs the steps before it three times, 0
			// runs them once, and a negative value repeats forever. The counter belongs to the
			// task, so LOOP steps share it.
			if (step.value < 0 || st->loops_done < step.value) {
				st->loops_done++;
				st->pc = 0;
			} else {
				st->pc++;
			}
			break;
		case sim::task_step::EXIT:
			st->pc = steps.size();
			exit_task(p, st);
			return;
		}
	}
	/* A script that loops without running or sleeping yields its CPU. */
	resched_curr(rq);
}

/* An interrupt wakes the idle CPU: its idle state ends first (cpu_pm_exit). */
void idle_exit(int cpu)
{
	sim_cpu *sc = &sim_cpus[cpu];
	unsigned long flags;

	// Does nothing on a CPU that is not in its idle state, so each path into the CPU can call it
	// without asking first.
	if (!sc->pm_idle)
		return;
	sc->pm_idle = false;
	sim::cpu_scope cs(cpu);
	local_irq_save(flags);
	// The reverse of idle_enter(), where cpu_pm_enter() comes first and the cpuidle state is
	// entered last.
	cpuidle_idle_exit(cpu);
	cpu_pm_exit();
	local_irq_restore(flags);
}

/* Nothing left to run: the idle task enters the CPU's idle state. */
void idle_enter(int cpu)
{
	sim_cpu *sc = &sim_cpus[cpu];
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;

	if (sc->pm_idle || READ_ONCE(rq->curr) != rq->idle)
		return;
	sim::cpu_scope cs(cpu);
	sim::task_scope ts(rq->idle);
	local_irq_save(flags);
	// cpu_pm_enter() returns an error when a notifier refuses. The CPU then stays out of the idle
	// state, and pm_idle stays false so that idle_exit() does not undo an entry that never
	// happened.
	sc->pm_idle = !cpu_pm_enter();
	if (sc->pm_idle)
		cpuidle_idle_enter(cpu);
	local_irq_restore(flags);
}

/* The CPU returns to task: switches when asked, runs the task's steps. */
void cpu_run(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	sim_cpu *sc = &sim_cpus[cpu];
	sim::cpu_scope cs(cpu);
	idle_exit(cpu);
	process_context pc;

	sc->running++;
	// Each round does one thing, a switch, stopper work or script steps, and then looks again,
	// since any of these can change the current task. The loop ends when the current task is
	// inside a run step or has no script to follow.
	for (int guard = 0; guard < 4 * SIM_MAX_STEPS_PER_RUN; guard++) {
		// Must come first: remaining is brought up to date here, and that is how a step whose
		// segment timer has just fired is found finished below.
		sync_progress(cpu);
		struct task_struct *curr = READ_ONCE(rq->curr);
		struct sched_sim_task *st = sim_of(curr);

		if (st && st->in_run && !st->remaining) {
			st->in_run = false;
			st->spinning = false;
			st->pc++;
		}
		// A spin holds off a requested switch but not a change of the task's own state.
		// need_resched stays set, so the switch comes in the round that ends the spin.
		bool spinning = st && st->in_run && st->spinning;
		if ((READ_ONCE(rq->need_resched) && !spinning) || curr->state != TASK_RUNNING) {
			local_irq_disable();
			{
				sim::task_scope ts(curr);
				sim_schedule_cpu(rq, curr->state == TASK_RUNNING);
			}
			local_irq_enable();
			// curr is still the task from before the switch. Its exit work waits until it is off
			// the queue and another task is current, so it is not torn down while in use.
			if (curr->state == TASK_DEAD && !curr->on_rq && sim_of(curr) && READ_ONCE(rq->curr) != curr)
				sched_task_exit(curr);
			continue;
		}
		if (curr == rq->stop) {
			sim::task_scope ts(curr);
			cpu_stopper_run(cpu);
			continue;
		}
		if (st && !st->in_run && !st->exited) {
			run_steps(curr, st);
			continue;
		}
		break;
	}
	sc->running--;
	// Times whichever task is current now. For one without a run step, such as the idle task, this
	// cancels the timer before the CPU goes idle.
	arm_segment(cpu);
	idle_enter(cpu);
}

enum hrtimer_restart tick_fn(struct hrtimer *t)
{
	int cpu = (int)(container_of(t, sim_cpu, tick) - sim_cpus);
	struct rq *rq = cpu_rq(cpu);
	sim_cpu *sc = &sim_cpus[cpu];
	unsigned long flags;

	idle_exit(cpu);
	{
		sim::cpu_scope cs(cpu);
		sim::task_scope ts(READ_ONCE(rq->curr));
		sync_progress(cpu);
		scheduler_tick();
	}
	cpu_run(cpu);

	// The load test and tick_on share one hold of the lock. An enqueue comes either before it and
	// counts as load, or after it and restarts the tick, so a queued task is not left without one.
	raw_spin_lock_irqsave(&rq->lock, flags);
	bool keep = has_load(rq);
	if (!keep) {
		sc->tick_on = false;
		cpumask_set_cpu(cpu, &nohz_idle);
	}
	raw_spin_unlock_irqrestore(&rq->lock, flags);
	if (!keep)
		return HRTIMER_NORESTART;
	// Forwards in whole periods from the old expiry, which keeps the tick on its grid even when it
	// was handled late.
	hrtimer_forward_now(t, ns_to_ktime(SIM_TICK_NSEC));
	return HRTIMER_RESTART;
}

enum hrtimer_restart seg_fn(struct hrtimer *t)
{
	int cpu = (int)(container_of(t, sim_cpu, seg) - sim_cpus);

	cpu_run(cpu);
	return HRTIMER_NORESTART;
}

enum hrtimer_restart kick_fn(struct hrtimer *t)
{
	int cpu = (int)(container_of(t, sim_cpu, kick) - sim_cpus);
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;

	// The request is taken and cleared in one step, so one request gives one balancing pass. That
	// pass comes before cpu_run(), which can then pick a pulled task at once.
	raw_spin_lock_irqsave(&rq->lock, flags);
	bool balance = sim_cpus[cpu].kick_balance;
	sim_cpus[cpu].kick_balance = false;
	raw_spin_unlock_irqrestore(&rq->lock, flags);
	if (balance) {
		sim::cpu_scope cs(cpu);
		sim::task_scope ts(READ_ONCE(rq->curr));
		rebalance_domains_idle(rq);
	}
	cpu_run(cpu);
	return HRTIMER_NORESTART;
}

enum hrtimer_restart wake_fn(struct hrtimer *t)
{
	struct sched_sim_task *st = container_of(t, struct sched_sim_task, wake_timer);
	struct task_struct *p = st->task;
	// The timer is pinned, so this is the CPU on which the task went to sleep; the wake-up may
	// still place the task on another.
	int cpu = smp_processor_id();

	if (!p)
		return HRTIMER_NORESTART;
	idle_exit(cpu);
	{
		sim::task_scope ts(READ_ONCE(cpu_rq(cpu)->curr));
		try_to_wake_up(p, TASK_NORMAL, 0);
	}
	cpu_run(cpu);
	return HRTIMER_NORESTART;
}

void init_sched_fields(struct task_struct *p, const sim::spawn_opts &o)
{
	p->policy = o.policy;
	p->rt_priority = (o.policy == SCHED_FIFO || o.policy == SCHED_RR) ? o.rt_priority : 0;
	p->static_prio = NICE_TO_PRIO(clamp(o.nice, MIN_NICE, MAX_NICE));
	// Order matters: normal_prio() works from the policy and priorities set above, and
	// set_load_weight() from static_prio.
	p->normal_prio = normal_prio(p);
	p->prio = p->normal_prio;
	set_load_weight(p);
	cpumask_clear(&p->cpus_mask);
	// A mask of zero means no restriction. The count below is taken after the mask is cut to the
	// possible CPUs, so that the two agree.
	if (o.cpus)
		cpumask_bits(&p->cpus_mask)[0] = o.cpus;
	else
		cpumask_copy(&p->cpus_mask, cpu_possible_mask);
	cpumask_and(&p->cpus_mask, &p->cpus_mask, cpu_possible_mask);
	p->cpus_ptr = &p->cpus_mask;
	p->nr_cpus_allowed = cpumask_weight(&p->cpus_mask);
	if (o.kthread)
		p->flags |= PF_KTHREAD;
	if (o.wq_worker)
		p->flags |= PF_WQ_WORKER | PF_KTHREAD;
	p->sched_task_group = sched_find_task_group(o.group.c_str(), true);
	p->wake_cpu = -1;
}

struct task_struct *new_task(const std::string &comm, const std::shared_ptr<sim::task_script> &s)
{
	struct task_struct *p = sim::task_create(comm.c_str());
	if (!p)
		return NULL;
	auto *st = new sched_sim_task{};
	st->task = p;
	st->script = s;
	st->start_ns = sched_clock();
	hrtimer_init(&st->wake_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_PINNED_HARD);
	st->wake_timer.function = wake_fn;
	// Attached before the task enters the registry, because find_live() follows this pointer in
	// every entry without a null test.
	p->sched_sim = st;
	unsigned long flags;
	raw_spin_lock_irqsave(&registry_lock, flags);
	registry().push_back(p);
	raw_spin_unlock_irqrestore(&registry_lock, flags);
	return p;
}

void sim_fork(struct task_struct *parent, const std::string &name, const std::shared_ptr<sim::task_script> &s)
{
	struct task_struct *p = new_task(name, s ? s : std::make_shared<sim::task_script>());
	if (!p)
		return;
	p->policy = parent->policy;
	p->rt_priority = parent->rt_priority;
	p->static_prio = parent->static_prio;
	p->normal_prio = parent->normal_prio;
	p->flags |= parent->flags & (PF_KTHREAD | PF_WQ_WORKER);
	set_load_weight(p);
	// Taken through cpus_ptr, the mask in force for the parent. The child's own pointer must then
	// name its own mask, or later changes to the parent's would reach it.
	cpumask_copy(&p->cpus_mask, parent->cpus_ptr);
	p->cpus_ptr = &p->cpus_mask;
	p->nr_cpus_allowed = parent->nr_cpus_allowed;
	p->sched_task_group = parent->sched_task_group;
	if (!sched_fork(0, p))
		wake_up_new_task(p);
}

} // namespace

/*
 * An interrupt of another facility (a pinned timer) on an idle CPU: the CPU
 * leaves its idle state, its blocked averages decay and the frequency
 * governor runs on it, as on the tick the wake-up brings; then, with nothing
 * to run, it idles again.
 */
void sim_idle_cpu_interrupted(int cpu)
{
	if (cpu < 0 || cpu >= (int)nr_cpu_ids)
		return;
	struct rq *rq = cpu_rq(cpu);
	if (READ_ONCE(rq->curr) != rq->idle || READ_ONCE(rq->nr_running))
		return;
	idle_exit(cpu);
	{
		sim::cpu_scope cs(cpu);
		struct rq_flags rf;
		// The averages decay before the governor is called, so it chooses a frequency from the
		// lower utilisation.
		update_blocked_averages(cpu);
		rq_lock_irqsave(rq, &rf);
		update_rq_clock(rq);
		cpufreq_update_util(rq, 0);
		rq_unlock_irqrestore(rq, &rf);
	}
	idle_enter(cpu);
}


/* ---- hooks of the scheduler core ---- */

bool sim_pelt_frozen(void)
{
	return __atomic_load_n(&pelt_frozen, __ATOMIC_RELAXED);
}

void sim_kick_cpu(int cpu)
{
	/* A CPU inside its own scheduling loop sees need_resched there. */
	if (cpu == smp_processor_id() && sim_cpus[cpu].running)
		return;
	// Due at once, on the target CPU. Kicks that arrive before it fires re-arm the same timer and
	// so merge into one.
	start_timer_on(cpu, &sim_cpus[cpu].kick, sched_clock());
}

void sim_kick_balance(int cpu)
{
	// Set before the timer starts so that kick_fn() finds it. There is no shortcut for a running
	// CPU here, as cpu_run() does not look at this flag.
	sim_cpus[cpu].kick_balance = true;
	start_timer_on(cpu, &sim_cpus[cpu].kick, sched_clock());
}

const struct cpumask *sim_nohz_idle_mask(void)
{
	return &nohz_idle;
}

void sim_task_enqueued(struct rq *rq, struct task_struct *p)
{
	struct sched_sim_task *st = sim_of(p);

	// The current task can be queued again while it holds the CPU; that is not waiting.
	if (st && rq->curr != p) {
		st->wait_start = sched_clock();
		st->waiting = true;
	}
	tick_restart_locked(cpu_of(rq));
}

void sim_task_dequeued(struct rq *rq, struct task_struct *p)
{
	struct sched_sim_task *st = sim_of(p);

	if (st && st->waiting) {
		st->wait_ns += sched_clock() - st->wait_start;
		st->waiting = false;
	}
}

void sim_task_woken(struct task_struct *p)
{
	struct sched_sim_task *st = sim_of(p);

	if (st)
		st->nr_wakeups++;
}

void sim_account_switch(struct rq *rq, struct task_struct *prev, struct task_struct *next)
{
	sim_cpu *sc = &sim_cpus[cpu_of(rq)];
	u64 now = sched_clock();
	struct sched_sim_task *ps = sim_of(prev), *ns = sim_of(next);

	// Closes the span up to now before the busy state changes. It credits rq->curr, so this hook
	// belongs before curr becomes next.
	sync_progress_locked(cpu_of(rq));
	sim_energy_busy_locked(cpu_of(rq), next != rq->idle, now);
	if (prev != rq->idle)
		sc->busy_ns += now - sc->last_switch;
	sc->last_switch = now;
	if (ps) {
		ps->run_ns += now - ps->run_start;
		// A preempted task is still queued and starts to wait now; one that blocked is off the
		// queue and does not.
		if (prev->on_rq == TASK_ON_RQ_QUEUED) {
			ps->wait_start = now;
			ps->waiting = true;
		}
	}
	if (ns) {
		if (ns->waiting) {
			ns->wait_ns += now - ns->wait_start;
			ns->waiting = false;
		}
		ns->run_start = now;
	}
}

void sim_cpu_rate_change_begin(const struct cpumask *cpus)
{
	int cpu;

	for_each_cpu(cpu, cpus) {
		sync_progress(cpu);
		sim_energy_group_sync(cpu, sched_clock());
	}
}

void sim_cpu_rate_change_end(const struct cpumask *cpus)
{
	int cpu;

	sim_energy_point_changed(cpus);
	// The work left now takes a different time, so each segment timer is set anew: 1 ms of work at
	// rate 1024 ends after 1 ms, at rate 512 after 2 ms.
	for_each_cpu(cpu, cpus)
		arm_segment(cpu);
}

/* ---- migrations by cause ---- */

namespace {
thread_local int migration_cause = sim::MIGRATE_OTHER;
std::atomic<uint64_t> migrations[sim::MIGRATE_NR_CAUSES];
} // namespace

// Keeps the outer cause, so scopes can nest and the inner one gives it back.
sim_migration_scope::sim_migration_scope(int cause) : saved_(migration_cause)
{
	migration_cause = cause;
}

sim_migration_scope::~sim_migration_scope()
{
	migration_cause = saved_;
}

/* A move made by the CPU's stopper is CPU-stop work whatever path it took. */
void sim_count_migration(struct task_struct *p)
{
	// The CPU that makes the move counts here, not the one the task comes from or goes to.
	struct rq *rq = cpu_rq(smp_processor_id());
	int cause = migration_cause;

	if (rq->stop && current == rq->stop)
		cause = sim::MIGRATE_CPU_STOP;
	migrations[cause].fetch_add(1, std::memory_order_relaxed);
}

/* ---- start-up ---- */

void sim_sched_cpu_init(int cpu)
{
	sim_cpu *sc = &sim_cpus[cpu];

	hrtimer_init(&sc->tick, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_PINNED_HARD);
	sc->tick.function = tick_fn;
	hrtimer_init(&sc->seg, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_PINNED_HARD);
	sc->seg.function = seg_fn;
	hrtimer_init(&sc->kick, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_PINNED_HARD);
	sc->kick.function = kick_fn;
	// Both marks start at the present time; left at zero, the first sync and switch would count
	// all the time before the CPU was set up.
	sc->last_sync = sched_clock();
	sc->last_switch = sc->last_sync;
	sc->tick_on = false;
	cpumask_set_cpu(cpu, &nohz_idle);
}

/* ---- control for tests and tools ---- */

namespace sim {

script &script::run(uint64_t ns)
{
	s_->steps.push_back({task_step::RUN, ns});
	return *this;
}

script &script::spin(uint64_t ns)
{
	s_->steps.push_back({task_step::SPIN, ns});
	return *this;
}

script &script::sleep(uint64_t ns)
{
	s_->steps.push_back({task_step::SLEEP, ns});
	return *this;
}

script &script::iowait(uint64_t ns)
{
	s_->steps.push_back({task_step::IOWAIT, ns});
	return *this;
}

script &script::wake(task_struct *target)
{
	task_step s{task_step::WAKE};
	s.target = target;
	s_->steps.push_back(s);
	return *this;
}

script &script::wake(const std::string &comm)
{
	task_step s{task_step::WAKE};
	s.name = comm;
	s_->steps.push_back(s);
	return *this;
}

script &script::wait()
{
	s_->steps.push_back({task_step::WAIT});
	return *this;
}

script &script::fork(const std::string &name, const script &child)
{
	task_step s{task_step::FORK};
	s.name = name;
	// A copy made now: steps added to the child script later do not reach this one.
	s.child = child.build();
	s_->steps.push_back(s);
	return *this;
}

script &script::exec()
{
	s_->steps.push_back({task_step::EXEC});
	return *this;
}

script &script::affinity(uint32_t mask)
{
	task_step s{task_step::AFFINITY};
	s.mask = mask;
	s_->steps.push_back(s);
	return *this;
}

script &script::group(const std::string &name)
{
	task_step s{task_step::GROUP};
	s.name = name;
	s_->steps.push_back(s);
	return *this;
}

script &script::nice(int value)
{
	task_step s{task_step::NICE};
	s.value = value;
	s_->steps.push_back(s);
	return *this;
}

script &script::loop(int times)
{
	task_step s{task_step::LOOP};
	s.value = times;
	s_->steps.push_back(s);
	return *this;
}

script &script::exit()
{
	s_->steps.push_back({task_step::EXIT});
	return *this;
}

std::shared_ptr<task_script> script::build() const
{
	// Each task gets its own copy of the steps, so the builder can be extended or reused while
	// run_steps() holds references into a running script.
	return std::make_shared<task_script>(*s_);
}

task_struct *spawn(const std::string &comm, const script &s, const spawn_opts &opts)
{
	// A negative or too large CPU number falls back to CPU 0.
	int cpu = opts.cpu >= 0 && (unsigned int)opts.cpu < nr_cpu_ids ? opts.cpu : 0;
	sim::cpu_scope cs(cpu);
	sim::task_scope ts(READ_ONCE(cpu_rq(cpu)->curr));
	struct task_struct *p = new_task(comm, s.build());

	if (!p)
		return NULL;
	init_sched_fields(p, opts);
	// The task is already registered by now, so it is returned even on failure, but it is not
	// started.
	if (sched_fork(0, p))
		return p;
	/* The spawn options, not the parent, give the policy. */
	p->prio = p->normal_prio;
	p->sched_class = rt_prio(p->prio) ? &rt_sched_class : &fair_sched_class;
	if (opts.start)
		wake_up_new_task(p);
	return p;
}

task_struct *sched_task(int pid)
{
	unsigned long flags;
	task_struct *found = nullptr;

	raw_spin_lock_irqsave(&registry_lock, flags);
	for (task_struct *p : registry()) {
		if (p->pid == pid) {
			found = p;
			break;
		}
	}
	raw_spin_unlock_irqrestore(&registry_lock, flags);
	return found;
}

void sched_freeze_pelt(bool frozen)
{
	__atomic_store_n(&pelt_frozen, frozen, __ATOMIC_RELAXED);
}

static void set_avg(struct sched_avg *sa, unsigned long util)
{
	WRITE_ONCE(sa->util_avg, util);
	// The sum must match the average, because the next PELT update computes the average from it
	// again. With a divider of 47000, a utilisation of 512 needs a sum of 24064000.
	sa->util_sum = (u32)(util * get_pelt_divider(sa));
}

void sched_set_task_util(task_struct *p, unsigned long util_avg, unsigned int ewma, unsigned int enqueued)
{
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);

	set_avg(&p->se.avg, util_avg);
	// With a zero stamp the next update would take the whole clock as elapsed time and decay the
	// value just set. The minimum of 1 keeps the stamp non-zero even at clock zero.
	if (!p->se.avg.last_update_time)
		p->se.avg.last_update_time = max(1ULL, rq_clock_pelt(rq));
	// The fields go enqueued first, then ewma, the reverse of this function's parameters.
	struct util_est ue = {enqueued, ewma};
	util_est_write(&p->se.avg.util_est, ue);
	task_rq_unlock(rq, p, &rf);
}

void sched_set_cpu_util(int cpu, unsigned long cfs_util, unsigned int util_est_enqueued, unsigned long rt_util,
			unsigned long dl_util, unsigned long irq_util)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;

	raw_spin_lock_irqsave(&rq->lock, flags);
	set_avg(&rq->cfs.avg, cfs_util);
	WRITE_ONCE(rq->cfs.avg.util_est.enqueued, util_est_enqueued);
	set_avg(&rq->avg_rt, rt_util);
	set_avg(&rq->avg_dl, dl_util);
	set_avg(&rq->avg_irq, irq_util);
	raw_spin_unlock_irqrestore(&rq->lock, flags);
	// The capacity left for fair tasks depends on the RT, deadline and IRQ utilisation just set,
	// so it is computed again. Without a scheduling domain there is no group to update.
	if (rq->sd)
		update_group_capacity(rq->sd, cpu);
}

void sched_kick(int cpu)
{
	// Runs the scheduling point directly in the caller, without going through the kick timer.
	cpu_run(cpu);
}

cpu_stats sched_cpu_stats(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;
	cpu_stats s;

	raw_spin_lock_irqsave(&rq->lock, flags);
	s.busy_ns = sim_cpus[cpu].busy_ns;
	// busy_ns grows when a task is switched out, so the span of the task now running is added
	// here.
	if (rq->curr != rq->idle)
		s.busy_ns += sched_clock() - sim_cpus[cpu].last_switch;
	s.nr_switches = rq->nr_switches;
	s.nr_running = rq->nr_running;
	raw_spin_unlock_irqrestore(&rq->lock, flags);
	return s;
}

task_stats sched_task_stats(task_struct *p)
{
	struct rq_flags rf;
	// Holding the task's queue lock keeps it from being switched or moved, so the open run or wait
	// span added below matches the stored totals.
	struct rq *rq = task_rq_lock(p, &rf);
	struct sched_sim_task *st = sim_of(p);
	task_stats s = {};
	u64 now = sched_clock();

	if (st) {
		s.run_ns = st->run_ns + (rq->curr == p ? now - st->run_start : 0);
		s.wait_ns = st->wait_ns + (st->waiting ? now - st->wait_start : 0);
		s.nr_wakeups = st->nr_wakeups;
		s.exited = st->exited;
		s.start_ns = st->start_ns;
		s.exit_ns = st->exit_ns;
	}
	s.nr_migrations = p->se.nr_migrations;
	s.cpu = (int)task_cpu(p);
	s.queued = task_on_rq_queued(p);
	task_rq_unlock(rq, p, &rf);
	return s;
}

const char *migration_cause_name(int cause)
{
	static const char *const names[MIGRATE_NR_CAUSES] = {"wake-up", "balance", "cpu-stop", "rt-push", "other"};
	return cause >= 0 && cause < MIGRATE_NR_CAUSES ? names[cause] : "?";
}

std::vector<uint64_t> sched_migrations()
{
	std::vector<uint64_t> out;
	// Each counter is read on its own, so migrations made meanwhile may show in some entries and
	// not in others.
	for (const auto &m : migrations)
		out.push_back(m.load(std::memory_order_relaxed));
	return out;
}

std::vector<task_struct *> sched_tasks()
{
	unsigned long flags;

	raw_spin_lock_irqsave(&registry_lock, flags);
	std::vector<task_struct *> out = registry();
	raw_spin_unlock_irqrestore(&registry_lock, flags);
	return out;
}

} // namespace sim
