#include <gtest/gtest.h>
#include <linux/cpufreq.h>
#include <linux/arch_topology.h>
#include <linux/jiffies.h>
#include <sim/cpufreq.h>
#include <sim/trace.h>
#include "kernel/sched/tarn/esgov.h"
#include "tarn_helpers.h"

using namespace tarn_test;

namespace {

constexpr u64 MS = 1000000ULL;
const std::string POLICY0 = "/sys/devices/system/cpu/cpufreq/policy0/";
const std::string CG0 = "/sys/kernel/tarn/energy_step/coregroup0/";

std::string read_node(const std::string &path)
{
	std::string out;
	EXPECT_EQ(sim::node_read(path, &out), 0) << path;
	return out;
}

/* Runs the utilisation hook of cpu as the scheduler does (run-queue lock held). */
void update_util(int cpu, unsigned int flags = 0)
{
	sim::cpu_scope cs(cpu);
	struct rq *rq = cpu_rq(cpu);
	unsigned long irq;
	raw_spin_lock_irqsave(&rq->lock, irq);
	update_rq_clock(rq);
	cpufreq_update_util(rq, flags);
	raw_spin_unlock_irqrestore(&rq->lock, irq);
}

} // namespace

TEST(EsgovCalc, pelt_part_takes_margin_and_boost)
{
	struct row {
		int util, margin, boost, cap, max, want;
	} rows[] = {
		{400, 25, 0, 1024, 1024, 500},
		{400, 25, 10, 1024, 1024, 552},
		{400, 25, -10, 1024, 1024, 450},
		{400, 25, 0, 1024, 341, 341},    // at most the ceiling
		{0, 25, 10, 1024, 1024, 0},      // no utilisation, no PELT part
		{-30, 25, 0, 1024, 1024, 0},     // a negative sum (a task moved away) is none either
		{900, 25, 10, 1024, 2048, 1125}, // boost toward a capacity already passed adds nothing
	};
	for (const auto &r : rows)
		EXPECT_EQ(esg_pelt_util(r.util, r.margin, r.boost, r.cap, r.max), r.want)
			<< r.util << " " << r.margin << " " << r.boost;
}

TEST(EsgovCalc, iowait_boost_doubles_halves_and_resets)
{
	struct esgov_cpu r = {};
	r.min = 200;
	const unsigned long cap = 1024;

	esg_iowait_update(&r, 10 * MS, SCHED_CPUFREQ_IOWAIT);
	EXPECT_EQ(r.iowait_boost, 200u);
	EXPECT_EQ(esg_iowait_apply(&r, 10 * MS, cap), 200u + 50u);  // 1.25 x boost
	esg_iowait_update(&r, 11 * MS, SCHED_CPUFREQ_IOWAIT);
	EXPECT_EQ(r.iowait_boost, 400u);
	EXPECT_EQ(esg_iowait_apply(&r, 11 * MS, cap), 500u);
	esg_iowait_update(&r, 12 * MS, 0);
	EXPECT_EQ(esg_iowait_apply(&r, 12 * MS, cap), 250u);  // halved to 200
	EXPECT_EQ(r.iowait_boost, 200u);
	esg_iowait_update(&r, 13 * MS, 0);
	EXPECT_EQ(esg_iowait_apply(&r, 13 * MS, cap), 0u);    // below the minimum: gone
	// Doubling stops at 1024.
	for (int i = 0; i < 8; i++) {
		esg_iowait_update(&r, (20 + i) * MS, SCHED_CPUFREQ_IOWAIT);
		esg_iowait_apply(&r, (20 + i) * MS, cap);
	}
	EXPECT_EQ(r.iowait_boost, 1024u);
	// 5 ms without an update resets it.
	esg_iowait_update(&r, 32 * MS, 0);
	EXPECT_EQ(r.iowait_boost, 0u);
	EXPECT_EQ(esg_iowait_apply(&r, 32 * MS, cap), 0u);
}

