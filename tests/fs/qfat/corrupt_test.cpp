/*
 * Damages FAT structures, in the image or through the mounted core, and checks that the core
 * answers with the right error and log message instead of looping or writing out of bounds. The
 * image fixture owns a directory, an image path and one volume; tests with several damaged
 * variants use a fresh volume for each. In those tests the image is patched before the mount and
 * the log is cleared first, so a message found belongs to that variant.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qfat_test_util.h"
#include "qfat_volume.h"

#include <sim/block.h>
#include <sim/printk.h>

using namespace qfat_test;

namespace {

using bytes = std::vector<uint8_t>;

bytes le16(u16 v) { return { (u8)v, (u8)(v >> 8) }; }
bytes le32(u32 v) { return { (u8)v, (u8)(v >> 8), (u8)(v >> 16), (u8)(v >> 24) }; }

/* Byte offset of FAT entry loc of the first FAT (FAT32 image). */
u64 fat32_entry(const std::string &img, u32 loc)
{
	auto bs = read_bytes(img, 0, 512);
	return (u64)qfat_le16(&bs[BPB_RSVD_SECS]) * 512 + 4ULL * loc;
}

// Members are destroyed in reverse order, so the volume goes before the directory that holds its
// image.
struct image : ::testing::Test {
	tmpdir dir;
	std::string img;
	volume v;

	void make32()
	{
		img = dir.file("c.img");
		// With a single FAT, a test that patches one entry has no second copy left that disagrees.
		make_fat_image(img, 32, 40000, "-S 512 -f 1");
	}
	int mount(unsigned char errors = QFAT_ERRORS_CONT)
	{
		volume_opts o;
		o.errors = errors;
		EXPECT_TRUE(v.attach(img, o));
		return v.mount();
	}
};

} // namespace

TEST_F(image, corrupted_boot_sectors_are_refused_through_the_mount)
{
	tmpdir d;
	std::string f16 = d.file("f16.img"), f32 = d.file("f32.img");
	make_fat_image(f16, 16, 20000, "-S 512");
	make_fat_image(f32, 32, 40000, "-S 512");
	struct row {
		std::string *img;
		u64 off;
		bytes b;
		int err;
		const char *msg;
	} rows[] = {
		{ &f16, BPB_SEC_PER_CLUS, { 0 }, -EINVAL, "bogus sectors per cluster 0" },
		{ &f16, BPB_RSVD_SECS, le16(0), -EINVAL, "bogus number of reserved sectors" },
		{ &f16, BPB_NUM_FATS, { 0 }, -EINVAL, "bogus number of FAT structure" },
		{ &f16, BPB_TOT_SEC16, le16(100), -EINVAL, "bogus data start sector" },
		{ &f16, BPB_FAT_SZ16, le16(1), -EINVAL, "bogus fat size 1 for" },
		{ &f16, BPB_ROOT_ENTS, le16(0), -EINVAL, "bogus number of max dentry count" },
		{ &f32, BPB32_ROOT_CLUS, le32(0x7FFFFFF0), -EINVAL, "bogus root cluster" },
		{ &f32, BPB_TOT_SEC32, le32(0xFFFFFFFF), -EINVAL, "bogus" },
		{ &f32, BPB32_FAT_SZ32, le32(0), -EINVAL, "bogus fat size" },
		{ &f32, BPB_RSVD_SECS, le16(0), -EINVAL, "bogus number of reserved sectors" },
	};
	for (const row &r : rows) {
		sim::log_clear(); /* each row's messages, not an earlier row's */
		bytes saved = read_bytes(*r.img, r.off, r.b.size());
		write_bytes(*r.img, r.off, r.b);
		volume vol;
		ASSERT_TRUE(vol.attach(*r.img));
		EXPECT_EQ(vol.mount(), r.err) << r.msg;
		std::string log = dmesg();
		EXPECT_NE(log.find(r.msg), std::string::npos) << r.msg;
		EXPECT_NE(log.find("failed to mount fs-core"), std::string::npos) << r.msg;
		// A refused mount must also have closed the device again.
		EXPECT_EQ(vol.fsi()->dev_opened, 0);
		// Detached before the saved bytes are put back, so each row starts from a good image and
		// no volume is attached while it is patched.
		vol.detach();
		write_bytes(*r.img, r.off, saved);
	}
}

