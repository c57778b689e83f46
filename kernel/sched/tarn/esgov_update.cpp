// energy_step frequency decision: the utilisation hook, the per-CPU target
// utilisation and the capacity a policy would need for a placement.
#include <linux/arch_topology.h>
#include "esgov.h"

// Decides the frequency of a policy from the scheduler's utilisation hook and predicts the
// capacity it would need after a task placement. The hook refreshes the iowait, PELT and step
// parts in each CPU's record, takes the largest per-CPU target, turns it into a frequency and, if
// the rate checks pass, leaves it in the policy state for the governor thread.
// esgov_policy_target_freq and get_gov_next_cap share the same target calculation. Those record
// updates and the request fields need update_lock, while the placement path only reads and takes
// no lock.
static void read_hist(int cpu, u32 (&hist)[PART_HIST_SIZE])
{
	for (int i = 0; i < PART_HIST_SIZE; i++)
		hist[i] = (u32)get_part_hist_value(cpu, i);
}

static int prev_idx(int idx)
{
	return idx ? idx - 1 : PART_HIST_SIZE - 1;
}

/*
 * The uclamp monitor: a target outside [uclamp_min, uclamp_max] is pulled in
 * depending on how busy the windows before the latest were. The window walk
 * is capped at the ring's size.
 */
static int uclamp_monitor(struct esgov_policy *s, int cpu, int target)
{
	// Read once into locals, so that a sysfs write in between cannot make the test and the result
	// use different bounds.
	int umin = READ_ONCE(s->uclamp_min), umax = READ_ONCE(s->uclamp_max);
	int len = READ_ONCE(s->uclamp_monitor_len);

	if (target >= umin && target <= umax)
		return target;
	/* 64 bits: any int ratio the node accepts stays exact. */
	long long busy_thr = (long long)READ_ONCE(s->uclamp_busy_ratio) * 1024 / 100;
	int idx = get_part_hist_idx(cpu);
	bool all_busy = true;
	for (int i = 0; i < min(max(len, 0), PART_HIST_SIZE); i++) {
		idx = prev_idx(idx);
		if (get_part_hist_value(cpu, idx) < busy_thr) {
			all_busy = false;
			break;
		}
	}
	// With the defaults (0 to 1024, one window, ratio 80) the threshold is 819. A target of 1280
	// stays if the previous window reached 819 and drops to 1024 if not. A length of 0 counts as
	// all busy.
	if (target < umin)
		return all_busy ? umin : target;
	return all_busy ? target : umax;
}

int esgov_calc_cpu_target_util(struct esgov_cpu *esg_cpu, int max_util, int util, int extra, unsigned int nr_and_flag)
{
	struct esgov_policy *s = esg_cpu->esg_policy;
	int cpu = (int)esg_cpu->cpu;

	// A CPU whose governor was never started has no policy to take tunables from.
	if (!s)
		return util;
	int margin = READ_ONCE(s->pelt_margin), boost = READ_ONCE(s->pelt_boost);
	int org_pelt = util + extra;
	int pelt = esg_pelt_util(org_pelt, margin, boost, (int)capacity_cpu(cpu), max_util);
	unsigned int nr = nr_and_flag & ~ESG_NR_AND_FLAG_BIT;
	int step = (int)esg_cpu->step_util;

	// Nothing is runnable, so what remains is decaying utilisation: it is scaled by the ratio,
	// where 100 leaves it unchanged, and the step part is dropped.
	if (!nr) {
		pelt = (int)((s64)pelt * READ_ONCE(s->no_work_press_ratio) / 100);
		step = 0;
	}
	if (esg_cpu->active_ratio != 1024)
		step = 0;
	// max_util limits the PELT part alone; the iowait part and the boosts below can lift the
	// target above it.
	int target = max3(pelt, step, (int)esg_cpu->io_util);
	// The flag marks calls made for a real decision. Placement estimates come without it and get
	// neither the wakeup boost nor the trace.
	if ((nr_and_flag & ESG_NR_AND_FLAG_BIT) && !boost)
		target = (int)freqboost_wakeup_boost(cpu, (unsigned long)max(target, 0));
	target = (int)tarntune_freq_boost(cpu, (unsigned long)max(target, 0));
	target = uclamp_monitor(s, cpu, target);
	if (nr_and_flag & ESG_NR_AND_FLAG_BIT)
		trace_esg_cpu_util(cpu, (int)nr, (int)esg_cpu->io_util, (int)esg_cpu->io_util, (int)esg_cpu->step_util,
				   step, org_pelt, pelt, margin, boost, max_util, target);
	return target;
}

