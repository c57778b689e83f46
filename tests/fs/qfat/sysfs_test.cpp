/*
 * Mounts volumes through the VFS on a booted simulation and compares the files under /sys/fs/qfat,
 * as whole text or by fragments, with what those mounts should have counted. The fixture boots in
 * SetUp, keeps the devices that tests add and releases them in TearDown, so tests unmount their
 * volumes before they end. Two tests go without the fixture: one fills in a bare super block to
 * check the size buckets, the other calls the ratio function directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qfat_test_util.h"
#include "qfat_volume.h"

#include <linux/slab.h>
#include <sim/block.h>
#include <sim/boot.h>
#include <sim/nodes.h>
#include <sim/vfs.h>

using namespace qfat_test;

/*
 * /sys/fs/qfat on a booted phone: volumes mounted through the VFS, their
 * per-volume directories, the statistics lines and the change event of a
 * forced read-only switch.
 */
namespace {

std::string node(const std::string &path)
{
	std::string out;
	int r = sim::node_read(path, &out);
	// An error turns into text such as "<-2>", so a node that should be missing can be compared
	// like any other content.
	return r < 0 ? "<" + std::to_string(r) + ">" : out;
}

/* "K":"v" pairs as the statistics files print them. */
std::string pairs(const std::vector<std::pair<std::string, unsigned>> &kv)
{
	std::string s;
	// { A, 1 } and { B, 0 } give "A":"1","B":"0" and a newline.
	for (auto &[k, v] : kv)
		s += (s.empty() ? "" : ",") + ("\"" + k + "\":\"" + std::to_string(v) + "\"");
	return s + "\n";
}

struct booted_qfat : ::testing::Test {
	tmpdir dir;
	std::vector<struct block_device *> devs;

	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
	}
	void TearDown() override
	{
		for (auto *b : devs)
			sim::block_release(b);
	}
	/* Adds an image as disk name (whole disk) and mounts it at /mnt/name. */
	int mount(const std::string &img, const std::string &name, int minor, const std::string &opts = "")
	{
		sim::block_config c;
		c.image = img;
		c.disk_name = name;
		c.first_minor = minor;
		struct block_device *b = sim::block_add(c);
		if (!b)
			return -ENODEV;
		// Recorded before the mount, so the device is released even when mounting fails. The order
		// of calls is the index into devs, which a test below uses to remove its second device.
		devs.push_back(b);
		return sim::vfs_mount("qfat", "/dev/" + name, "/mnt/" + name, 0, opts);
	}
	std::string fat(const std::string &name, int bits, uint64_t kib, const std::string &opts)
	{
		std::string img = dir.file(name + ".img");
		make_fat_image(img, bits, kib, opts);
		return img;
	}
	std::string exfat(const std::string &name, const std::string &size, const std::string &mkfs)
	{
		std::string img = dir.file(name + ".img");
		// The file is sparse, so its nominal size costs little disk space.
		EXPECT_EQ(run("truncate -s " + size + " " + sh_quote(img) + " && mkfs.exfat " + mkfs + " " +
			      sh_quote(img) + " >/dev/null"),
			  0);
		return img;
	}
};

} // namespace

