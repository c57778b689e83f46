#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <linux/blkdev.h>
#include <linux/err.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/kthread.h>
#include <linux/mm.h>
#include <linux/sched.h>
#include <linux/swap.h>
#include <sim/boot.h>
#include <sim/cpu.h>
#include <sim/loop.h>
#include <sim/mm.h>
#include <sim/nodes.h>
#include <sim/time.h>
#include <sim/vfs.h>

#include "drivers/block/zram/zram_drv.h"

namespace {

const std::string zdir = "/sys/block/zram0/";

/* Text-like contents, different in every page. */
void fill_page(u8 *p, unsigned seed)
{
	static const char *words[] = { "memory ", "page ", "swap ", "zram ", "launch ", "kernel ", "process " };
	size_t i = 0;
	unsigned x = seed * 2654435761u + 1;
	i += (size_t)snprintf((char *)p, PAGE_SIZE, "page %u ", seed);
	while (i < PAGE_SIZE) {
		x = x * 1103515245 + 12345;
		for (const char *c = words[(x >> 16) % 7]; *c && i < PAGE_SIZE; c++)
			p[i++] = (u8)*c;
	}
}

/* smaps total (kB) of one field, summed over the mappings. */
long smaps_kb(const std::string &smaps, const std::string &field)
{
	long total = 0;
	bool seen = false;
	for (size_t pos = 0; (pos = smaps.find("\n" + field + ":", pos)) != std::string::npos; pos++) {
		total += strtol(smaps.c_str() + pos + field.size() + 2, nullptr, 10);
		seen = true;
	}
	return seen ? total : -1;
}

/* zram0 with a loop-backed backing device, as the system's swap device,
 * and one process with memory. */
struct process_reclaim : ::testing::Test {
	struct block_device *zbdev = nullptr;
	int swap_type = -1;
	struct task_struct *proc = nullptr;
	std::string file;

	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		cfg.mem_size = 1ULL << 30;
		ASSERT_EQ(sim::boot(cfg), 0);
		char tmpl[] = "/tmp/ppr-XXXXXX";
		int fd = mkstemp(tmpl);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(ftruncate(fd, (off_t)(1ULL << 29)), 0);
		close(fd);
		file = tmpl;
		int lo = sim::loop_add(file);
		struct kstatfs ks = {};
		ks.f_bsize = 4096;
		ks.f_blocks = 1 << 22;
		ks.f_bfree = ks.f_bavail = 1 << 21;
		sim::loop_set_statfs(lo, ks);
		ASSERT_GT(sim::node_write(zdir + "backing_dev", "/dev/block/loop" + std::to_string(lo)), 0);
		ASSERT_EQ(sim::node_write(zdir + "disksize", "512M"), 4);
		ASSERT_EQ(sim::node_write(zdir + "writeback_limit", "1000000"), 7);
		zbdev = blkdev_get_by_path("/dev/block/zram0", FMODE_READ | FMODE_WRITE, nullptr);
		ASSERT_FALSE(IS_ERR(zbdev));
		swap_type = swapon_bdev(zbdev, 0);
		ASSERT_GE(swap_type, 0);
		proc = sim::task_create("app");
		ASSERT_EQ(sim::mm_create(proc), 0);
	}
	void TearDown() override
	{
		if (proc) {
			sim::mm_exit(proc);
			put_task_struct(proc);
		}
		sim::quiesce();
		if (swap_type >= 0) {
			EXPECT_EQ(swapoff_type(swap_type), 0) << "every slot freed with the process";
		}
		if (zbdev && !IS_ERR(zbdev))
			blkdev_put(zbdev, FMODE_READ | FMODE_WRITE);
		if (!file.empty())
			unlink(file.c_str());
	}
	std::string pid_path(const char *name, struct task_struct *t = nullptr)
	{
		return "/proc/" + std::to_string((t ? t : proc)->pid) + "/" + name;
	}
	long reclaim(const std::string &what, struct task_struct *t = nullptr)
	{
		return sim::node_write(pid_path("reclaim", t), what);
	}
	std::string smaps(struct task_struct *t = nullptr)
	{
		std::string s;
		EXPECT_EQ(sim::node_read(pid_path("smaps", t), &s), 0);
		return s;
	}
	/* An anonymous mapping of pages, each written with fill_page(seed + i). */
	unsigned long map_filled(unsigned long pages, unsigned seed = 0)
	{
		long addr = sim::mm_mmap_anon(proc, pages * PAGE_SIZE);
		EXPECT_GT(addr, 0);
		std::vector<u8> buf(PAGE_SIZE);
		for (unsigned long i = 0; i < pages; i++) {
			fill_page(buf.data(), seed + (unsigned)i);
			EXPECT_EQ(sim::mm_write(proc, (unsigned long)addr + i * PAGE_SIZE, buf.data(), PAGE_SIZE), 0);
		}
		return (unsigned long)addr;
	}
	/* Pages of the mapping that read back with their contents; failures counted in *failed. */
	unsigned long read_back(unsigned long addr, unsigned long pages, unsigned seed, unsigned long *failed)
	{
		std::vector<u8> want(PAGE_SIZE), got(PAGE_SIZE);
		unsigned long exact = 0;
		*failed = 0;
		for (unsigned long i = 0; i < pages; i++) {
			fill_page(want.data(), seed + (unsigned)i);
			int err = sim::mm_read(proc, addr + i * PAGE_SIZE, got.data(), PAGE_SIZE);
			if (err) {
				EXPECT_EQ(err, -EIO) << i;
				(*failed)++;
			} else if (got == want) {
				exact++;
			}
		}
		return exact;
	}
	/* Slots of g_zram written back (to the per-process area only with ppr). */
	std::vector<u32> wb_slots(bool ppr)
	{
		std::vector<u32> v;
		for (u32 i = 0; i < (u32)(g_zram->disksize >> PAGE_SHIFT); i++)
			if (zram_test_flag(g_zram, i, ZRAM_WB) && (!ppr || zram_test_flag(g_zram, i, ZRAM_PPR)))
				v.push_back(i);
		return v;
	}
	/* Overwrites the size word of slot i's record header in the backing file. */
	void corrupt_size(u32 i, u32 value)
	{
		unsigned long addr = zram_get_handle(g_zram, i);
		off_t pos = (off_t)((addr >> ZRAM_WB_BLOCK_SHIFT) * PAGE_SIZE + ((addr >> 12) & 0xfff) + 4);
		int fd = open(file.c_str(), O_WRONLY);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(pwrite(fd, &value, 4, pos), 4);
		close(fd);
	}
};

