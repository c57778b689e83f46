/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Tasks. task_struct keeps the fields the system reads, in one struct that
 * later layers extend: the scheduler stand-in adds its own fields in the
 * block marked below. Every task is in the task list (for_each_process,
 * under tasklist_lock or RCU) and the pid map (find_task_by_vpid). `current`
 * is a per-thread value: the kthread or worker the host thread runs, the
 * task set by sim::task_scope(), or init_task.
 *
 * Sleeping (schedule() after set_current_state()) blocks the calling thread
 * until wake_up_process(); a thread of the stand-in (kthread, worker) then
 * counts as waiting for sim::quiesce(), and any other thread (a test, the
 * shell) runs the simulation loop while it sleeps, so virtual time passes.
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/cpumask.h>
#include <linux/spinlock.h>
#include <linux/rwlock.h>
#include <linux/refcount.h>
#include <linux/jiffies.h>
#include <linux/preempt.h>
#include <linux/smp.h>
#include <linux/sched/prio.h>
#include <linux/sched/signal.h>
#include <linux/task_io_accounting.h>
#include <linux/sched/entity.h>

struct mm_struct;
struct completion;
struct sched_class;
struct sim_task;
struct sched_sim_task;
struct task_group;

#define TASK_COMM_LEN 16

/* Task states (task_struct::state). */
#define TASK_RUNNING 0x0000
#define TASK_INTERRUPTIBLE 0x0001
#define TASK_UNINTERRUPTIBLE 0x0002
#define __TASK_STOPPED 0x0004
#define __TASK_TRACED 0x0008
#define EXIT_DEAD 0x0010
#define EXIT_ZOMBIE 0x0020
#define EXIT_TRACE (EXIT_ZOMBIE | EXIT_DEAD)
#define TASK_PARKED 0x0040
#define TASK_DEAD 0x0080
#define TASK_WAKEKILL 0x0100
#define TASK_WAKING 0x0200
#define TASK_NOLOAD 0x0400
#define TASK_NEW 0x0800
#define TASK_STATE_MAX 0x1000
#define TASK_KILLABLE (TASK_WAKEKILL | TASK_UNINTERRUPTIBLE)
#define TASK_STOPPED (TASK_WAKEKILL | __TASK_STOPPED)
#define TASK_TRACED (TASK_WAKEKILL | __TASK_TRACED)
#define TASK_IDLE (TASK_UNINTERRUPTIBLE | TASK_NOLOAD)
#define TASK_NORMAL (TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE)

/* Task flags (task_struct::flags). */
#define PF_IDLE 0x00000002
#define PF_EXITING 0x00000004
#define PF_WQ_WORKER 0x00000020
#define PF_FORKNOEXEC 0x00000040
#define PF_SUPERPRIV 0x00000100
#define PF_DUMPCORE 0x00000200
#define PF_SIGNALED 0x00000400
#define PF_MEMALLOC 0x00000800
#define PF_NPROC_EXCEEDED 0x00001000
#define PF_USED_MATH 0x00002000
#define PF_USED_ASYNC 0x00004000
#define PF_NOFREEZE 0x00008000
#define PF_FROZEN 0x00010000
#define PF_KSWAPD 0x00020000
#define PF_MEMALLOC_NOFS 0x00040000
#define PF_MEMALLOC_NOIO 0x00080000
#define PF_LESS_THROTTLE 0x00100000
#define PF_KTHREAD 0x00200000
#define PF_RANDOMIZE 0x00400000
#define PF_SWAPWRITE 0x00800000
#define PF_MEMSTALL 0x01000000
#define PF_UMH 0x02000000
#define PF_NO_SETAFFINITY 0x04000000
#define PF_MCE_EARLY 0x08000000
#define PF_MEMALLOC_NOCMA 0x10000000
#define PF_FREEZER_SKIP 0x40000000
#define PF_SUSPEND_TASK 0x80000000

/* Scheduling policies (glibc's <sched.h> names the POSIX ones). */
#define SCHED_NORMAL 0
#ifndef SCHED_OTHER
#define SCHED_OTHER 0
#endif
#ifndef SCHED_FIFO
#define SCHED_FIFO 1
#endif
#ifndef SCHED_RR
#define SCHED_RR 2
#endif
#ifndef SCHED_BATCH
#define SCHED_BATCH 3
#endif
#ifndef SCHED_IDLE
#define SCHED_IDLE 5
#endif
#ifndef SCHED_DEADLINE
#define SCHED_DEADLINE 6
#endif
#ifndef SCHED_RESET_ON_FORK
#define SCHED_RESET_ON_FORK 0x40000000
#endif

