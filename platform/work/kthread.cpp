// SPDX-License-Identifier: GPL-2.0
/*
 * Kernel threads on host threads: creation, binding, parking and stopping,
 * with the kernel's rules (a thread stopped before it ever ran returns
 * -EINTR without running).
 */
#include "sched_core.h"
#include "../locking/context.h"
#include <linux/dov_debug_built.h>
#include <linux/completion.h>
#include <linux/export.h>
#include <linux/kernel.h>
#include <linux/kthread.h>
#include <linux/printk.h>
#include <linux/sched.h>

// Runs kernel threads on host threads and steers them through flag bits and two completions.
// create() builds a task with its control record and spawns kthread_main(), which sleeps until the
// first wake-up and then calls the thread function unless a stop was requested. Park and stop
// requests set a bit, wake the thread and wait for a completion that the thread itself signals.
// Binding is meant for a thread that is asleep, before its first wake-up or while parked.
enum {
	KTHREAD_IS_PER_CPU = 0,
	KTHREAD_SHOULD_STOP,
	KTHREAD_SHOULD_PARK,
	KTHREAD_IS_PARKED,
};

// Control record shared by a kthread and the threads steering it. The bits in flags are changed
// with atomic bit operations; cpu is read only when KTHREAD_IS_PER_CPU is set, and result only
// after exited has completed.
struct kthread_info {
	unsigned long flags;
	unsigned int cpu;
	int (*threadfn)(void *);
	void *data;
	int result;
	struct completion parked;
	struct completion exited;
};

namespace {

struct kthread_info *to_kthread(struct task_struct *k)
{
	struct kthread_info *kt = sim_task_kthread(k);

	WARN_ON(!(k->flags & PF_KTHREAD) || !kt);
	return kt;
}

void __kthread_parkme(struct kthread_info *self)
{
	for (;;) {
		// The state is set before the bit is tested. An unpark that clears the bit in between
		// either is seen by the test or sets the task running, so that schedule() returns at once;
		// the other order could lose the wake-up.
		set_special_state(TASK_PARKED);
		if (!test_bit(KTHREAD_SHOULD_PARK, &self->flags))
			break;
		// Signals once per parking, even if the loop comes round again with the park request still
		// set.
		if (!test_and_set_bit(KTHREAD_IS_PARKED, &self->flags))
			complete(&self->parked);
		schedule();
	}
	clear_bit(KTHREAD_IS_PARKED, &self->flags);
	__set_current_state(TASK_RUNNING);
}

/* The host thread of a kthread: wait for the first wake-up, run, exit. */
void kthread_main(void *arg)
{
	struct task_struct *k = (struct task_struct *)arg;
	struct kthread_info *self = sim_task_kthread(k);
	int ret = -EINTR;

	// create() left the state uninterruptible, so this blocks until a wake-up; if that has already
	// come, it returns at once.
	schedule();
	if (!test_bit(KTHREAD_SHOULD_STOP, &self->flags)) {
		// Honours a park requested before the first run, so threadfn does not start until the
		// unpark.
		__kthread_parkme(self);
		ret = self->threadfn(self->data);
	}
	// Stored before exited completes, because kthread_stop() reads it as soon as its wait ends.
	self->result = ret;
	k->exit_code = ret;
	k->flags |= PF_EXITING;
	__atomic_store_n(&k->state, (long)TASK_DEAD, __ATOMIC_RELEASE);
	task_unhash(k);
	complete_all(&self->exited);
	// Comes after the last use of k and self: this may be the last reference, and the record is
	// freed with the task.
	put_task_struct(k);
}

void bind(struct task_struct *k, unsigned int cpu)
{
	raw_spin_lock(&k->pi_lock);
	/* The new thread may be reading it as it starts (ctx_make_managed). */
	__atomic_store_n(&k->cpu, cpu, __ATOMIC_RELAXED);
	cpumask_clear(&k->cpus_mask);
	cpumask_set_cpu(cpu, &k->cpus_mask);
	k->nr_cpus_allowed = 1;
	k->flags |= PF_NO_SETAFFINITY;
	raw_spin_unlock(&k->pi_lock);
}

struct task_struct *create(int (*threadfn)(void *data), void *data, const char *name)
{
	struct task_struct *k;
	struct kthread_info *kt;

	might_sleep();
	k = task_alloc(name, PF_KTHREAD | PF_NOFREEZE, kthreadd());
	kt = new kthread_info{};
	kt->threadfn = threadfn;
	kt->data = data;
	init_completion(&kt->parked);
	init_completion(&kt->exited);
	// Attached before sched_spawn(), since kthread_main() fetches the record as it starts.
	sim_task_kthread(k) = kt;
	/* As the kernel's new threads: asleep, uninterruptibly, until the first wake-up. */
	k->state = TASK_UNINTERRUPTIBLE;
	/* The task's first reference is dropped when the thread exits. */
	sched_spawn(k, kthread_main, k);
	return k;
}

} // namespace

/* Frees the kthread record with its task (called by the task's last put). */
void kthread_info_free(struct kthread_info *kt)
{
	delete kt;
}

struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
					   const char namefmt[], ...)
{
	char name[TASK_COMM_LEN];

	KTHREAD_NAME_FROM_VARARGS(name, namefmt);
	return create(threadfn, data, name);
}
EXPORT_SYMBOL(kthread_create_on_node);

struct task_struct *kthread_create_on_cpu(int (*threadfn)(void *data), void *data, unsigned int cpu,
					  const char *namefmt)
{
	char name[TASK_COMM_LEN];
	struct task_struct *p;

	// The CPU number is the format's one argument: "name/%u" on CPU 3 gives "name/3".
	snprintf(name, sizeof(name), namefmt, cpu);
	p = create(threadfn, data, name);
	if (IS_ERR(p))
		return p;
	kthread_bind(p, cpu);
	// Makes kthread_unpark() bind the thread again to the CPU recorded here.
	set_bit(KTHREAD_IS_PER_CPU, &to_kthread(p)->flags);
	to_kthread(p)->cpu = cpu;
	return p;
}
EXPORT_SYMBOL(kthread_create_on_cpu);

void kthread_bind(struct task_struct *p, unsigned int cpu)
{
	if (WARN_ON(READ_ONCE(p->state) != TASK_UNINTERRUPTIBLE && READ_ONCE(p->state) != TASK_PARKED))
		return;
	bind(p, cpu);
}
EXPORT_SYMBOL(kthread_bind);

void kthread_bind_mask(struct task_struct *p, const struct cpumask *mask)
{
	if (WARN_ON(READ_ONCE(p->state) != TASK_UNINTERRUPTIBLE))
		return;
	raw_spin_lock(&p->pi_lock);
	cpumask_copy(&p->cpus_mask, mask);
	p->nr_cpus_allowed = cpumask_weight(mask);
	// The CPU moves only when it lies outside the new mask: CPU 0 with mask 2-3 becomes 2, CPU 3
	// stays.
	if (!cpumask_test_cpu(p->cpu, mask))
		WRITE_ONCE(p->cpu, cpumask_first(mask));
	p->flags |= PF_NO_SETAFFINITY;
	raw_spin_unlock(&p->pi_lock);
}
EXPORT_SYMBOL(kthread_bind_mask);

bool kthread_should_stop(void)
{
	return test_bit(KTHREAD_SHOULD_STOP, &to_kthread(current)->flags);
}
EXPORT_SYMBOL(kthread_should_stop);

bool kthread_should_park(void)
{
	return test_bit(KTHREAD_SHOULD_PARK, &to_kthread(current)->flags);
}
EXPORT_SYMBOL(kthread_should_park);

bool kthread_freezable_should_stop(bool *was_frozen)
{
	if (was_frozen)
		*was_frozen = false;
	return kthread_should_stop();
}
EXPORT_SYMBOL(kthread_freezable_should_stop);

void *kthread_data(struct task_struct *task)
{
	return to_kthread(task)->data;
}
EXPORT_SYMBOL(kthread_data);

void kthread_parkme(void)
{
	__kthread_parkme(to_kthread(current));
}
EXPORT_SYMBOL(kthread_parkme);

int kthread_park(struct task_struct *k)
{
	struct kthread_info *kt = to_kthread(k);

	if (WARN_ON(k->flags & PF_EXITING))
		return -ENOSYS;
	if (WARN_ON_ONCE(test_bit(KTHREAD_SHOULD_PARK, &kt->flags)))
		return -EBUSY;
	set_bit(KTHREAD_SHOULD_PARK, &kt->flags);
	// A thread parking itself must not wait here, as only it could signal parked; it stops at its
	// next kthread_parkme().
	if (k != current) {
		wake_up_process(k);
		wait_for_completion(&kt->parked);
	}
	return 0;
}
EXPORT_SYMBOL(kthread_park);

void kthread_unpark(struct task_struct *k)
{
	struct kthread_info *kt = to_kthread(k);

	if (test_bit(KTHREAD_IS_PER_CPU, &kt->flags))
		bind(k, kt->cpu);
	// Reset before the request bit is cleared: after that a new kthread_park() may begin, and its
	// completion must not be wiped.
	reinit_completion(&kt->parked);
	clear_bit(KTHREAD_SHOULD_PARK, &kt->flags);
	wake_up_state(k, TASK_PARKED);
}
EXPORT_SYMBOL(kthread_unpark);

int kthread_stop(struct task_struct *k)
{
	struct kthread_info *kt;
	int ret;

	// Keeps the task and its record alive past the put in kthread_main() until result has been
	// read. The caller must make sure k is still valid on entry.
	get_task_struct(k);
	kt = to_kthread(k);
	set_bit(KTHREAD_SHOULD_STOP, &kt->flags);
	// A parked thread does not react to wake_up_process(), so it is unparked first to let it see
	// the stop bit.
	kthread_unpark(k);
	wake_up_process(k);
	dovdbg_dtsk_built_set_data(DVDBG_WAIT_KTHREAD, k);
	wait_for_completion(&kt->exited);
	dovdbg_dtsk_built_set_data(0, NULL);
	ret = kt->result;
	put_task_struct(k);
	return ret;
}
EXPORT_SYMBOL(kthread_stop);
