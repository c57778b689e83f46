// Stress of zram under real threads: eight CPUs write, read and discard
// overlapping slots of a device with a backing loop device while another
// thread marks pages idle, writes idle and huge pages back, compacts the
// pool and asks for a reset (refused while the disk is open). Every read
// matches a shadow copy. Built only in the ThreadSanitizer configuration
// (scripts/tsan-stress), where the slot lock, the LRU, zsmalloc and the
// read-back paths meet their races.
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <linux/bio.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/mm.h>
#include <linux/statfs.h>
#include <sim/boot.h>
#include <sim/cpu.h>
#include <sim/loop.h>
#include <sim/nodes.h>
#include <sim/time.h>
#include "drivers/block/zram/zram_drv.h"
#include "drivers/block/zram_page_io.h"

namespace {

const std::string zdir = "/sys/block/zram0/";

long wr(const std::string &path, const std::string &v)
{
	return sim::node_write(path, v);
}

std::vector<u8> page_of(u32 seed, u32 kind)
{
	std::vector<u8> p(PAGE_SIZE);
	const char *words[] = { "memory ", "page ", "swap ", "zram ", "launch ", "kernel " };
	u64 x = seed * 0x9e3779b97f4a7c15ULL + 1;

	switch (kind) {
	case 0: /* incompressible: stored huge */
		for (auto &b : p) {
			x ^= x << 13;
			x ^= x >> 7;
			x ^= x << 17;
			b = (u8)x;
		}
		break;
	case 1: /* same-filled */
		std::fill(p.begin(), p.end(), (u8)seed);
		break;
	default: /* text */
		for (size_t i = 0; i < p.size();) {
			x = x * 1103515245 + 12345;
			for (const char *c = words[(x >> 16) % 6]; *c && i < p.size(); c++)
				p[i++] = (u8)*c;
		}
		break;
	}
	return p;
}

} // namespace

TEST(ZramStress, eight_cpus_write_read_discard_while_pages_are_written_back_and_compacted)
{
	sim::boot_config cfg;
	cfg.load_modules = false;
	cfg.mem_size = 512ULL << 20;
	ASSERT_EQ(sim::boot(cfg), 0);

	char tmpl[] = "/tmp/zram-stress-XXXXXX";
	int fd = mkstemp(tmpl);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(ftruncate(fd, (off_t)(8192 * PAGE_SIZE)), 0);
	close(fd);
	int lo = sim::loop_add(tmpl);
	ASSERT_GE(lo, 0);
	struct kstatfs ks = {};
	ks.f_bsize = 4096;
	ks.f_blocks = 1 << 22;
	ks.f_bfree = ks.f_bavail = 1 << 21;
	sim::loop_set_statfs(lo, ks);
	ASSERT_GT(wr(zdir + "backing_dev", "/dev/block/loop" + std::to_string(lo)), 0);
	ASSERT_EQ(wr(zdir + "disksize", "16M"), 3);
	ASSERT_EQ(wr(zdir + "writeback_limit", "100000"), 6);
	struct block_device *bdev = blkdev_get_by_path("/dev/block/zram0", FMODE_READ | FMODE_WRITE, nullptr);
	ASSERT_FALSE(IS_ERR(bdev));

	constexpr u32 nr = 256;
	zram_shadow shadow(nr);
	std::atomic<int> bad{ 0 }, done{ 0 };
	std::vector<std::thread> threads;
	for (int t = 0; t < 8; t++) {
		threads.emplace_back([&, t] {
			sim::cpu_scope on_cpu(t);
			bad += zram_shadow_load(bdev, shadow, t, 3000, 10, 4, page_of);
			done++;
		});
	}
	threads.emplace_back([&] {
		sim::cpu_scope on_cpu(0);
		while (done.load() < 8) {
			EXPECT_EQ(wr(zdir + "idle", "all"), 3);
			long r = wr(zdir + "writeback", "idle");
			EXPECT_TRUE(r == 4 || r == -EIO) << r;
			r = wr(zdir + "writeback", "huge");
			EXPECT_TRUE(r == 4 || r == -EIO) << r;
			EXPECT_EQ(wr(zdir + "compact", "1"), 1);
			EXPECT_EQ(wr(zdir + "reset", "1"), -EBUSY);
		}
	});
	for (auto &th : threads)
		th.join();
	sim::quiesce();
	EXPECT_EQ(bad.load(), 0);
	for (u32 i = 0; i < nr; i++) {
		std::vector<u8> back;
		ASSERT_EQ(zram_page_io(bdev, REQ_OP_READ, i, nullptr, &back), 0);
		EXPECT_EQ(back, shadow.pages[i]) << i;
	}
	EXPECT_EQ(atomic64_read(&g_zram->stats.failed_reads), 0);
	EXPECT_EQ(atomic64_read(&g_zram->stats.failed_writes), 0);
	EXPECT_GT(atomic64_read(&g_zram->stats.bd_writes), 0) << "nothing was written back";
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
	EXPECT_EQ(wr(zdir + "reset", "1"), 1);
	unlink(tmpl);
}
