/*
 * Carries file trees between host tools and the phone's qfat volume in both directions, over six
 * FAT layouts. Going in, mcopy fills an image and the mounted volume is read back. Going out,
 * calls on the mounted volume change it while an in-memory tree gets the same changes, and after
 * unmount mtools and fsck.fat judge the image. Unmounting has to come first there, because the
 * host tools open the image file directly. The remaining tests cover the serial ioctl, the limits
 * of mount options and a short mount cycle.
 */
#include <gtest/gtest.h>

#include "e2e.h"

#include <linux/fs.h>
#include <sim/boot.h>
#include <sim/vfs.h>

#include <cstdlib>
#include <ctime>

using namespace qfat_e2e;

namespace {

class qfat_volume_e2e : public phone_fixture<> {
protected:
	// The zone is set before the base class starts, and child processes inherit it. touch reads
	// its date as local time and FAT stores local time, so UTC here and tz=UTC on the mount make
	// both sides mean the same second.
	void SetUp() override
	{
		setenv("TZ", "UTC", 1);
		tzset();
		phone_fixture::SetUp();
	}
};

struct format {
	int bits;
	unsigned sector, size_mb, spc;
};

// The sizes must give each FAT width a fitting cluster count: below 4085 for FAT12, below 65525
// for FAT16, more for FAT32. With 4096-byte sectors and one sector per cluster, 12 MB gives at
// most 3072 clusters, 128 MB 32768 and 300 MB 76800.
const format formats[] = {
	{12, 512, 2, 0}, {12, 4096, 12, 1}, {16, 512, 64, 0}, {16, 4096, 128, 1}, {32, 512, 300, 0}, {32, 4096, 300, 1},
};

std::string label(const format &f)
{
	return "FAT" + std::to_string(f.bits) + "/" + std::to_string(f.sector);
}

TEST_F(qfat_volume_e2e, tree_written_by_mcopy_reads_back_with_sizes_and_times)
{
	for (const format &f : formats) {
		SCOPED_TRACE(label(f));
		std::string img = scratch("in.img"), src = scratch("src");
		ASSERT_TRUE(make_image(img, f.bits, f.sector, f.size_mb, f.spc));
		tree t = sample_tree(7);
		ASSERT_EQ(run("rm -rf " + src + " && mkdir -p " + src), 0);
		ASSERT_TRUE(write_host_tree(src, t));
		/* An exact time (even seconds: FAT keeps two-second steps). */
		ASSERT_EQ(run("touch -d '2023-05-06 07:08:10' '" + src + "/docs/notes.txt'"), 0);
		std::string out;
		ASSERT_EQ(run("cd " + src + " && mcopy -s -m -i " + img + " * ::", &out), 0) << out;

		ASSERT_EQ(mount(img, "/sdcard", "tz=UTC"), 0);
		tree back;
		ASSERT_EQ(read_phone_tree("/sdcard", &back), 0);
		// Equal counts rule out extra entries, as the loop below looks up just the expected paths.
		EXPECT_EQ(back.size(), t.size());
		for (auto &[p, data] : t) {
			auto it = back.find(p);
			ASSERT_NE(it, back.end()) << p;
			EXPECT_EQ(it->second.size(), data.size()) << p;
			EXPECT_TRUE(it->second == data) << p;
		}
		sim::file_stat st;
		ASSERT_EQ(sim::fs_stat("/sdcard/docs/notes.txt", &st), 0);
		struct tm tm = {};
		strptime("2023-05-06 07:08:10", "%Y-%m-%d %H:%M:%S", &tm);
		EXPECT_EQ(st.mtime.tv_sec, timegm(&tm));
		ASSERT_EQ(sim::fs_stat("/sdcard/big.bin", &st), 0);
		EXPECT_EQ(st.size, 300000);
		EXPECT_EQ(umount("/sdcard"), 0);
		EXPECT_EQ(run("fsck.fat -n " + img, &out), 0) << out;
	}
}

TEST_F(qfat_volume_e2e, tree_written_through_the_phone_reads_back_with_mtools_and_passes_fsck)
{
	for (const format &f : formats) {
		SCOPED_TRACE(label(f));
		std::string img = scratch("out.img"), dst = scratch("dst"), out;
		ASSERT_TRUE(make_image(img, f.bits, f.sector, f.size_mb, f.spc));
		ASSERT_EQ(mount(img, "/sdcard", "symlink=1,tz=UTC"), 0);
		tree t = sample_tree(11);
		ASSERT_EQ(write_phone_tree("/sdcard", t), 0);
		/* The other calls a user makes: mv, rm, truncate, ln -s. */
		ASSERT_EQ(sim::fs_rename("/sdcard/Media/x", "/sdcard/docs/moved x"), 0);
		t["docs/moved x"] = t["Media/x"];
		t.erase("Media/x");
		ASSERT_EQ(sim::fs_rename("/sdcard/docs/old", "/sdcard/Media/old"), 0);
		// Moving a directory moves what it holds, so the file below it needs a new key as well.
		// Directory keys end in a slash and map to empty content.
		t["Media/old/"] = "";
		t["Media/old/a.bin"] = t["docs/old/a.bin"];
		t.erase("docs/old/");
		t.erase("docs/old/a.bin");
		ASSERT_EQ(sim::fs_unlink("/sdcard/README.TXT"), 0);
		t.erase("README.TXT");
		ASSERT_EQ(sim::fs_rmdir("/sdcard/empty"), 0);
		t.erase("empty/");
		ASSERT_EQ(sim::fs_truncate("/sdcard/big.bin", 5000), 0);
		t["big.bin"].resize(5000);
		// Here truncate makes a file longer, and the model expects zeros in the added bytes.
		ASSERT_EQ(sim::fs_truncate("/sdcard/zero.len", 70000), 0);
		t["zero.len"] = std::string(70000, '\0');
		ASSERT_EQ(sim::fs_symlink("docs/notes.txt", "/sdcard/link"), 0);
		std::string target;
		ASSERT_EQ(sim::fs_readlink("/sdcard/link", &target), 0);
		EXPECT_EQ(target, "docs/notes.txt");
		ASSERT_EQ(umount("/sdcard"), 0);
		EXPECT_EQ(run("fsck.fat -n " + img, &out), 0) << out;

		ASSERT_EQ(run("rm -rf " + dst + " && mkdir -p " + dst + " && mcopy -s -n -i " + img + " ::* " + dst, &out), 0)
			<< out;
		for (auto &[p, data] : t) {
			if (p.back() == '/') {
				EXPECT_EQ(run("test -d '" + dst + "/" + p + "'"), 0) << p;
				continue;
			}
			EXPECT_TRUE(read_host(dst + "/" + p) == data) << p;
		}
		EXPECT_EQ(read_host(dst + "/link"), "docs/notes.txt") << "a link is a file holding its target";
		ASSERT_EQ(run("mdir -i " + img + " ::/Media", &out), 0);
		EXPECT_NE(out.find("photo one.jpg"), std::string::npos) << out;
		EXPECT_NE(out.find("2024 Trip"), std::string::npos) << out;
	}
}

TEST_F(qfat_volume_e2e, serial_ioctl_returns_the_volume_serial_and_others_are_enotty)
{
	std::string img = scratch("ser.img"), out;
	ASSERT_TRUE(make_image(img, 16, 512, 16));
	ASSERT_EQ(run("mlabel -i " + img + " -N 12345678 ::SER", &out), 0) << out;
	ASSERT_EQ(mount(img, "/sdcard"), 0);
	int fd = sim::fs_open("/sdcard", O_RDONLY | O_DIRECTORY);
	ASSERT_GE(fd, 0);
	// mlabel took this serial as hex digits, so the ioctl must return the same hex number.
	EXPECT_EQ(sim::fs_ioctl(fd, 0x80047212, 0), 0x12345678L);
	EXPECT_EQ(sim::fs_ioctl(fd, 0x80047213, 0), -ENOTTY);
	sim::fs_close(fd);
	EXPECT_EQ(umount("/sdcard"), 0);
}

} // namespace

