// zram: page writes and reads through bios on zram0, per compressor on 1
// and 8 threads (each on its own simulated CPU), against the raw library
// compressing (or decompressing) the same pages in the same run: the limit
// a zram write can approach. Each row alternates batches of zram and of the
// raw library on every thread, so both meet the same host load; the ratios
// printed at the end are zram's time per page over the library's, in real
// and in thread CPU time, each the median of repeated rows that run
// interleaved at random with the other rows.
// BM_zram_ratio stores a mixed corpus (zero pages, text, binaries from
// /usr/lib, random bytes) and reports original / compressed bytes.
// BM_zram_fill writes 200,000 distinct pages into a 1 GiB zram0 on one
// thread and compares the time per page of the last 20,000 with that of the
// first 20,000 (real and thread CPU time), the median of five fills: the
// pool's cost per page must not grow with its size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <barrier>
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
/* Each paired row runs this often, interleaved at random with the other
 * rows, and its median stands for it. */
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

/* What one thread needs to run the raw library on its pages. */
struct raw_lib {
	const char *alg;
	std::vector<u8> out, wrk;
	ZSTD_CCtx *cctx;
	ZSTD_DCtx *dctx;

	explicit raw_lib(const char *a)
		: alg(a), out(2 * PAGE_SIZE),
		  wrk(std::max<size_t>(LZO1X_1_MEM_COMPRESS, (size_t)LZ4_sizeofState())),
		  cctx(ZSTD_createCCtx()), dctx(ZSTD_createDCtx())
	{
		static bool lzo_ok = lzo_init() == LZO_E_OK;
		(void)lzo_ok;
	}
	~raw_lib()
	{
		ZSTD_freeCCtx(cctx);
		ZSTD_freeDCtx(dctx);
	}
	/* The level and acceleration the platform's transforms use. */
	size_t compress(const u8 *in, u8 *o, size_t cap)
	{
		if (!strncmp(alg, "lzo", 3)) {
			lzo_uint n = cap;
			lzo1x_1_compress(in, PAGE_SIZE, o, &n, wrk.data());
			return n;
		}
		if (!strcmp(alg, "lz4"))
			return (size_t)LZ4_compress_fast_extState(wrk.data(), (const char *)in, (char *)o, PAGE_SIZE,
								  (int)cap, 1);
		return ZSTD_compressCCtx(cctx, o, cap, in, PAGE_SIZE, 3);
	}
	void decompress(const std::vector<u8> &in, u8 *back)
	{
		if (!strncmp(alg, "lzo", 3)) {
			lzo_uint n = PAGE_SIZE;
			lzo1x_decompress_safe(in.data(), in.size(), back, &n, nullptr);
		} else if (!strcmp(alg, "lz4")) {
			LZ4_decompress_safe((const char *)in.data(), (char *)back, (int)in.size(), PAGE_SIZE);
		} else {
			ZSTD_decompressDCtx(dctx, back, PAGE_SIZE, in.data(), in.size());
		}
	}
};

/* Each side's time per page in one paired run, per thread. */
struct side_time {
	double real = 0, cpu = 0;
};

double now_seconds()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/*
 * zram and the raw library on the same pages, in alternating batches of
 * batch_pages: every thread runs a zram batch and a raw batch per round
 * (which goes first alternates), all threads in lockstep, until the round's
 * sum passes pair_seconds. Both sides then meet the same host load to the
 * millisecond, where two separately timed runs meet two moments of it. Each
 * side walks its own cursor through the thread's pages, half the set apart,
 * so neither finds the pages the other just read in its cache. Writes
 * overwrite pages stored before the loop: the pool is at its size, as the
 * raw library's state is warm.
 */
constexpr unsigned batch_pages = 256;
constexpr double pair_seconds = 1.0;

