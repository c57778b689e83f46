// PELT arithmetic of the scheduler core (5.4 semantics): decay by y per
// 1024 us period with y^32 = 1/2, segment accumulation and the averages.
#include "kernel/sched/pelt.h"
#include <cmath>

namespace {

// 2^32 * y^n for n < 32, truncated, as the kernel's inverse table holds it.
struct yn_inv_table {
	u32 v[LOAD_AVG_PERIOD];
	yn_inv_table()
	{
		const long double y = std::pow(0.5L, 1.0L / LOAD_AVG_PERIOD);
		for (int i = 0; i < LOAD_AVG_PERIOD; i++)
			v[i] = (u32)(4294967295.0L * std::pow(y, (long double)i));
	}
};

const yn_inv_table &yn_inv()
{
	static const yn_inv_table t;
	return t;
}

u64 mul_u64_u32_shr32(u64 a, u32 mul)
{
	return (u64)(((unsigned __int128)a * mul) >> 32);
}

} // namespace

u64 decay_load(u64 val, u64 n)
{
	if (unlikely(n > LOAD_AVG_PERIOD * 63))
		return 0;
	/* y^32 = 1/2: whole half-lives are shifts, the rest comes from the table. */
	if (unlikely(n >= LOAD_AVG_PERIOD)) {
		val >>= n / LOAD_AVG_PERIOD;
		n %= LOAD_AVG_PERIOD;
	}
	return mul_u64_u32_shr32(val, yn_inv().v[n]);
}

u32 __accumulate_pelt_segments(u64 periods, u32 d1, u32 d3)
{
	u32 c1, c2, c3 = d3;
	/* c2 = 1024 * sum(y^n, n = 1 .. periods-1) = LOAD_AVG_MAX - y^p*MAX - 1024 */
	c1 = (u32)decay_load((u64)d1, periods);
	c2 = LOAD_AVG_MAX - (u32)decay_load(LOAD_AVG_MAX, periods) - 1024;
	return c1 + c2 + c3;
}

namespace {

u32 accumulate_sum(u64 delta, struct sched_avg *sa, unsigned long load,
		   unsigned long runnable, int running)
{
	u32 contrib = (u32)delta;
	u64 periods;

	delta += sa->period_contrib;
	periods = delta / 1024;
	if (periods) {
		sa->load_sum = decay_load(sa->load_sum, periods);
		sa->runnable_load_sum = decay_load(sa->runnable_load_sum, periods);
		sa->util_sum = (u32)decay_load((u64)sa->util_sum, periods);
		delta %= 1024;
		contrib = __accumulate_pelt_segments(periods, 1024 - sa->period_contrib, (u32)delta);
	}
	sa->period_contrib = (u32)delta;
	if (load)
		sa->load_sum += load * contrib;
	if (runnable)
		sa->runnable_load_sum += runnable * contrib;
	if (running)
		sa->util_sum += contrib << SCHED_CAPACITY_SHIFT;
	return (u32)periods;
}

} // namespace

int ___update_load_sum(u64 now, struct sched_avg *sa, unsigned long load,
		       unsigned long runnable, int running)
{
	u64 delta = now - sa->last_update_time;

	/* A clock that went backwards restarts the window without decaying. */
	if ((s64)delta < 0) {
		sa->last_update_time = now;
		return 0;
	}
	delta >>= 10;
	if (!delta)
		return 0;
	sa->last_update_time += delta << 10;
	/* Running implies runnable implies load: nothing counts without load. */
	if (!load)
		runnable = running = 0;
	if (!accumulate_sum(delta, sa, load, runnable, running))
		return 0;
	return 1;
}

void ___update_load_avg(struct sched_avg *sa, unsigned long load, unsigned long runnable)
{
	u32 divider = get_pelt_divider(sa);

	WRITE_ONCE(sa->load_avg, (unsigned long)(load * sa->load_sum / divider));
	WRITE_ONCE(sa->runnable_load_avg, (unsigned long)(runnable * sa->runnable_load_sum / divider));
	WRITE_ONCE(sa->util_avg, (unsigned long)(sa->util_sum / divider));
}