TEST_F(booted_qfat, statistics_count_formats_cluster_sizes_and_volume_sizes)
{
	// The counts further down are absolute, so this also makes sure that they start from zero.
	EXPECT_EQ(node("/sys/fs/qfat/version"), "FS Version 2.8.1\n");
	EXPECT_EQ(node("/sys/fs/qfat/statistics/mount"),
		  pairs({ { "FAT12_MNT_I", 0 }, { "FAT16_MNT_I", 0 }, { "FAT32_MNT_I", 0 }, { "EXFAT_MNT_I", 0 },
			  { "RO_MNT_I", 0 } }));

	/* Two FAT32 volumes of 64 sectors per cluster and one of 128: all 32K. */
	ASSERT_EQ(mount(fat("a", 32, 2200000, "-s 64 -S 512"), "mmcblk0", 0), 0);
	ASSERT_EQ(mount(fat("b", 32, 2200000, "-s 64 -S 512"), "mmcblk1", 8), 0);
	ASSERT_EQ(mount(fat("c", 32, 4300000, "-s 128 -S 512"), "mmcblk2", 16), 0); /* above 4 GiB */
	ASSERT_EQ(mount(fat("d", 16, 40000, "-s 4 -S 512"), "mmcblk3", 24), 0);
	ASSERT_EQ(mount(fat("e", 12, 4000, "-s 2 -S 512"), "mmcblk4", 32), 0);
	ASSERT_EQ(mount(exfat("f", "64M", "-c 128K"), "mmcblk5", 40), 0);

	// Volume e has 2 x 512 = 1K clusters and d has 4 x 512 = 2K. Volume c has 128 x 512 = 64K,
	// which is counted in the 32K bucket, the highest one, together with a and b.
	EXPECT_EQ(node("/sys/fs/qfat/statistics/vfat_cl"),
		  pairs({ { "VCL_512B_I", 0 }, { "VCL_1K_I", 1 }, { "VCL_2K_I", 1 }, { "VCL_4K_I", 0 },
			  { "VCL_8K_I", 0 }, { "VCL_16K_I", 0 }, { "VCL_32K_I", 3 } }));
	std::vector<std::pair<std::string, unsigned>> ecl;
	const char *ek[] = { "512B", "1K", "2K", "4K", "8K", "16K", "32K", "64K", "128K",
			     "256K", "512K", "1M", "2M", "4M", "8M", "16M", "32M" };
	// The comparison converts to 1 for 128K, the cluster size given to mkfs.exfat, and to 0 for
	// the rest.
	for (const char *k : ek)
		ecl.push_back({ std::string("ECL_") + k + "_I", std::string(k) == "128K" });
	EXPECT_EQ(node("/sys/fs/qfat/statistics/exfat_cl"), pairs(ecl));
	EXPECT_EQ(node("/sys/fs/qfat/statistics/mount"),
		  pairs({ { "FAT12_MNT_I", 1 }, { "FAT16_MNT_I", 1 }, { "FAT32_MNT_I", 3 }, { "EXFAT_MNT_I", 1 },
			  { "RO_MNT_I", 0 } }));
	EXPECT_EQ(node("/sys/fs/qfat/statistics/nofat_op"),
		  pairs({ { "NOFAT_MOUNT_I", 1 }, { "NOFAT_MKDIR_I", 0 }, { "NOFAT_CREATE_I", 0 },
			  { "NOFAT_READ_I", 0 }, { "NOFAT_WRITE_I", 0 }, { "NOFAT_TRUNC_I", 0 } }));
	// Volume c has 4300000 KiB, more than the 4194304 KiB of 4 GiB, and falls into the next
	// bucket; the other five are smaller.
	EXPECT_EQ(node("/sys/fs/qfat/statistics/vol_size"),
		  pairs({ { "VOL_4G_I", 5 }, { "VOL_8G_I", 1 }, { "VOL_16G_I", 0 }, { "VOL_32G_I", 0 },
			  { "VOL_64G_I", 0 }, { "VOL_128G_I", 0 }, { "VOL_256G_I", 0 }, { "VOL_512G_I", 0 },
			  { "VOL_XTB_I", 0 } }));

	/* Per-volume directories, gone with the volume. */
	EXPECT_EQ(node("/sys/fs/qfat/mmcblk0[179:0]/type"), "vfat:32\n");
	// The directory name holds the disk name and major:minor, where the minor is the one passed to
	// mount().
	EXPECT_EQ(node("/sys/fs/qfat/mmcblk3[179:24]/type"), "vfat:16\n");
	EXPECT_EQ(node("/sys/fs/qfat/mmcblk4[179:32]/type"), "vfat:12\n");
	EXPECT_EQ(node("/sys/fs/qfat/mmcblk5[179:40]/type"), "exfat\n");
	// This volume was mounted without the smart option, so its allocation unit figures are 0 as
	// well.
	for (const char *f : { "eio", "totalau", "cleanau", "fullau", "fratio" })
		EXPECT_EQ(node(std::string("/sys/fs/qfat/mmcblk5[179:40]/") + f), std::string(f) == "eio" ? "0x0\n" : "0\n")
			<< f;
	ASSERT_EQ(sim::vfs_umount("/mnt/mmcblk5"), 0);
	// -2 is -ENOENT: the directory went away with the unmount.
	EXPECT_EQ(node("/sys/fs/qfat/mmcblk5[179:40]/type"), "<-2>");
	for (const char *m : { "/mnt/mmcblk0", "/mnt/mmcblk1", "/mnt/mmcblk2", "/mnt/mmcblk3", "/mnt/mmcblk4" })
		EXPECT_EQ(sim::vfs_umount(m), 0);
}