TEST(EsgovCalc, level_check_lets_small_changes_wait)
{
	struct row {
		u64 delta;
		int levels;
		bool want;
	} rows[] = {
		{6 * MS, 1, false},  // n = 1: only changes of more than 4 levels
		{6 * MS, 5, true},
		{14 * MS, 2, false}, // n = 3: more than 2 levels
		{14 * MS, 3, true},
		{30 * MS, 1, true},  // n = 7 > 5: always
		{5000 * MS, 0, true},
	};
	for (const auto &r : rows)
		EXPECT_EQ(esg_level_check(r.delta, 4 * MS, r.levels), r.want) << r.delta << " " << r.levels;
}

TEST(EsgovCalc, busy_flag_walks_at_most_the_ring)
{
	u32 busy[PART_HIST_SIZE], mixed[PART_HIST_SIZE];
	for (int i = 0; i < PART_HIST_SIZE; i++) {
		busy[i] = 1000;
		mixed[i] = 1000;
	}
	mixed[8] = 950;  // not above 950
	EXPECT_EQ(esg_busy_flag(busy, 3, 0), 1024);
	EXPECT_EQ(esg_busy_flag(busy, 3, -1), 0);
	EXPECT_EQ(esg_busy_flag(busy, 3, 1000000), 1024);  // a huge count is the whole ring
	EXPECT_EQ(esg_busy_flag(mixed, 0, 2), 1024);        // windows 0 and 9
	EXPECT_EQ(esg_busy_flag(mixed, 0, 3), 0);           // ... and 8
	EXPECT_EQ(esg_busy_flag(mixed, 0, 1000000), 0);
}

TEST(EsgovFrame, energy_step_runs_the_policies_with_the_tree_parameters)
{
	boot_tree("tarn-esg.dts");
	EXPECT_EQ(read_node(POLICY0 + "scaling_governor"), "energy_step\n");
	EXPECT_NE(read_node(POLICY0 + "scaling_available_governors").find("schedutil"), std::string::npos);
	EXPECT_EQ(read_node(POLICY0 + "related_cpus"), "0 1 2 3 \n");
	EXPECT_EQ(read_node(POLICY0 + "scaling_available_frequencies"), "500000 1000000 1500000 2000000 \n");
	EXPECT_EQ(read_node("/sys/devices/system/cpu/cpufreq/policy4/scaling_available_frequencies"),
		  "1000000 2000000 3000000 \n");
	// step 4 over the little table: (200 - 18) / 4.
	EXPECT_EQ(read_node(CG0 + "step"), "step: 4 (energy: 45)\n");
	EXPECT_EQ(read_node(CG0 + "uclamp_max"), "1024\n");
	EXPECT_EQ(read_node(CG0 + "slack_expired_time_ms"), "20\n");

	struct esgov_policy *s = esgov_policy_of(2);
	ASSERT_NE(s, nullptr);
	ASSERT_NE(s->thread, nullptr);
	EXPECT_STREQ(s->thread->comm, "esgov:0");
	EXPECT_EQ(s->thread->policy, SCHED_FIFO);
	EXPECT_EQ(s->thread->rt_priority, 50u);
	EXPECT_EQ(cpumask_bits(&s->thread->cpus_mask)[0], 0x7fUL);  // thread-run-on "0-6"
	EXPECT_TRUE(s->thread->flags & PF_NO_SETAFFINITY);
	// Capacities after the last policy renormalised the table, not those of policy0's creation.
	EXPECT_EQ(s->min_cap, 85u);
	EXPECT_EQ(s->max_cap, 341u);
	EXPECT_EQ(esgov_timer_of(1)->threshold, 84UL);  // 341 x 500 MHz / 2 GHz - 1
}

