// ION system heap: alloc+free of one buffer (4 KiB, 1 MiB, 2 MiB + 4 KiB,
// 32 MiB) with warm pools (blocks reused) and cold pools (emptied before each
// allocation, so blocks come from the page allocator), against the physical
// limit of zeroing the same bytes with memset in the same run. The counter
// "x_memset" is the real time of one alloc+free over the time of one memset;
// "caller_x_memset" is the same for the caller's alloc and put alone, without
// the wait for the heap's thread.
// The heap's thread zeroes freed buffers and returns them to the pools; the
// runs wait for it (inside the timing, so its work is counted) after every
// buffer ("batch:1", so the next allocation finds the pools warm), or, as a
// phone's caller that never waits for a deferred free, once every 64 buffers
// ("batch:64"). Real time is the measure; CPU time is the caller's alone
// (with batch:1 it includes the caller watching for the heap's thread to
// finish before it sleeps, so there the two are close). With batch:64 the
// 1 MiB and 2 MiB runs keep 64 buffers in flight, more than the last-level
// cache, so the heap's zeroing runs at memory speed while the reference
// memset zeroes one buffer that stays in cache. Each run is repeated and the
// summary gives the median, with the caller's CPU time over the memset
// beside the real-time ratio where the caller spends much of it waiting.
#include <benchmark/benchmark.h>
#include <linux/kernel.h>
#include <linux/dma-buf.h>
#include <linux/string.h>
#include <sim/boot.h>
#include <sim/cpu.h>
#include <sim/nodes.h>
#include <sim/time.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>
#include "drivers/staging/android/ion/ion.h"
#include "bench_util.h"