struct task_struct {
	/*
	 * A wake-up writes state and __sim_wake and the woken task reads cpu:
	 * one cache line (tasks are allocated line-aligned), so a hand-off
	 * between two threads moves one line of the task.
	 */
	volatile long state;
	void *stack;
	refcount_t usage;
	unsigned int flags;
	unsigned int __sim_wake; /* the stand-in's sleep word (platform/work/host_sched.cpp) */

	int on_cpu;
	unsigned int cpu;
	int on_rq;
	int prio;
	int static_prio;
	int normal_prio;
	unsigned int rt_priority;
	unsigned int policy;
	unsigned int ptrace;
	const struct sched_class *sched_class;
	struct sched_entity se;
	struct sched_rt_entity rt;
	struct sched_dl_entity dl;
	int nr_cpus_allowed;
	const cpumask_t *cpus_ptr;
	cpumask_t cpus_mask;

	struct list_head tasks; /* the task list, under tasklist_lock */
	struct mm_struct *mm;   /* NULL for kernel threads */
	struct mm_struct *active_mm;
	int exit_state;
	int exit_code;
	int exit_signal;
	pid_t pid;
	pid_t tgid;
	struct task_struct *real_parent;
	struct task_struct *parent;
	struct task_struct *group_leader;
	u64 start_time;      /* monotonic ns at creation */
	u64 real_start_time; /* boot-time ns at creation */
	char comm[TASK_COMM_LEN];
	raw_spinlock_t pi_lock;
	struct rcu_head rcu;
	struct task_io_accounting ioac; /* updated by the task itself */

	struct sim_task *__sim; /* the stand-in's sleep/wake and kthread state */
	struct signal_struct signal_own;
	struct signal_struct *signal = &signal_own; /* one process per task here */
	spinlock_t alloc_lock;               /* task_lock(): guards mm against exit */
	struct completion *vfork_done;       /* set while the parent waits in vfork */

	/* What the task waits for (debug/: blocked-task information); written by the task itself. */
	struct {
		u64 type; /* DVDBG_WAIT_*; 0: nothing recorded */
		u64 data; /* the object waited for */
	} dvdbg_wait;

	/*
	 * The scheduler stand-in's fields (run-queue links, PELT, scripted
	 * behaviour, the system's per-task records) are added below this line.
	 */
	struct task_group *sched_task_group;   /* cpu cgroup; read under RCU */
	struct sched_sim_task *sched_sim;      /* scripted behaviour; NULL for other tasks */
	struct list_head pushable_tasks;       /* RT push list, under rq->lock */
	int wake_cpu;                          /* where the next wake-up starts looking */
	int recent_used_cpu;
	/* Wake-up pattern (written by the waker as current, read by placement). */
	unsigned int wakee_flips;
	unsigned long wakee_flip_decay_ts;
	struct task_struct *last_wakee;
	unsigned in_iowait : 1;                /* blocked waiting for I/O */
	unsigned sched_contributes_to_load : 1;
};

extern struct task_struct init_task;
extern rwlock_t tasklist_lock;

struct task_struct *get_current(void);
#define current get_current()

void __put_task_struct(struct task_struct *t);
static inline struct task_struct *get_task_struct(struct task_struct *t)
{
	refcount_inc(&t->usage);
	return t;
}
static inline void put_task_struct(struct task_struct *t)
{
	if (refcount_dec_and_test(&t->usage))
		__put_task_struct(t);
}

/* Lookups take no reference: hold rcu_read_lock() and take one if needed. */
struct task_struct *find_task_by_vpid(pid_t nr);
struct task_struct *find_task_by_pid_ns(pid_t nr, void *ns);
/* Same, with a reference taken. */
struct task_struct *find_get_task_by_vpid(pid_t nr);

static inline struct task_struct *__next_task(struct task_struct *p)
{
	return container_of(__atomic_load_n(&p->tasks.next, __ATOMIC_ACQUIRE), struct task_struct, tasks);
}
#define next_task(p) __next_task(p)
#define for_each_process(p) for (p = &init_task; (p = next_task(p)) != &init_task;)
#define for_each_process_thread(p, t) for_each_process(p) for (t = p; t; t = NULL)
#define do_each_thread(g, t) for (g = t = &init_task; (g = t = next_task(g)) != &init_task;) do
#define while_each_thread(g, t) while (0)

