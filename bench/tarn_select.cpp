// Cost of one placement decision of the scheduler extension on the phone's
// eight CPUs, per selection policy 0..5 (trace events off), against the
// platform's own fair placement as the baseline; and the cost of one
// energy_step utilisation hook (an early exit and a full decision). Both
// paths must not allocate: the counters report allocations per call. Also
// placement while the system is busy (against the 1 us limit) and fluid
// RT's choice (against the platform's priority-map search). Each policy's
// full placement is set against the limit of 1 us per call too (CPU time of
// the quietest of five repetitions, so other work on a shared machine counts
// as little as it can).
#include <benchmark/benchmark.h>
#include <map>
#include "bench_util.h"
#include <sim/boot.h>
#include <sim/cpu.h>
#include <sim/sched.h>
#include <sim/mm.h>
#include <sim/nodes.h>
#include <sim/time.h>
#include "kernel/sched/sched.h"
#include <sched.h>
#include "kernel/sched/tarn/esgov.h"
#include "kernel/sched/tarn/tarn_sched.h"

namespace {

struct machine {
	std::vector<task_struct *> tasks;
	machine()
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		if (sim::boot(cfg))
			abort();
		sim::sched_freeze_pelt(true);
		const char *groups[] = {"", "foreground", "background", "top-app"};
		for (int cpu = 0; cpu < 8; cpu++) {
			sim::sched_set_cpu_util(cpu, 40 + 60 * cpu, 30 * cpu, cpu == 3 ? 100 : 0);
			sim::spawn_opts o;
			o.cpu = cpu;
			o.group = groups[cpu % 4];
			o.nice = cpu % 3 ? 0 : -10;
			o.start = false;
			task_struct *p = sim::spawn("bench", sim::script().sleep(1000000000ULL), o);
			sim::sched_set_task_util(p, 20 + 50 * cpu, 10 * cpu, 0);
			tasks.push_back(p);
		}
	}
};

machine &the_machine()
{
	static machine m;
	return m;
}

double extension_ns, baseline_ns, frt_ns, cpupri_ns, sysbusy_ns[4];
std::vector<std::string> allocating;
/* CPU ns per placement of BM_quarna_select_task_rq_policy, by policy. */
std::map<int, double> policy_ns;
constexpr double placement_limit_ns = 1000;

