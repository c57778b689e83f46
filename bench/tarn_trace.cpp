// Cost of the extension's trace events on its hottest path: ns per
// quarna_select_task_rq for each selection policy 0..5 on eight CPUs with
// every tarn and tarn_debug event enabled (each placement records a dozen
// events and more), against the same placement with the events off; prints
// the ratio per policy and the allocations per call (none expected: records
// go to the preallocated ring).
#include <benchmark/benchmark.h>
#include <sim/boot.h>
#include <sim/cpu.h>
#include <sim/mm.h>
#include <sim/sched.h>
#include <sim/trace.h>
#include "bench_util.h"
#include "kernel/sched/sched.h"
#include "kernel/sched/tarn/tarn.h"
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

bool any_allocation;

void place(benchmark::State &state, bool events)
{
	machine &m = the_machine();
	int policy = (int)state.range(0);
	sim::cpu_scope cs(0);
	for (int g = 0; g < STUNE_GROUP_COUNT; g++)
		tt_store(cur_set.sched_policy.policy[g], policy);
	sim::trace_enable("tarn", "*", events);
	sim::trace_enable("tarn_debug", "*", events);
	size_t i = 0;
	u64 allocs = sim::alloc_count();
	for (auto _ : state) {
		task_struct *p = m.tasks[i++ % m.tasks.size()];
		benchmark::DoNotOptimize(quarna_select_task_rq(p, task_cpu(p), SD_BALANCE_WAKE, 0));
	}
	double per_call = (double)(sim::alloc_count() - allocs) / (double)state.iterations();
	any_allocation |= per_call > 0;
	state.counters["allocs_per_call"] = per_call;
	sim::trace_enable("tarn", "*", false);
	sim::trace_enable("tarn_debug", "*", false);
	sim::trace_clear();
	state.SetItemsProcessed(state.iterations());
}

void BM_select_events_off(benchmark::State &state)
{
	place(state, false);
}
BENCHMARK(BM_select_events_off)->DenseRange(0, 5)->ArgName("policy");

void BM_select_events_on(benchmark::State &state)
{
	place(state, true);
}
BENCHMARK(BM_select_events_on)->DenseRange(0, 5)->ArgName("policy");

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	bench::ratio_reporter rep;
	benchmark::RunSpecifiedBenchmarks(&rep);
	for (int policy = 0; policy <= 5; policy++) {
		std::string on = "BM_select_events_on/policy:" + std::to_string(policy);
		std::string off = "BM_select_events_off/policy:" + std::to_string(policy);
		std::string what = "policy " + std::to_string(policy) + ": events on / off";
		bench::print_ratio(rep, what.c_str(), on.c_str(), off.c_str());
	}
	std::printf(any_allocation ? "placement allocates with events on or off\n"
				   : "placement: no allocation with events on or off\n");
	return any_allocation ? 1 : 0;
}
