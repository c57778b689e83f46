// qfat metadata paths against their physical limits.
//
// - FAT-chain walk: per cluster through the FAT-sector cache, against
//   following the same chain in a plain in-memory array (ratio printed as
//   "vs_array").
// - Next-fit allocation: per cluster, one cluster per call, against the
//   chain walk (an allocation reads and writes the same entries).
// - Directory lookup of the last of N 8.3 entries (100, 10,000, 65,536),
//   against comparing the same names in memory ("vs_memcmp").
// - Mount of a 32 GiB sparse FAT32 image, against reading its FAT with
//   pread ("vs_pread").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "fs/qfat/api.h"
#include "fs/qfat/qfat.h"

#include <linux/blkdev.h>
#include <linux/slab.h>
#include <sim/block.h>
#include <sim/printk.h>

namespace {

/* Kernel messages to stderr, so a failure explains itself. */
const bool console_on = [] {
	sim::set_console(true);
	return true;
}();

// The result is the unique name from mkstemp with a dot and the tag added. No image exists at that
// path yet; the caller's truncate command creates it.
std::string tmp_image(const char *tag)
{
	char tmpl[] = "/tmp/qfat-bench-XXXXXX";
	int fd = mkstemp(tmpl);
	close(fd);
	return std::string(tmpl) + "." + tag;
}

int sh(const std::string &cmd)
{
	return system((cmd + " >/dev/null 2>&1").c_str());
}

/* A mounted volume at the fsapi layer. */
struct vol {
	// open() fills these fields and close() releases them. There is no destructor, so the owner
	// has to call close(), as both fixtures do in theirs.
	struct block_device *bdev = nullptr;
	struct super_block *sb = nullptr;
	struct qfat_sb_info *sbi = nullptr;
	std::string path;

	// Builds by hand the superblock state that fsapi_mount() works on, without going through a VFS
	// mount. The result is true only when the mount itself returned 0.
	bool open(const std::string &image)
	{
		sim::block_config cfg;
		cfg.image = image;
		path = image;
		bdev = sim::block_add(cfg);
		if (!bdev)
			return false;
		sb = new super_block();
		init_rwsem(&sb->s_umount);
		sb->s_bdev = bdev;
		sb->s_dev = bdev->bd_dev;
		bdevname(bdev, sb->s_id);
		sb->s_time_gran = 1000000000;
		// This block comes from kzalloc and is returned with kfree, while sb comes from new and
		// goes with delete; the pairs must not be mixed.
		sbi = (struct qfat_sb_info *)kzalloc(sizeof(*sbi), GFP_KERNEL);
		qfat_sb_info_init(sbi, sb);
		sbi->options.errors = QFAT_ERRORS_CONT;
		sbi->nls_disk = load_nls("cp437");
		sbi->nls_io = load_nls("utf8");
		return fsapi_mount(sb) == 0;
	}
	void close()
	{
		// The delayed work item lives inside sbi, so it has to be cancelled, and a running handler
		// waited for, before sbi is freed.
		cancel_delayed_work_sync(&sbi->write_super_work);
		fsapi_umount(sb);
		kfree(sbi);
		delete sb;
		sim::block_release(bdev);
		unlink(path.c_str());
	}
	FS_INFO_T *fsi() { return &sbi->fsi; }
};

/* A FAT32 volume with one chain of n clusters. */
struct chain_fixture {
	vol v;
	u32 first = 0;
	// Indexed by cluster number; clusters outside the chain hold CLUS_EOF.
	std::vector<u32> next; /* the same chain as an array */

