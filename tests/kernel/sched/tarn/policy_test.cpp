#include <gtest/gtest.h>
#include <linux/cpufreq.h>
#include "kernel/sched/tarn/tarn.h"
#include "tarn_helpers.h"

using namespace tarn_test;

namespace {

/* A placement record as the placement entry fills it, for a task on prev. */
placement_env make_env(struct task_struct *p, int policy, uint32_t fit)
{
	placement_env env = {};
	env.p = p;
	env.sched_policy = policy;
	cpumask_bits(&env.cpus_allowed)[0] = 0xff;
	cpumask_bits(&env.fit_cpus)[0] = fit;
	cpumask_bits(&env.ontime_fit_cpus)[0] = 0xff;
	env.task_util = std::max(ml_task_util_est(p), 1UL);
	for (int cpu = 0; cpu < 8; cpu++) {
		env.eff_weight[cpu] = 100;
		env.cpu_util_wo[cpu] = ml_cpu_util_without(cpu, p);
		env.cpu_util_with[cpu] = ml_cpu_util_next(cpu, p, cpu);
		env.cpu_rt_util[cpu] = cpu_util_rt(cpu_rq(cpu));
		env.cpu_util[cpu] = env.cpu_rt_util[cpu] + ml_cpu_util(cpu);
		env.nr_running[cpu] = cpu_rq(cpu)->nr_running;
		if (cpumask_test_cpu(cpu, &env.fit_cpus))
			cpumask_set_cpu(cpu, idle_cpu(cpu) ? &env.idle_candidates : &env.candidates);
	}
	return env;
}

void boot_frozen()
{
	boot_tree("tarn-energy.dts");
	sim::sched_freeze_pelt(true);
	for (int cpu = 0; cpu < 8; cpu++)
		sim::sched_set_cpu_util(cpu, 100);
}

} // namespace

TEST(SelectPolicy, efficiency_keeps_prev_unless_another_cpu_is_clearly_better)
{
	boot_frozen();
	struct task_struct *p = idle_task_on(1);
	struct row {
		unsigned long weight2;  // efficiency weight of CPU 2 (CPU 1, prev, has 100)
		int want;
	} rows[] = {
		{100, 1},  // equal: prev
		{106, 1},  // 6 % better: within 1/16, prev
		{110, 2},  // 10 % better: CPU 2
		{0, 1},    // efficiency 0 never wins
	};
	for (const auto &r : rows) {
		placement_env env = make_env(p, SCHED_POLICY_EFF, 0x06);
		env.eff_weight[2] = r.weight2;
		EXPECT_EQ(find_best_cpu(&env), r.want) << r.weight2;
	}
	// With every weight 0 nothing counts and prev stays, whatever the candidates.
	placement_env env = make_env(p, SCHED_POLICY_EFF, 0xf0);
	for (int cpu = 0; cpu < 8; cpu++)
		env.eff_weight[cpu] = 0;
	EXPECT_EQ(find_best_cpu(&env), 1);
}

TEST(SelectPolicy, energy_ties_go_to_lower_util_then_to_an_even_later_one)
{
	boot_frozen();
	struct task_struct *p = idle_task_on(5);  // prev outside the candidates' coregroup
	struct row {
		unsigned long with1, with2;
		int want;
	} rows[] = {
		{60, 50, 2},  // same energy (same state): lower cpu_util_with wins
		{50, 60, 1},
		{101, 101, 1}, // equal and odd: the first stays
		{100, 100, 2}, // equal and even: the later one replaces it
	};
	for (const auto &r : rows) {
		placement_env env = make_env(p, SCHED_POLICY_ENERGY, 0x06);
		env.cpu_util_with[1] = r.with1;
		env.cpu_util_with[2] = r.with2;
		struct cpumask cands;
		cpumask_clear(&cands);
		cpumask_set_cpu(1, &cands);
		cpumask_set_cpu(2, &cands);
		EXPECT_EQ(__find_energy_cpu(&env, &cands), r.want) << r.with1 << "/" << r.with2;
	}
}