void BM_quarna_select_task_rq(benchmark::State &state)
{
	machine &m = the_machine();
	size_t i = 0;
	sim::cpu_scope cs(0);
	for (auto _ : state) {
		task_struct *p = m.tasks[i++ % m.tasks.size()];
		benchmark::DoNotOptimize(quarna_select_task_rq(p, task_cpu(p), SD_BALANCE_WAKE, 0));
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_quarna_select_task_rq);

/* find_best_cpu alone for one policy, over the same snapshot the placement builds. */
void BM_find_best_cpu(benchmark::State &state)
{
	machine &m = the_machine();
	int policy = (int)state.range(0);
	sim::cpu_scope cs(0);
	std::vector<placement_env> envs;
	for (task_struct *p : m.tasks) {
		placement_env env = {};
		env.p = p;
		env.sched_policy = policy;
		cpumask_bits(&env.cpus_allowed)[0] = 0xff;
		cpumask_bits(&env.fit_cpus)[0] = 0xff;
		cpumask_bits(&env.ontime_fit_cpus)[0] = 0xff;
		env.task_util = std::max(ml_task_util_est(p), 1UL);
		for (int cpu = 0; cpu < 8; cpu++) {
			env.eff_weight[cpu] = 100;
			env.cpu_util_wo[cpu] = ml_cpu_util_without(cpu, p);
			env.cpu_util_with[cpu] = ml_cpu_util_next(cpu, p, cpu);
			env.cpu_rt_util[cpu] = cpu_util_rt(cpu_rq(cpu));
			env.cpu_util[cpu] = env.cpu_rt_util[cpu] + ml_cpu_util(cpu);
			env.nr_running[cpu] = cpu_rq(cpu)->nr_running;
			cpumask_set_cpu(cpu, idle_cpu(cpu) ? &env.idle_candidates : &env.candidates);
		}
		envs.push_back(env);
	}
	size_t i = 0;
	u64 allocs = sim::alloc_count();
	for (auto _ : state)
		benchmark::DoNotOptimize(find_best_cpu(&envs[i++ % envs.size()]));
	state.counters["allocs_per_call"] = (double)(sim::alloc_count() - allocs) / (double)state.iterations();
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_find_best_cpu)->DenseRange(0, 5)->ArgName("policy");

/* Placement with the group's policy forced through a full quarna_select_task_rq. */
void BM_quarna_select_task_rq_policy(benchmark::State &state)
{
	machine &m = the_machine();
	int policy = (int)state.range(0);
	sim::cpu_scope cs(0);
	/* Every group's policy of the current set is this one. */
	for (int g = 0; g < STUNE_GROUP_COUNT; g++)
		tt_store(cur_set.sched_policy.policy[g], policy);
	size_t i = 0;
	u64 allocs = sim::alloc_count();
	for (auto _ : state) {
		task_struct *p = m.tasks[i++ % m.tasks.size()];
		benchmark::DoNotOptimize(quarna_select_task_rq(p, task_cpu(p), SD_BALANCE_WAKE, 0));
	}
	state.counters["allocs_per_call"] = (double)(sim::alloc_count() - allocs) / (double)state.iterations();
	state.SetItemsProcessed(state.iterations());
}
/* Repeated: the limit is set against the quietest repetition, other work on the machine only adds. */
BENCHMARK(BM_quarna_select_task_rq_policy)->DenseRange(0, 5)->ArgName("policy")->Repetitions(5);

/* The same with every event of the extension's two trace systems recording. */
void BM_quarna_select_task_rq_policy_events_on(benchmark::State &state)
{
	the_machine();
	if (sim::node_write("/sys/kernel/tracing/events/tarn/enable", "1") < 0 ||
	    sim::node_write("/sys/kernel/tracing/events/tarn_debug/enable", "1") < 0) {
		state.SkipWithError("the extension's trace events are not defined");
		return;
	}
	BM_quarna_select_task_rq_policy(state);
	sim::node_write("/sys/kernel/tracing/events/tarn/enable", "0");
	sim::node_write("/sys/kernel/tracing/events/tarn_debug/enable", "0");
}
BENCHMARK(BM_quarna_select_task_rq_policy_events_on)->DenseRange(0, 5)->ArgName("policy");

/*
 * One energy_step hook call under the run-queue lock. Early exit: the
 * update comes within freq_update_delay_ns of the last request. Full
 * decision: every CPU's target and the frequency are computed (the request
 * itself is not made: the frequency already matches).
 */
void run_hook(benchmark::State &state, bool full)
{
	the_machine();
	sim::cpu_scope cs(4);
	struct rq *rq = cpu_rq(4);
	struct esgov_policy *s = esgov_policy_of(4);
	struct update_util_data *hook = &esgov_cpu_of(4)->update_util;
	if (!s) {
		state.SkipWithError("energy_step does not run policy4");
		return;
	}
	u64 time = sim::now_ns() + 1000000000ULL;
	u64 allocs = sim::alloc_count();
	for (auto _ : state) {
		unsigned long flags;
		raw_spin_lock_irqsave(&rq->lock, flags);
		/* Full: the last request is long ago; early: it was just now. */
		s->last_freq_update_time = full ? 0 : time;
		s->work_in_progress = true;  /* never queue: measure the decision only */
		esgov_update(hook, time, 0);
		raw_spin_unlock_irqrestore(&rq->lock, flags);
		time += 1000;
	}
	s->work_in_progress = false;
	state.counters["allocs_per_call"] = (double)(sim::alloc_count() - allocs) / (double)state.iterations();
	state.SetItemsProcessed(state.iterations());
}

void BM_esgov_update_early_exit(benchmark::State &state)
{
	run_hook(state, false);
}
BENCHMARK(BM_esgov_update_early_exit);

void BM_esgov_update_full_decision(benchmark::State &state)
{
	run_hook(state, true);
}
BENCHMARK(BM_esgov_update_full_decision);

void BM_platform_select_task_rq_fair(benchmark::State &state)
{
	machine &m = the_machine();
	size_t i = 0;
	sim::cpu_scope cs(0);
	for (auto _ : state) {
		task_struct *p = m.tasks[i++ % m.tasks.size()];
		benchmark::DoNotOptimize(fair_sched_class.select_task_rq(p, task_cpu(p), SD_BALANCE_WAKE, 0));
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_platform_select_task_rq_fair);

/* Past the delayed start of system-busy detection (once; the machine stays frozen). */
void start_sysbusy(void)
{
	static bool started;
	if (!started) {
		sim::advance(41ULL * 1000000000ULL);
		started = true;
	}
}

/*
 * Placement while the system is busy (state 1, 2 or 3): sysbusy_schedule is
 * asked first; in state 1 it answers only for the heavy task, so most calls
 * go on through the selection policy.
 */
void BM_quarna_select_task_rq_sysbusy(benchmark::State &state)
{
	machine &m = the_machine();
	start_sysbusy();
	sim::cpu_scope cs(0);
	tt_store(sysbusy.state, (int)state.range(0));
	size_t i = 0;
	u64 allocs = sim::alloc_count();
	for (auto _ : state) {
		task_struct *p = m.tasks[i++ % m.tasks.size()];
		benchmark::DoNotOptimize(quarna_select_task_rq(p, task_cpu(p), SD_BALANCE_WAKE, 0));
	}
	tt_store(sysbusy.state, 0);
	state.counters["allocs_per_call"] = (double)(sim::alloc_count() - allocs) / (double)state.iterations();
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_quarna_select_task_rq_sysbusy)->DenseRange(1, 3)->ArgName("state");

task_struct *bench_rt_task(void)
{
	static task_struct *p;
	if (!p) {
		sim::spawn_opts o;
		o.policy = SCHED_FIFO;
		o.rt_priority = 10;
		o.start = false;
		p = sim::spawn("bench_rt", sim::script().sleep(1000000000ULL), o);
	}
	return p;
}

/* Fluid RT's choice for a waking RT task (every CPU idle: the idle-first search). */
void BM_frt_find_lowest_rq(benchmark::State &state)
{
	the_machine();
	task_struct *p = bench_rt_task();
	sim::cpu_scope cs(0);
	u64 allocs = sim::alloc_count();
	for (auto _ : state)
		benchmark::DoNotOptimize(frt_find_lowest_rq(p));
	state.counters["allocs_per_call"] = (double)(sim::alloc_count() - allocs) / (double)state.iterations();
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_frt_find_lowest_rq);

/* The platform's priority-map answer alone, where 5.4's own search starts. */
void BM_platform_cpupri_find(benchmark::State &state)
{
	the_machine();
	task_struct *p = bench_rt_task();
	sim::cpu_scope cs(0);
	for (auto _ : state)
		benchmark::DoNotOptimize(cpupri_find(p, &local_cpu_mask[0]));
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_platform_cpupri_find);

class ratio_reporter : public benchmark::ConsoleReporter {
public:
	void ReportRuns(const std::vector<Run> &runs) override
	{
		ConsoleReporter::ReportRuns(runs);
		for (const Run &r : runs) {
			double ns = r.GetAdjustedRealTime();
			auto it = r.counters.find("allocs_per_call");
			/* Recording events may allocate in the tracer; the paths themselves must not. */
			if (it != r.counters.end() && it->second.value > 0 &&
			    r.benchmark_name().find("events_on") == std::string::npos)
				allocating.push_back(r.benchmark_name());
			const std::string prefix = "BM_quarna_select_task_rq_policy/policy:";
			if (r.benchmark_name().rfind(prefix, 0) == 0 && r.iterations && r.run_type == Run::RT_Iteration) {
				int policy = std::stoi(r.benchmark_name().substr(prefix.size()));
				double cpu_ns = r.GetAdjustedCPUTime();
				auto seen = policy_ns.find(policy);
				policy_ns[policy] = seen == policy_ns.end() ? cpu_ns : std::min(seen->second, cpu_ns);
			}
			if (r.benchmark_name() == "BM_quarna_select_task_rq")
				extension_ns = ns;
			else if (r.benchmark_name().find("select_task_rq_fair") != std::string::npos)
				baseline_ns = ns;
			else if (r.benchmark_name() == "BM_frt_find_lowest_rq")
				frt_ns = ns;
			else if (r.benchmark_name() == "BM_platform_cpupri_find")
				cpupri_ns = ns;
			else if (r.benchmark_name().find("_sysbusy/state:") != std::string::npos)
				sysbusy_ns[r.benchmark_name().back() - '0'] = ns;
		}
	}
};

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	ratio_reporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	if (baseline_ns > 0)
		printf("quarna_select_task_rq: %.1f ns per placement, %.2fx the platform's fair placement (%.1f ns)\n",
		       extension_ns, extension_ns / baseline_ns, baseline_ns);
	for (int st = 1; st < 4 && extension_ns > 0; st++) {
		if (sysbusy_ns[st] <= 0)
			continue;
		printf("quarna_select_task_rq in system-busy state %d: %.1f ns, %.2fx the placement in state 0\n", st,
		       sysbusy_ns[st], sysbusy_ns[st] / extension_ns);
		bench::summary("placement in system-busy state " + std::to_string(st) + " / state 0",
			       sysbusy_ns[st] / extension_ns);
	}
	if (cpupri_ns > 0) {
		printf("frt_find_lowest_rq: %.1f ns per choice, %.2fx the platform's priority-map search (%.1f ns)\n",
		       frt_ns, frt_ns / cpupri_ns, cpupri_ns);
		bench::summary("frt_find_lowest_rq / cpupri_find", frt_ns / cpupri_ns);
	}
	for (const auto &[policy, ns] : policy_ns) {
		double ratio = ns / placement_limit_ns;
		printf("policy %d: %.0f ns per placement, %.2fx the 1 us limit%s\n", policy, ns, ratio,
		       ratio > 1 ? " (OVER)" : "");
		bench::summary("quarna_select_task_rq policy " + std::to_string(policy) + ": cpu time / 1 us", ratio,
			       "<= 1.0x");
	}
	for (const std::string &name : allocating)
		printf("FAIL %s: allocates on its path\n", name.c_str());
	if (allocating.empty())
		printf("placement and energy_step hook: no allocation on either path\n");
	return 0;
}