TEST(EsgovFrame, second_init_reuses_the_state_and_switching_away_stops_the_hook)
{
	boot_tree("tarn-esg.dts");
	struct esgov_policy *s = esgov_policy_of(0);
	ASSERT_NE(s, nullptr);
	struct task_struct *thread = s->thread;
	EXPECT_GT(sim::node_write(POLICY0 + "scaling_governor", "schedutil"), 0);
	EXPECT_EQ(read_node(POLICY0 + "scaling_governor"), "schedutil\n");
	EXPECT_EQ(s->enabled, 0);
	EXPECT_EQ(s->running, 0);
	placement_env env = {};
	env.p = idle_task_on(1);
	EXPECT_EQ(get_gov_next_cap(1, 1, &env), -ENODEV);  // no longer run by energy_step

	EXPECT_FALSE(log_has("Already allocated esgov_policy"));
	EXPECT_GT(sim::node_write(POLICY0 + "scaling_governor", "energy_step\n"), 0);
	EXPECT_TRUE(log_has("esgov_init: Already allocated esgov_policy"));
	EXPECT_EQ(esgov_policy_of(0), s);
	EXPECT_EQ(s->thread, thread);
	EXPECT_EQ(s->enabled, 1);
	EXPECT_GE(get_gov_next_cap(1, 1, &env), (int)s->min_cap);
	EXPECT_EQ(sim::node_write(POLICY0 + "scaling_governor", "nosuch"), -EINVAL);
}

TEST(EsgovFrame, policy_without_parameters_gets_the_defaults)
{
	boot_tree("tarn-energy.dts");  // no /tarn/esg
	struct esgov_policy *s = esgov_policy_of(4);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->step, 4u);
	EXPECT_EQ(s->patient_mode, 0);
	EXPECT_EQ(s->pelt_margin, 25);
	EXPECT_EQ(s->pelt_boost, 0);
	EXPECT_EQ(s->up_rate_limit_ns, 4 * MS);
	EXPECT_EQ(s->down_rate_limit_ns, 4 * MS);
	EXPECT_EQ(read_node("/sys/kernel/tarn/energy_step/coregroup4/step"), "step: 4 (energy: 257)\n");
}

TEST(EsgovFrame, tunables_parse_integers_refuse_what_does_not_fit_and_step_recomputes_its_power)
{
	boot_tree("tarn-esg.dts");
	EXPECT_EQ(sim::node_write(CG0 + "step", "0"), 1);
	EXPECT_EQ(read_node(CG0 + "step"), "step: 0 (energy: 0)\n");
	for (const char *node : {"step", "patient_mode", "uclamp_min", "uclamp_max", "uclamp_monitor_len",
				 "uclamp_busy_ratio", "slack_expired_time_ms", "no_work_press_ratio"}) {
		EXPECT_EQ(sim::node_write(CG0 + node, "abc"), -EINVAL) << node;
		EXPECT_EQ(sim::node_write(CG0 + node, "4294967296"), -EINVAL) << node;  // would wrap to 0
		EXPECT_EQ(sim::node_write(CG0 + node, "-7"), 2) << node;  // stored without a range check
	}
	EXPECT_EQ(read_node(CG0 + "uclamp_min"), "-7\n");
}

TEST(EsgovFrame, lower_max_drops_the_frequency_at_once)
{
	boot_tree("tarn-esg.dts");
	struct cpufreq_policy *policy = cpufreq_cpu_get_raw(4);
	down_write(&policy->rwsem);
	__cpufreq_driver_target(policy, 3000000, CPUFREQ_RELATION_L);
	up_write(&policy->rwsem);
	ASSERT_EQ(policy->cur, 3000000u);
	sim::cpufreq_requests_clear();
	EXPECT_GT(sim::node_write("/sys/devices/system/cpu/cpufreq/policy4/scaling_max_freq", "2000000"), 0);
	EXPECT_LE(policy->cur, 2000000u);
	auto reqs = sim::cpufreq_requests();
	ASSERT_FALSE(reqs.empty());
	EXPECT_EQ(reqs[0].target, 2000000u);
	EXPECT_EQ(reqs[0].relation, (unsigned)CPUFREQ_RELATION_H);
	struct esgov_policy *s = esgov_policy_of(4);
	EXPECT_EQ(s->max_cap, 682u);
	// The slack threshold follows the new limits: capacity x min / max - 1.
	EXPECT_EQ(esgov_timer_of(5)->threshold, 1024UL * 1000000 / 2000000 - 1);
	EXPECT_EQ(sim::node_write("/sys/devices/system/cpu/cpufreq/policy4/scaling_min_freq", "3000000"), -EINVAL);
}