TEST_F(image, broken_directory_chain_is_reported_not_followed_forever)
{
	make32();
	/* Fill the root's first cluster so that a lookup must follow its chain. */
	mtools_drive(dir, img);
	std::string cmd = "echo x > " + sh_quote(dir.file("p"));
	// Twenty short entries are 640 bytes, more than the 512 bytes of a one-sector cluster.
	for (int i = 0; i < 20; i++)
		cmd += " && mcopy " + sh_quote(dir.file("p")) + " x:/F" + std::to_string(i) + ".TXT";
	ASSERT_EQ(run(cmd), 0);
	auto bs = read_bytes(img, 0, 512);
	u32 root = qfat_le32(&bs[BPB32_ROOT_CLUS]);
	bytes good = read_bytes(img, fat32_entry(img, root), 4);
	struct row {
		u32 link;
		int mount_err, lookup_err;
		const char *msg;
	} rows[] = {
		{ root, 0, -EIO, "cluster chain loop" },              /* root -> root */
		{ 0x0FFFFFF7, 0, -EIO, "bad cluster" },               /* a bad-cluster mark */
		{ 0, 0, -EIO, "free cluster" },                       /* a free link */
		{ 0x0FFFFF00, -EIO, 0, "bogus content (0x0fffff00)" }, /* past the volume */
	};
	for (const row &r : rows) {
		sim::log_clear();
		write_bytes(img, fat32_entry(img, root), le32(r.link));
		volume vol;
		ASSERT_TRUE(vol.attach(img));
		ASSERT_EQ(vol.mount(), r.mount_err) << r.msg;
		if (!r.mount_err) {
			// A name that does not exist forces the walk past the first cluster and into the
			// broken link.
			EXPECT_EQ(lookup(vol.sb, root_chain(vol.fsi()), "not there"), r.lookup_err) << r.msg;
			// F3.TXT lies before the break, so it must be found without following the link.
			EXPECT_GE(lookup(vol.sb, root_chain(vol.fsi()), "F3.TXT"), 0) << "entries before the break";
		} else {
			EXPECT_NE(dmesg().find("failed to scan clusters"), std::string::npos);
		}
		EXPECT_NE(dmesg().find(r.msg), std::string::npos) << r.msg;
	}
	write_bytes(img, fat32_entry(img, root), good);
}

TEST_F(image, freeing_a_looping_chain_stops_at_the_first_freed_cluster)
{
	make32();
	ASSERT_EQ(mount(), 0);
	mutex_lock(&v.sbi->s_vlock);
	ASSERT_EQ(fat_ent_set(v.sb, 100, 101), 0);
	ASSERT_EQ(fat_ent_set(v.sb, 101, 100), 0);
	// The two entries were linked by hand, past the allocator, so the count has to be raised by
	// hand to match.
	v.fsi()->used_clusters += 2;
	u32 used = v.fsi()->used_clusters;
	CHAIN_T c = { 100, 2, ALLOC_FAT_CHAIN };
	// Frees 100, then 101, whose link leads back to 100. That entry is free by now, which ends the
	// walk with an error after exactly two clusters were counted off.
	EXPECT_EQ(fat_free_cluster(v.sb, &c, 0), -EIO);
	EXPECT_EQ(v.fsi()->used_clusters, used - 2);
	u32 e;
	ASSERT_EQ(fat_ent_get(v.sb, 100, &e), 0);
	EXPECT_EQ(e, CLUS_FREE);
	EXPECT_NE(dmesg().find("deleting free cluster (clu[100]->FREE)"), std::string::npos);
	// Data clusters are numbered from 2, so a chain starting at 1 is refused.
	CHAIN_T bogus = { 1, 1, ALLOC_FAT_CHAIN };
	EXPECT_EQ(fat_free_cluster(v.sb, &bogus, 0), -EIO);
	mutex_unlock(&v.sbi->s_vlock);
}