TEST(qfat_statistics, volume_size_buckets_end_at_their_limit)
{
	// A size is sectors shifted left by bits: 8388608 << 9 is 4 GiB and still belongs to the 4G
	// bucket, and 1 << 30 sectors of 512 bytes are exactly 512 GiB. One more sector moves either
	// to the next bucket.
	struct row {
		unsigned long long sectors;
		unsigned bits;
		const char *key;
	} rows[] = {
		{ 8388608, 9, "VOL_4G_I" },  /* exactly 4 GiB */
		{ 8388609, 9, "VOL_8G_I" },  /* one sector more */
		{ 1048576, 12, "VOL_4G_I" }, /* 4 GiB of 4096-byte sectors */
		{ 1ULL << 30, 9, "VOL_512G_I" },
		{ (1ULL << 30) + 1, 9, "VOL_XTB_I" },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.key);
		// Set up and torn down for each row, so that a count from one row cannot show up in the
		// next.
		ASSERT_EQ(qfat_sysfs_init(), 0);
		// No mount is needed: the test fills in just the block size bits and the sector count,
		// with sbi hung on the super block.
		struct super_block sb = {};
		auto *sbi = (struct qfat_sb_info *)kzalloc(sizeof(struct qfat_sb_info), GFP_KERNEL);
		sb.s_fs_info = sbi;
		sb.s_blocksize_bits = r.bits;
		sbi->fsi.total_sectors = r.sectors;
		qfat_statistics_set_vol_size(&sb);
		std::string line = node("/sys/fs/qfat/statistics/vol_size");
		EXPECT_NE(line.find(std::string("\"") + r.key + "\":\"1\""), std::string::npos) << line;
		// Counts every bucket that reads 1, which shows that the size went into one bucket and no
		// other.
		size_t hits = 0;
		for (size_t p = line.find(":\"1\""); p != std::string::npos; p = line.find(":\"1\"", p + 1))
			hits++;
		EXPECT_EQ(hits, 1u) << line;
		kfree(sbi);
		qfat_sysfs_exit(); /* zeroes the statistics */
	}
}

TEST(qfat_statistics, fragment_ratio_of_allocation_units)
{
	// The ratio is the share of partial units among those not full, in percent: (total - clean -
	// full) * 100 / (total - full). For 10, 1, 6 that is 3 of 4, or 75. With 10, 4, 6 nothing is
	// partial, and 5, 4, 3 would give -2 partial units, so 0 is expected.
	struct row {
		u32 total, clean, full, ratio;
	} rows[] = {
		{ 10, 3, 5, 40 }, /* 2 partial of 5 not full */
		{ 0, 0, 0, 0 },   /* no smart allocator */
		{ 10, 4, 6, 0 },  /* every AU clean or full */
		{ 10, 0, 7, 100 }, /* partial ones and none clean */
		{ 10, 1, 6, 75 },
		{ 5, 4, 3, 0 }, /* inconsistent unlocked figures never wrap */
	};
	for (const row &r : rows)
		EXPECT_EQ(qfat_fragment_ratio(r.total, r.clean, r.full), r.ratio) << r.total << "/" << r.clean << "/" << r.full;
}

