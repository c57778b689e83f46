/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Sleeping, waking and the threads of the stand-in. Private to the locking,
 * time and work facilities.
 *
 * A task sleeps in sched_block() until another thread sets it running
 * (sched_wake()). The stand-in's own threads (kthreads, workers) are
 * counted while they run: settle() waits until none runs. A control thread
 * (a test, the shell) that sleeps drives the loop instead: it lets the
 * other threads settle, then runs the next queued entry, advancing virtual
 * time to it, until it is woken.
 *
 * Lock order: a task's park lock, then the settle lock.
 */
#include <linux/sched.h>

struct kthread_info;
struct wq_worker;

/* Per-task state of the stand-in, made with the task. */
struct sim_task;
struct sim_task *sim_task_alloc(void);
void sim_task_free(struct sim_task *st);
struct kthread_info *&sim_task_kthread(struct task_struct *t);
struct wq_worker *&sim_task_worker(struct task_struct *t);

/* Blocks the calling thread as current (state set by the caller). */
void sched_block(struct task_struct *p);
/* Sets p running if its state is in mask; 1 when it did. */
int sched_wake(struct task_struct *p, unsigned int mask);

/* Waits until no stand-in thread runs (control threads only). */
void settle(void);

/* The driver role: one control thread at a time runs the loop. */
void drive_acquire(void);
void drive_release(void);
struct drive_guard {
	drive_guard() { drive_acquire(); }
	~drive_guard() { drive_release(); }
	drive_guard(const drive_guard &) = delete;
	drive_guard &operator=(const drive_guard &) = delete;
};
/* Notes a newly queued entry for control threads waiting for one. */
void sched_note_queued(void);

/*
 * Starts a stand-in thread running fn(arg) as task t, "on" t->cpu. It is
 * counted as running from now; when fn returns it stops being counted.
 */
void sched_spawn(struct task_struct *t, void (*fn)(void *), void *arg);

/* Task records: allocation, the task list and pid map. */
/* pid 0: the next free one. */
struct task_struct *task_alloc(const char *comm, unsigned int flags, struct task_struct *parent, pid_t pid = 0);
/* Takes t out of the task list and pid map (it has exited). */
void task_unhash(struct task_struct *t);
/* The parent of every kernel thread. */
struct task_struct *kthreadd(void);

/* Host-thread helpers. */
void host_yield(void);
bool host_is_main_thread(void);

/*
 * Formats a kernel thread's @name (a char[TASK_COMM_LEN]) from @namefmt and
 * the variadic arguments after it, truncated as the kernel truncates comm.
 */
#define KTHREAD_NAME_FROM_VARARGS(name, namefmt)                  \
	do {                                                      \
		va_list __args;                                   \
		va_start(__args, namefmt);                        \
		vsnprintf(name, sizeof(name), namefmt, __args);   \
		va_end(__args);                                   \
	} while (0)
