/*
 * Mounts images made by mkfs tools and checks which volumes are accepted, what the mount detects
 * and which error it returns otherwise. Each case builds or patches an image, attaches it with
 * chosen device and mount options, mounts it, and then reads the in-memory volume state and the
 * kernel log. Log messages are part of what is tested, because several failures share one error
 * code. Free space is compared with the count from fsck.fat, so the expected figure does not come
 * from the driver.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qfat_test_util.h"
#include "qfat_volume.h"

#include <sim/block.h>

using namespace qfat_test;

namespace {

/* Used clusters as fsck.fat counts them ("N files, used/total clusters"). */
unsigned long fsck_used_clusters(const std::string &img)
{
	std::string out;
	// The exit status is not used; if the summary line is missing, the ~0UL returned below makes
	// the caller's comparison fail.
	run("fsck.fat -n " + sh_quote(img), &out);
	size_t p = out.rfind("files, ");
	// The 7 skips "files, ", and strtoul stops at the slash between used and total.
	return p == std::string::npos ? ~0UL : strtoul(out.c_str() + p + 7, nullptr, 10);
}

} // namespace

TEST(qfat_mount, mkfs_images_of_every_fat_type_mount_and_count_like_fsck)
{
	// The -S option sets the volume's sector size and lbs the device's block size. They differ in
	// the second row, which puts 4096-byte sectors on a 512-byte device; -f 1 gives a volume with
	// a single FAT.
	struct row {
		int bits;
		const char *opts;
		unsigned long long kib;
		unsigned lbs;
		u32 type;
	} rows[] = {
		{ 12, "-S 512", 4000, 512, FAT12 },        { 12, "-S 4096 -f 1", 8000, 512, FAT12 },
		{ 16, "-S 512 -h 63", 40000, 512, FAT16 }, { 16, "-S 4096", 65536, 4096, FAT16 },
		{ 16, "-S 512 -f 1", 20000, 512, FAT16 },  { 32, "-S 512", 40000, 512, FAT32 },
		{ 32, "-S 4096 -h 2048", 300000, 4096, FAT32 }, { 32, "-S 512 -s 1", 70000, 512, FAT32 },
	};
	tmpdir dir;
	for (const row &r : rows) {
		SCOPED_TRACE(std::string(r.opts));
		std::string img = dir.file("m.img");
		run("rm -f " + sh_quote(img));
		make_fat_image(img, r.bits, r.kib, r.opts);
		mtools_drive(dir, img);
		// The directory and the file make sure that some clusters are in use when the counts are
		// compared.
		ASSERT_EQ(run("mmd x:/d1 && echo hello > " + sh_quote(dir.file("p")) + " && mcopy " + sh_quote(dir.file("p")) + " x:/d1/file.txt"), 0);

		volume v;
		volume_opts o;
		o.logical_block_size = r.lbs;
		ASSERT_TRUE(v.attach(img, o));
		ASSERT_EQ(v.mount(), 0) << dmesg();
		EXPECT_EQ(v.fsi()->vol_type, r.type);
		VOL_INFO_T info;
		ASSERT_EQ(fsapi_statfs(v.sb, &info), 0);
		EXPECT_EQ(info.UsedClusters, fsck_used_clusters(img));
		EXPECT_EQ(info.FreeClusters, info.NumClusters - info.UsedClusters);
		EXPECT_EQ(v.umount(), 0);
	}
	// The last rows are FAT32, so this finds the message of an earlier row: the log is kept across
	// mounts.
	EXPECT_NE(dmesg().find("detected volume info     : vfat:16"), std::string::npos);
}

TEST(qfat_mount, sector_size_larger_than_the_device_block_is_read_again)
{
	tmpdir dir;
	std::string img = dir.file("s.img");
	make_fat_image(img, 16, 65536, "-S 4096");
	volume v;
	ASSERT_TRUE(v.attach(img));
	ASSERT_EQ(v.mount(), 0) << dmesg();
	// The block size must end up as the volume's sector size, whatever the device started with.
	EXPECT_EQ(v.sb->s_blocksize, 4096u);
	EXPECT_NE(dmesg().find("set logical sector size  : 4096"), std::string::npos);
}