void BM_pair(benchmark::State &state, const char *alg, bool write)
{
	static std::barrier<> bar1(1), bar8(8);
	static std::vector<std::pair<side_time, side_time>> per_thread(max_threads);
	static std::atomic<bool> stop;
	std::barrier<> &bar = state.threads() == 1 ? bar1 : bar8;
	const unsigned t = (unsigned)state.thread_index();
	const auto &set = work_pages(t);
	std::vector<struct page *> pages(pages_per_thread);
	raw_lib raw(alg);
	std::vector<std::vector<u8>> packed;

	if (state.threads() != 1 && state.threads() != 8)
		abort();
	for (unsigned k = 0; k < pages_per_thread; k++) {
		pages[k] = alloc_page(GFP_KERNEL);
		memcpy(page_address(pages[k]), set[k].data(), PAGE_SIZE);
		if (!write) {
			size_t n = raw.compress((const u8 *)page_address(pages[k]), raw.out.data(), raw.out.size());
			packed.emplace_back(raw.out.begin(), raw.out.begin() + (long)n);
		}
	}
	for (auto _ : state) {
		/* Thread 0 prepares the device; every thread then stores its
		 * own pages, the contents both sides start from. */
		if (t == 0) {
			size_device(alg);
			stop = false;
		}
		bar.arrive_and_wait();
		sim::cpu_scope on_cpu((int)(t % 8));
		u32 base = t * pages_per_thread;
		for (unsigned k = 0; k < pages_per_thread; k++)
			if (page_io(REQ_OP_WRITE, base + k, pages[k]))
				abort();
		side_time zt, rt;
		unsigned zk = 0, rk = pages_per_thread / 2;
		bar.arrive_and_wait();
		for (unsigned round = 0; !stop.load(std::memory_order_relaxed); round++) {
			for (int side = 0; side < 2; side++) {
				bool zram_side = (side == 0) == (round % 2 == 0);
				double r0 = now_seconds(), c0 = thread_cpu_seconds();
				for (unsigned n = 0; n < batch_pages; n++) {
					if (zram_side) {
						unsigned k = zk++ % pages_per_thread;
						if (page_io(write ? REQ_OP_WRITE : REQ_OP_READ, base + k, pages[k]))
							abort();
					} else {
						unsigned k = rk++ % pages_per_thread;
						u8 *p = (u8 *)page_address(pages[k]);
						if (write)
							benchmark::DoNotOptimize(raw.compress(p, raw.out.data(), raw.out.size()));
						else
							raw.decompress(packed[k], p);
						benchmark::DoNotOptimize(p);
					}
				}
				side_time &st = zram_side ? zt : rt;
				st.real += now_seconds() - r0;
				st.cpu += thread_cpu_seconds() - c0;
			}
			bar.arrive_and_wait();
			if (t == 0 && zt.real + rt.real >= pair_seconds)
				stop = true;
			bar.arrive_and_wait();
		}
		per_thread[t] = { zt, rt };
		bar.arrive_and_wait();
		if (t == 0) {
			side_time z, r;
			for (int i = 0; i < state.threads(); i++) {
				z.real += per_thread[i].first.real;
				z.cpu += per_thread[i].first.cpu;
				r.real += per_thread[i].second.real;
				r.cpu += per_thread[i].second.cpu;
			}
			double pages = (double)(zk * state.threads());
			state.counters["zram_ns_per_page"] = z.real / pages * 1e9;
			state.counters["raw_ns_per_page"] = r.real / pages * 1e9;
			state.counters["x_real"] = r.real ? z.real / r.real : 0;
			state.counters["x_cpu"] = r.cpu ? z.cpu / r.cpu : 0;
		}
	}
	for (struct page *p : pages)
		__free_page(p);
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

/* One fill of a fresh 1 GiB zram0: the real and CPU seconds of its first
 * and of its last window of pages. */
struct fill_times {
	double first, last, first_cpu, last_cpu;
};

bool fill_once(unsigned total, unsigned window, fill_times *out)
{
	const auto &src = work_pages();
	bool ok = true;

	*out = {};
	size_device("lzo-rle", "1G");
	struct page *page = alloc_page(GFP_KERNEL);
	auto t0 = std::chrono::steady_clock::now();
	double c0 = thread_cpu_seconds();
	for (u32 k = 0; k < total; k++) {
		memcpy(page_address(page), src[k % pages_per_thread].data(), PAGE_SIZE);
		memcpy(page_address(page), &k, sizeof(k)); /* every page distinct */
		if (page_io(REQ_OP_WRITE, k, page)) {
			ok = false;
			break;
		}
		if (k + 1 == window || k + 1 == total - window || k + 1 == total) {
			auto t1 = std::chrono::steady_clock::now();
			double c1 = thread_cpu_seconds();
			double s = std::chrono::duration<double>(t1 - t0).count();
			if (k + 1 == window) {
				out->first = s;
				out->first_cpu = c1 - c0;
			} else if (k + 1 == total) {
				out->last = s;
				out->last_cpu = c1 - c0;
			}
			t0 = t1;
			c0 = c1;
		}
	}
	__free_page(page);
	size_device("lzo-rle");
	return ok && out->first > 0 && out->first_cpu > 0;
}

double median_of(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v.empty() ? 0 : v[v.size() / 2];
}

void BM_zram_fill(benchmark::State &state)
{
	/* A window is some 200 ms: one fill's ratio moves by +-12% with the
	 * host, so the ratio is the median of several fills. */
	constexpr unsigned total = 200000, window = 20000, fills = 5;
	std::vector<double> x, x_cpu, first_us, last_us;

	for (auto _ : state) {
		for (unsigned f = 0; f < fills; f++) {
			fill_times t;
			if (!fill_once(total, window, &t))
				return state.SkipWithError("I/O failed");
			x.push_back(t.last / t.first);
			x_cpu.push_back(t.last_cpu / t.first_cpu);
			first_us.push_back(t.first / window * 1e6);
			last_us.push_back(t.last / window * 1e6);
		}
	}
	double r = median_of(x), c = median_of(x_cpu);
	state.counters["us_per_page_first_20k"] = median_of(first_us);
	state.counters["us_per_page_last_20k"] = median_of(last_us);
	state.counters["x_first_20k"] = r;
	state.counters["x_first_20k_cpu"] = c;
	bench::summary("zram fill: time per page, last 20k of 200k / first 20k (real)", r, "<= 1.2x");
	bench::summary("zram fill: time per page, last 20k of 200k / first 20k (cpu)", c, "<= 1.2x");
	printf("zram fill, last 20k of 200k pages over the first 20k: %.2fx real %.2fx cpu, medians of %u fills "
	       "(goal <= 1.2x)\n",
	       r, c, fills);
}

void register_all()
{
	benchmark::RegisterBenchmark("BM_zram_fill/200k", BM_zram_fill)->Iterations(1)->Repetitions(1)->UseRealTime();
	for (const char *alg : algs) {
		for (int threads : { 1, 8 }) {
			benchmark::RegisterBenchmark((std::string("BM_zram_write_vs_raw/") + alg).c_str(), BM_pair, alg, true)
				->Threads(threads)->Iterations(1)->UseRealTime()->Repetitions(repetitions)
				->ReportAggregatesOnly();
			benchmark::RegisterBenchmark((std::string("BM_zram_read_vs_raw/") + alg).c_str(), BM_pair, alg, false)
				->Threads(threads)->Iterations(1)->UseRealTime()->Repetitions(repetitions)
				->ReportAggregatesOnly();
		}
		benchmark::RegisterBenchmark((std::string("BM_zram_ratio/") + alg).c_str(), BM_zram_ratio, alg)
			->Iterations(1)->Repetitions(1);
	}
}

/* The median of a paired row's ratios, real and CPU time. */
void print_pair(const bench::ratio_reporter &rep, const std::string &what, const std::string &row,
		const std::string &goal)
{
	auto it = rep.counters.find(row);
	if (it == rep.counters.end() || !it->second.count("x_real"))
		return;
	double r = it->second.at("x_real"), c = it->second.at("x_cpu");
	printf("%-32s %6.2fx real %6.2fx cpu  (%.0f ns/page against %.0f)%s%s%s\n", what.c_str(), r, c,
	       it->second.at("zram_ns_per_page"), it->second.at("raw_ns_per_page"), goal.empty() ? "" : "  goal ",
	       goal.c_str(), "");
	bench::summary(what + " (real)", r, goal);
	bench::summary(what + " (cpu)", c, goal);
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
	printf("\nzram time per page over the raw library's (same pages, same threads, alternating batches; "
	       "medians of %d runs):\n", repetitions);
	for (const char *alg : algs) {
		for (const char *t : { "/threads:1", "/threads:8" }) {
			std::string a = std::string(alg) + "/iterations:1/repeats:" + std::to_string(repetitions) +
					 "/real_time" + t;
			bool one = !strcmp(t, "/threads:1");
			print_pair(rep, std::string("zram write ") + alg + t, "BM_zram_write_vs_raw/" + a,
				   one ? "<= 1.15x" : "<= 1.25x");
			print_pair(rep, std::string("zram read ") + alg + t, "BM_zram_read_vs_raw/" + a,
				   one ? "" : "<= 1.25x");
		}
	}
	benchmark::Shutdown();
	return 0;
}