struct round_trip {
	const char *name;
	unsigned long pages;
	unsigned damaged; /* record headers corrupted in the backing file */
};

struct process_round_trip : process_reclaim, ::testing::WithParamInterface<round_trip> {};

/* A process's anonymous memory goes to zram, out to the backing file, and
 * back in by prefetch; smaps follows every step, and only the slots whose
 * records were damaged fail to read. */
TEST_P(process_round_trip, reclaimed_written_back_and_prefetched_memory_reads_back_exact)
{
	const round_trip &r = GetParam();
	const long kb = (long)(r.pages * PAGE_SIZE / 1024);
	unsigned long addr = map_filled(r.pages);
	std::string s = smaps();
	EXPECT_EQ(smaps_kb(s, "Rss"), kb);
	EXPECT_EQ(smaps_kb(s, "Swap"), 0);

	ASSERT_EQ(reclaim("anon"), 4);
	s = smaps();
	EXPECT_EQ(smaps_kb(s, "Rss"), 0);
	EXPECT_EQ(smaps_kb(s, "Swap"), kb);
	EXPECT_EQ(smaps_kb(s, "Writeback"), 0);
	EXPECT_EQ((unsigned long)zram_pages_stored(g_zram), r.pages);

	ASSERT_EQ(reclaim("writeback"), 9);
	sim::quiesce();
	/* The device's own thread may have taken some of them first (LRU
	 * writeback); the rest went to the per-process area. */
	ASSERT_EQ(wb_slots(false).size(), r.pages) << "every page written back";
	std::vector<u32> slots = wb_slots(true);
	ASSERT_GT(slots.size(), r.pages / 2);
	u64 huge_wb = 0;
	for (u32 i : wb_slots(false))
		huge_wb += zram_get_entry_type(i) == 2;
	s = smaps();
	EXPECT_EQ(smaps_kb(s, "Writeback"), kb);
	EXPECT_EQ(smaps_kb(s, "WritebackHuge"), (long)(huge_wb * 4));
	EXPECT_EQ(smaps_kb(s, "SwapShared"), 0);
	EXPECT_EQ((unsigned long)atomic64_read(&g_zram->stats.bd_ppr_objcnt), slots.size());

	for (unsigned d = 0; d < r.damaged; d++)
		corrupt_size(slots[(slots.size() / (r.damaged + 1)) * (d + 1)], 4000);

	ASSERT_EQ(reclaim("prefetch"), 8);
	sim::quiesce();
	/* Prefetch brings back the per-process batches; what the thread wrote
	 * comes back on demand. */
	EXPECT_LE(wb_slots(true).size(), r.damaged * 64u) << "at most the damaged records' blocks stay behind";
	if (!r.damaged) {
		EXPECT_EQ(wb_slots(true).size(), 0u);
	}
	EXPECT_EQ(smaps_kb(smaps(), "Writeback"), (long)wb_slots(false).size() * 4);

	unsigned long failed = 0;
	EXPECT_EQ(read_back(addr, r.pages, 0, &failed), r.pages - r.damaged);
	EXPECT_EQ(failed, r.damaged);
	s = smaps();
	EXPECT_EQ(smaps_kb(s, "Rss"), kb - (long)r.damaged * 4);
	EXPECT_EQ(smaps_kb(s, "Swap"), (long)r.damaged * 4);
}

