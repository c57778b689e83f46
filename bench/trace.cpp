// Trace emission: what an event costs at its call site when disabled (one
// branch) and when enabled (record assembled and copied into the ring),
// against the physical limit of the same loop with no trace call at all.
#include <benchmark/benchmark.h>
#include "bench_util.h"
#include <linux/kernel.h>
#include <sim/trace.h>

#define CREATE_TRACE_POINTS
#include "trace_bench_events.h"

namespace {

const char comm[16] = "bench-task";

void BM_no_trace_call(benchmark::State &state)
{
	int cpu = 0;
	for (auto _ : state) {
		cpu = (cpu + 1) & 7;
		benchmark::DoNotOptimize(cpu);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_no_trace_call);

void BM_trace_disabled(benchmark::State &state)
{
	sim::trace_enable("q8bench", "q8bench_select", false);
	int cpu = 0;
	for (auto _ : state) {
		cpu = (cpu + 1) & 7;
		trace_q8bench_select(comm, 1234, cpu, 1);
		benchmark::DoNotOptimize(cpu);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_trace_disabled);

void BM_trace_enabled(benchmark::State &state)
{
	sim::trace_clear();
	sim::trace_enable("q8bench", "q8bench_select", true);
	int cpu = 0;
	for (auto _ : state) {
		cpu = (cpu + 1) & 7;
		trace_q8bench_select(comm, 1234, cpu, 1);
		benchmark::DoNotOptimize(cpu);
	}
	sim::trace_enable("q8bench", "q8bench_select", false);
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_trace_enabled);

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	bench::ratio_reporter rep;
	benchmark::RunSpecifiedBenchmarks(&rep);
	printf("\nratios (time per call):\n");
	bench::print_ratio(rep, "disabled event / no trace call (cost of the branch)", "BM_trace_disabled",
			   "BM_no_trace_call");
	bench::print_ratio(rep, "enabled event / disabled event", "BM_trace_enabled", "BM_trace_disabled");
	benchmark::Shutdown();
	return 0;
}
