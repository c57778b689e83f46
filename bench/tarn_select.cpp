// Cost of one placement decision of the scheduler extension on the phone's
// eight CPUs (with the selection-policy stand-ins), against the platform's
// own fair placement as the baseline; prints the ratio.
#include <benchmark/benchmark.h>
#include <sim/boot.h>
#include <sim/cpu.h>
#include <sim/sched.h>
#include <sim/time.h>
#include "kernel/sched/sched.h"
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

double extension_ns, baseline_ns;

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

class ratio_reporter : public benchmark::ConsoleReporter {
public:
	void ReportRuns(const std::vector<Run> &runs) override
	{
		ConsoleReporter::ReportRuns(runs);
		for (const Run &r : runs) {
			double ns = r.GetAdjustedRealTime();
			if (r.benchmark_name().find("quarna_select") != std::string::npos)
				extension_ns = ns;
			else if (r.benchmark_name().find("select_task_rq_fair") != std::string::npos)
				baseline_ns = ns;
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
	return 0;
}