TEST(qfat_mount, bad_sector_sizes_and_signature_are_refused)
{
	tmpdir dir;
	std::string img = dir.file("b.img");
	make_fat_image(img, 16, 20000, "-S 512");

	{
		/* A 512-byte-sector volume on a 4096-byte device. */
		volume v;
		volume_opts o;
		o.logical_block_size = 4096;
		ASSERT_TRUE(v.attach(img, o));
		EXPECT_EQ(v.mount(), -EIO);
		// A refused mount must leave the device closed again.
		EXPECT_EQ(v.fsi()->dev_opened, 0);
		EXPECT_NE(dmesg().find("logical sector size too small for device (logical sector size = 512)"),
			  std::string::npos);
	}
	// Each row spoils one boot sector field, low byte first. At offset 11 the sector size becomes
	// 0x0100 = 256, too small, or 0x0C00 = 3072, no power of two. Offset 510 holds the signature,
	// and offset 13 the sectors per cluster, where 3 is no power of two either.
	struct row {
		std::vector<uint8_t> bytes;
		uint64_t off;
		int err;
		const char *msg;
	} rows[] = {
		{ { 0x00, 0x01 }, 11, -EIO, "bogus logical sector size 256" },
		{ { 0x00, 0x0C }, 11, -EIO, "bogus logical sector size 3072" },
		{ { 0x00, 0x00 }, 510, -EINVAL, "invalid boot record signature" },
		{ { 0x03 }, 13, -EINVAL, "failed to mount fs-core" },
	};
	for (const row &r : rows) {
		// The original bytes are put back at the end of the loop, so that damage from one row
		// cannot cause the error expected in the next.
		auto saved = read_bytes(img, r.off, r.bytes.size());
		write_bytes(img, r.off, r.bytes);
		volume v;
		ASSERT_TRUE(v.attach(img));
		EXPECT_EQ(v.mount(), r.err) << r.msg;
		EXPECT_NE(dmesg().find(r.msg), std::string::npos) << r.msg;
		// Detached first, so the image is restored with no volume attached to it.
		v.detach();
		write_bytes(img, r.off, saved);
	}
}

TEST(qfat_mount, fs_option_must_agree_with_the_media)
{
	tmpdir dir;
	std::string ex = dir.file("ex.img"), f32 = dir.file("f32.img");
	ASSERT_EQ(run("truncate -s 32M " + sh_quote(ex) + " && mkfs.exfat " + sh_quote(ex)), 0);
	make_fat_image(f32, 32, 40000);
	// A type named in the options must match the media, while FS_TYPE_AUTO takes what is found.
	struct row {
		std::string img;
		unsigned char fs;
		int err;
		const char *msg;
	} rows[] = {
		{ ex, FS_TYPE_VFAT, -EINVAL, "not specified filesystem type (media:exfat, opts:vfat)" },
		{ f32, FS_TYPE_EXFAT, -EINVAL, "not specified filesystem type (media:vfat, opts:exfat)" },
		{ f32, FS_TYPE_AUTO, 0, "detected volume info     : vfat:32" },
		{ f32, FS_TYPE_VFAT, 0, "detected volume info     : vfat:32" },
	};
	for (const row &r : rows) {
		volume v;
		volume_opts o;
		o.fs_type = r.fs;
		ASSERT_TRUE(v.attach(r.img, o));
		EXPECT_EQ(v.mount(), r.err) << r.msg;
		EXPECT_NE(dmesg().find(r.msg), std::string::npos) << r.msg;
	}
}

TEST(qfat_mount, exfat_mounts_with_its_own_upcase_table_and_bitmap)
{
	tmpdir dir;
	std::string ex = dir.file("ex.img");
	ASSERT_EQ(run("truncate -s 32M " + sh_quote(ex) + " && mkfs.exfat " + sh_quote(ex)), 0);
	volume v;
	ASSERT_TRUE(v.attach(ex));
	ASSERT_EQ(v.mount(), 0);
	EXPECT_NE(v.fsi()->bitmap_bhs, nullptr);
	EXPECT_NE(v.fsi()->upcase_table, nullptr);
	std::string log = dmesg();
	EXPECT_NE(log.find("detected volume info     : exfat"), std::string::npos);
	/* The volume's own up-case table was accepted (no fallback). */
	EXPECT_EQ(log.find("trying to load default upcase table"), std::string::npos);
	EXPECT_EQ(v.umount(), 0);
}