	explicit chain_fixture(u32 n)
	{
		std::string img = tmp_image("chain");
		sh("truncate -s 512M " + img + " && mkfs.fat -F 32 -s 8 " + img);
		v.open(img);
		mutex_lock(&v.sbi->s_vlock);
		// The chain starts out empty, and the allocation puts its first cluster in c.dir.
		CHAIN_T c = { CLUS_EOF, 0, ALLOC_FAT_CHAIN };
		fat_alloc_cluster(v.sb, n, &c, 0);
		first = c.dir;
		next.assign(v.fsi()->total_clusters, CLUS_EOF);
		// i counts the links while clu follows them. A chain 3, 4, 5 would give next[3] = 4,
		// next[4] = 5 and the end mark in next[5].
		for (u32 clu = first, i = 0; i < n; i++) {
			u32 nx;
			fat_ent_get(v.sb, clu, &nx);
			next[clu] = nx;
			clu = nx;
		}
		mutex_unlock(&v.sbi->s_vlock);
	}
	~chain_fixture() { v.close(); }
};

// With the 8-sector, 4 KiB clusters chosen at format time, the chain covers about 195 MiB and fits
// the 512 MiB image.
constexpr u32 CHAIN_LEN = 50000;

// The caller holds s_vlock. The count in the loop condition ends a round after at most CHAIN_LEN +
// 1 reads, even if the end mark never turns up; an intact chain needs exactly CHAIN_LEN.
double walk_ns_per_cluster(chain_fixture &f, int rounds)
{
	auto t0 = std::chrono::steady_clock::now();
	for (int r = 0; r < rounds; r++) {
		u32 clu = f.first, n = 0;
		while (!IS_CLUS_EOF(clu) && n++ <= CHAIN_LEN)
			fat_ent_get_safe(f.v.sb, clu, &clu);
	}
	auto t1 = std::chrono::steady_clock::now();
	return std::chrono::duration<double, std::nano>(t1 - t0).count() / rounds / CHAIN_LEN;
}

double array_ns_per_cluster(chain_fixture &f, int rounds)
{
	auto t0 = std::chrono::steady_clock::now();
	u32 sink = 0;
	for (int r = 0; r < rounds; r++) {
		u32 clu = f.first;
		while (!IS_CLUS_EOF(clu)) {
			// The sum gives the loop a result that is used, so the compiler cannot drop the walk.
			// Its wrap-around does not matter.
			sink += clu;
			clu = f.next[clu];
		}
	}
	benchmark::DoNotOptimize(sink);
	auto t1 = std::chrono::steady_clock::now();
	return std::chrono::duration<double, std::nano>(t1 - t0).count() / rounds / CHAIN_LEN;
}

void BM_fat_chain_walk(benchmark::State &state)
{
	chain_fixture f(CHAIN_LEN);
	mutex_lock(&f.v.sbi->s_vlock);
	for (auto _ : state) {
		u32 clu = f.first, n = 0;
		while (!IS_CLUS_EOF(clu) && n++ <= CHAIN_LEN)
			fat_ent_get_safe(f.v.sb, clu, &clu);
		benchmark::DoNotOptimize(clu);
	}
	state.SetItemsProcessed(state.iterations() * CHAIN_LEN);
	// The counters come from separate runs of three rounds each, taken after the timed loop has
	// already been through the chain.
	double ours = walk_ns_per_cluster(f, 3), base = array_ns_per_cluster(f, 3);
	state.counters["ns_per_cluster"] = ours;
	state.counters["vs_array"] = ours / base;
	// f is destroyed after this unlock, so its close() unmounts with the lock released.
	mutex_unlock(&f.v.sbi->s_vlock);
}
BENCHMARK(BM_fat_chain_walk)->Unit(benchmark::kMillisecond);

/* Allocates batch clusters one per call (next fit) and frees them again. */
double alloc_batch_ns(chain_fixture &f, std::vector<u32> &got, benchmark::State *state)
{
	// The search pointer is saved here and put back after the frees, so each batch starts looking
	// from the same cluster instead of 4096 further on.
	u32 start = f.v.fsi()->clu_srch_ptr;
	auto t0 = std::chrono::steady_clock::now();
	for (u32 &clu : got) {
		CHAIN_T one = { CLUS_EOF, 0, ALLOC_FAT_CHAIN };
		fat_alloc_cluster(f.v.sb, 1, &one, 0);
		clu = one.dir;
	}
	double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
	// state is null for the extra run made after the benchmark loop, where there is no timer to
	// pause. The returned time leaves out the frees in either case.
	if (state)
		state->PauseTiming();
	for (u32 clu : got) {
		CHAIN_T one = { clu, 1, ALLOC_FAT_CHAIN };
		fat_free_cluster(f.v.sb, &one, 0);
	}
	f.v.fsi()->clu_srch_ptr = start;
	if (state)
		state->ResumeTiming();
	return ns;
}

void BM_next_fit_alloc(benchmark::State &state)
{
	chain_fixture f(CHAIN_LEN);
	mutex_lock(&f.v.sbi->s_vlock);
	std::vector<u32> got(4096);
	for (auto _ : state)
		alloc_batch_ns(f, got, &state);
	state.SetItemsProcessed(state.iterations() * got.size());
	double per = alloc_batch_ns(f, got, nullptr) / got.size();
	state.counters["ns_per_cluster"] = per;
	state.counters["vs_walk"] = per / walk_ns_per_cluster(f, 1);
	mutex_unlock(&f.v.sbi->s_vlock);
}
BENCHMARK(BM_next_fit_alloc)->Unit(benchmark::kMillisecond);

/* A FAT32 directory of n 8.3 entries "F0000000.DAT" ... written directly. */
struct dir_fixture {
	vol v;
	CHAIN_T dir = { CLUS_EOF, 0, ALLOC_FAT_CHAIN };
	std::vector<std::string> names;