TEST(EsgovDecision, request_reaches_the_driver_through_the_thread)
{
	boot_tree("tarn-esg.dts");
	sim::sched_freeze_pelt(true);
	struct cpufreq_policy *policy = cpufreq_cpu_get_raw(0);
	sim::advance(40 * MS);  // far enough past start for any level change
	sim::sched_set_cpu_util(0, 200);
	sim::cpufreq_requests_clear();
	update_util(0);
	sim::quiesce();
	sim::run_pending();
	sim::quiesce();
	// 200 + 25 % = 250 of capacity 341: 250 x 2 GHz / 341 -> 1.5 GHz.
	EXPECT_EQ(policy->cur, 1500000u);
	auto reqs = sim::cpufreq_requests();
	ASSERT_EQ(reqs.size(), 1u);
	EXPECT_EQ(reqs[0].comm, "esgov:0");
	EXPECT_EQ(reqs[0].target, 1500000u);

	// A lowering by one level 6 ms later waits; 30 ms later it is requested.
	sim::sched_set_cpu_util(0, 120);  // 150 -> 1 GHz, one level down
	sim::advance(6 * MS);
	update_util(0);
	sim::quiesce();
	sim::run_pending();
	sim::quiesce();
	EXPECT_EQ(policy->cur, 1500000u);
	sim::advance(24 * MS);
	update_util(0);
	sim::quiesce();
	sim::run_pending();
	sim::quiesce();
	EXPECT_EQ(policy->cur, 1000000u);
}

TEST(EsgovDecision, stop_drops_a_request_still_waiting_for_the_thread)
{
	boot_tree("tarn-esg.dts");
	sim::sched_freeze_pelt(true);
	struct cpufreq_policy *policy = cpufreq_cpu_get_raw(0);
	sim::advance(40 * MS);  // far enough past start for any level change
	unsigned int before = policy->cur;
	sim::sched_set_cpu_util(0, 300);
	sim::cpufreq_requests_clear();
	update_util(0);  // queues the irq_work; nothing has run it yet
	EXPECT_TRUE(esgov_policy_of(0)->work_in_progress);
	EXPECT_GT(sim::node_write(POLICY0 + "scaling_governor", "schedutil"), 0);
	sim::advance(50 * MS);
	sim::quiesce();
	for (const auto &r : sim::cpufreq_requests())
		EXPECT_NE(r.comm, "esgov:0") << "a stopped governor's request reached the driver";
	EXPECT_FALSE(esgov_policy_of(0)->work_in_progress);
	(void)before;
}

TEST(EsgovSlack, idle_cpu_above_its_threshold_gets_a_timer_when_no_event_is_near)
{
	boot_tree("tarn-esg.dts");
	struct esgov_timer *t = esgov_timer_of(1);
	ASSERT_NE(t->threshold, ULONG_MAX);  // set by the first limits call
	esgov_cpu_of(1)->util = (int)t->threshold + 1;

	sim::set_next_hrtimer(1, sim::now_ns() + 50 * MS);
	sim::cpu_pm_enter_on(1);
	EXPECT_TRUE(timer_pending(&t->timer));
	EXPECT_EQ(t->timer.expires, jiffies + msecs_to_jiffies(20));
	sim::cpu_pm_exit_on(1);
	EXPECT_FALSE(timer_pending(&t->timer));

	sim::set_next_hrtimer(1, sim::now_ns() + 10 * MS);
	sim::cpu_pm_enter_on(1);
	EXPECT_FALSE(timer_pending(&t->timer));

	esgov_cpu_of(1)->util = (int)t->threshold;  // not above it
	sim::set_next_hrtimer(1, sim::now_ns() + 50 * MS);
	sim::cpu_pm_enter_on(1);
	EXPECT_FALSE(timer_pending(&t->timer));
}