TEST(qfat_mount, dirty_volume_warns_and_misaligned_heap_is_reported)
{
	tmpdir dir;
	std::string img = dir.file("d.img");
	/* 3 reserved sectors (no alignment) put the heap off the 4-sector grid. */
	make_fat_image(img, 16, 40000, "-a -S 512 -s 4 -R 3");
	// Byte 37 of a FAT16 boot sector holds the volume state, and bit 0 marks it dirty.
	write_bytes(img, 37, { 0x01 });
	volume v;
	ASSERT_TRUE(v.attach(img));
	ASSERT_EQ(v.mount(), 0);
	// Guards the test itself: with an aligned heap the message checked below would have no reason
	// to appear.
	ASSERT_NE(v.fsi()->data_sector % 4, 0u);
	EXPECT_EQ(v.fsi()->vol_flags, (u32)VOL_DIRTY);
	std::string log = dmesg();
	EXPECT_NE(log.find("Volume was not properly unmounted. Some data may be corrupt. Please run fsck."),
		  std::string::npos);
	EXPECT_NE(log.find("misaligned)"), std::string::npos);
	/* The next sync writes it clean. */
	EXPECT_EQ(fsapi_sync_fs(v.sb, 1), 0);
	// Read from the image file while still mounted, so the sync alone must have cleared the flag.
	EXPECT_EQ(read_bytes(img, 37, 1)[0], 0);
}

TEST(qfat_mount, smart_option_checks_hidden_sectors_and_estimates_the_au)
{
	tmpdir dir;
	std::string img = dir.file("h.img");
	make_fat_image(img, 32, 70000, "-S 512 -h 63");
	// The boot sector claims 63 hidden sectors but the partition starts at 2048. Without adj_hid
	// the claimed value is kept; with it the real start replaces it.
	struct row {
		bool adj;
		unsigned lbs;
		u32 hidden;
		u32 au;
	} rows[] = { { false, 512, 63, 32768 }, { true, 512, 2048, 32768 } };
	for (const row &r : rows) {
		volume v;
		volume_opts o;
		o.part_start = 2048;
		o.partno = 1;
		o.disk_sectors = 125000000; /* a 64 GB card */
		o.alloc = QFAT_ALLOC_SMART;
		o.adj_hid = r.adj;
		ASSERT_TRUE(v.attach(img, o));
		ASSERT_EQ(v.mount(), 0) << dmesg();
		EXPECT_EQ(v.sbi->options.amap_opt.misaligned_sect, r.hidden);
		// 32768 sectors of 512 bytes make an allocation unit of 16 MiB.
		EXPECT_EQ(v.sbi->options.amap_opt.sect_per_au, r.au);
	}
	std::string log = dmesg();
	EXPECT_NE(log.find("abnormal hidden sector   : bpb(63) != ondisk(2048)"), std::string::npos);
	EXPECT_NE(log.find("adjustment hidden sector : bpb(63) -> ondisk(2048)"), std::string::npos);
	// Both mounts succeeded above, so losing smart allocation must not fail the mount.
	EXPECT_NE(log.find("failed to create AMAP. disabling smart allocation."), std::string::npos);
}

TEST(qfat_mount, au_estimate_follows_the_logical_block_size)
{
	tmpdir dir;
	std::string img = dir.file("h.img");
	make_fat_image(img, 32, 70000, "-S 4096");
	volume v;
	volume_opts o;
	o.logical_block_size = 4096;
	o.part_start = 2048;
	o.partno = 1;
	o.disk_sectors = 125000000;
	o.alloc = QFAT_ALLOC_SMART;
	ASSERT_TRUE(v.attach(img, o));
	ASSERT_EQ(v.mount(), 0) << dmesg();
	// 4096 sectors of 4096 bytes are the same 16 MiB as 32768 sectors of 512 bytes.
	EXPECT_EQ(v.sbi->options.amap_opt.sect_per_au, 4096u);
	EXPECT_NE(dmesg().find("adjustment est_au_size by logical block size(4096)"), std::string::npos);
}