	explicit dir_fixture(u32 n)
	{
		std::string img = tmp_image("dir");
		sh("truncate -s 256M " + img + " && mkfs.fat -F 32 -s 8 " + img);
		v.open(img);
		FS_INFO_T *fsi = v.fsi();
		mutex_lock(&v.sbi->s_vlock);
		// The count covers n entries plus an end entry, and the final + 1 rounds up. For n = 100,
		// 101 * 32 / 4096 is 0, giving one cluster; for n = 10,000 it is 78, giving 79.
		u32 clusters = (n + 1) * DENTRY_SIZE / fsi->cluster_bytes + 1;
		fat_alloc_cluster(v.sb, clusters, &dir, 0);
		u32 per_sect = (u32)v.sb->s_blocksize / DENTRY_SIZE, per_clu = fsi->entries_per_clus;
		u32 clu = dir.dir;
		// The pass with i == n leaves its entry all zero, which is how a FAT directory marks its
		// end.
		for (u32 i = 0; i <= n; i++) {
			if (i && i % per_clu == 0)
				fat_ent_get(v.sb, clu, &clu);
			// With 128 entries per cluster and 16 per sector, entry 200 is number 72 of the second
			// cluster: sector 4 there, and slot 8 within that sector.
			u64 sect = CLUS_TO_SECT(fsi, clu) + (i % per_clu) / per_sect;
			u8 *p = dcache_getblk(v.sb, sect) + (i % per_sect) * DENTRY_SIZE;
			memset(p, 0, DENTRY_SIZE);
			if (i < n) {
				char name[16];
				snprintf(name, sizeof(name), "F%07u", i);
				memcpy(p, name, 8);
				memcpy(p + 8, "DAT", 3);
				p[11] = ATTR_ARCHIVE;
				names.push_back(std::string(name) + ".DAT");
			}
			dcache_modify(v.sb, sect);
		}
		mutex_unlock(&v.sbi->s_vlock);
	}
	~dir_fixture() { v.close(); }
};

void BM_dir_lookup(benchmark::State &state)
{
	u32 n = (u32)state.range(0);
	dir_fixture f(n);
	mutex_lock(&f.v.sbi->s_vlock);
	// The wanted name is the last one written, so a search from the start passes all the others
	// first.
	const std::string &want = f.names.back();
	UNI_NAME_T uni;
	DOS_NAME_T dos;
	s32 lossy;
	nls_vfsname_to_uni16s(f.v.sb, (const u8 *)want.data(), (s32)want.size(), &uni, &lossy);
	nls_uni16s_to_sfn(f.v.sb, &uni, &dos, &lossy);
	for (auto _ : state) {
		// A new fid for each lookup keeps anything one search stores in it from shortening the
		// next.
		FILE_ID_T fid = {};
		fid.hint_femp.eidx = -1;
		s32 r = fat_find_dir_entry(f.v.sb, &fid, &f.dir, &uni, 1, &dos, TYPE_ALL);
		benchmark::DoNotOptimize(r);
	}
	/* Baseline: the same 11-byte compares over the names in memory. */
	std::vector<std::array<u8, 11>> raw(n);
	for (u32 i = 0; i < n; i++)
	{
		memcpy(raw[i].data(), f.names[i].data(), 8);
		memcpy(raw[i].data() + 8, "DAT", 3);
	}
	auto t0 = std::chrono::steady_clock::now();
	// Only the last name matches, so hit ends at 10, one for each round. Using it afterwards keeps
	// the compares from being optimised away.
	u32 hit = 0;
	for (int r = 0; r < 10; r++)
		for (u32 i = 0; i < n; i++)
			hit += !memcmp(raw[i].data(), dos.name, 11);
	benchmark::DoNotOptimize(hit);
	double base = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / 10;
	auto t2 = std::chrono::steady_clock::now();
	FILE_ID_T fid = {};
	fid.hint_femp.eidx = -1;
	fat_find_dir_entry(f.v.sb, &fid, &f.dir, &uni, 1, &dos, TYPE_ALL);
	double ours = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t2).count();
	state.counters["ns_per_entry"] = ours / n;
	state.counters["vs_memcmp"] = ours / (base > 0 ? base : 1);
	mutex_unlock(&f.v.sbi->s_vlock);
}
BENCHMARK(BM_dir_lookup)->Arg(100)->Arg(10000)->Arg(65536)->Unit(benchmark::kMicrosecond);