TEST_F(image, long_names_stay_within_255_units_and_are_terminated)
{
	img = dir.file("l.img");
	make_fat_image(img, 16, 20000);
	auto bs = read_bytes(img, 0, 512);
	u64 root = ((u64)qfat_le16(&bs[BPB_RSVD_SECS]) + 2ULL * qfat_le16(&bs[BPB_FAT_SZ16])) * 512;
	/* 20 full long-name entries (no terminating unit), then ordinal 0x55, then the short entry. */
	const char shortname[] = "LONGNA~1TXT";
	// Long-name entries carry this checksum of the 11-byte short name in byte 13, which ties them
	// to their short entry.
	u8 sum = calc_chksum_1byte((void *)shortname, 11, 0);
	bytes dirb;
	bytes junk(32, 0);
	junk[0] = 0x55;
	junk[11] = ATTR_EXTEND;
	dirb.insert(dirb.end(), junk.begin(), junk.end());
	for (int ord = 20; ord >= 1; ord--) {
		bytes e(32, 0);
		// 0x40 marks the entry with the highest ordinal, which comes first on disk: 20 becomes
		// 0x54.
		e[0] = (u8)(ord | (ord == 20 ? 0x40 : 0));
		e[11] = ATTR_EXTEND;
		e[13] = sum;
		// These are the 13 places for name units in one entry. Twenty entries give 260 units, 5
		// more than a name may have.
		for (int off : { 1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30 }) {
			e[off] = 'a' + ord % 26;
			e[off + 1] = 0;
		}
		dirb.insert(dirb.end(), e.begin(), e.end());
	}
	bytes sh(32, 0);
	memcpy(sh.data(), shortname, 11);
	sh[11] = ATTR_ARCHIVE;
	dirb.insert(dirb.end(), sh.begin(), sh.end());
	write_bytes(img, root, dirb);

	ASSERT_EQ(mount(), 0);
	auto names = list_dir(v.sb, root_chain(v.fsi()));
	ASSERT_EQ(names.size(), 1u);
	EXPECT_EQ(names[0].size(), 255u);
	mutex_lock(&v.sbi->s_vlock);
	CHAIN_T r = root_chain(v.fsi());
	UNI_NAME_T uni;
	// A filler that no unit of this name equals shows afterwards how far the function wrote.
	for (u16 &u : uni.name)
		u = 0xEEEE;
	fat_get_uniname_from_ext_entry(v.sb, &r, 21, uni.name);
	EXPECT_EQ(uni.name[255], 0);
	EXPECT_EQ(uni.name[256], 0xEEEE) << "wrote past 255 units and the terminator";
	EXPECT_EQ(fat_count_ext_entries(v.sb, &r, 21, get_dentry_in_dir(v.sb, &r, 21, nullptr)), 20);
	mutex_unlock(&v.sbi->s_vlock);
}

TEST_F(image, remount_ro_policy_sets_the_volume_read_only_once)
{
	make32();
	ASSERT_EQ(mount(QFAT_ERRORS_RO), 0);
	mutex_lock(&v.sbi->s_vlock);
	u32 e;
	// Valid clusters end at total_clusters - 1, so this is the first number past them.
	EXPECT_EQ(fat_ent_get(v.sb, v.fsi()->total_clusters, &e), -EIO);
	EXPECT_TRUE(sb_rdonly(v.sb));
	// A second error is still reported as such, but must not announce the switch to read-only
	// again.
	EXPECT_EQ(fat_ent_get(v.sb, 1, &e), -EIO);
	mutex_unlock(&v.sbi->s_vlock);
	std::string log = dmesg();
	size_t first = log.find("Filesystem has been set read-only");
	ASSERT_NE(first, std::string::npos);
	EXPECT_EQ(log.find("Filesystem has been set read-only", first + 1), std::string::npos);
	EXPECT_NE(log.find("invalid access to FAT (entry 0x00000001)"), std::string::npos);
}
