// ION system heap: alloc+free of one buffer (4 KiB, 1 MiB, 2 MiB + 4 KiB,
// 32 MiB) with warm pools (blocks reused) and cold pools (emptied before each
// allocation, so blocks come from the page allocator), against the physical
// limit of zeroing the same bytes with memset in the same run. The counter
// "x_memset" is the time of one alloc+free over the time of one memset.
#include <benchmark/benchmark.h>
#include <linux/kernel.h>
#include <linux/dma-buf.h>
#include <linux/string.h>
#include <sim/boot.h>
#include <sim/nodes.h>
#include <sim/time.h>
#include <chrono>
#include <vector>
#include "drivers/staging/android/ion/ion.h"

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

double memset_seconds(size_t len)
{
	static std::vector<char> buf;
	buf.resize(len);
	auto t0 = std::chrono::steady_clock::now();
	for (int i = 0; i < 8; i++) {
		memset(buf.data(), i, len);
		benchmark::ClobberMemory();
	}
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 8;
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
	double alloc_total = 0;
	for (auto _ : state) {
		if (cold) {
			state.PauseTiming();
			empty_pools();
			state.ResumeTiming();
		}
		auto t0 = std::chrono::steady_clock::now();
		struct dma_buf *d = ion_alloc(len, 1, 0);
		if (IS_ERR(d)) {
			state.SkipWithError("allocation failed");
			break;
		}
		dma_buf_put(d);
		sim::quiesce(); /* the deferred free has zeroed the buffer and refilled the pools */
		alloc_total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	}
	double per_op = alloc_total / (double)state.iterations();
	state.counters["x_memset"] = per_op / memset_seconds(len);
	state.SetBytesProcessed((int64_t)(state.iterations() * (int64_t)len));
}
BENCHMARK(BM_ion_alloc_free)
	->ArgsProduct({{4096, 1 << 20, (2 << 20) + 4096, 32 << 20}, {0, 1}})
	->ArgNames({"len", "cold"})
	->UseRealTime();

} // namespace