TEST(SelectPolicy, energy_search_edge_cases)
{
	boot_frozen();
	struct task_struct *p = idle_task_on(3);
	// Every allowed CPU overflows: prev.
	placement_env env = make_env(p, SCHED_POLICY_ENERGY, 0xff);
	for (int cpu = 0; cpu < 8; cpu++)
		env.cpu_util_with[cpu] = 5000;
	EXPECT_EQ(find_best_cpu(&env), 3);
	// An empty mask gives prev, a single CPU itself.
	struct cpumask m;
	cpumask_clear(&m);
	EXPECT_EQ(__find_energy_cpu(&env, &m), 3);
	cpumask_set_cpu(6, &m);
	EXPECT_EQ(__find_energy_cpu(&env, &m), 6);
	// A little task of even load is cheapest on a little CPU.
	env = make_env(p, SCHED_POLICY_ENERGY, 0xff);
	int cpu = find_best_cpu(&env);
	EXPECT_TRUE(cpu >= 0 && cpu < 4) << cpu;
}

TEST(SelectPolicy, performance_prefers_idle_spare_and_falls_back_to_prev)
{
	boot_frozen();
	struct task_struct *p = idle_task_on(2);
	placement_env env = make_env(p, SCHED_POLICY_PERF, 0xff);
	// All CPUs idle: the one with the most spare capacity at its frequency.
	int best = find_best_cpu(&env);
	EXPECT_GE(best, 4);
	for (int cpu = 0; cpu < 8; cpu++)
		sim::sched_set_cpu_util(cpu, 1024);  // no spare anywhere
	env = make_env(p, SCHED_POLICY_PERF, 0xff);
	EXPECT_EQ(find_best_cpu(&env), 2);
}

TEST(SelectPolicy, unknown_policy_and_cpu_without_states)
{
	boot_frozen();
	struct task_struct *p = idle_task_on(0);
	for (int policy : {-1, 6, 100}) {
		placement_env env = make_env(p, policy, 0xff);
		EXPECT_EQ(find_best_cpu(&env), -1) << policy;
	}
	placement_env env = make_env(p, SCHED_POLICY_EFF, 0xff);
	EXPECT_GT(compute_efficiency(&env, 4, 100), 0u);
	EXPECT_EQ(compute_efficiency(&env, 4, 0), 0u);
}

TEST(SelectPolicy, eff_enrgy_stays_in_the_efficient_cpus_coregroup)
{
	boot_frozen();
	struct task_struct *p = idle_task_on(1);
	for (int policy = 0; policy <= 5; policy++) {
		placement_env env = make_env(p, policy, 0xff);
		int cpu = find_best_cpu(&env);
		EXPECT_TRUE(cpu >= 0 && cpu < 8) << policy << " -> " << cpu;
	}
	placement_env env = make_env(p, SCHED_POLICY_EFF_ENRGY, 0xff);
	int eff = find_best_eff_cpu(&env);
	int cpu = find_best_cpu(&env);
	EXPECT_TRUE(cpumask_test_cpu(cpu, cpu_coregroup_mask(eff))) << eff << " " << cpu;
}

TEST(SelectPolicy, static_term_of_a_zero_weight_coregroup_is_not_divided_by_zero)
{
	boot_tree("tarn-energy.dts");
	sim::sched_freeze_pelt(true);  // every CPU idle, no load: the static term applies to the big group
	struct task_struct *p = idle_task_on(1);
	placement_env env = make_env(p, SCHED_POLICY_ENERGY, 0xff);
	env.eff_weight[4] = 0;
	struct cpumask cands;
	cpumask_clear(&cands);
	cpumask_set_cpu(1, &cands);
	cpumask_set_cpu(5, &cands);
	int cpu = __find_energy_cpu(&env, &cands);
	EXPECT_TRUE(cpu == 1 || cpu == 5) << cpu;
}

