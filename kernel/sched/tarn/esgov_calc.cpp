// energy_step arithmetic: the PELT part of a target, the iowait boost, the
// level check and the busy flag, on plain values and one CPU's record.
#include "esgov.h"

// Turns raw utilisation, iowait wakeups and window history into the numbers the frequency decision
// compares. The functions take no lock and keep no state of their own. The iowait pair works
// through one CPU's record: the update side raises the boost and marks it pending, and the apply
// side consumes that mark or halves the boost. The level check and the busy flag depend on their
// arguments alone.
int esg_pelt_util(int util, int pelt_margin, int pelt_boost, int capacity, int max_util)
{
	if (util < 1)
		return 0;
	// With util 400 and margin 25 this is 500. A boost of 20 at capacity 1024 adds 20% of the
	// missing 524, giving 604; a boost of -20 takes off 100, giving 400.
	s64 pelt = util + (s64)util * pelt_margin / 100;
	if (pelt_boost > 0)
		pelt += max_t(s64, capacity - pelt, 0) * pelt_boost / 100;
	else if (pelt_boost < 0)
		pelt += pelt * pelt_boost / 100;
	return (int)min_t(s64, pelt, max_util);
}

void esg_iowait_update(struct esgov_cpu *esg_cpu, u64 time, unsigned int flags)
{
	bool iowait = flags & SCHED_CPUFREQ_IOWAIT;

	// A boost older than 4 ms is stale: it restarts at the minimum on a new iowait wakeup and
	// otherwise ends.
	if (esg_cpu->iowait_boost && time - esg_cpu->last_update > ESG_IOWAIT_TIMEOUT_NS) {
		esg_cpu->iowait_boost = iowait ? (unsigned int)esg_cpu->min : 0;
		esg_cpu->iowait_boost_pending = iowait;
	} else if (iowait && !esg_cpu->iowait_boost_pending) {
		// The mark allows one doubling per decision, however many wakeups arrive: from 204 to 408,
		// 816 and then the cap of 1024.
		esg_cpu->iowait_boost_pending = true;
		if (!esg_cpu->iowait_boost)
			esg_cpu->iowait_boost = (unsigned int)esg_cpu->min;
		else
			esg_cpu->iowait_boost = min(esg_cpu->iowait_boost * 2, ESG_IOWAIT_BOOST_MAX);
	}
	esg_cpu->last_update = time;
}

unsigned int esg_iowait_apply(struct esgov_cpu *esg_cpu, u64 time, unsigned long cap)
{
	if (!esg_cpu->iowait_boost)
		return 0;
	if (time - esg_cpu->last_update > ESG_IOWAIT_TIMEOUT_NS) {
		esg_cpu->iowait_boost = 0;
		esg_cpu->iowait_boost_pending = false;
		return 0;
	}
	if (!esg_cpu->iowait_boost_pending) {
		// No iowait wakeup since the last decision, so the boost halves, and it ends once it falls
		// below the minimum.
		esg_cpu->iowait_boost >>= 1;
		if (esg_cpu->iowait_boost < esg_cpu->min) {
			esg_cpu->iowait_boost = 0;
			return 0;
		}
	}
	esg_cpu->iowait_boost_pending = false;
	unsigned long boost = esg_cpu->iowait_boost;
	// Scales to the capacity and adds a quarter: boost 408 at capacity 1024 gives 408 + 102 = 510.
	// A full boost gives 1280, above the capacity.
	return (unsigned int)(boost * cap / 1024 + boost * cap / 4096);
}

bool esg_level_check(u64 delta_ns, u64 delay_ns, int diff_levels)
{
	if (!delay_ns)
		return true;
	// The longer the wait, the smaller the change that passes. With a 4 ms delay, 4 ms gives n = 1
	// and needs 5 levels, while 20 ms gives n = 5 and needs one. The added quarter lets an update
	// that comes slightly early count as a full period.
	u64 n = (delta_ns + delay_ns / 4) / delay_ns;
	if (n > ESG_MAX_LEVEL_CHECK)
		return true;
	return diff_levels > ESG_MAX_LEVEL_CHECK - (int)n;
}

/* Capped at the ring's size: more windows than exist are the same windows again. */
int esg_busy_flag(const u32 *hist, int latest, int patient_mode)
{
	if (patient_mode < 0)
		return 0;
	// A patient_mode of 0 checks no window and reports busy; a negative one has already returned
	// 0.
	int n = min(patient_mode, PART_HIST_SIZE);
	int idx = latest;
	for (int i = 0; i < n; i++) {
		if (hist[idx] <= ESG_BUSY_WINDOW_RATIO)
			return 0;
		idx = idx ? idx - 1 : PART_HIST_SIZE - 1;
	}
	return 1024;
}