INSTANTIATE_TEST_SUITE_P(rows, process_round_trip,
			 ::testing::Values(round_trip{ "anon_256_mib", 65536, 0 },
					   round_trip{ "anon_256_mib_damaged_records", 65536, 3 }),
			 [](const ::testing::TestParamInfo<round_trip> &i) { return std::string(i.param.name); });

/* Same-filled, huge and shared swap slots each land in their own line. */
TEST_F(process_reclaim, smaps_counts_same_huge_and_shared_swap_slots)
{
	long addr = sim::mm_mmap_anon(proc, 8 * PAGE_SIZE);
	ASSERT_GT(addr, 0);
	std::vector<u8> buf(PAGE_SIZE);
	for (unsigned i = 0; i < 8; i++) {
		if (i < 3) {
			memset(buf.data(), 0x5a, PAGE_SIZE); /* same-filled */
		} else if (i < 5) {
			u64 x = i * 0x9e3779b97f4a7c15ULL + 7; /* incompressible: huge */
			for (auto &b : buf) {
				x ^= x << 13;
				x ^= x >> 7;
				x ^= x << 17;
				b = (u8)x;
			}
		} else {
			fill_page(buf.data(), i);
		}
		ASSERT_EQ(sim::mm_write(proc, (unsigned long)addr + i * PAGE_SIZE, buf.data(), PAGE_SIZE), 0);
	}
	ASSERT_EQ(reclaim("anon\n"), 5) << "white space is stripped";
	struct task_struct *child = sim::task_create("child");
	ASSERT_EQ(sim::mm_fork(proc, child), 0);
	std::string s = smaps();
	EXPECT_EQ(smaps_kb(s, "Swap"), 32);
	EXPECT_EQ(smaps_kb(s, "Same"), 12);
	EXPECT_EQ(smaps_kb(s, "Huge"), 8);
	EXPECT_EQ(smaps_kb(s, "Writeback"), 0);
	EXPECT_EQ(smaps_kb(s, "SwapShared"), 32) << "every entry is the child's too";
	EXPECT_LT(s.find("SwapPss:"), s.find("Writeback:"));
	EXPECT_LT(s.find("Writeback:"), s.find("WritebackHuge:"));
	EXPECT_LT(s.find("SwapShared:"), s.find("Locked:"));
	/* Shared entries are not the process's alone to write back. */
	ASSERT_EQ(reclaim("writeback"), 9);
	sim::quiesce();
	EXPECT_EQ(smaps_kb(smaps(), "Writeback"), 0);
	sim::mm_exit(child);
	put_task_struct(child);
	EXPECT_EQ(smaps_kb(smaps(), "SwapShared"), 0);
	unsigned long failed;
	std::vector<u8> got(PAGE_SIZE);
	ASSERT_EQ(sim::mm_read(proc, (unsigned long)addr, got.data(), PAGE_SIZE), 0);
	EXPECT_EQ(got, std::vector<u8>(PAGE_SIZE, 0x5a));
	(void)failed;
}