/* The step utilisation of CPU j, once per load window. */
static void update_step_util(struct esgov_cpu *rj, struct esgov_policy *s, unsigned long cap)
{
	int j = (int)rj->cpu;
	unsigned int step = READ_ONCE(s->step);

	if (!step) {
		rj->step_util = 0;
		return;
	}
	int idx = get_part_hist_idx(j);
	// The same window as last time: step_util feeds its own next value, so a second pass would
	// step it twice for one window.
	if (idx == rj->last_idx)
		return;
	rj->last_idx = idx;

	u32 hist[PART_HIST_SIZE];
	read_hist(j, hist);
	rj->active_ratio = esg_busy_flag(hist, idx, READ_ONCE(s->patient_mode));
	// The mean of the two newest windows: 1000 and 600 give 800.
	int ratio = (int)(hist[idx] + hist[prev_idx(idx)]) / 2;
	unsigned long khz_per_cap = s->policy->max / cap;
	// The last step_util, converted to a frequency, is the starting point and step_power the
	// allowance. The division needs a nonzero cap, which esgov_update has checked.
	rj->allowed_cap = find_allowed_capacity(j, rj->step_util * khz_per_cap, (long)READ_ONCE(s->step_power));
	// Scales the allowed capacity by how busy the CPU was: 700 at a ratio of 800 gives 546.
	rj->step_util = rj->allowed_cap * (unsigned int)ratio / 1024;
	trace_esg_cpu_step_util(j, (int)rj->allowed_cap, ratio, (int)cap, (int)rj->step_util);
}

/* The largest target of the policy's CPUs (each floored at 0), stored in their records. */
static unsigned int policy_max_target(struct esgov_policy *s, unsigned long cap)
{
	unsigned int util = 0;
	unsigned int j;

	for_each_cpu(j, &s->cpus) {
		struct esgov_cpu *rj = esgov_cpu_of((int)j);
		unsigned int nr = READ_ONCE(cpu_rq(j)->nr_running);
		rj->util = esgov_calc_cpu_target_util(rj, (int)cap, (int)rj->pelt_util, 0, nr | ESG_NR_AND_FLAG_BIT);
		util = max(util, (unsigned int)max(rj->util, 0));
	}
	return util;
}

static unsigned int util_to_freq(struct esgov_policy *s, unsigned int util, unsigned long cap)
{
	struct cpufreq_policy *policy = s->policy;
	// Utilisation 512 of capacity 1024 at 2000000 kHz gives 1000000. The product needs 64 bits:
	// 1280 times 3400000 no longer fits in 32.
	unsigned int freq = (unsigned int)((u64)util * policy->cpuinfo.max_freq / cap);

	freq = cpufreq_driver_resolve_freq(policy, freq);
	return clamp(freq, s->min_freq, s->max_freq);
}

unsigned int esgov_policy_target_freq(struct esgov_policy *s)
{
	unsigned long cap = arch_scale_cpu_capacity((int)cpumask_first(&s->cpus));
	unsigned int j;

	if (!cap)
		return READ_ONCE(s->policy->cur);
	// Only the PELT part is refreshed here. The iowait and step parts stay as the last hook
	// decision left them, so this call neither decays a boost nor uses up a window. The caller
	// holds update_lock.
	for_each_cpu(j, &s->cpus) {
		struct esgov_cpu *rj = esgov_cpu_of((int)j);
		rj->pelt_util = (unsigned int)(ml_cpu_util((int)j) + cpu_util_rt(cpu_rq(j)));
	}
	return util_to_freq(s, policy_max_target(s, cap), cap);
}

enum { RAPID_NONE = 0, RAPID_UP = 1, RAPID_DOWN = 2 };

static bool may_request(struct esgov_policy *s, int cpu, int rapid, unsigned int freq, unsigned int cur, u64 d)
{
	if (freq > cur) {
		if (rapid == RAPID_UP)
			return true;
		if (s->up_rate_limit_ns > d)
			return false;
		// With a margin below 1, an increase needs only the rate limit and skips the level check.
		if (READ_ONCE(s->pelt_margin) < 1)
			return true;
	} else {
		if (rapid == RAPID_DOWN)
			return true;
		if (s->down_rate_limit_ns > d)
			return false;
	}
	return esg_level_check(d, s->freq_update_delay_ns, get_diff_num_levels(cpu, freq, cur));
}

