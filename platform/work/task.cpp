// SPDX-License-Identifier: GPL-2.0
/*
 * Task records: init_task (the idle task of CPU 0 and head of the task
 * list), the idle tasks of the other CPUs, the pid map, task references,
 * and the scheduling attributes that policy calls record.
 */
#include <new>
#include <mutex>
#include <unordered_map>
#include "sched_core.h"
#include "../locking/context.h"
#include "../time/simloop.h"
#include <linux/export.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/rcupdate.h>
#include <linux/rculist.h>
#include <linux/sched.h>
#include <linux/sched/task.h>
#include <sim/cpu.h>

/* Its lists and pointers name itself; clang sees a use before initialisation
 * in what only takes addresses. */
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wuninitialized"
#endif
// Keeps the task records: creates them, finds them by pid, counts references and frees them.
// task_alloc() fills a record, enters it in the pid map under the map's mutex and then in the task
// list headed by init_task under tasklist_lock. task_unhash() undoes both, at thread exit or at
// the last put, and the memory is freed an RCU grace period after that put. Idle tasks of the
// other CPUs are made on demand in a per-CPU array, outside map and list. Scheduling calls only
// record attributes under pi_lock.
struct task_struct init_task = {
	.state = TASK_RUNNING,
	.usage = REFCOUNT_INIT(2),
	.flags = PF_KTHREAD | PF_IDLE,
	.prio = MAX_PRIO - 20,
	.static_prio = MAX_PRIO - 20,
	.normal_prio = MAX_PRIO - 20,
	.policy = SCHED_NORMAL,
	.nr_cpus_allowed = NR_CPUS,
	.cpus_ptr = &init_task.cpus_mask,
	.cpus_mask = CPU_MASK_ALL,
	.tasks = { &init_task.tasks, &init_task.tasks },
	.real_parent = &init_task,
	.parent = &init_task,
	.group_leader = &init_task,
	.comm = "swapper/0",
	.pi_lock = __RAW_SPIN_LOCK_UNLOCKED(init_task.pi_lock),
};
#ifdef __clang__
#pragma clang diagnostic pop
#endif
EXPORT_SYMBOL(init_task);

DEFINE_RWLOCK(tasklist_lock);
EXPORT_SYMBOL(tasklist_lock);

namespace {

// The mutex guards the map, the pid counter and the idle slots. The map holds no reference of its
// own: an entry is valid because task_unhash() removes it before the task is freed.
struct pid_map {
	std::mutex lock;
	std::unordered_map<pid_t, struct task_struct *> by_pid;
	pid_t next = 3; /* 1 is init's, 2 kthreadd's */
	struct task_struct *idle[NR_CPUS] = {};
};

// Never destroyed, so threads still running at program exit can go on using it.
pid_map &pids()
{
	static auto *m = new pid_map;
	return *m;
}

void copy_comm(struct task_struct *t, const char *comm)
{
	// Copies at most TASK_COMM_LEN - 1 characters and ends the name itself, as strncpy() does not
	// when the source is too long. A null name becomes an empty one.
	strncpy(t->comm, comm ? comm : "", TASK_COMM_LEN - 1);
	t->comm[TASK_COMM_LEN - 1] = '\0';
}

// Sets what ordinary and idle tasks share; pid, parent and CPU are left to the caller. The single
// reference belongs to the creator.
void init_fields(struct task_struct *t, const char *comm, unsigned int flags)
{
	t->state = TASK_RUNNING;
	refcount_set(&t->usage, 1);
	t->flags = flags;
	t->prio = t->static_prio = t->normal_prio = DEFAULT_PRIO;
	t->policy = SCHED_NORMAL;
	cpumask_copy(&t->cpus_mask, cpu_possible_mask);
	t->cpus_ptr = &t->cpus_mask;
	t->nr_cpus_allowed = cpumask_weight(&t->cpus_mask);
	INIT_LIST_HEAD(&t->tasks);
	raw_spin_lock_init(&t->pi_lock);
	t->start_time = t->real_start_time = simclock::now();
	t->group_leader = t;
	copy_comm(t, comm);
	t->__sim = sim_task_alloc();
}

/*
 * On a cache line of their own: a wake-up touches the first line of the
 * task (its state and sleep word) and nothing of a neighbour's.
 */
constexpr std::align_val_t task_align{64};

struct task_struct *new_task_struct()
{
	// The braces zero the record, which covers the fields that init_fields() does not set.
	return new (::operator new(sizeof(struct task_struct), task_align)) task_struct{};
}

void free_task_struct(struct task_struct *t)
{
	// The record was built in place in aligned storage, so it is destroyed by hand and released
	// with the same alignment; a plain delete would not match.
	t->~task_struct();
	::operator delete(t, task_align);
}

void free_task_rcu(struct rcu_head *rhp)
{
	struct task_struct *t = container_of(rhp, struct task_struct, rcu);

	// Freed first, because the pointer to it is in the task record.
	sim_task_free(t->__sim);
	free_task_struct(t);
}

} // namespace