/* Pages another process maps too stay; the process's own go. */
TEST_F(process_reclaim, all_reclaims_only_pages_mapped_once)
{
	unsigned long addr = map_filled(16);
	struct task_struct *child = sim::task_create("child");
	ASSERT_EQ(sim::mm_fork(proc, child), 0);
	std::vector<u8> buf(PAGE_SIZE);
	fill_page(buf.data(), 100);
	long own = sim::mm_mmap_anon(proc, 4 * PAGE_SIZE);
	for (unsigned i = 0; i < 4; i++)
		ASSERT_EQ(sim::mm_write(proc, (unsigned long)own + i * PAGE_SIZE, buf.data(), PAGE_SIZE), 0);
	ASSERT_EQ(reclaim("all"), 3);
	std::string s = smaps();
	EXPECT_EQ(smaps_kb(s, "Rss"), 64) << "the 16 shared pages stay resident";
	EXPECT_EQ(smaps_kb(s, "Swap"), 16);
	unsigned long failed;
	EXPECT_EQ(read_back(addr, 16, 0, &failed), 16u);
	sim::mm_exit(child);
	put_task_struct(child);
}

/* Keywords, access and process lookups, each refused with its errno. */
TEST_F(process_reclaim, writes_refused_for_bad_keywords_foreign_callers_and_gone_processes)
{
	map_filled(4);
	EXPECT_EQ(reclaim("anonymous"), -EINVAL);
	EXPECT_EQ(reclaim(""), -EINVAL);
	EXPECT_EQ(reclaim("swap"), -EINVAL);
	sim::task_set_uid(proc, 10001);
	{
		sim::cred_scope as(10002, 10002);
		EXPECT_EQ(reclaim("anon"), -EACCES) << "another user's process";
		EXPECT_EQ(reclaim("writeback"), -EACCES);
	}
	EXPECT_EQ(smaps_kb(smaps(), "Swap"), 0);
	{
		sim::cred_scope as(10001, 10001);
		EXPECT_EQ(reclaim("anon"), 4) << "the process's own user";
	}
	EXPECT_EQ(smaps_kb(smaps(), "Swap"), 16);
	/* A process without memory ends the request quietly, and a writeback
	 * to it leaves the next one free to run. */
	sim::mm_exit(proc);
	EXPECT_EQ(reclaim("writeback"), 9);
	EXPECT_EQ(reclaim("writeback"), 9);
}

/* ---- requests that meet other work in the middle of a walk ---- */

/* What the walk hook does when the walk reaches the mapping at trigger_addr. */
struct walk_event {
	unsigned long trigger_addr = 0;
	bool contend = false;      /* queue a writer on mmap_sem */
	std::string nested_write;  /* a second request to the same process, and its result */
	long nested_result = 0;
	std::string nested_path;
	bool fired = false;
};
walk_event *walk_ev;

int take_mmap_sem_for_write(void *data)
{
	struct mm_struct *mm = (struct mm_struct *)data;
	down_write(&mm->mmap_sem);
	up_write(&mm->mmap_sem);
	return 0;
}

void walk_hook(struct mm_struct *mm, unsigned long addr)
{
	walk_event *ev = walk_ev;
	if (!ev || ev->fired || addr != ev->trigger_addr)
		return;
	ev->fired = true;
	if (ev->contend) {
		/* A writer (a page fault's mmap, say) now waits behind the walker. */
		kthread_run(take_mmap_sem_for_write, mm, "mmap_writer");
		while (!rwsem_is_contended(&mm->mmap_sem))
			sim::quiesce();
	}
	if (!ev->nested_write.empty())
		ev->nested_result = sim::node_write(ev->nested_path, ev->nested_write);
}

struct walk_hooked : process_reclaim {
	walk_event ev;
	void SetUp() override
	{
		process_reclaim::SetUp();
		walk_ev = &ev;
		sim::set_walk_hook(walk_hook);
	}
	void TearDown() override
	{
		sim::set_walk_hook(nullptr);
		walk_ev = nullptr;
		sim::quiesce(); /* the queued writer has run and gone */
		process_reclaim::TearDown();
	}
};

/* A waiting mmap_sem writer ends the request with -EAGAIN (never -1), after
 * the mappings walked before it; a "writeback" that yields this way leaves
 * the next "writeback" free to run. */
