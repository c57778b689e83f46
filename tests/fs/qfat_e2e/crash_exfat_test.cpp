#include <gtest/gtest.h>

#include "e2e.h"

#include <linux/fs.h>
#include <sim/block.h>
#include <sim/boot.h>
#include <sim/vfs.h>

#include <cstdio>
#include <random>

using namespace qfat_e2e;

/*
 * Crash consistency on exFAT: the device's write log of a run through the
 * VFS calls is replayed up to cut points (power lost after the n-th
 * write). At every cut no cluster is owned twice or lies outside the heap
 * and the volume is marked dirty from the first write on; after
 * fsck.exfat -y the volume is sound, mounts, and every file fsync'ed
 * before the cut reads back as it was then. A volume marked clean is
 * consistent as it stands.
 */
namespace {

class crash_exfat : public phone_fixture<> {};

struct synced {
	std::string path; /* under the mount point */
	std::string data;
	size_t log_at; /* writes in the log when fsync returned */
};

bool dirty_flag(const std::string &image)
{
	FILE *f = fopen(image.c_str(), "rb");
	uint8_t bs[512];
	bool ok = f && fread(bs, 1, sizeof(bs), f) == sizeof(bs);
	if (f)
		fclose(f);
	return ok && (bs[106] & 0x02);
}

std::string random_bytes(std::mt19937 &rng, size_t n)
{
	std::string s(n, 0);
	for (auto &ch : s)
		ch = (char)(rng() & 0xff);
	return s;
}

TEST_F(crash_exfat, every_cut_of_the_write_log_is_repairable_and_keeps_fsynced_files)
{
	for (const char *opts : {"", "delay"}) {
		SCOPED_TRACE(std::string("options \"") + opts + "\"");
		std::string img = scratch("crash-exfat.img"), cut = scratch("cut-exfat.img"), out;
		ASSERT_TRUE(make_exfat_image(img, 8, "4K"));
		ASSERT_EQ(mount(img, "/c", opts), 0);
		struct block_device *bdev = sim::vfs_image_bdev("/c");
		ASSERT_NE(bdev, nullptr);
		sim::block_log_start(bdev);

		std::mt19937 rng(11);
		std::vector<synced> done;
		ASSERT_EQ(sim::fs_mkdir("/c/dir"), 0);
		for (int i = 0; i < 12; i++) {
			std::string name = numbered("file ", i, ".bin");
			std::string data = random_bytes(rng, 1000 + rng() % 20000);
			int fd = sim::fs_open("/c/" + name, O_RDWR | O_CREAT, 0644);
			ASSERT_GE(fd, 0);
			ASSERT_EQ(sim::fs_write(fd, data.data(), data.size()), (long)data.size());
			if (i % 4 == 2) { /* grown past its neighbour: no longer contiguous */
				std::string more = random_bytes(rng, 9000);
				ASSERT_EQ(sim::fs_write(fd, more.data(), more.size()), (long)more.size());
				data += more;
			}
			if (i % 3 == 0) { /* fsync'ed files are left alone afterwards */
				ASSERT_EQ(sim::fs_fsync(fd), 0);
				done.push_back({"/" + name, data, sim::block_log_size(bdev)});
			}
			sim::fs_close(fd);
			if (i % 3 == 1) {
				ASSERT_EQ(sim::fs_rename("/c/" + name, "/c/dir/" + name), 0);
			}
			if (i % 6 == 5) { /* a moved one */
				ASSERT_EQ(sim::fs_unlink(numbered("/c/dir/file ", i - 1, ".bin")), 0);
			}
			if (i % 3 == 0 && i > 0) { /* the last one, unsynced and in the root */
				ASSERT_EQ(sim::fs_truncate(numbered("/c/file ", i - 1, ".bin"), 700), 0);
			}
		}
		size_t n = sim::block_log_size(bdev);
		ASSERT_GT(n, 0u);
		size_t step = n > 30 ? n / 30 : 1;
		for (size_t k = 1; k <= n; k += (k + step > n && k != n) ? n - k : step) {
			SCOPED_TRACE("cut after write " + std::to_string(k) + " of " + std::to_string(n));
			ASSERT_EQ(sim::block_crash_image(bdev, k, cut), 0);
			std::string found = check_exfat(cut);
			for (const char *bad : {"used twice", "outside the heap"})
				EXPECT_EQ(found.find(bad), std::string::npos) << bad << ":\n" << found;
			if (k == 1) {
				EXPECT_TRUE(dirty_flag(cut)) << "the first write is the dirty mark";
			}
			if (!dirty_flag(cut)) {
				EXPECT_EQ(run("fsck.exfat -n " + cut, &out), 0) << "marked clean but not consistent:\n" << out;
			}
			run("fsck.exfat -y " + cut, &out);
			EXPECT_EQ(run("fsck.exfat -n " + cut, &out), 0) << "after repair:\n" << out;
			ASSERT_EQ(mount(cut, "/r", ""), 0);
			for (auto &s : done) {
				if (s.log_at > k)
					continue;
				int fd = sim::fs_open("/r" + s.path, O_RDONLY);
				EXPECT_GE(fd, 0) << s.path << " fsync'ed before the cut";
				if (fd < 0)
					continue;
				std::string got(s.data.size() + 1, '?');
				long r = sim::fs_pread(fd, got.data(), got.size(), 0);
				sim::fs_close(fd);
				EXPECT_EQ(r, (long)s.data.size()) << s.path;
				got.resize(r > 0 ? (size_t)r : 0);
				EXPECT_TRUE(got == s.data) << s.path << " fsync'ed before the cut";
			}
			ASSERT_EQ(umount("/r"), 0);
		}
		ASSERT_EQ(umount("/c"), 0);
		EXPECT_EQ(judge_exfat(img), "");
	}
}

} // namespace
