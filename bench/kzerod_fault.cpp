// Anonymous-fault latency with the pre-zeroed page list: a process writes one
// byte into each page of a fresh anonymous mapping, so every write is one
// do_anonymous_page fault. "hit": kzerod has filled its list, the fault takes
// a page zeroed ahead of time. "miss": kzerod is disabled, the fault
// allocates and zeroes the page itself (the baseline of the same run). The
// list is refilled, and the mapping torn down, outside the timing between
// batches of 6,400 faults (the list's low watermark, so every fault of a
// "hit" batch is served from the list; the run checks it). Prints the
// miss-over-hit ratio: how much of a fault the list saves.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <linux/mm.h>
#include <sim/boot.h>
#include <sim/cpu.h>
#include <sim/mm.h>
#include <sim/nodes.h>
#include <sim/time.h>
#include "bench_util.h"
#include "mm/kzerod.h"

namespace {

/* The list's high watermark less its low one: a batch from a full list ends at the low one. */
constexpr int batch = 6400;

void boot_once()
{
	static bool booted = [] {
		sim::boot_config cfg;
		cfg.load_modules = false;
		cfg.mem_size = 2ULL << 30;
		return sim::boot(cfg) == 0;
	}();
	if (!booted)
		abort();
}

void set_enabled(bool on)
{
	sim::node_write("/sys/module/kzerod/parameters/enabled", on ? "1" : "0");
	sim::quiesce();
}

void BM_anon_fault(benchmark::State &state)
{
	boot_once();
	bool hit = state.range(0);
	set_enabled(hit);
	struct task_struct *proc = sim::task_create("faulter");
	long faults = 0;
	int served0 = kzerod_zero_page_alloc_prezero;
	const char byte = 1;
	for (auto _ : state) {
		state.PauseTiming();
		if (sim::mm_create(proc)) {
			state.SkipWithError("mm_create failed");
			break;
		}
		long addr = sim::mm_mmap_anon(proc, (size_t)batch * PAGE_SIZE);
		/*
		 * The list refills to its high watermark while nothing is timed:
		 * one page taken below the low watermark wakes kzerod. A batch
		 * then ends at the low watermark and never wakes it, so no fault
		 * meets the daemon holding the list lock (it would miss).
		 */
		if (hit) {
			if (struct page *page = alloc_zeroed_page())
				put_page(page);
			sim::quiesce();
		}
		state.ResumeTiming();
		for (int i = 0; i < batch; i++)
			if (sim::mm_write(proc, (unsigned long)addr + (unsigned long)i * PAGE_SIZE, &byte, 1)) {
				state.SkipWithError("fault failed");
				break;
			}
		state.PauseTiming();
		sim::mm_exit(proc);
		faults += batch;
		state.ResumeTiming();
	}
	long served = kzerod_zero_page_alloc_prezero - served0;
	if (hit && served < faults)
		state.SkipWithError("faults missed the pre-zeroed list");
	if (!hit && served)
		state.SkipWithError("faults were served from a disabled list");
	state.counters["ns_per_fault"] =
		benchmark::Counter((double)faults, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
	state.SetItemsProcessed(faults);
}
BENCHMARK(BM_anon_fault)->Arg(1)->Arg(0)->ArgName("hit")->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
	return bench::run_main(argc, argv, boot_once, [](const bench::ratio_reporter &rep) {
		printf("\nanonymous fault, list miss over list hit (time per fault):\n");
		bench::print_ratio(rep, "anon fault: kzerod miss / hit", "BM_anon_fault/hit:0/real_time",
				   "BM_anon_fault/hit:1/real_time", ">= 1.0x");
	});
}
