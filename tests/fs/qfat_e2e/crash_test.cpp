#include <gtest/gtest.h>

#include "e2e.h"

#include <linux/fs.h>
#include <sim/block.h>
#include <sim/boot.h>
#include <sim/vfs.h>

#include <random>

using namespace qfat_e2e;

/*
 * Crash consistency: the device's write log of a run is replayed up to
 * every cut point (power lost after the n-th write). fsck.fat -n must
 * never see cross-linked or out-of-range clusters, a file fsync'ed before
 * the cut reads back as it was then, and the volume is marked dirty before
 * anything else is written.
 */
namespace {

class crash : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
		std::string why = unusable_reason();
		if (!why.empty())
			GTEST_SKIP() << why;
	}
};

struct synced {
	std::string name; /* 8.3-safe, in the root */
	std::string data;
	size_t log_at; /* writes in the log when fsync returned */
};

TEST_F(crash, every_cut_of_the_write_log_leaves_a_repairable_volume_with_fsynced_files)
{
	for (const char *opts : {"", "delay"}) {
		SCOPED_TRACE(opts);
		int bits = *opts ? 32 : 16;
		std::string img = scratch("crash.img"), cut = scratch("cut.img"), out;
		ASSERT_TRUE(make_image(img, bits, 512, bits == 32 ? 64 : 16, 1));
		ASSERT_EQ(mount(img, "/c", opts), 0);
		struct block_device *bdev = sim::vfs_image_bdev("/c");
		ASSERT_NE(bdev, nullptr);
		sim::block_log_start(bdev);

		std::mt19937 rng(5);
		std::vector<synced> done;
		ASSERT_EQ(sim::fs_mkdir("/c/dir"), 0);
		for (int i = 0; i < 12; i++) {
			std::string name = numbered("F", i, ".BIN");
			std::string data(1000 + rng() % 20000, 0);
			for (auto &ch : data)
				ch = (char)(rng() & 0xff);
			int fd = sim::fs_open("/c/" + name, O_RDWR | O_CREAT, 0644);
			ASSERT_GE(fd, 0);
			ASSERT_EQ(sim::fs_write(fd, data.data(), data.size()), (long)data.size());
			if (i % 3 == 0) { /* fsync'ed files are left alone afterwards */
				ASSERT_EQ(sim::fs_fsync(fd), 0);
				done.push_back({name, data, sim::block_log_size(bdev)});
			}
			sim::fs_close(fd);
			if (i % 3 == 1) {
				ASSERT_EQ(sim::fs_rename("/c/" + name, "/c/dir/" + name), 0);
			}
			if (i % 6 == 5) { /* a moved one */
				ASSERT_EQ(sim::fs_unlink(numbered("/c/dir/F", i - 1, ".BIN")), 0);
			}
		}
		size_t n = sim::block_log_size(bdev);
		ASSERT_GT(n, 0u);
		size_t step = n > 120 ? n / 120 : 1;
		for (size_t k = 0; k <= n; k += (k + step > n && k != n) ? n - k : step) {
			SCOPED_TRACE("cut after write " + std::to_string(k) + " of " + std::to_string(n));
			ASSERT_EQ(sim::block_crash_image(bdev, k, cut), 0);
			int rc = run("fsck.fat -n " + cut, &out);
			for (const char *bad : {"ross-linked", "beyond", "out of range", "Bad cluster", "invalid cluster"})
				EXPECT_EQ(out.find(bad), std::string::npos) << bad << ":\n" << out;
			/* The first thing written is the dirty mark. (Between two
			 * operations the volume is marked clean again while a file's
			 * size may still lag behind its chain; fsck then truncates
			 * the file, which was not fsync'ed.) */
			if (k == 1) {
				EXPECT_NE(out.find("Dirty bit is set"), std::string::npos) << out;
			}
			(void)rc;
			for (auto &s : done) {
				if (s.log_at > k)
					continue;
				EXPECT_EQ(run("mtype -i " + cut + " ::/" + s.name + " > " + scratch("got.bin")), 0) << s.name;
				std::string got = read_host(scratch("got.bin"));
				EXPECT_TRUE(got == s.data) << s.name << " fsync'ed before the cut";
			}
		}
		ASSERT_EQ(umount("/c"), 0);
		EXPECT_EQ(run("fsck.fat -n " + img, &out), 0) << out;
	}
}

} // namespace