void esgov_update(struct update_util_data *hook, u64 time, unsigned int flags)
{
	struct esgov_cpu *r = container_of(hook, struct esgov_cpu, update_util);
	struct esgov_policy *s = r->esg_policy;
	int c = (int)r->cpu;

	if (!s)
		return;
	// Done before the early exits below, so an iowait wakeup is recorded even when no decision
	// follows.
	esg_iowait_update(r, time, flags);
	// The hook must not spin with the runqueue lock held. If the lock is taken, this update gives
	// up and a later one decides.
	if (!cpufreq_this_cpu_can_update(s->policy) || !raw_spin_trylock(&s->update_lock))
		return;

	/*
	 * A wakeup edge with its rapid-scale knob on is decided at once; any
	 * other request, an edge with the knob off included, is ordinary mode
	 * and waits out freq_update_delay_ns.
	 */
	int rapid = RAPID_NONE;
	bool pending = freqboost_wakeup_boost_pending(c);
	// no_boost remembers the last seen state, so a rapid decision happens on the change and not
	// for as long as the boost lasts.
	if (r->no_boost && pending) {
		r->no_boost = false;
		if (READ_ONCE(s->rapid_scale_up))
			rapid = RAPID_UP;
	} else if (!r->no_boost && !pending) {
		r->no_boost = true;
		if (READ_ONCE(s->rapid_scale_down))
			rapid = RAPID_DOWN;
	}
	// Measured from the last request, not the last evaluation: a decision that ends without a
	// request does not restart the delay.
	if (rapid == RAPID_NONE && time - s->last_freq_update_time < s->freq_update_delay_ns)
		goto unlock;

	{
		/* A CPU without capacity has no frequency to derive: skip the decision. */
		unsigned long cap = arch_scale_cpu_capacity(c);
		if (!cap)
			goto unlock;

		unsigned int j;
		for_each_cpu(j, &s->cpus) {
			struct esgov_cpu *rj = esgov_cpu_of((int)j);
			rj->io_util = esg_iowait_apply(rj, time, cap);
			rj->pelt_util = (unsigned int)(ml_cpu_util((int)j) + cpu_util_rt(cpu_rq(j)));
			if (!rj->esg_policy)
				rj->step_util = 0;
			else
				update_step_util(rj, rj->esg_policy, cap);
		}

		unsigned int util = policy_max_target(s, cap);
		unsigned int freq = util_to_freq(s, util, cap);
		unsigned int cur = READ_ONCE(s->policy->cur);
		if (freq == cur)
			goto unlock;
		/* Elapsed time in 64 bits: a 32-bit difference wraps after 4.3 s. */
		u64 d = time - s->last_freq_update_time;
		// While a request has not yet been picked up by the worker, next_freq stays as it is and
		// no second one is queued.
		if (!may_request(s, c, rapid, freq, cur, d) || s->work_in_progress)
			goto unlock;

		// The fields are filled before the irq_work is raised, because esgov_work reads next_freq
		// from another context.
		s->next_freq = freq;
		s->util = util;
		s->work_in_progress = true;
		s->last_caller = c;
		s->last_freq_update_time = time;
		trace_esg_req_freq((int)s->policy->cpu, (int)util, (int)freq, rapid);
		irq_work_queue(&s->irq_work);
	}
unlock:
	raw_spin_unlock(&s->update_lock);
}

int get_gov_next_cap(int cpu, int dst_cpu, struct placement_env *env)
{
	struct esgov_policy *s = esgov_policy_of(cpu);

	if (!s || !READ_ONCE(s->enabled))
		return -ENODEV;
	// A single capacity is possible, so the targets need not be computed.
	if (s->min_cap >= s->max_cap)
		return (int)s->max_cap;

	struct task_struct *p = env->p;
	int t = (int)ml_task_util_est(p);
	int task_cpu_now = (int)task_cpu(p);
	int best = 0;
	unsigned int j;

	for_each_cpu(j, &s->cpus) {
		if (j >= TARN_NR_CPUS)
			continue;
		// The task's load is added on the destination and taken off its present CPU. If both are
		// the same CPU, its utilisation already counts the task and extra stays 0.
		int extra = 0;
		if ((int)j == dst_cpu && (int)j != task_cpu_now)
			extra = t;
		else if ((int)j == task_cpu_now && (int)j != dst_cpu)
			extra = -t;
		// extra can push the sum below 1, in which case the PELT part is 0.
		int target = esgov_calc_cpu_target_util(esgov_cpu_of((int)j), (int)arch_scale_cpu_capacity((int)j),
							(int)env->cpu_util[j], extra, (unsigned int)env->nr_running[j]);
		best = max(best, target);
	}
	// The policy cannot run outside its limits, so even an empty one needs min_cap.
	return (int)clamp((unsigned long)best, s->min_cap, s->max_cap);
}