static inline pid_t task_pid_nr(const struct task_struct *tsk) { return tsk->pid; }
static inline pid_t task_tgid_nr(const struct task_struct *tsk) { return tsk->tgid; }
static inline pid_t task_pid_vnr(const struct task_struct *tsk) { return tsk->pid; }
static inline pid_t task_tgid_vnr(const struct task_struct *tsk) { return tsk->tgid; }
static inline pid_t task_pid_nr_ns(const struct task_struct *tsk, void *ns) { (void)ns; return tsk->pid; }
static inline unsigned int task_cpu(const struct task_struct *p) { return READ_ONCE(p->cpu); }
static inline bool is_idle_task(const struct task_struct *p) { return !!(p->flags & PF_IDLE); }
static inline bool is_global_init(const struct task_struct *tsk) { return tsk->pid == 1; }
static inline bool thread_group_leader(const struct task_struct *p) { return p->group_leader == p; }
static inline bool same_thread_group(const struct task_struct *p1, const struct task_struct *p2)
{
	return p1->tgid == p2->tgid;
}
static inline int task_nice(const struct task_struct *p) { return PRIO_TO_NICE(p->static_prio); }
static inline bool task_is_stopped_or_traced(const struct task_struct *p) { return p->state & (__TASK_STOPPED | __TASK_TRACED); }
static inline int rt_prio(int prio) { return unlikely(prio < MAX_RT_PRIO); }
static inline int rt_task(const struct task_struct *p) { return rt_prio(p->prio); }

char *__get_task_comm(char *to, size_t len, struct task_struct *tsk);
#define get_task_comm(buf, tsk) __get_task_comm(buf, sizeof(buf), tsk)
void __set_task_comm(struct task_struct *tsk, const char *from, bool exec);
static inline void set_task_comm(struct task_struct *tsk, const char *from) { __set_task_comm(tsk, from, false); }

/* Sleeping and waking. */
/* A waker reads the state without the sleeper's locks: untorn atomic stores, as the kernel's are. */
#define __set_current_state(state_value) __atomic_store_n(&current->state, (long)(state_value), __ATOMIC_RELAXED)
#define set_current_state(state_value) __atomic_store_n(&current->state, (long)(state_value), __ATOMIC_SEQ_CST)
#define set_special_state(state_value) set_current_state(state_value)

void schedule(void);
void io_schedule(void);
/* Sleeps up to timeout jiffies (state set by the caller); returns the jiffies left. */
long schedule_timeout(long timeout);
long schedule_timeout_interruptible(long timeout);
long schedule_timeout_killable(long timeout);
long schedule_timeout_uninterruptible(long timeout);
long schedule_timeout_idle(long timeout);
long io_schedule_timeout(long timeout);
void schedule_preempt_disabled(void);
void yield(void);
/* 1 when the task was woken (it was sleeping in one of the states). */
int wake_up_process(struct task_struct *tsk);
int wake_up_state(struct task_struct *tsk, unsigned int state);
static inline int need_resched(void) { return 0; }
static inline void set_tsk_need_resched(struct task_struct *tsk) { (void)tsk; }
static inline void clear_tsk_need_resched(struct task_struct *tsk) { (void)tsk; }
static inline int test_tsk_need_resched(struct task_struct *tsk) { (void)tsk; return 0; }

int _cond_resched(void);
/* A voluntary preemption point: refuses atomic context like might_sleep(). */
#define cond_resched() ({ __might_sleep(__FILE__, __LINE__, 0); _cond_resched(); })
int __cond_resched_lock(spinlock_t *lock);
#define cond_resched_lock(lock) ({ __might_sleep(__FILE__, __LINE__, PREEMPT_LOCK_OFFSET); __cond_resched_lock(lock); })

/*
 * Policy changes are recorded in the task (policy, rt_priority, prio); -EINVAL for bad values.
 * The C library declares its own sched_setscheduler(pid_t, ...): the kernel's is renamed.
 */
#define sched_setscheduler k_sched_setscheduler
int sched_setscheduler(struct task_struct *p, int policy, const struct sched_param *param);
int sched_setscheduler_nocheck(struct task_struct *p, int policy, const struct sched_param *param);
void set_user_nice(struct task_struct *p, long nice);