namespace {

void boot_once()
{
	static bool booted = [] {
		sim::boot_config cfg;
		cfg.load_modules = false;
		cfg.mem_size = 1ULL << 30;
		return sim::boot(cfg) == 0;
	}();
	if (!booted)
		abort();
}

/*
 * The steady cost of one memset of len bytes: the median of rounds of 8
 * (a single round after the allocation loop is off by a timer tick or a
 * cold cache as often as not, several times over at 4 KiB).
 */
double memset_seconds(size_t len)
{
	static std::vector<char> buf;
	buf.resize(len);
	constexpr int rounds = 33;
	std::array<double, rounds> t;
	for (int r = 0; r < rounds; r++) {
		auto t0 = std::chrono::steady_clock::now();
		for (int i = 0; i < 8; i++) {
			memset(buf.data(), i, len);
			benchmark::ClobberMemory();
		}
		t[r] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 8;
	}
	std::nth_element(t.begin(), t.begin() + rounds / 2, t.end());
	return t[rounds / 2];
}

constexpr int repetitions = 5;

/* The name under which the reporter keeps a run's median over its repetitions. */
std::string median_key(size_t len, bool cold, unsigned batch)
{
	char key[128];
	snprintf(key, sizeof(key), "BM_ion_alloc_free/len:%zu/cold:%d/batch:%u/repeats:%d/real_time", len,
		 cold ? 1 : 0, batch, repetitions);
	return key;
}

void empty_pools()
{
	sim::node_write("/sys/kernel/debug/ion/ion_system_heap/ion_system_heap_shrink", "0");
}

void BM_ion_alloc_free(benchmark::State &state)
{
	boot_once();
	size_t len = (size_t)state.range(0);
	bool cold = state.range(1);
	unsigned batch = (unsigned)state.range(2);
	double paused = 0, waited = 0;
	unsigned n = 0;
	/*
	 * The caller runs on a CPU of its own: the heap's thread starts on
	 * CPU 0, and on a phone the two do not share one CPU while both run
	 * (here they would share that CPU's page and object lists).
	 */
	sim::cpu_scope on(2);
	using clk = std::chrono::steady_clock;
	auto secs = [](clk::time_point a, clk::time_point b) { return std::chrono::duration<double>(b - a).count(); };
	/*
	 * The loop is timed as a whole, with the host clock read only around
	 * the pauses and the waits: two clock reads per 4 KiB buffer would be
	 * a tenth of what is measured.
	 */
	auto loop_t0 = clk::now();
	for (auto _ : state) {
		if (cold) {
			auto p0 = clk::now();
			state.PauseTiming();
			empty_pools();
			state.ResumeTiming();
			paused += secs(p0, clk::now());
		}
		struct dma_buf *d = ion_alloc(len, 1, 0);
		if (IS_ERR(d)) {
			state.SkipWithError("allocation failed");
			break;
		}
		dma_buf_put(d);
		/* The deferred free has zeroed the buffers and refilled the pools. */
		if (++n % batch == 0 || n == state.max_iterations) {
			auto w0 = clk::now();
			sim::quiesce();
			waited += secs(w0, clk::now());
		}
	}
	double alloc_total = secs(loop_t0, clk::now()) - paused;
	double caller_total = alloc_total - waited;
	double per_op = alloc_total / (double)state.iterations();
	double ms = memset_seconds(len);
	state.counters["x_memset"] = per_op / ms;
	/* The caller's alloc and put alone, without the wait for the heap's thread. */
	state.counters["caller_x_memset"] = caller_total / (double)state.iterations() / ms;
	state.SetBytesProcessed((int64_t)(state.iterations() * (int64_t)len));
}
BENCHMARK(BM_ion_alloc_free)
	->ArgsProduct({{4096, 1 << 20, (2 << 20) + 4096, 32 << 20}, {0}, {1, 64}})
	->ArgsProduct({{4096, 1 << 20, (2 << 20) + 4096, 32 << 20}, {1}, {1}})
	->ArgNames({"len", "cold", "batch"})
	/* The host's other load moves single runs by 2x and more: the summary takes the median. */
	->Repetitions(repetitions)
	->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
	return bench::run_main(argc, argv, boot_once, [](const bench::ratio_reporter &rep) {
		struct row {
			const char *what;
			size_t len;
			bool cold;
			unsigned batch;
			const char *goal;
		} rows[] = {
			{"ION 4 KiB warm, a wait after each / memset 4 KiB", 4096, false, 1, "<= 20x"},
			{"ION 4 KiB warm, a wait every 64 / memset 4 KiB", 4096, false, 64, "<= 20x"},
			{"ION 1 MiB warm, a wait after each / memset 1 MiB", 1 << 20, false, 1, "<= 1.5x"},
			{"ION 1 MiB warm, a wait every 64 / memset 1 MiB", 1 << 20, false, 64, ""},
			{"ION 2 MiB + 4 KiB warm, a wait after each / memset", (2 << 20) + 4096, false, 1, ""},
			{"ION 32 MiB warm, a wait after each / memset 32 MiB", 32 << 20, false, 1, "<= 1.3x"},
			{"ION 32 MiB warm, a wait every 64 / memset 32 MiB", 32 << 20, false, 64, ""},
			{"ION 4 KiB cold / memset 4 KiB", 4096, true, 1, ""},
			{"ION 1 MiB cold / memset 1 MiB", 1 << 20, true, 1, ""},
			{"ION 32 MiB cold / memset 32 MiB", 32 << 20, true, 1, ""},
		};
		printf("\nION system heap, alloc+free over memset of the same bytes (real time; the caller's\n"
		       "CPU time over the same memset beside it, where the caller sits idle waiting):\n");
		for (const auto &r : rows) {
			std::string key = median_key(r.len, r.cold, r.batch);
			auto it = rep.counters.find(key);
			if (it == rep.counters.end() || !it->second.count("x_memset"))
				continue;
			double x = it->second.at("x_memset");
			/* Real and CPU time are of the same median run, so the memset reference cancels out. */
			double real = rep.ns_per_op.at(key), cpu = rep.cpu_ns_per_op.at(key);
			double cpu_x = real > 0 ? x * cpu / real : 0;
			/* printf, not the kernel's snprintf (which has no floating point). */
			printf("%-56s %7.2fx", r.what, x);
			if (cpu < 0.9 * real)
				printf("  (caller CPU %.2fx)", cpu_x);
			if (*r.goal)
				printf("  (goal %s)", r.goal);
			printf("\n");
			bench::summary(r.what, x, r.goal);
		}
	});
}