void BM_mount_32g_fat32(benchmark::State &state)
{
	std::string img = tmp_image("big");
	sh("truncate -s 32G " + img + " && mkfs.fat -F 32 " + img);
	double pread_ns = 0;
	{
		/* Baseline: reading one FAT copy straight from the image. */
		int fd = ::open(img.c_str(), O_RDONLY);
		u8 bs[512];
		if (pread(fd, bs, sizeof(bs), 0) == (ssize_t)sizeof(bs)) {
			// Both boot-sector fields count sectors and are turned into bytes here: the FAT starts
			// right after the reserved sectors, so 32 of them would put it at byte 16,384.
			u64 fat = (u64)qfat_le16(bs + BPB_RSVD_SECS) * 512, len = (u64)qfat_le32(bs + BPB32_FAT_SZ32) * 512;
			std::vector<u8> buf(1 << 20);
			auto t0 = std::chrono::steady_clock::now();
			for (u64 off = 0; off < len; off += buf.size())
				if (pread(fd, buf.data(), std::min<u64>(buf.size(), len - off), (off_t)(fat + off)) < 0)
					break;
			pread_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
		}
		::close(fd);
	}
	// Each iteration overwrites this, so the ratio uses the last mount alone.
	double mount_ns = 0;
	for (auto _ : state) {
		vol v;
		auto t0 = std::chrono::steady_clock::now();
		bool ok = v.open(img);
		mount_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
		benchmark::DoNotOptimize(ok);
		state.PauseTiming();
		// The teardown repeats the steps of close() without its unlink, because the next iteration
		// mounts the same image. The file is removed once, after the loop.
		v.path.clear();
		cancel_delayed_work_sync(&v.sbi->write_super_work);
		fsapi_umount(v.sb);
		kfree(v.sbi);
		delete v.sb;
		sim::block_release(v.bdev);
		state.ResumeTiming();
	}
	// pread_ns stays 0 when the boot sector could not be read, and the counter then reports 0
	// instead of dividing by it.
	state.counters["vs_pread"] = pread_ns > 0 ? mount_ns / pread_ns : 0;
	unlink(img.c_str());
}
BENCHMARK(BM_mount_32g_fat32)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