/*
 * The slack timer's expiry wakes its idle CPU, and the governor runs there:
 * a CPU left above its minimum frequency by a task that went to sleep gets
 * its request lowered when the timer fires, not only at its next busy tick.
 */
TEST(EsgovSlack, expiry_on_an_idle_cpu_leads_to_a_governor_decision)
{
	boot_tree("tarn-esg.dts");
	sim::advance(100 * MS);  // every CPU idle, its tick stopped
	struct cpufreq_policy *policy = cpufreq_cpu_get_raw(0);
	down_write(&policy->rwsem);
	__cpufreq_driver_target(policy, 2000000, CPUFREQ_RELATION_L);
	up_write(&policy->rwsem);
	ASSERT_EQ(policy->cur, 2000000u);
	ASSERT_EQ(sim::trace_enable("tarn_debug", "esgov_slack_func", true), 0);
	ASSERT_EQ(sim::trace_enable("tarn", "esg_req_freq", true), 0);

	struct esgov_timer *t = esgov_timer_of(1);
	esgov_cpu_of(1)->util = (int)t->threshold + 1;  // left above its minimum when it idled
	sim::set_next_hrtimer(1, sim::now_ns() + 500 * MS);
	sim::cpu_pm_enter_on(1);
	ASSERT_TRUE(timer_pending(&t->timer));
	sim::advance(30 * MS);

	auto fired = sim::trace_records("tarn_debug", "esgov_slack_func");
	ASSERT_EQ(fired.size(), 1u);
	EXPECT_EQ(fired[0].cpu, 1);
	bool decided = false;
	for (const auto &r : sim::trace_records("tarn", "esg_req_freq"))
		decided |= r.cpu == 1 && r.ts_ns == fired[0].ts_ns;
	EXPECT_TRUE(decided);
	EXPECT_LT(policy->cur, 2000000u);
}

TEST(EsgovFrame, mode_change_copies_the_sets_parameters_into_running_policies)
{
	sim::boot_config cfg;  // the phone's own tree: /tarn/esg and the tuning sets
	cfg.load_modules = false;
	ASSERT_EQ(sim::boot(cfg), 0);
	struct esgov_policy *s = esgov_policy_of(4);
	ASSERT_NE(s, nullptr);
	// Level 1 of "normal" has no esg category: level 0's values (step 4, margin 25, rapid up).
	EXPECT_EQ(s->step, 4u);
	EXPECT_EQ(s->pelt_margin, 25);
	EXPECT_EQ(s->rapid_scale_up, 1);
	EXPECT_EQ(s->rapid_scale_down, 0);
	unsigned long step4_power = s->step_power;
	WRITE_ONCE(s->uclamp_min, 77);

	tarntune_level_change(2);  // "boost": step 6, margin 40, boost 10, rapid both ways
	EXPECT_EQ(s->step, 6u);
	EXPECT_EQ(s->pelt_margin, 40);
	EXPECT_EQ(s->pelt_boost, 10);
	EXPECT_EQ(s->rapid_scale_down, 1);
	EXPECT_EQ(s->step_power, step4_power * 4 / 6);
	EXPECT_EQ(s->up_rate_limit_ns, 4 * MS);  // the set's default rate limits, in ns
	EXPECT_EQ(s->uclamp_min, 77);            // not a mode value
	EXPECT_EQ(read_node("/sys/kernel/tarn/energy_step/coregroup7/step").rfind("step: 6 ", 0), 0u);
}

