#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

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
	EXPECT_EQ((unsigned long)atomic64_read(&g_zram->stats.pages_stored), r.pages);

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

} // namespace