TEST_F(walk_hooked, contended_mmap_sem_ends_request_with_eagain_and_releases_writeback)
{
	map_filled(64);
	unsigned long second = map_filled(64, 64);
	ev.trigger_addr = second;
	ev.contend = true;
	EXPECT_EQ(reclaim("anon"), -EAGAIN);
	EXPECT_TRUE(ev.fired);
	sim::quiesce();
	std::string s = smaps();
	EXPECT_EQ(smaps_kb(s, "Swap"), 256) << "the first mapping was reclaimed before the walk gave way";
	EXPECT_EQ(smaps_kb(s, "Rss"), 256);

	ev = walk_event{};
	ev.trigger_addr = second;
	ASSERT_EQ(reclaim("anon"), 4);
	EXPECT_EQ(smaps_kb(smaps(), "Swap"), 512);

	ev = walk_event{};
	ev.trigger_addr = second;
	ev.contend = true;
	EXPECT_EQ(reclaim("writeback"), -EAGAIN);
	sim::quiesce();
	ev = walk_event{};
	EXPECT_EQ(reclaim("writeback"), 9) << "the yielded writeback released writeback_ongoing";
	sim::quiesce();
	EXPECT_EQ(wb_slots(false).size(), 128u);
}

/* One "writeback" at a time in the system: a second one, to the same or
 * another process, arriving while the first walks, is refused with -EBUSY;
 * other keywords are not held up. */
TEST_F(walk_hooked, writeback_during_writeback_is_busy)
{
	unsigned long addr = map_filled(32);
	ASSERT_EQ(reclaim("anon"), 4);
	struct task_struct *other = sim::task_create("other");
	ASSERT_EQ(sim::mm_create(other), 0);
	ev.trigger_addr = addr;
	ev.nested_path = pid_path("reclaim", other);
	ev.nested_write = "writeback";
	ASSERT_EQ(reclaim("writeback"), 9);
	EXPECT_EQ(ev.nested_result, -EBUSY);
	sim::quiesce();

	ev = walk_event{};
	ev.trigger_addr = addr;
	ev.nested_path = pid_path("reclaim", other);
	ev.nested_write = "all";
	ASSERT_EQ(reclaim("prefetch"), 8);
	EXPECT_EQ(ev.nested_result, 3) << "only writeback requests exclude each other";
	EXPECT_EQ(reclaim("writeback", other), 9) << "free again once the first has finished";
	sim::mm_exit(other);
	put_task_struct(other);
}

/* The system's own writer leaves pages used since its last request resident
 * and clears their use mark; any other writer reclaims regardless. */
TEST_F(process_reclaim, per_process_writer_skips_recently_used_pages)
{
	unsigned long addr = map_filled(64);
	struct task_struct *nands = sim::task_create("PerProcessNands");
	{
		sim::task_scope as(nands);
		ASSERT_EQ(reclaim("anon"), 4);
		EXPECT_EQ(smaps_kb(smaps(), "Swap"), 0) << "every page was just written";
	}
	std::vector<u8> buf(PAGE_SIZE);
	for (unsigned i = 0; i < 16; i++)
		ASSERT_EQ(sim::mm_read(proc, addr + i * PAGE_SIZE, buf.data(), PAGE_SIZE), 0);
	{
		sim::task_scope as(nands);
		ASSERT_EQ(reclaim("anon"), 4);
	}
	std::string s = smaps();
	EXPECT_EQ(smaps_kb(s, "Swap"), 48 * 4) << "the pages untouched since the first request";
	EXPECT_EQ(smaps_kb(s, "Rss"), 16 * 4);
	ASSERT_EQ(reclaim("anon"), 4);
	EXPECT_EQ(smaps_kb(smaps(), "Rss"), 0) << "another writer does not test use";
	unsigned long failed;
	EXPECT_EQ(read_back(addr, 64, 0, &failed), 64u);
	put_task_struct(nands);
}

/* One filemap_list reader at a time in the system, whichever process it
 * lists; a process with only anonymous memory lists nothing. */
TEST_F(process_reclaim, filemap_list_has_one_reader_at_a_time)
{
	map_filled(2);
	struct task_struct *other = sim::task_create("other");
	ASSERT_EQ(sim::mm_create(other), 0);
	int fd = sim::node_open(pid_path("filemap_list"), O_RDONLY);
	ASSERT_GE(fd, 0);
	std::string list;
	EXPECT_EQ(sim::node_read(pid_path("filemap_list", other), &list), -EINVAL);
	EXPECT_EQ(sim::node_open(pid_path("filemap_list"), O_RDONLY), -EINVAL);
	EXPECT_EQ(sim::node_close(fd), 0);
	EXPECT_EQ(sim::node_read(pid_path("filemap_list"), &list), 0) << "free again after the close";
	EXPECT_EQ(list, "");
	EXPECT_EQ(sim::node_read(pid_path("filemap_list", other), &list), 0);
	sim::mm_exit(other);
	put_task_struct(other);
}

/* ---- file mappings ---- */