/* The thread-creating daemon: parent of every kthread (it has no thread of its own). */
struct task_struct *kthreadd(void)
{
	// The static makes it once, even with several first callers. It passes its own pid and
	// init_task as parent, so making it does not call back into this function.
	static struct task_struct *k = task_alloc("kthreadd", PF_KTHREAD | PF_NOFREEZE, &init_task, 2);
	return k;
}

struct task_struct *task_alloc(const char *comm, unsigned int flags, struct task_struct *parent, pid_t pid)
{
	struct task_struct *t = new_task_struct();
	pid_map &m = pids();

	init_fields(t, comm, flags);
	t->real_parent = t->parent = parent;
	{
		std::lock_guard<std::mutex> g(m.lock);
		// The counter only moves forward, so the pid of an exited task is not handed out again; an
		// explicit pid leaves the counter alone.
		t->pid = t->tgid = pid ? pid : m.next++;
		m.by_pid[t->pid] = t;
	}
	write_lock(&tasklist_lock);
	// Linked last, because RCU readers walk this list without the lock and must find a filled
	// record.
	list_add_tail_rcu(&t->tasks, &init_task.tasks);
	write_unlock(&tasklist_lock);
	return t;
}

void task_unhash(struct task_struct *t)
{
	pid_map &m = pids();
	{
		std::lock_guard<std::mutex> g(m.lock);
		auto it = m.by_pid.find(t->pid);
		// Makes a second call harmless: a kthread is unhashed when it exits and again at its last
		// put, and only the first may unlink it. Comparing the pointer also spares another task
		// holding the same pid.
		if (it == m.by_pid.end() || it->second != t)
			return;
		m.by_pid.erase(it);
	}
	write_lock(&tasklist_lock);
	// Leaves t's forward pointer in place, so a reader standing on t can still walk on.
	list_del_rcu(&t->tasks);
	write_unlock(&tasklist_lock);
}

/* The last reference: walkers of the task list may still stand on t, so it goes after a grace period. */
void __put_task_struct(struct task_struct *t)
{
	if (WARN_ON(t == &init_task))
		return;
	task_unhash(t);
	call_rcu(&t->rcu, free_task_rcu);
}
EXPORT_SYMBOL(__put_task_struct);

struct task_struct *idle_task(int cpu)
{
	pid_map &m = pids();

	if (!cpu)
		return &init_task;
	BUG_ON(cpu < 0 || cpu >= NR_CPUS);
	// Held across the test and the creation, so two first callers cannot make two idle tasks for
	// one CPU.
	std::lock_guard<std::mutex> g(m.lock);
	if (!m.idle[cpu]) {
		struct task_struct *t = new_task_struct();
		char comm[TASK_COMM_LEN];

		snprintf(comm, sizeof(comm), "swapper/%d", cpu);
		init_fields(t, comm, PF_KTHREAD | PF_IDLE);
		refcount_set(&t->usage, 2);
		t->prio = t->static_prio = t->normal_prio = MAX_PRIO - 20;
		t->cpu = cpu;
		// Shared by the idle tasks and absent from the map, so looking up pid 0 finds nothing.
		t->pid = 0;
		t->real_parent = t->parent = &init_task;
		m.idle[cpu] = t;
	}
	return m.idle[cpu];
}

