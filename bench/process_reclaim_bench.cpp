// Per-process reclaim and zram read-back: pages reclaimed per second
// through /proc/<pid>/reclaim against the raw compressor on the same pages,
// and the demand read of one page from a written-back per-process batch
// against the raw decompression of that page.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <lzo/lzo1x.h>

#include <linux/blkdev.h>
#include <linux/err.h>
#include <linux/mm.h>
#include <linux/sched.h>
#include <linux/swap.h>
#include <sim/boot.h>
#include <sim/cpu.h>
#include <sim/loop.h>
#include <sim/mm.h>
#include <sim/nodes.h>
#include <sim/printk.h>
#include <sim/time.h>
#include <sim/vfs.h>

#include "bench_util.h"

namespace {

constexpr unsigned reclaim_pages = 8192; /* 32 MiB a round */
constexpr unsigned batch_pages = 64;

// proc and reclaim_path are set at the end of setup(), and fill(), touch() and the two process
// benchmarks depend on them, so setup() has to finish before a benchmark runs.
struct task_struct *proc;
std::string reclaim_path;

// The text depends on the seed alone, so the process and the raw compressor work on identical
// bytes. The seed also opens the page as a number, which makes the pages differ from each other.
std::vector<u8> text_page(unsigned seed)
{
	std::vector<u8> p(PAGE_SIZE);
	const char *words[] = { "memory ", "page ", "swap ", "zram ", "launch ", "kernel ", "the ", "of " };
	unsigned x = seed * 2654435761u + 1;
	// snprintf returns the length without the terminating zero, so the first word overwrites that
	// zero. Seed 17 writes "17 " and leaves i at 3.
	size_t i = (size_t)snprintf((char *)p.data(), PAGE_SIZE, "%u ", seed);
	while (i < p.size()) {
		// The unsigned product wraps by design. The word is picked from bits 16 to 18, because the
		// low bits of such a generator repeat after a few steps.
		x = x * 1103515245 + 12345;
		for (const char *c = words[(x >> 16) % 8]; *c && i < p.size(); c++)
			p[i++] = (u8)*c;
	}
	return p;
}

const std::vector<std::vector<u8>> &work_pages()
{
	// Built once on the first call and kept until exit, so references handed out stay valid. The
	// benchmarks make that call before their timed loops.
	static auto *v = [] {
		auto *w = new std::vector<std::vector<u8>>;
		for (unsigned i = 0; i < reclaim_pages; i++)
			w->push_back(text_page(i));
		return w;
	}();
	return *v;
}

// The steps depend on each other: the loop device needs the booted kernel, zram needs the loop
// device, swap needs a sized zram, and the process needs a place to swap to. A failed check
// aborts, since no later figure would mean anything.
void setup()
{
	sim::boot_config cfg;
	cfg.load_modules = false;
	cfg.mem_size = 1ULL << 30;
	sim::set_console(getenv("Q8_CONSOLE") != nullptr);
	if (sim::boot(cfg))
		abort();
	char tmpl[] = "/tmp/ppr-bench-XXXXXX";
	int fd = mkstemp(tmpl);
	if (fd < 0 || ftruncate(fd, (off_t)(1ULL << 28)))
		abort();
	close(fd);
	int lo = sim::loop_add(tmpl);
	unlink(tmpl); /* the loop device keeps it open */
	struct kstatfs ks = {};
	ks.f_bsize = 4096;
	ks.f_blocks = 1 << 22;
	ks.f_bfree = ks.f_bavail = 1 << 21;
	sim::loop_set_statfs(lo, ks);
	// The backing device must be set before disksize, because zram refuses to change it once the
	// size has initialised the device.
	if (sim::node_write("/sys/block/zram0/backing_dev", "/dev/block/loop" + std::to_string(lo)) <= 0 ||
	    sim::node_write("/sys/block/zram0/disksize", "512M") <= 0 ||
	    sim::node_write("/sys/block/zram0/writeback_limit", "100000000") <= 0)
		abort();
	struct block_device *bdev = blkdev_get_by_path("/dev/block/zram0", FMODE_READ | FMODE_WRITE, nullptr);
	if (IS_ERR(bdev) || swapon_bdev(bdev, 0) < 0)
		abort();
	proc = sim::task_create("app");
	if (sim::mm_create(proc))
		abort();
	reclaim_path = "/proc/" + std::to_string(proc->pid) + "/reclaim";
}

// Writing every page makes it resident and gives it work_pages() content, starting over from the
// first page if pages exceeds that set. The mapping is never removed, so callers can keep its
// address.
unsigned long fill(size_t pages)
{
	long addr = sim::mm_mmap_anon(proc, pages * PAGE_SIZE);
	const auto &src = work_pages();
	for (size_t i = 0; i < pages; i++)
		if (sim::mm_write(proc, (unsigned long)addr + i * PAGE_SIZE, src[i % src.size()].data(), PAGE_SIZE))
			abort();
	return (unsigned long)addr;
}

// Reading one page after another faults swapped-out ones back in, which leaves the range resident
// for the next reclaim.
void touch(unsigned long addr, size_t pages)
{
	std::vector<u8> buf(PAGE_SIZE);
	for (size_t i = 0; i < pages; i++)
		if (sim::mm_read(proc, addr + i * PAGE_SIZE, buf.data(), PAGE_SIZE))
			abort();
}

/* One round: every resident page of the process reclaimed into zram. */
void BM_process_reclaim(benchmark::State &state)
{
	// The library may call this function several times while it settles on an iteration count. The
	// static address keeps that to one mapping; a new one per call would add pages to each reclaim
	// beyond the 8192 counted below.
	static unsigned long addr = fill(reclaim_pages);
	for (auto _ : state) {
		if (sim::node_write(reclaim_path, "anon") != 4) {
			state.SkipWithError("reclaim failed");
			break;
		}
		state.PauseTiming();
		touch(addr, reclaim_pages);
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * reclaim_pages);
}

std::vector<u8> lzo_wrk(LZO1X_1_MEM_COMPRESS);

void BM_raw_compress_round(benchmark::State &state)
{
	const auto &src = work_pages();
	// LZO can enlarge data that does not compress, so the output buffer is larger than the page.
	std::vector<u8> out(2 * PAGE_SIZE);
	for (auto _ : state) {
		for (const auto &p : src) {
			lzo_uint n = out.size();
			lzo1x_1_compress(p.data(), PAGE_SIZE, out.data(), &n, lzo_wrk.data());
			benchmark::DoNotOptimize(out.data());
		}
	}
	state.SetItemsProcessed(state.iterations() * reclaim_pages);
}

/* One page read on demand from a packed per-process batch (the batch's
 * read, the page served; its neighbours are restored by the same work). */
void BM_demand_readback(benchmark::State &state)
{
	static unsigned long addr = fill(batch_pages);
	std::vector<u8> buf(PAGE_SIZE);
	unsigned k = 0;
	for (auto _ : state) {
		state.PauseTiming();
		// Reclaim has to come first, as writeback acts on pages already in zram. Each write must
		// return its full length, 4 for "anon" and 9 for "writeback".
		if (sim::node_write(reclaim_path, "anon") != 4 || sim::node_write(reclaim_path, "writeback") != 9)
			abort();
		sim::quiesce();
		// Successive iterations read successive pages of the batch; the 65th returns to the first
		// page.
		unsigned long at = addr + (k++ % batch_pages) * PAGE_SIZE;
		state.ResumeTiming();
		if (sim::mm_read(proc, at, buf.data(), PAGE_SIZE)) {
			state.SkipWithError("read-back failed");
			break;
		}
		state.PauseTiming();
		sim::quiesce();
		touch(addr, batch_pages);
		state.ResumeTiming();
	}
}

void BM_raw_decompress_page(benchmark::State &state)
{
	const auto &src = work_pages();
	std::vector<u8> out(2 * PAGE_SIZE), back(PAGE_SIZE);
	lzo_uint n = out.size();
	lzo1x_1_compress(src[0].data(), PAGE_SIZE, out.data(), &n, lzo_wrk.data());
	for (auto _ : state) {
		// m is the buffer's capacity on entry and the decompressed length on return, so it is set
		// again for each call.
		lzo_uint m = PAGE_SIZE;
		lzo1x_decompress_safe(out.data(), n, back.data(), &m, nullptr);
		benchmark::DoNotOptimize(back.data());
	}
}

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (lzo_init() != LZO_E_OK)
		return 1;
	setup();
	benchmark::RegisterBenchmark("BM_process_reclaim/8192_pages", BM_process_reclaim)->UseRealTime();
	benchmark::RegisterBenchmark("BM_raw_compress/8192_pages", BM_raw_compress_round)->UseRealTime();
	// The fixed iteration count becomes part of the reported name, so the "iterations:200" in the
	// ratio lookup below must change along with it.
	benchmark::RegisterBenchmark("BM_demand_readback/packed_batch", BM_demand_readback)->Iterations(200)->UseRealTime();
	benchmark::RegisterBenchmark("BM_raw_decompress/page", BM_raw_decompress_page)->UseRealTime();
	bench::ratio_reporter rep;
	benchmark::RunSpecifiedBenchmarks(&rep);
	printf("\nper-process reclaim and read-back over the raw library (same pages):\n");
	bench::print_ratio(rep, "process reclaim per page / lzo compress", "BM_process_reclaim/8192_pages/real_time",
			   "BM_raw_compress/8192_pages/real_time");
	bench::print_ratio(rep, "demand read-back of a packed batch / lzo decompress of the page",
			   "BM_demand_readback/packed_batch/iterations:200/real_time", "BM_raw_decompress/page/real_time");
	benchmark::Shutdown();
	return 0;
}