struct file_mappings : process_reclaim {
	std::vector<std::string> images;

	void SetUp() override
	{
		if (system("command -v mkfs.fat >/dev/null 2>&1"))
			GTEST_SKIP() << "mkfs.fat is not installed";
		process_reclaim::SetUp();
		for (const char *dir : { "/data", "/system", "/mnt" }) {
			char tmpl[] = "/tmp/ppr-fat-XXXXXX";
			int fd = mkstemp(tmpl);
			ASSERT_GE(fd, 0);
			close(fd);
			images.push_back(tmpl);
			ASSERT_EQ(system(("truncate -s 4M " + images.back() + " && mkfs.fat -F 12 " + images.back() +
					  " >/dev/null").c_str()),
				  0);
			ASSERT_EQ(sim::vfs_mount_image("qfat", images.back(), dir, 0, ""), 0);
		}
	}
	void TearDown() override
	{
		process_reclaim::TearDown();
		proc = nullptr;
		for (const char *dir : { "/data", "/system", "/mnt" })
			sim::vfs_umount_image(dir);
		for (auto &i : images)
			unlink(i.c_str());
	}
	/* A file of pages filled with fill_page(seed + i), mapped into the process. */
	unsigned long map_file(const std::string &path, unsigned pages, unsigned seed)
	{
		int fd = sim::fs_open(path, O_CREAT | O_RDWR, 0644);
		EXPECT_GE(fd, 0);
		std::vector<u8> buf(PAGE_SIZE);
		for (unsigned i = 0; i < pages; i++) {
			fill_page(buf.data(), seed + i);
			EXPECT_EQ(sim::fs_write(fd, buf.data(), PAGE_SIZE), (long)PAGE_SIZE);
		}
		EXPECT_EQ(sim::fs_fsync(fd), 0);
		sim::fs_close(fd);
		struct file *f = filp_open(path.c_str(), O_RDONLY, 0);
		EXPECT_FALSE(IS_ERR(f));
		long addr = sim::mm_mmap_file(proc, f, pages * PAGE_SIZE, 0);
		fput(f);
		EXPECT_GT(addr, 0);
		return (unsigned long)addr;
	}
};

/* "file" drops the process's file pages (they read back from the file) and
 * leaves its anonymous memory alone; "anon" the other way round. */
TEST_F(file_mappings, file_reclaim_drops_file_pages_and_keeps_anonymous_ones)
{
	unsigned long anon = map_filled(8, 500);
	unsigned long fmap = map_file("/data/lib.so", 16, 1000);
	std::vector<u8> got(PAGE_SIZE);
	unsigned long failed;
	EXPECT_EQ(read_back(fmap, 16, 1000, &failed), 16u);
	EXPECT_EQ(smaps_kb(smaps(), "Rss"), 24 * 4);

	ASSERT_EQ(reclaim("file"), 4);
	std::string s = smaps();
	EXPECT_EQ(smaps_kb(s, "Rss"), 8 * 4) << "only the anonymous pages stay";
	EXPECT_EQ(smaps_kb(s, "Swap"), 0) << "file pages are dropped, not swapped";
	EXPECT_EQ(read_back(fmap, 16, 1000, &failed), 16u) << "read again from the file";

	ASSERT_EQ(reclaim("anon"), 4);
	s = smaps();
	EXPECT_EQ(smaps_kb(s, "Rss"), 16 * 4);
	EXPECT_EQ(smaps_kb(s, "Swap"), 8 * 4);
	EXPECT_EQ(read_back(anon, 8, 500, &failed), 8u);
}

/* filemap_list names each mapping of a file under /data or /system (a file
 * mapped twice twice), and nothing else. */
TEST_F(file_mappings, filemap_list_lists_each_mapping_under_data_and_system)
{
	map_file("/data/app.apk", 2, 0);
	map_filled(2);
	map_file("/mnt/cache.bin", 2, 10);
	map_file("/system/framework.jar", 1, 20);
	struct file *again = filp_open("/data/app.apk", O_RDONLY, 0);
	ASSERT_FALSE(IS_ERR(again));
	ASSERT_GT(sim::mm_mmap_file(proc, again, PAGE_SIZE, 1), 0);
	fput(again);

	std::string list;
	ASSERT_EQ(sim::node_read(pid_path("filemap_list"), &list), 0);
	EXPECT_EQ(list, "/data/app.apk\n/system/framework.jar\n/data/app.apk\n");
}

} // namespace