TEST(SelectPolicy, energy_adv_leaves_out_a_coregroup_blocked_by_runnable_tasks)
{
	boot_frozen();
	// Every big CPU busy: none of them idle.
	for (int cpu = 4; cpu < 8; cpu++) {
		sim::spawn_opts o;
		o.cpu = cpu;
		o.cpus = 1u << cpu;
		sim::spawn("runner", sim::script().run(1000000000ULL), o);
	}
	struct task_struct *p = idle_task_on(1);
	struct row {
		unsigned long nr[4];
		int policy;
		bool big;
	} rows[] = {
		{{2, 2, 2, 1}, SCHED_POLICY_ENERGY_ADV, true},   // 7 is not above 1.5 x 4 + 1
		{{2, 2, 2, 2}, SCHED_POLICY_ENERGY_ADV, false},  // 8 is: only CPU 0 is left
		{{2, 2, 2, 2}, SCHED_POLICY_ENERGY, true},       // policy 1 has no such filter
	};
	for (const auto &r : rows) {
		placement_env env = make_env(p, r.policy, 0xff);
		cpumask_bits(&env.cpus_allowed)[0] = 0xf1;
		env.eff_weight[4] = 1000;  // the big coregroup is the cheaper one
		for (int i = 0; i < 4; i++)
			env.nr_running[4 + i] = r.nr[i];
		int cpu = find_best_cpu(&env);
		if (r.big)
			EXPECT_GE(cpu, 4) << r.policy << " " << r.nr[3];
		else
			EXPECT_EQ(cpu, 0) << r.policy << " " << r.nr[3];
	}
}

TEST(SelectPolicy, efficiency_tie_across_coregroups_goes_to_prevs_own)
{
	boot_frozen();
	struct task_struct *p = idle_task_on(1);
	placement_env env = make_env(p, SCHED_POLICY_EFF, 0x26);  // prev 1, CPU 2 beside it, CPU 5 outside
	unsigned long raw2 = compute_efficiency(&env, 2, 100), raw5 = compute_efficiency(&env, 5, 100);
	ASSERT_GT(raw2, 0u);
	ASSERT_GT(raw5, 200u);  // weights below make both far better than prev
	struct row {
		unsigned long w2, w5;
		int want;
	} rows[] = {
		{raw5, raw2, 2},      // equal efficiency: the one inside prev's coregroup
		{raw5, raw2 + 1, 5},  // strictly better outside
		{raw5 + 1, raw2, 2},
	};
	for (const auto &r : rows) {
		env.eff_weight[2] = r.w2;
		env.eff_weight[5] = r.w5;
		EXPECT_EQ(find_best_cpu(&env), r.want) << r.w2 << "/" << r.w5;
	}
}

TEST(SelectPolicy, performance_in_a_bound_group_keeps_cpus_short_of_capacity)
{
	boot_tree("tarn-tune.dts");  // fair background tasks may use CPUs 0-3 only
	sim::sched_freeze_pelt(true);
	for (int cpu = 0; cpu < 8; cpu++)
		sim::sched_set_cpu_util(cpu, 20);  // spare even at a little CPU's lowest frequency
	struct row {
		const char *group;
		bool little;
	} rows[] = {
		{"background", true},  // bound: a little CPU although the task does not fit there
		{"", false},           // not bound: little CPUs without room are skipped
	};
	for (const auto &r : rows) {
		struct task_struct *p = idle_task_on(6, r.group);
		sim::sched_set_task_util(p, 330, 330, 330);  // 20 + 330 is above a little CPU's 341
		struct cpumask allowed = tarntune_cpus_allowed(p);
		ASSERT_EQ(cpumask_bits(&allowed)[0] != 0xff, r.little) << r.group;
		placement_env env = make_env(p, SCHED_POLICY_PERF, 0xff);
		int cpu = find_best_cpu(&env);
		EXPECT_EQ(cpu >= 0 && cpu < 4, r.little) << r.group << " -> " << cpu;
	}
}