TEST(Schedutil, command_line_default_and_proportional_frequency)
{
	sim::boot_config cfg;
	cfg.dts_path = std::string(Q8_SOURCE_DIR) + "/dts/test/tarn-esg.dts";
	cfg.cmdline = "cpufreq.default_governor=schedutil";
	cfg.load_modules = false;
	ASSERT_EQ(sim::boot(cfg), 0);
	EXPECT_EQ(read_node(POLICY0 + "scaling_governor"), "schedutil\n");
	EXPECT_EQ(esgov_policy_of(0), nullptr);  // energy_step never ran here
	sim::sched_freeze_pelt(true);
	sim::advance(40 * MS);
	sim::sched_set_cpu_util(1, 200);
	sim::cpufreq_requests_clear();
	update_util(1);
	sim::quiesce();
	sim::run_pending();
	sim::quiesce();
	// 1.25 x 2 GHz x 200 / 341 = 1.47 GHz, resolved up to 1.5 GHz.
	EXPECT_EQ(cpufreq_cpu_get_raw(0)->cur, 1500000u);
	auto reqs = sim::cpufreq_requests();
	ASSERT_FALSE(reqs.empty());
	EXPECT_EQ(reqs.back().comm, "sugov:0");
}

TEST(EsgovDecision, elapsed_time_past_32_bits_does_not_wrap_into_the_rate_limit)
{
	boot_tree("tarn-esg.dts");
	sim::sched_freeze_pelt(true);
	sim::advance(5000 * MS);
	struct esgov_policy *s = esgov_policy_of(0);
	// The last request was 2^32 ns + 1 us ago: a 32-bit difference would be 1 us.
	s->last_freq_update_time = sim::now_ns() - (1ULL << 32) - 1000;
	sim::sched_set_cpu_util(0, 300);
	update_util(0);
	EXPECT_TRUE(s->work_in_progress);
	EXPECT_EQ(s->next_freq, 2000000u);
}

TEST(EsgovDecision, cpu_of_capacity_zero_skips_the_decision)
{
	boot_tree("tarn-esg.dts");
	sim::sched_freeze_pelt(true);
	sim::advance(40 * MS);
	struct esgov_policy *s = esgov_policy_of(4);
	sim::sched_set_cpu_util(4, 300);
	for (int cpu = 4; cpu < 8; cpu++)
		topology_set_cpu_scale(cpu, 0);
	update_util(4);  // no division by zero, no request
	EXPECT_FALSE(s->work_in_progress);
	placement_env env = {};
	env.p = idle_task_on(4);
	EXPECT_GE(get_gov_next_cap(4, 4, &env), 0);
}

TEST(EsgovDecision, negative_target_counts_as_zero_not_as_a_huge_one)
{
	boot_tree("tarn-esg.dts");
	struct esgov_policy *s = esgov_policy_of(0);
	placement_env env = {};
	env.p = idle_task_on(1);
	sim::sched_set_task_util(env.p, 300, 300, 300);
	// Placed on CPU 4: its estimate (301, bit 0 set) plus the 25 % margin.
	EXPECT_EQ(get_gov_next_cap(4, 4, &env), 376);
	// Moved off its CPU 1 to CPU 5: CPU 1's sum is negative and counts as nothing.
	EXPECT_EQ(get_gov_next_cap(0, 5, &env), (int)s->min_cap);
}

const struct part *get_part(int cpu);

