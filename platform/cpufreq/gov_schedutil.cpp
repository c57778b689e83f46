// The platform's own utilisation governor "schedutil", the frequency policy
// of a phone without the scheduler extension: on each utilisation change of
// a policy's CPU it asks for 1.25 x the top frequency x util / capacity of
// the busiest CPU, resolved to the lowest table frequency at or above it,
// at most once per rate-limit period; a per-policy "sugov:%d" thread makes
// the driver call.
#include <linux/arch_topology.h>
#include <linux/cpufreq.h>
#include <linux/init.h>
#include <linux/irq_work.h>
#include <linux/kthread.h>
#include <linux/mutex.h>
#include <linux/rcupdate.h>
#include <linux/slab.h>
#include "kernel/sched/sched.h"

namespace {

// Turns scheduler utilisation updates into driver frequency changes in three stages: the scheduler
// hook picks a frequency under a spinlock, an irq_work leaves scheduler context, and a real-time
// kthread makes the driver call, which may sleep. The stages share one object per policy, where
// next_freq carries the request and work_in_progress holds back a second one until the thread has
// picked up the first. Init must come before start, and stop must drain all three stages before
// exit frees that object.
struct sugov_policy {
	struct cpufreq_policy *policy;
	raw_spinlock_t update_lock;  /* the fields below up to work_in_progress */
	u64 last_freq_update_time;
	u64 freq_update_delay_ns;    /* immutable after init */
	unsigned int next_freq;
	bool work_in_progress;
	struct irq_work irq_work;
	struct kthread_work work;
	struct mutex work_lock;      /* serialises the driver call with ->limits */
	struct kthread_worker worker;
	struct task_struct *thread;
};

struct sugov_cpu {
	struct update_util_data update_util;
	struct sugov_policy *sg_policy;
	int cpu;
};

// Static storage indexed by CPU number, so the registered hook itself is not part of the memory
// sugov_exit frees.
sugov_cpu sugov_cpus[NR_CPUS];

unsigned long cpu_util_of(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long util = READ_ONCE(rq->cfs.avg.util_avg);

	// util_avg decays while a task sleeps; the estimate keeps a heavy task that has just woken
	// from looking small.
	if (sched_feat(UTIL_EST))
		util = max(util, (unsigned long)READ_ONCE(rq->cfs.avg.util_est.enqueued));
	return util + cpu_util_rt(rq);
}

/* util/max of the policy's busiest CPU, as a pair. */
void policy_util(struct cpufreq_policy *policy, unsigned long *util, unsigned long *max)
{
	unsigned int j;

	*util = 0;
	*max = 1;
	for_each_cpu(j, policy->cpus) {
		unsigned long cap = arch_scale_cpu_capacity(j);
		unsigned long u = min(cpu_util_of(j), cap);
		// Compares u/cap with util/max by cross-multiplying, which avoids division. For example
		// 300 of 400 beats 500 of 1024, since 300 * 1024 = 307200 exceeds 500 * 400 = 200000. The
		// 0/1 start loses to any non-zero load and keeps max usable as a divisor when all CPUs are
		// idle.
		if (u * *max > *util * cap) {
			*util = u;
			*max = cap;
		}
	}
}

void sugov_update(struct update_util_data *hook, u64 time, unsigned int flags)
{
	struct sugov_cpu *sg_cpu = container_of(hook, struct sugov_cpu, update_util);
	struct sugov_policy *sg_policy = sg_cpu->sg_policy;
	struct cpufreq_policy *policy = sg_policy->policy;
	unsigned long util, max;

	// The hook runs inside the scheduler, so it does not wait for the lock: if another CPU is
	// already evaluating this policy, this update is dropped and a later one looks again.
	if (!cpufreq_this_cpu_can_update(policy) || !raw_spin_trylock(&sg_policy->update_lock))
		return;
	// A zero timestamp means nothing was requested since start, so the first update skips the rate
	// limit.
	if (sg_policy->last_freq_update_time && time - sg_policy->last_freq_update_time < sg_policy->freq_update_delay_ns)
		goto out;
	policy_util(policy, &util, &max);
	{
		unsigned int top = policy->cpuinfo.max_freq;
		// With top 2000000 kHz, util 400 and max 1000 this asks for 2500000 * 400 / 1000 = 1000000
		// kHz. The 64-bit product is needed because 2500000 * 400 does not leave room for larger
		// values in 32 bits.
		unsigned int freq = cpufreq_driver_resolve_freq(policy, (unsigned int)((u64)(top + (top >> 2)) * util / max));
		// Leaving here does not stamp the time, so an update that changes nothing does not use up
		// the rate-limit period.
		if (freq == READ_ONCE(policy->cur) || sg_policy->work_in_progress)
			goto out;
		sg_policy->next_freq = freq;
		sg_policy->last_freq_update_time = time;
		sg_policy->work_in_progress = true;
		// Waking the kthread directly could take scheduler locks the caller already holds; the
		// irq_work does it from interrupt context instead.
		irq_work_queue(&sg_policy->irq_work);
	}
out:
	raw_spin_unlock(&sg_policy->update_lock);
}

void sugov_work(struct kthread_work *work)
{
	struct sugov_policy *sg_policy = container_of(work, struct sugov_policy, work);
	unsigned long flags;

	// Reading next_freq and clearing the flag under one lock hold means a request made after this
	// point queues the work again rather than getting lost.
	raw_spin_lock_irqsave(&sg_policy->update_lock, flags);
	unsigned int freq = sg_policy->next_freq;
	sg_policy->work_in_progress = false;
	raw_spin_unlock_irqrestore(&sg_policy->update_lock, flags);

	// The driver call may sleep, so it runs under the mutex after the spinlock is released.
	mutex_lock(&sg_policy->work_lock);
	__cpufreq_driver_target(sg_policy->policy, freq, CPUFREQ_RELATION_L);
	mutex_unlock(&sg_policy->work_lock);
}

void sugov_irq_work(struct irq_work *irq_work)
{
	struct sugov_policy *sg_policy = container_of(irq_work, struct sugov_policy, irq_work);

	kthread_queue_work(&sg_policy->worker, &sg_policy->work);
}

/* The kernel's default: 1000 x the transition latency, at most 10 ms. */
u64 rate_limit_ns(struct cpufreq_policy *policy)
{
	if (policy->transition_delay_us)
		return (u64)policy->transition_delay_us * NSEC_PER_USEC;
	// A latency of 5000 ns gives 5 us * 1000 = 5 ms; 50000 ns would give 50 ms and is cut to 10
	// ms.
	u64 us = min((u64)policy->cpuinfo.transition_latency / NSEC_PER_USEC * 1000, 10000ULL);
	return us * NSEC_PER_USEC;
}

int sugov_init(struct cpufreq_policy *policy)
{
	if (policy->governor_data)
		return -EBUSY;
	auto *sg_policy = (struct sugov_policy *)kzalloc(sizeof(struct sugov_policy), GFP_KERNEL);
	if (!sg_policy)
		return -ENOMEM;
	sg_policy->policy = policy;
	sg_policy->freq_update_delay_ns = rate_limit_ns(policy);
	raw_spin_lock_init(&sg_policy->update_lock);
	init_irq_work(&sg_policy->irq_work, sugov_irq_work);
	mutex_init(&sg_policy->work_lock);
	kthread_init_work(&sg_policy->work, sugov_work);
	kthread_init_worker(&sg_policy->worker);
	struct task_struct *thread = kthread_create(kthread_worker_fn, &sg_policy->worker, "sugov:%u", policy->cpu);
	if (IS_ERR(thread)) {
		int ret = (int)PTR_ERR(thread);
		kfree(sg_policy);
		return ret;
	}
	// Real-time priority keeps ordinary load from delaying the very frequency change that load
	// asked for.
	struct sched_param param = {.sched_priority = 50};
	sched_setscheduler_nocheck(thread, SCHED_FIFO, &param);
	// Affinity is set while the new thread has not run yet; it is woken only once it is fully set
	// up.
	kthread_bind_mask(thread, policy->related_cpus);
	sg_policy->thread = thread;
	wake_up_process(thread);
	policy->governor_data = sg_policy;
	return 0;
}

void sugov_exit(struct cpufreq_policy *policy)
{
	auto *sg_policy = (struct sugov_policy *)policy->governor_data;

	policy->governor_data = NULL;
	kthread_flush_worker(&sg_policy->worker);
	kthread_stop(sg_policy->thread);
	mutex_destroy(&sg_policy->work_lock);
	kfree(sg_policy);
}

int sugov_start(struct cpufreq_policy *policy)
{
	auto *sg_policy = (struct sugov_policy *)policy->governor_data;
	unsigned int cpu;

	sg_policy->last_freq_update_time = 0;
	// Stop may cancel a queued work before it clears this flag; left set, it would block every
	// request after a restart.
	sg_policy->work_in_progress = false;
	for_each_cpu(cpu, policy->cpus) {
		// Must be set before the hook is added, because the callback can run at once and follows
		// this pointer.
		sugov_cpus[cpu].sg_policy = sg_policy;
		sugov_cpus[cpu].cpu = (int)cpu;
		cpufreq_add_update_util_hook((int)cpu, &sugov_cpus[cpu].update_util, sugov_update);
	}
	return 0;
}

void sugov_stop(struct cpufreq_policy *policy)
{
	auto *sg_policy = (struct sugov_policy *)policy->governor_data;
	unsigned int cpu;

	for_each_cpu(cpu, policy->cpus)
		cpufreq_remove_update_util_hook((int)cpu);
	// The order follows the pipeline: wait for running hooks, then for the irq_work they may have
	// queued, then cancel the kthread work that may have queued. Another order would let an
	// earlier stage refill a later one.
	synchronize_rcu();
	irq_work_sync(&sg_policy->irq_work);
	kthread_cancel_work_sync(&sg_policy->work);
}

void sugov_limits(struct cpufreq_policy *policy)
{
	auto *sg_policy = (struct sugov_policy *)policy->governor_data;

	// Keeps policy->cur from being changed by sugov_work between the comparison and the driver
	// call.
	mutex_lock(&sg_policy->work_lock);
	if (policy->max < policy->cur)
		__cpufreq_driver_target(policy, policy->max, CPUFREQ_RELATION_H);
	else if (policy->min > policy->cur)
		__cpufreq_driver_target(policy, policy->min, CPUFREQ_RELATION_L);
	mutex_unlock(&sg_policy->work_lock);
}

struct cpufreq_governor schedutil_gov = {
	.name = "schedutil",
	.init = sugov_init,
	.exit = sugov_exit,
	.start = sugov_start,
	.stop = sugov_stop,
	.limits = sugov_limits,
	.dynamic_switching = true,
};

int sugov_register(void)
{
	return cpufreq_register_governor(&schedutil_gov);
}

} // namespace

core_initcall(sugov_register);