TEST_F(booted_qfat, forced_read_only_sends_one_change_event_while_the_device_is_there)
{
	ASSERT_EQ(mount(fat("a", 32, 200000, "-s 8 -S 512"), "mmcblk0", 0, "errors=remount-ro"), 0);
	ASSERT_EQ(mount(fat("b", 32, 200000, "-s 8 -S 512"), "mmcblk1", 8, "errors=remount-ro"), 0);
	// Drops events from booting and mounting, so that the count below covers the error alone.
	sim::uevents_clear();
	struct super_block *sb = sim::vfs_super("/mnt/mmcblk0");
	ASSERT_NE(sb, nullptr);
	qfat_fs_error(sb, "test error %d", 1);
	EXPECT_TRUE(sb_rdonly(sb));
	qfat_fs_error(sb, "test error %d", 2); /* already read-only: no second event */

	auto ev = sim::uevents();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].action, "change");
	EXPECT_EQ(ev[0].devpath, "/fs/qfat/uevent");
	// Looks for a whole environment string, so "MINOR=0" does not match a longer number.
	auto has = [&](const std::string &v) {
		return std::find(ev[0].env.begin(), ev[0].env.end(), v) != ev[0].env.end();
	};
	EXPECT_TRUE(has("MAJOR=179"));
	EXPECT_TRUE(has("MINOR=0"));
	EXPECT_NE(node("/sys/fs/qfat/statistics/mount").find("\"RO_MNT_I\":\"1\""), std::string::npos);

	/* A volume whose device went away switches read-only without an event. */
	struct super_block *sb2 = sim::vfs_super("/mnt/mmcblk1");
	ASSERT_NE(sb2, nullptr);
	// The device goes away while its volume is still mounted; the entry stays in devs and is
	// released in TearDown.
	sim::block_remove(devs[1]);
	sim::uevents_clear();
	qfat_fs_error(sb2, "test error %d", 3);
	EXPECT_TRUE(sb_rdonly(sb2));
	EXPECT_TRUE(sim::uevents().empty());
	// The counter covers all volumes, so the switch of the second one brings it to 2 although no
	// event was sent.
	EXPECT_NE(node("/sys/fs/qfat/statistics/mount").find("\"RO_MNT_I\":\"2\""), std::string::npos);
	EXPECT_EQ(node("/sys/fs/qfat/mmcblk1[179:8]/eio"), "0x4\n");
	EXPECT_EQ(sim::vfs_umount("/mnt/mmcblk0"), 0);
	EXPECT_EQ(sim::vfs_umount("/mnt/mmcblk1"), 0);
}

TEST_F(booted_qfat, a_smart_mount_shows_its_allocation_units)
{
	// ausize counts sectors: 131072 x 512 bytes is 64 MiB. The image has 622592 KiB, or 608 MiB,
	// which is 9.5 units and so rounds up to 10.
	ASSERT_EQ(mount(fat("s", 32, 622592, "-s 8 -S 512"), "mmcblk0", 0, "smart,ausize=131072"), 0);
	std::string base = "/sys/fs/qfat/mmcblk0[179:0]/";
	/* 10 AUs of 64 MiB: AU 0 (FAT area and root) and AU 9 (past the end) partial. */
	EXPECT_EQ(node(base + "totalau"), "10\n");
	EXPECT_EQ(node(base + "cleanau"), "8\n");
	EXPECT_EQ(node(base + "fullau"), "0\n");
	// 10 - 8 - 0 = 2 partial units out of 10 that are not full make 20 percent.
	EXPECT_EQ(node(base + "fratio"), "20\n");
	EXPECT_NE(sim::vfs_mounts_text().find(",smart,ausize=131072"), std::string::npos) << sim::vfs_mounts_text();
	EXPECT_EQ(sim::vfs_umount("/mnt/mmcblk0"), 0);
}
