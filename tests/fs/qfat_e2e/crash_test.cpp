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

class crash : public phone_fixture<> {};

struct synced {
	std::string name; /* 8.3-safe, in the root */
	std::string data;
	std::string moved_to; /* moved there after the fsync, or "" */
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
			if (i % 3 == 0) {
				ASSERT_EQ(sim::fs_fsync(fd), 0);
				done.push_back({name, data, "", sim::block_log_size(bdev)});
			}
			sim::fs_close(fd);
			if (i % 6 == 3) { /* fsync'ed, then moved: under one name or the other */
				ASSERT_EQ(sim::fs_rename("/c/" + name, "/c/dir/" + name), 0);
				done.back().moved_to = "dir/" + name;
			}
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
			/* The first thing written is the dirty mark, and a volume
			 * marked clean is consistent: no file's size lags behind
			 * its chain, no cluster is lost. */
			bool dirty = out.find("Dirty bit is set") != std::string::npos;
			if (k == 1) {
				EXPECT_TRUE(dirty) << out;
			}
			if (!dirty) {
				EXPECT_EQ(rc, 0) << "marked clean but not consistent:\n" << out;
			}
			for (auto &s : done) {
				if (s.log_at > k)
					continue;
				int found = 0;
				for (const std::string &p : {s.name, s.moved_to}) {
					if (p.empty() ||
					    run("mtype -i " + cut + " ::/" + p + " > " + scratch("got.bin") + " 2>/dev/null"))
						continue;
					found++;
					std::string got = read_host(scratch("got.bin"));
					EXPECT_TRUE(got == s.data) << p << " fsync'ed before the cut";
				}
				EXPECT_GE(found, 1) << s.name << " fsync'ed before the cut is gone";
			}
		}
		ASSERT_EQ(umount("/c"), 0);
		EXPECT_EQ(run("fsck.fat -n " + img, &out), 0) << out;
	}
}

/* A move of an fsync'ed file between directories, cut after every write
 * it causes: the file is in one directory or the other, intact, and never
 * in neither. */
TEST_F(crash, move_of_an_fsynced_file_is_never_lost_at_any_cut)
{
	struct move_case {
		const char *from, *to;
	};
	for (int bits : {16, 32}) {
		for (move_case mc : {move_case{"/A/F.BIN", "/B/F.BIN"}, move_case{"/F.BIN", "/B/F.BIN"},
				     move_case{"/A/F.BIN", "/G.BIN"}}) {
			SCOPED_TRACE(std::to_string(bits) + ": " + mc.from + " -> " + mc.to);
			std::string img = scratch("move.img"), cut = scratch("mcut.img"), out;
			ASSERT_TRUE(make_image(img, bits, 512, bits == 32 ? 64 : 16, 1));
			ASSERT_EQ(mount(img, "/m"), 0);
			struct block_device *bdev = sim::vfs_image_bdev("/m");
			ASSERT_NE(bdev, nullptr);
			ASSERT_EQ(sim::fs_mkdir("/m/A"), 0);
			ASSERT_EQ(sim::fs_mkdir("/m/B"), 0);
			/* Neighbours, so the entries share their sectors. */
			for (int i = 0; i < 4; i++)
				for (const char *d : {"/m/", "/m/A/", "/m/B/"})
					ASSERT_EQ(sim::fs_close(sim::fs_open(numbered(d, i, ".TXT"), O_RDWR | O_CREAT, 0644)), 0);
			std::string data(3000, 0);
			for (size_t i = 0; i < data.size(); i++)
				data[i] = (char)(i * 7 + 3);
			int fd = sim::fs_open(std::string("/m") + mc.from, O_RDWR | O_CREAT, 0644);
			ASSERT_GE(fd, 0);
			ASSERT_EQ(sim::fs_write(fd, data.data(), data.size()), (long)data.size());
			ASSERT_EQ(sim::fs_fsync(fd), 0);
			ASSERT_EQ(sim::fs_close(fd), 0);
			ASSERT_EQ(sim::fs_sync("/m"), 0);

			sim::block_log_start(bdev);
			ASSERT_EQ(sim::fs_rename(std::string("/m") + mc.from, std::string("/m") + mc.to), 0);
			ASSERT_EQ(sim::fs_sync("/m"), 0);
			size_t n = sim::block_log_size(bdev);
			ASSERT_GT(n, 0u);
			for (size_t k = 0; k <= n; k++) {
				SCOPED_TRACE("cut after write " + std::to_string(k) + " of " + std::to_string(n));
				ASSERT_EQ(sim::block_crash_image(bdev, k, cut), 0);
				run("fsck.fat -n " + cut, &out);
				for (const char *bad : {"ross-linked", "beyond", "out of range", "Bad cluster", "invalid cluster"})
					EXPECT_EQ(out.find(bad), std::string::npos) << bad << ":\n" << out;
				int found = 0;
				for (const char *p : {mc.from, mc.to}) {
					if (run("mtype -i " + cut + " ::" + p + " > " + scratch("mgot.bin") + " 2>/dev/null"))
						continue;
					found++;
					EXPECT_TRUE(read_host(scratch("mgot.bin")) == data) << p;
				}
				EXPECT_GE(found, 1) << "the file is in neither directory:\n" << out;
			}
			ASSERT_EQ(umount("/m"), 0);
			EXPECT_EQ(run("fsck.fat -n " + img, &out), 0) << out;
		}
	}
}

} // namespace