// Takes no reference, so the result is good only while something else keeps the task, such as an
// RCU read section. find_get_task_by_vpid() is the form for holding on to it.
struct task_struct *find_task_by_vpid(pid_t nr)
{
	pid_map &m = pids();
	std::lock_guard<std::mutex> g(m.lock);
	auto it = m.by_pid.find(nr);
	return it == m.by_pid.end() ? NULL : it->second;
}
EXPORT_SYMBOL(find_task_by_vpid);

struct task_struct *find_task_by_pid_ns(pid_t nr, void *ns)
{
	return find_task_by_vpid(nr);
}
EXPORT_SYMBOL(find_task_by_pid_ns);

struct task_struct *find_get_task_by_vpid(pid_t nr)
{
	pid_map &m = pids();
	std::lock_guard<std::mutex> g(m.lock);
	auto it = m.by_pid.find(nr);
	// A task whose last reference has just been dropped can still be in the map for a moment; a
	// count of zero must not be raised again, so it is reported as not found.
	if (it == m.by_pid.end() || !refcount_inc_not_zero(&it->second->usage))
		return NULL;
	return it->second;
}
EXPORT_SYMBOL(find_get_task_by_vpid);

char *__get_task_comm(char *to, size_t len, struct task_struct *tsk)
{
	// strncpy() leaves a cut name without an end, hence the explicit terminator; with a len of 0
	// nothing is written.
	strncpy(to, tsk->comm, len);
	if (len)
		to[len - 1] = '\0';
	return to;
}
EXPORT_SYMBOL(__get_task_comm);

void __set_task_comm(struct task_struct *tsk, const char *from, bool exec)
{
	copy_comm(tsk, from);
}
EXPORT_SYMBOL(__set_task_comm);

static int set_policy(struct task_struct *p, int policy, const struct sched_param *param)
{
	int prio = param ? param->sched_priority : 0;

	// The flag is accepted but not recorded; without this the switch would reject a valid policy
	// that carries it.
	policy &= ~SCHED_RESET_ON_FORK;
	switch (policy) {
	case SCHED_FIFO:
	case SCHED_RR:
		if (prio < 1 || prio > MAX_USER_RT_PRIO - 1)
			return -EINVAL;
		break;
	case SCHED_NORMAL:
	case SCHED_BATCH:
	case SCHED_IDLE:
		if (prio != 0)
			return -EINVAL;
		break;
	default:
		return -EINVAL;
	}
	raw_spin_lock(&p->pi_lock);
	p->policy = policy;
	p->rt_priority = prio;
	// A lower number means a higher priority. With MAX_RT_PRIO at 100, SCHED_FIFO priority 50
	// becomes 49, ahead of normal tasks around 120. Other policies go back to static_prio, which
	// keeps the nice value.
	p->normal_prio = (policy == SCHED_FIFO || policy == SCHED_RR) ? MAX_RT_PRIO - 1 - prio : p->static_prio;
	p->prio = p->normal_prio;
	raw_spin_unlock(&p->pi_lock);
	return 0;
}

int sched_setscheduler(struct task_struct *p, int policy, const struct sched_param *param)
{
	return set_policy(p, policy, param);
}
EXPORT_SYMBOL(sched_setscheduler);

int sched_setscheduler_nocheck(struct task_struct *p, int policy, const struct sched_param *param)
{
	return set_policy(p, policy, param);
}
EXPORT_SYMBOL(sched_setscheduler_nocheck);

void set_user_nice(struct task_struct *p, long nice)
{
	if (nice < MIN_NICE || nice > MAX_NICE)
		return;
	raw_spin_lock(&p->pi_lock);
	p->static_prio = NICE_TO_PRIO(nice);
	// A real-time task keeps its priority; the new nice value waits in static_prio until
	// set_policy() returns the task to a normal policy. For a normal task, nice 5 gives 125 at
	// once.
	if (!rt_prio(p->normal_prio))
		p->prio = p->normal_prio = p->static_prio;
	raw_spin_unlock(&p->pi_lock);
}
EXPORT_SYMBOL(set_user_nice);

namespace sim {

// Makes a record only: no host thread is started. The task gets the next free pid and one
// reference, which the caller owns.
struct task_struct *task_create(const char *comm)
{
	return task_alloc(comm, 0, &init_task);
}

} // namespace sim
