// The rbin heap: one 32 MiB allocation from the phone tree's 64 MiB rbin
// region, against the physical limit measured in the same run, zeroing
// 32 MiB with memset. "pool:0": the chunks come from the region itself and
// are zeroed as they are taken (the allocation's own cost); "pool:1": the
// pre-reclaim thread has filled the pools with zeroed chunks beforehand, as
// a memory boost does. Only ion_alloc is timed; the buffer's release (and
// the pools' refill) happens outside the timing. Prints each variant's time
// over memset's.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <linux/dma-buf.h>
#include <linux/err.h>
#include <linux/mm.h>
#include <sim/boot.h>
#include <sim/time.h>
#include "bench_util.h"
#include "drivers/staging/android/ion/ion.h"
#include "mm/mem_boost.h"
#include "mm/rbinregion.h"

namespace {

constexpr size_t len = 32UL << 20;
unsigned int rbin_mask;

void boot_once()
{
	static bool booted = [] {
		sim::boot_config cfg;
		cfg.load_modules = false;
		cfg.mem_size = 2ULL << 30; /* the region at 0xc0100000 lies inside RAM */
		cfg.cmdline = "kzerod.enabled=0";
		if (sim::boot(cfg))
			return false;
		ion_heap_data hd[16] = {};
		int n = ion_query_heaps_kernel(hd, 16);
		for (int i = 0; i < n; i++)
			if (hd[i].type == 30)
				rbin_mask = 1u << hd[i].heap_id;
		return rbin_mask != 0;
	}();
	if (!booted)
		abort();
}

void BM_rbin_alloc(benchmark::State &state)
{
	boot_once();
	bool pool = state.range(0);
	for (auto _ : state) {
		state.PauseTiming();
		if (pool) {
			wake_ion_rbin_heap_prereclaim();
			sim::quiesce();
		}
		int pooled = atomic_read(&rbin_pool_pages);
		state.ResumeTiming();
		struct dma_buf *d = ion_alloc(len, rbin_mask, 0);
		state.PauseTiming();
		if (IS_ERR(d)) {
			state.SkipWithError("allocation failed");
			break;
		}
		if (pool && pooled - atomic_read(&rbin_pool_pages) < (int)(len >> PAGE_SHIFT)) {
			state.SkipWithError("the allocation did not come from the pools");
			break;
		}
		dma_buf_put(d);
		sim::quiesce();
		state.ResumeTiming();
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)len);
}
BENCHMARK(BM_rbin_alloc)->Arg(0)->Arg(1)->ArgName("pool")->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_memset_32m(benchmark::State &state)
{
	static std::vector<char> buf(len, 1);
	for (auto _ : state) {
		memset(buf.data(), 0, len);
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)len);
}
BENCHMARK(BM_memset_32m)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
	return bench::run_main(argc, argv, boot_once, [](const bench::ratio_reporter &rep) {
		printf("\nrbin heap, 32 MiB allocation over zeroing 32 MiB with memset:\n");
		bench::print_ratio(rep, "rbin alloc 32 MiB from the region / memset", "BM_rbin_alloc/pool:0/real_time",
				   "BM_memset_32m/real_time", "<= 1.5x");
		bench::print_ratio(rep, "rbin alloc 32 MiB from the pools / memset", "BM_rbin_alloc/pool:1/real_time",
				   "BM_memset_32m/real_time", "<= 1.0x");
	});
}
