// printk record store: how fast records are stored, what the store adds to
// formatting the same text (the baseline), and what a console that filters a
// record by its level costs against no console at all.
#include <benchmark/benchmark.h>
#include "bench_util.h"
#include <linux/kernel.h>
#include <linux/printk.h>
#include <sim/printk.h>

namespace {

// The text and arguments match BM_printk_console_off, so the ratio of the two isolates what
// storing adds.
void BM_format_only(benchmark::State &state)
{
	char buf[256];
	int i = 0;
	for (auto _ : state) {
		int n = snprintf(buf, sizeof(buf), KERN_INFO "bench: record %d value %s\n", i++, "ok");
		// Nothing reads buf, so these two keep the compiler from dropping the formatting.
		benchmark::DoNotOptimize(n);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_format_only);

void BM_printk_console_off(benchmark::State &state)
{
	sim::set_console(false);
	int i = 0;
	for (auto _ : state)
		printk(KERN_INFO "bench: record %d value %s\n", i++, "ok");
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_printk_console_off);

void BM_printk_below_console_level(benchmark::State &state)
{
	sim::set_console(true);
	int i = 0;
	for (auto _ : state)
		printk(KERN_DEBUG "bench: record %d value %s\n", i++, "ok");
	// The console setting outlives the benchmark, so it is switched off again for whatever runs
	// next.
	sim::set_console(false);
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_printk_below_console_level);

void BM_printk_class_record(benchmark::State &state)
{
	sim::set_console(false);
	int i = 0;
	for (auto _ : state)
		printk(KERN_SOH "F" "bench: class record %d\n", i++);
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_printk_class_record);

// One item is a whole line built by three calls: the first has no newline, and the last one's
// newline ends it. Its time is therefore not comparable with the single-call cases.
void BM_printk_cont_line(benchmark::State &state)
{
	sim::set_console(false);
	for (auto _ : state) {
		printk(KERN_INFO "bench:");
		pr_cont(" a");
		pr_cont(" b\n");
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_printk_cont_line);

} // namespace

// Unlike bench::run_main, this boots nothing before the benchmarks run. The ratios come last
// because rep is filled while they run.
int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	bench::ratio_reporter rep;
	benchmark::RunSpecifiedBenchmarks(&rep);
	printf("\nratios (time per record):\n");
	// Both names must match the registered benchmarks exactly; if a command-line filter leaves one
	// out, its ratio is skipped. 300 ns against 150 ns prints 2.00x.
	bench::print_ratio(rep, "store / format only (cost of the record store)", "BM_printk_console_off",
			   "BM_format_only");
	bench::print_ratio(rep, "below console level / console off", "BM_printk_below_console_level",
			   "BM_printk_console_off");
	bench::print_ratio(rep, "class record / plain record", "BM_printk_class_record",
			   "BM_printk_console_off");
	benchmark::Shutdown();
	return 0;
}
