// zram: page writes and reads through bios on zram0, in pages/s, per
// compressor on 1 and 8 threads (each on its own simulated CPU), against the
// raw library compressing (or decompressing) the same pages in the same run:
// the limit a zram write can approach. The ratios printed at the end are
// the time per page of zram over that of the raw library with the same
// thread count.
// BM_zram_ratio stores a mixed corpus (zero pages, text, binaries from
// /usr/lib, random bytes) and reports original / compressed bytes.
// BM_zram_fill writes 200,000 distinct pages into a 1 GiB zram0 on one
// thread and compares the time per page of the last 20,000 with that of the
// first 20,000 (real and thread CPU time): the pool's cost per page must
// not grow with its size.
// Ratios are printed for real time and for CPU time (which other work on a
// shared machine does not skew), each from the medians of repetitions that
// run interleaved at random with the other rows'.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <lz4.h>
#include <lzo/lzo1x.h>
#include <zstd.h>

#include <linux/bio.h>
#include <linux/blkdev.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/mm.h>
#include <sim/boot.h>
#include <sim/cpu.h>
#include <sim/nodes.h>
#include <sim/printk.h>

#include "bench_util.h"

namespace {

const char *const algs[] = { "lzo", "lzo-rle", "lz4", "zstd" };
/* Each throughput row runs this often, its repetitions interleaved at
 * random with the other rows', and its median stands for it: a zram row
 * and its raw row then meet the same host load, not two moments of it. */
constexpr int repetitions = 5;
constexpr unsigned pages_per_thread = 2048;

void boot_once()
{
	static bool booted = [] {
		sim::boot_config cfg;
		cfg.load_modules = false;
		cfg.mem_size = 2ULL << 30;
		sim::set_console(getenv("Q8_CONSOLE") != nullptr);
		return sim::boot(cfg) == 0;
	}();
	if (!booted)
		abort();
}

std::vector<u8> text_page(unsigned seed)
{
	std::vector<u8> p(PAGE_SIZE);
	const char *words[] = { "memory ", "page ", "swap ", "zram ", "launch ", "kernel ", "the ", "of " };
	unsigned x = seed;
	for (size_t i = 0; i < p.size();) {
		x = x * 1103515245 + 12345;
		for (const char *c = words[(x >> 16) % 8]; *c && i < p.size(); c++)
			p[i++] = (u8)*c;
	}
	return p;
}

std::vector<u8> random_page(unsigned seed)
{
	std::vector<u8> p(PAGE_SIZE);
	u64 x = seed * 0x9e3779b97f4a7c15ULL + 1;
	for (auto &b : p) {
		x ^= x << 13;
		x ^= x >> 7;
		x ^= x << 17;
		b = (u8)x;
	}
	return p;
}

/* Pages of shared libraries: real binaries. */
std::vector<std::vector<u8>> binary_pages(size_t n)
{
	std::vector<std::vector<u8>> out;
	std::string dir = "/usr/lib/x86_64-linux-gnu";
	DIR *d = opendir(dir.c_str());
	if (!d) {
		dir = "/usr/lib";
		d = opendir(dir.c_str());
	}
	for (struct dirent *e; d && (e = readdir(d)) && out.size() < n;) {
		std::string name = e->d_name;
		if (name.find(".so") == std::string::npos)
			continue;
		std::ifstream f(dir + "/" + name, std::ios::binary);
		std::vector<u8> page(PAGE_SIZE);
		while (out.size() < n && f.read((char *)page.data(), PAGE_SIZE))
			out.push_back(page);
	}
	if (d)
		closedir(d);
	while (out.size() < n)
		out.push_back(text_page((unsigned)out.size()));
	return out;
}

/* A corpus of n pages: a quarter each of zero, text, binary and random. */
const std::vector<std::vector<u8>> &corpus()
{
	static std::vector<std::vector<u8>> pages = [] {
		std::vector<std::vector<u8>> v;
		auto bin = binary_pages(pages_per_thread / 4);
		for (unsigned i = 0; i < pages_per_thread; i++) {
			switch (i % 4) {
			case 0: v.push_back(std::vector<u8>(PAGE_SIZE, 0)); break;
			case 1: v.push_back(text_page(i)); break;
			case 2: v.push_back(bin[i / 4]); break;
			default: v.push_back(random_page(i)); break;
			}
		}
		return v;
	}();
	return pages;
}

/* Text-and-binary pages: what the throughput runs store. Each thread has
 * its own set (other text, other library pages), as a phone's CPUs swap
 * different pages: identical sets would put every thread's objects in the
 * same size classes at the same moment, a collision no phone sees. The raw
 * library runs on exactly the same per-thread sets. */
constexpr unsigned max_threads = 8;

const std::vector<std::vector<u8>> &work_pages(unsigned thread = 0)
{
	static std::vector<std::vector<std::vector<u8>>> sets = [] {
		std::vector<std::vector<std::vector<u8>>> all(max_threads);
		auto bin = binary_pages(max_threads * pages_per_thread / 2);
		for (unsigned t = 0; t < max_threads; t++)
			for (unsigned i = 0; i < pages_per_thread; i++)
				all[t].push_back(i % 2 ? bin[t * pages_per_thread / 2 + i / 2]
						       : text_page(t * pages_per_thread + i));
		return all;
	}();
	return sets[thread % max_threads];
}

/* CPU time of the calling thread: what the fill costs, whatever else the
 * host runs meanwhile. */
double thread_cpu_seconds()
{
	struct timespec ts;

	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

struct block_device *zram0_bdev;

/* Resizes zram0 for alg; the device is closed while it is reset. */
void size_device(const char *alg, const char *size = "512M")
{
	if (zram0_bdev)
		blkdev_put(zram0_bdev, FMODE_READ | FMODE_WRITE);
	zram0_bdev = nullptr;
	if (sim::node_write("/sys/block/zram0/reset", "1") != 1 ||
	    sim::node_write("/sys/block/zram0/comp_algorithm", alg) != (long)strlen(alg) ||
	    sim::node_write("/sys/block/zram0/disksize", size) != (long)strlen(size))
		abort();
	struct block_device *b = blkdev_get_by_path("/dev/block/zram0", FMODE_READ | FMODE_WRITE, nullptr);
	if (IS_ERR(b))
		abort();
	zram0_bdev = b;
}

struct block_device *zram0()
{
	return zram0_bdev;
}

int page_io(unsigned op, u32 index, struct page *page)
{
	struct bio *bio = bio_alloc(GFP_NOIO, 1);
	bio_set_dev(bio, zram0());
	bio->bi_opf = op;
	bio->bi_iter.bi_sector = (sector_t)index * 8;
	bio_add_page(bio, page, PAGE_SIZE, 0);
	int err = submit_bio_wait(bio);
	bio_put(bio);
	return err;
}

void BM_zram(benchmark::State &state, const char *alg, bool write)
{
	const auto &src = work_pages((unsigned)state.thread_index());
	/* Each thread's pages are filled before the loop, so the loop times
	 * zram alone, as swap hands it pages that are already written. */
	std::vector<struct page *> pages(pages_per_thread);
	for (unsigned k = 0; k < pages_per_thread; k++) {
		pages[k] = alloc_page(GFP_KERNEL);
		memcpy(page_address(pages[k]), src[k].data(), PAGE_SIZE);
	}

	/* Thread 0 prepares the device (and the pages every thread reads);
	 * the others touch it only after the start barrier of the loop. */
	if (state.thread_index() == 0) {
		size_device(alg);
		struct page *tmp = alloc_page(GFP_KERNEL);
		for (int t = 0; !write && t < state.threads(); t++) {
			const auto &set = work_pages((unsigned)t);
			for (unsigned k = 0; k < pages_per_thread; k++) {
				memcpy(page_address(tmp), set[k].data(), PAGE_SIZE);
				page_io(REQ_OP_WRITE, (u32)t * pages_per_thread + k, tmp);
			}
		}
		__free_page(tmp);
	}
	sim::cpu_scope on_cpu(state.thread_index() % 8);
	u32 base = (u32)state.thread_index() * pages_per_thread;
	unsigned i = 0;
	for (auto _ : state) {
		unsigned k = i++ % pages_per_thread;
		if (page_io(write ? REQ_OP_WRITE : REQ_OP_READ, base + k, pages[k])) {
			state.SkipWithError("I/O failed");
			break;
		}
	}
	for (struct page *p : pages)
		__free_page(p);
	state.SetItemsProcessed(state.iterations());
}

/* The same pages through the library alone: copied into pages of the
 * phone's memory as zram's are, so both read the same kind of memory. */
void BM_raw(benchmark::State &state, const char *alg, bool compress)
{
	const auto &set = work_pages((unsigned)state.thread_index());
	std::vector<struct page *> src(pages_per_thread);
	for (unsigned k = 0; k < pages_per_thread; k++) {
		src[k] = alloc_page(GFP_KERNEL);
		memcpy(page_address(src[k]), set[k].data(), PAGE_SIZE);
	}
	std::vector<u8> out(2 * PAGE_SIZE), wrk(std::max<size_t>(LZO1X_1_MEM_COMPRESS, (size_t)LZ4_sizeofState()));
	ZSTD_CCtx *cctx = ZSTD_createCCtx();
	ZSTD_DCtx *dctx = ZSTD_createDCtx();
	static bool lzo_ok = lzo_init() == LZO_E_OK;
	std::vector<std::vector<u8>> packed;
	auto comp = [&](struct page *pg, std::vector<u8> *o) -> size_t {
		const u8 *in = (const u8 *)page_address(pg);
		if (!strncmp(alg, "lzo", 3)) {
			lzo_uint n = o->size();
			lzo1x_1_compress(in, PAGE_SIZE, o->data(), &n, wrk.data());
			return n;
		}
		if (!strcmp(alg, "lz4"))
			return (size_t)LZ4_compress_fast_extState(wrk.data(), (const char *)in, (char *)o->data(),
								  PAGE_SIZE, (int)o->size(), 1);
		return ZSTD_compressCCtx(cctx, o->data(), o->size(), in, PAGE_SIZE, 3);
	};
	if (!compress)
		for (struct page *p : src) {
			size_t n = comp(p, &out);
			packed.emplace_back(out.begin(), out.begin() + (long)n);
		}
	unsigned i = 0;
	for (auto _ : state) {
		unsigned k = i++ % pages_per_thread;
		if (compress) {
			benchmark::DoNotOptimize(comp(src[k], &out));
			continue;
		}
		const auto &in = packed[k];
		/* Into the thread's page, where a zram read puts it. */
		u8 *back = (u8 *)page_address(src[k]);
		if (!strncmp(alg, "lzo", 3)) {
			lzo_uint n = PAGE_SIZE;
			lzo1x_decompress_safe(in.data(), in.size(), back, &n, nullptr);
		} else if (!strcmp(alg, "lz4")) {
			LZ4_decompress_safe((const char *)in.data(), (char *)back, (int)in.size(), PAGE_SIZE);
		} else {
			ZSTD_decompressDCtx(dctx, back, PAGE_SIZE, in.data(), in.size());
		}
		benchmark::DoNotOptimize(back);
	}
	(void)lzo_ok;
	for (struct page *p : src)
		__free_page(p);
	ZSTD_freeCCtx(cctx);
	ZSTD_freeDCtx(dctx);
	state.SetItemsProcessed(state.iterations());
}

void BM_zram_ratio(benchmark::State &state, const char *alg)
{
	boot_once();
	double ratio = 0;
	for (auto _ : state) {
		size_device(alg);
		struct page *page = alloc_page(GFP_KERNEL);
		const auto &src = corpus();
		for (u32 k = 0; k < src.size(); k++) {
			memcpy(page_address(page), src[k].data(), PAGE_SIZE);
			page_io(REQ_OP_WRITE, k, page);
		}
		__free_page(page);
		std::string mm;
		sim::node_read("/sys/block/zram0/mm_stat", &mm);
		unsigned long long orig = 0, compr = 0;
		sscanf(mm.c_str(), "%llu %llu", &orig, &compr);
		ratio = compr ? (double)orig / (double)compr : 0;
	}
	state.counters["orig_over_compressed"] = ratio;
}

void BM_zram_fill(benchmark::State &state)
{
	constexpr unsigned total = 200000, window = 20000;
	const auto &src = work_pages();
	double first = 0, last = 0, first_cpu = 0, last_cpu = 0;

	for (auto _ : state) {
		size_device("lzo-rle", "1G");
		struct page *page = alloc_page(GFP_KERNEL);
		auto t0 = std::chrono::steady_clock::now();
		double c0 = thread_cpu_seconds();
		for (u32 k = 0; k < total; k++) {
			memcpy(page_address(page), src[k % pages_per_thread].data(), PAGE_SIZE);
			memcpy(page_address(page), &k, sizeof(k)); /* every page distinct */
			if (page_io(REQ_OP_WRITE, k, page)) {
				state.SkipWithError("I/O failed");
				break;
			}
			if (k + 1 == window || k + 1 == total - window || k + 1 == total) {
				auto t1 = std::chrono::steady_clock::now();
				double c1 = thread_cpu_seconds();
				double s = std::chrono::duration<double>(t1 - t0).count();
				if (k + 1 == window) {
					first = s;
					first_cpu = c1 - c0;
				} else if (k + 1 == total) {
					last = s;
					last_cpu = c1 - c0;
				}
				t0 = t1;
				c0 = c1;
			}
		}
		__free_page(page);
		size_device("lzo-rle");
	}
	state.counters["us_per_page_first_20k"] = first / window * 1e6;
	state.counters["us_per_page_last_20k"] = last / window * 1e6;
	state.counters["x_first_20k"] = first ? last / first : 0;
	state.counters["x_first_20k_cpu"] = first_cpu ? last_cpu / first_cpu : 0;
	bench::summary("zram fill: time per page, last 20k of 200k / first 20k (real)", first ? last / first : 0, "<= 1.2x");
	bench::summary("zram fill: time per page, last 20k of 200k / first 20k (cpu)",
		       first_cpu ? last_cpu / first_cpu : 0, "<= 1.2x");
	printf("zram fill, last 20k of 200k pages over the first 20k: %.2fx real %.2fx cpu (goal <= 1.2x)\n",
	       first ? last / first : 0, first_cpu ? last_cpu / first_cpu : 0);
}

void register_all()
{
	benchmark::RegisterBenchmark("BM_zram_fill/200k", BM_zram_fill)->Iterations(1)->Repetitions(1)->UseRealTime();
	for (const char *alg : algs) {
		for (int threads : { 1, 8 }) {
			std::string t = "/threads:" + std::to_string(threads);
			benchmark::RegisterBenchmark((std::string("BM_zram_write/") + alg).c_str(), BM_zram, alg, true)
				->Threads(threads)->UseRealTime()->Repetitions(repetitions)->ReportAggregatesOnly();
			benchmark::RegisterBenchmark((std::string("BM_raw_compress/") + alg).c_str(), BM_raw, alg, true)
				->Threads(threads)->UseRealTime()->Repetitions(repetitions)->ReportAggregatesOnly();
			benchmark::RegisterBenchmark((std::string("BM_zram_read/") + alg).c_str(), BM_zram, alg, false)
				->Threads(threads)->UseRealTime()->Repetitions(repetitions)->ReportAggregatesOnly();
			benchmark::RegisterBenchmark((std::string("BM_raw_decompress/") + alg).c_str(), BM_raw, alg, false)
				->Threads(threads)->UseRealTime()->Repetitions(repetitions)->ReportAggregatesOnly();
		}
		benchmark::RegisterBenchmark((std::string("BM_zram_ratio/") + alg).c_str(), BM_zram_ratio, alg)
			->Iterations(1)->Repetitions(1);
	}
}

} // namespace

int main(int argc, char **argv)
{
	bench::initialize_interleaved(argc, argv);
	/* Booted before any benchmark thread touches the kernel. */
	boot_once();
	register_all();
	bench::ratio_reporter rep;
	benchmark::RunSpecifiedBenchmarks(&rep);
	printf("\nzram time per page over the raw library's (same pages, same threads):\n");
	for (const char *alg : algs) {
		for (const char *t : { "/threads:1", "/threads:8" }) {
			std::string a = std::string(alg) + "/repeats:" + std::to_string(repetitions) + "/real_time" + t;
			bool one = !strcmp(t, "/threads:1");
			bench::print_ratio_real_cpu(rep, (std::string("zram write ") + alg + t).c_str(),
						    ("BM_zram_write/" + a).c_str(), ("BM_raw_compress/" + a).c_str(),
						    one ? "<= 1.15x" : "<= 1.25x");
			bench::print_ratio_real_cpu(rep, (std::string("zram read ") + alg + t).c_str(),
						    ("BM_zram_read/" + a).c_str(), ("BM_raw_decompress/" + a).c_str(),
						    one ? "" : "<= 1.25x");
		}
	}
	benchmark::Shutdown();
	return 0;
}