TEST(EsgovTarget, idle_press_and_the_uclamp_monitor)
{
	boot_tree("tarn-esg.dts");
	struct esgov_policy *s = esgov_policy_of(0);
	ASSERT_NE(s, nullptr);
	struct esgov_cpu r = *esgov_cpu_of(0);
	r.esg_policy = s;
	r.cpu = 0;
	r.io_util = 0;

	// No running task: the PELT part is pressed by no_work_press_ratio and the step part ignored.
	WRITE_ONCE(s->no_work_press_ratio, 50);
	r.step_util = 900;
	r.active_ratio = 1024;
	EXPECT_EQ(esgov_calc_cpu_target_util(&r, 1024, 400, 0, 0), 250);
	EXPECT_EQ(esgov_calc_cpu_target_util(&r, 1024, 400, 0, 1), 900);
	r.active_ratio = 0;  // not busy in every patient window: no step part
	EXPECT_EQ(esgov_calc_cpu_target_util(&r, 1024, 400, 0, 1), 500);

	// uclamp_min 300 over the two windows before the latest, busy at 80 % (819).
	WRITE_ONCE(s->uclamp_min, 300);
	WRITE_ONCE(s->uclamp_monitor_len, 2);
	WRITE_ONCE(s->uclamp_busy_ratio, 80);
	auto *pa = const_cast<struct part *>(get_part(0));
	struct row {
		u32 w4, w3;
		int want;
	} rows[] = {
		{819, 819, 300},
		{819, 818, 100},
		{818, 1024, 100},
	};
	for (const auto &row : rows) {
		pa->hist_idx = 5;
		pa->hist[5] = 0;  // the latest window does not count
		pa->hist[4] = row.w4;
		pa->hist[3] = row.w3;
		EXPECT_EQ(esgov_calc_cpu_target_util(&r, 1024, 80, 0, 1), row.want) << row.w4 << "/" << row.w3;
	}
	// A window count of 0 always raises; a huge one walks the ring once (all busy here).
	WRITE_ONCE(s->uclamp_monitor_len, 0);
	EXPECT_EQ(esgov_calc_cpu_target_util(&r, 1024, 80, 0, 1), 300);
	for (int i = 0; i < PART_HIST_SIZE; i++)
		pa->hist[i] = 1000;
	WRITE_ONCE(s->uclamp_monitor_len, 1 << 30);
	EXPECT_EQ(esgov_calc_cpu_target_util(&r, 1024, 80, 0, 1), 300);
	// The largest ratio the node takes: the busy threshold is computed in 64 bits (no overflow).
	WRITE_ONCE(s->uclamp_busy_ratio, INT_MAX);
	EXPECT_EQ(esgov_calc_cpu_target_util(&r, 1024, 80, 0, 1), 100);
	WRITE_ONCE(s->uclamp_busy_ratio, 80);
	// Above uclamp_max: lowered unless every window was busy.
	WRITE_ONCE(s->uclamp_max, 400);
	WRITE_ONCE(s->uclamp_monitor_len, 2);
	EXPECT_EQ(esgov_calc_cpu_target_util(&r, 1024, 600, 0, 1), 750);
	pa->hist[4] = 10;
	EXPECT_EQ(esgov_calc_cpu_target_util(&r, 1024, 600, 0, 1), 400);
}

TEST(EsgovDecision, second_decision_while_one_is_in_progress_is_dropped)
{
	boot_tree("tarn-esg.dts");
	sim::sched_freeze_pelt(true);
	struct cpufreq_policy *policy = cpufreq_cpu_get_raw(0);
	struct esgov_policy *s = esgov_policy_of(0);
	sim::advance(40 * MS);
	sim::sched_set_cpu_util(0, 200);  // 250 of 341 -> 1.5 GHz
	sim::cpufreq_requests_clear();
	update_util(0);
	ASSERT_TRUE(s->work_in_progress);
	ASSERT_EQ(s->next_freq, 1500000u);
	u64 first = s->last_freq_update_time;

	// Long enough after it for any change, but the first is not taken yet.
	s->last_freq_update_time -= 30 * MS;
	sim::sched_set_cpu_util(0, 300);  // 375 -> the top, 2 GHz
	update_util(0);
	EXPECT_EQ(s->next_freq, 1500000u);
	EXPECT_EQ(s->last_freq_update_time, first - 30 * MS);

	sim::quiesce();
	sim::run_pending();
	sim::quiesce();
	unsigned int from_thread = 0;
	for (const auto &r : sim::cpufreq_requests())
		from_thread += r.comm == "esgov:0";
	EXPECT_EQ(from_thread, 1u);
	EXPECT_FALSE(s->work_in_progress);
	(void)policy;
}