namespace {

class qfat_mount_e2e : public ::testing::Test {
protected:
	void SetUp() override
	{
		boot_phone();
		ASSERT_NE(get_fs_type("qfat"), nullptr) << "the qfat file-system type is not registered";
	}
};

TEST_F(qfat_mount_e2e, option_bounds_of_time_offset_and_ausize)
{
	std::string img = scratch("opt.img");
	ASSERT_TRUE(make_image(img, 32, 512, 64, 1));
	// The limits themselves are valid: 1440 passes with either sign, and 1441 fails with either.
	struct row {
		const char *opts;
		int err;
	} rows[] = {
		{"time_offset=1440", 0}, {"time_offset=-1440", 0}, {"time_offset=1441", -EINVAL},
		{"time_offset=-1441", -EINVAL}, {"ausize=0", -EINVAL}, {"ausize=3", -EINVAL},
		{"ausize=64", 0}, {"fs=ntfs", -EINVAL}, {"nosuchoption", -EINVAL},
	};
	for (const auto &r : rows) {
		EXPECT_EQ(mount(img, "/o", r.opts), r.err) << r.opts;
		// A refused mount leaves nothing to unmount, so just the accepted rows get one.
		if (!r.err) {
			EXPECT_EQ(umount("/o"), 0) << r.opts;
		}
	}
	std::string out;
	EXPECT_EQ(run("fsck.fat -n " + img, &out), 0) << out;
}

TEST_F(qfat_mount_e2e, a_clean_mount_and_unmount_leaves_every_format_clean)
{
	for (const format &f : formats) {
		SCOPED_TRACE(label(f));
		std::string img = scratch("clean.img"), out;
		ASSERT_TRUE(make_image(img, f.bits, f.sector, f.size_mb, f.spc));
		ASSERT_EQ(mount(img, "/sdcard"), 0);
		ASSERT_EQ(sim::fs_mkdir("/sdcard/A dir with a long name"), 0);
		ASSERT_EQ(sim::fs_rename("/sdcard/A dir with a long name", "/sdcard/b"), 0);
		struct kstatfs k;
		ASSERT_EQ(sim::fs_statfs("/sdcard", &k), 0);
		EXPECT_GT(k.f_blocks, 0u);
		EXPECT_LE(k.f_bfree, k.f_blocks);
		ASSERT_EQ(umount("/sdcard"), 0);
		EXPECT_EQ(run("fsck.fat -n " + img, &out), 0) << out;
		ASSERT_EQ(run("mdir -i " + img + " ::", &out), 0);
		// The newline and the space tie the match to a listing line that starts with the name b,
		// so a b inside another word does not count.
		EXPECT_NE(out.find("\nb "), std::string::npos) << out;
	}
}

} // namespace