TEST(EsgovDecision, step_utilisation_climbs_one_energy_step_per_busy_window)
{
	boot_tree("tarn-esg.dts");
	sim::sched_freeze_pelt(true);
	sim::sched_set_cpu_util(0, 10);
	struct esgov_policy *s = esgov_policy_of(0);
	struct esgov_cpu *r = esgov_cpu_of(0);
	auto *pa = const_cast<struct part *>(get_part(0));
	for (int i = 0; i < PART_HIST_SIZE; i++)
		pa->hist[i] = 1024;
	// Little table: powers 18, 49, 96, 200 at capacities 85, 170, 256, 341; step power 45.
	struct row {
		int idx;
		unsigned int allowed, step_util;
	} rows[] = {
		{1, 256, 256},  // from 0: state 0 (18) + 45 -> the first state of at least 63
		{2, 341, 341},  // 256 x (2 GHz / 341) is above 1.5 GHz: the top state
		{3, 341, 341},
	};
	for (const auto &row : rows) {
		pa->hist_idx = row.idx;
		s->last_freq_update_time = sim::now_ns() - 40 * MS;
		s->work_in_progress = false;
		update_util(0);
		EXPECT_EQ(r->allowed_cap, row.allowed) << row.idx;
		EXPECT_EQ(r->step_util, row.step_util) << row.idx;
	}
	// The same window again leaves it; a half-busy pair of windows halves it.
	update_util(0);
	EXPECT_EQ(r->step_util, 341u);
	pa->hist[4] = 512;
	pa->hist[3] = 512;
	pa->hist_idx = 4;
	s->last_freq_update_time = sim::now_ns() - 40 * MS;
	update_util(0);
	EXPECT_EQ(r->step_util, 341u * 512 / 1024);
	EXPECT_EQ(r->active_ratio, 1024);  // patient_mode 0: always busy
}

TEST(EsgovDecision, only_a_rapid_wakeup_edge_is_decided_inside_the_update_delay)
{
	boot_tree("tarn-esg.dts");
	sim::sched_freeze_pelt(true);
	struct cpufreq_policy *policy = cpufreq_cpu_get_raw(0);
	struct esgov_policy *s = esgov_policy_of(0);
	struct esgov_cpu *r = esgov_cpu_of(0);
	sim::advance(40 * MS);
	// No margin and no rate limits: a raise needs neither the level check nor a wait.
	WRITE_ONCE(s->pelt_margin, 0);
	s->up_rate_limit_ns = 0;
	sim::sched_set_cpu_util(0, 330);  // -> the top, 2 GHz
	ASSERT_LT(policy->cur, 2000000u);
	struct row {
		bool quiet;       // the CPU's quiet flag before the update (no wakeup boost is pending)
		u32 rapid_down;   // the rapid-scale knob of the edge that clears the boost
		bool want;
	} rows[] = {
		{true, 0, false},   // no edge: 1 ms after the last request is inside the 4 ms delay
		{false, 0, false},  // an edge with its knob off is ordinary mode: it waits too
		{false, 1, true},   // a rapid edge is decided at once
	};
	for (const auto &row : rows) {
		s->work_in_progress = false;
		s->last_freq_update_time = sim::now_ns() - 1 * MS;
		WRITE_ONCE(s->rapid_scale_down, row.rapid_down);
		r->no_boost = row.quiet;
		update_util(0);
		EXPECT_TRUE(r->no_boost);
		EXPECT_EQ(s->work_in_progress, row.want) << row.quiet << " " << row.rapid_down;
	}
}
