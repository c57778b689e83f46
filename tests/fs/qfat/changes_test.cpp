/*
 * Changes simulated FAT volumes through the core and judges the resulting images with fsck.fat,
 * mtools and raw byte reads. make_changes() supplies one fixed mix of creating and deleting, used
 * both for the check after unmount and for the power-cut replay. Tests that look at write order
 * start the block log after mounting, so it holds just the writes of the change itself. External
 * tools read an image after its volume is unmounted, or a separate crash image cut from the log.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qfat_test_util.h"
#include "qfat_volume.h"

#include <sim/block.h>

using namespace qfat_test;

namespace {

// With -n fsck.fat writes nothing, so checking an image cannot repair it; the result is its exit
// status, 0 when it found no errors.
int fsck(const std::string &img, std::string *out = nullptr)
{
	return run("fsck.fat -n " + sh_quote(img), out);
}

/* Creates, grows and frees files and a directory the way the core does. */
void make_changes(volume &v)
{
	FS_INFO_T *fsi = v.fsi();
	CHAIN_T root = root_chain(fsi);
	u32 clu = 0;
	ASSERT_GE(create_entry(v.sb, root, "first file.txt", false, 3, 3 * fsi->cluster_bytes), 0);
	ASSERT_GE(create_entry(v.sb, root, "newdir", true, 1, 0, &clu), 0);
	// A length of 0 is enough here: the new directory is FAT-linked, so its end is found by
	// following the FAT.
	CHAIN_T sub = { clu, 0, ALLOC_FAT_CHAIN };
	ASSERT_GE(create_entry(v.sb, sub, "inside a directory.bin", false, 5, 5 * fsi->cluster_bytes - 7), 0);
	ASSERT_GE(create_entry(v.sb, root, "tmp.dat", false, 2, 2 * fsi->cluster_bytes), 0);

	/* Delete tmp.dat: its entries and its chain. */
	mutex_lock(&v.sbi->s_vlock);
	FILE_ID_T fid = {};
	// Entry 0 is a valid index, so the zeroed hint has to be set to -1 to mean that there is none.
	fid.hint_femp.eidx = -1;
	UNI_NAME_T uni;
	DOS_NAME_T dos;
	s32 lossy;
	nls_vfsname_to_uni16s(v.sb, (const u8 *)"tmp.dat", 7, &uni, &lossy);
	nls_uni16s_to_sfn(v.sb, &uni, &dos, &lossy);
	s32 e = fat_find_dir_entry(v.sb, &fid, &root, &uni, 1, &dos, TYPE_ALL);
	ASSERT_GE(e, 0);
	DENTRY_T *ep = get_dentry_in_dir(v.sb, &root, e, nullptr);
	// The start cluster is read before the entry is deleted. The length 2 matches the two clusters
	// tmp.dat was created with.
	CHAIN_T chain = { fat_fs_func.get_entry_clu0(ep), 2, ALLOC_FAT_CHAIN };
	// The order matters for the power-cut test: dirty flag, entry, chain, clean flag. A cut
	// between entry and chain leaves lost clusters, whereas the reverse order could leave an entry
	// pointing at free ones.
	ASSERT_EQ(__fs_set_vol_flags(v.sb, VOL_DIRTY, 0), 0);
	ASSERT_EQ(fat_delete_dir_entry(v.sb, &root, e, 0, 1), 0);
	ASSERT_EQ(fat_free_cluster(v.sb, &chain, 1), 0);
	ASSERT_EQ(__fs_set_vol_flags(v.sb, VOL_CLEAN, 0), 0);
	mutex_unlock(&v.sbi->s_vlock);
}

} // namespace

TEST(qfat_changes, fsck_finds_nothing_after_changes_and_unmount)
{
	struct row {
		int bits;
		const char *opts;
		unsigned long long kib;
	} rows[] = { { 12, "-S 512", 4000 }, { 16, "-S 512 -f 1", 20000 }, { 16, "-S 4096", 65536 },
		     { 32, "-S 512", 40000 }, { 32, "-S 4096 -f 1", 300000 } };
	for (const row &r : rows) {
		SCOPED_TRACE(std::string(r.opts) + " FAT" + std::to_string(r.bits));
		tmpdir dir;
		std::string img = dir.file("c.img");
		make_fat_image(img, r.bits, r.kib, r.opts);
		mtools_drive(dir, img);
		// The root holds a file with a long name before the volume is mounted, so the changes
		// happen next to entries written by another tool.
		ASSERT_EQ(run("echo old > " + sh_quote(dir.file("p")) + " && mcopy " + sh_quote(dir.file("p")) +
			      " 'x:/Existing Name.txt'"),
			  0);
		{
			volume v;
			volume_opts o;
			// The simulated device gets the sector size the image was formatted with: "-S 4096 -f
			// 1" gives 4096, "-S 512 -f 1" gives 512.
			o.logical_block_size = strstr(r.opts, "4096") ? 4096 : 512;
			ASSERT_TRUE(v.attach(img, o));
			ASSERT_EQ(v.mount(), 0) << dmesg();
			make_changes(v);
			EXPECT_EQ(v.umount(), 0);
		}
		std::string out;
		EXPECT_EQ(fsck(img, &out), 0) << out;
		EXPECT_EQ(out.find("Free cluster summary"), std::string::npos) << out;
		std::string listing;
		ASSERT_EQ(run("mdir -b x:/ x:/newdir", &listing), 0);
		EXPECT_NE(listing.find("first file.txt"), std::string::npos) << listing;
		EXPECT_NE(listing.find("inside a directory.bin"), std::string::npos) << listing;
		EXPECT_EQ(listing.find("tmp.dat"), std::string::npos) << listing;
	}
}

TEST(qfat_changes, power_cut_after_any_write_leaves_no_cross_links_and_a_dirty_flag)
{
	tmpdir dir;
	std::string img = dir.file("p.img");
	make_fat_image(img, 32, 40000, "-S 512");
	volume v;
	ASSERT_TRUE(v.attach(img));
	ASSERT_EQ(v.mount(), 0);
	sim::block_log_start(v.bdev);
	make_changes(v);
	auto log = sim::block_log(v.bdev);
	ASSERT_GT(log.size(), 4u);

	/* Where the flag goes dirty and clean again in the log. */
	auto boot_state = [&](size_t n) {
		std::string cut = dir.file("cut.img");
		EXPECT_EQ(sim::block_crash_image(v.bdev, n, cut), 0);
		return read_bytes(cut, BPB32_STATE, 1)[0] & 1;
	};
	// Ends as the number of log records up to the last write of sector 0 that leaves the flag
	// clean. From that cut on, fsck must pass without exception.
	size_t last_clean = 0;
	for (size_t n = 1; n <= log.size(); n++)
		if (log[n - 1].kind == sim::block_write::WRITE && log[n - 1].sector == 0 && !boot_state(n))
			last_clean = n;

	for (size_t n = 0; n <= log.size(); n++) {
		std::string cut = dir.file("cut.img"), out;
		ASSERT_EQ(sim::block_crash_image(v.bdev, n, cut), 0);
		int st = fsck(cut, &out);
		// Two chains sharing a cluster are refused at every cut, even while the flag is dirty;
		// lost clusters are tolerated then.
		EXPECT_EQ(out.find("share"), std::string::npos) << "cut after write " << n << "\n" << out;
		EXPECT_EQ(out.find("cross-linked"), std::string::npos) << n;
		bool dirty = read_bytes(cut, BPB32_STATE, 1)[0] & 1;
		// Cut 0 is the volume before any logged write, so its fsck status is not held against the
		// changes.
		bool consistent = n == 0 || st == 0;
		EXPECT_TRUE(dirty || consistent) << "clean flag on an inconsistent volume, cut " << n << "\n" << out;
		if (n >= last_clean && n > 0) {
			EXPECT_EQ(st, 0) << "cut " << n << "\n" << out;
		}
	}
}

TEST(qfat_changes, clean_flag_is_written_only_after_metadata_and_a_flush)
{
	tmpdir dir;
	std::string img = dir.file("o.img");
	make_fat_image(img, 16, 20000);
	volume v;
	ASSERT_TRUE(v.attach(img));
	ASSERT_EQ(v.mount(), 0);
	sim::block_log_start(v.bdev);
	ASSERT_GE(create_entry(v.sb, root_chain(v.fsi()), "order.txt", false, 2, 100), 0);
	auto log = sim::block_log(v.bdev);
	ASSERT_GE(log.size(), 4u);
	/* First write: sector 0 going dirty, waited for. */
	EXPECT_EQ(log.front().sector, 0u);
	EXPECT_TRUE(log.front().waited);
	EXPECT_EQ(log.front().data[BPB16_STATE], 1);
	/* Last write: sector 0 going clean, after a flush, waited for. */
	EXPECT_EQ(log.back().sector, 0u);
	EXPECT_EQ(log.back().data[BPB16_STATE], 0);
	EXPECT_TRUE(log.back().waited);
	EXPECT_EQ(log[log.size() - 2].kind, sim::block_write::FLUSH);
	/* FAT, both FAT copies and the directory are in between. */
	bool fat1 = false, fat2 = false, root = false;
	// Skips the first and the last record, which are the two flag writes. On FAT16 the root
	// directory has its own sectors between the FATs and the data, so each range below ends where
	// the next one starts.
	for (size_t i = 1; i + 1 < log.size(); i++) {
		if (log[i].kind != sim::block_write::WRITE)
			continue;
		u64 s = log[i].sector;
		fat1 |= s >= v.fsi()->fat1_sector && s < v.fsi()->fat2_sector;
		fat2 |= s >= v.fsi()->fat2_sector && s < v.fsi()->root_sector;
		root |= s >= v.fsi()->root_sector && s < v.fsi()->data_sector;
		EXPECT_NE(s, 0u) << "boot sector written again while dirty";
	}
	EXPECT_TRUE(fat1 && fat2 && root);
}

TEST(qfat_changes, more_than_two_fats_are_all_kept_equal)
{
	tmpdir dir;
	std::string img = dir.file("3.img");
	/* Make room for a third FAT in front of two, then point the boot sector at three. */
	make_fat_image(img, 16, 20000, "-a -R 1 -f 2");
	auto bs = read_bytes(img, 0, 512);
	u32 fsz = qfat_le16(&bs[BPB_FAT_SZ16]);
	run("rm -f " + sh_quote(img));
	// The larger reserved area leaves fewer data sectors, so the FAT cannot need more sectors than
	// before: fsz2 <= fsz.
	make_fat_image(img, 16, 20000, "-a -R " + std::to_string(1 + fsz) + " -f 2");
	bs = read_bytes(img, 0, 512);
	u32 fsz2 = qfat_le16(&bs[BPB_FAT_SZ16]);
	ASSERT_LE(fsz2, fsz);
	/* Three copies of fsz2 sectors end where the two did. */
	u32 rsvd = 1 + fsz - fsz2;
	u32 old_fat1 = qfat_le16(&bs[BPB_RSVD_SECS]);
	write_bytes(img, BPB_RSVD_SECS, { (u8)rsvd, (u8)(rsvd >> 8) });
	write_bytes(img, BPB_NUM_FATS, { 3 });
	// The second and third copies fall exactly on the two FATs mkfs wrote; only the new first one
	// has to be filled in.
	write_bytes(img, (u64)rsvd * 512, read_bytes(img, (u64)old_fat1 * 512, (size_t)fsz2 * 512));

	{
		volume v;
		ASSERT_TRUE(v.attach(img));
		ASSERT_EQ(v.mount(), 0) << dmesg();
		EXPECT_EQ(v.fsi()->num_fats, 3u);
		EXPECT_EQ(v.fsi()->root_sector, (u64)rsvd + 3 * fsz2);
		ASSERT_GE(create_entry(v.sb, root_chain(v.fsi()), "three fats.txt", false, 4, 4 * v.fsi()->cluster_bytes),
			  0);
		EXPECT_EQ(v.umount(), 0);
	}
	auto f1 = read_bytes(img, (u64)rsvd * 512, (size_t)fsz2 * 512);
	auto f2 = read_bytes(img, (u64)(rsvd + fsz2) * 512, (size_t)fsz2 * 512);
	auto f3 = read_bytes(img, (u64)(rsvd + 2 * fsz2) * 512, (size_t)fsz2 * 512);
	EXPECT_EQ(f1, f2);
	EXPECT_EQ(f1, f3);
	// A FAT16 entry takes 2 bytes, so cluster 2, the first data cluster, is at byte 4. Without
	// this check three untouched FATs would pass as equal.
	EXPECT_NE(qfat_le16(&f1[2 * 2]), 0) << "first data cluster allocated";
}

TEST(qfat_changes, corrupt_fat_count_goes_on_as_two_and_overwrites_no_data)
{
	tmpdir dir;
	std::string img = dir.file("255.img");
	make_fat_image(img, 16, 20000, "-a -f 2");
	mtools_drive(dir, img);
	ASSERT_EQ(run("echo kept > " + sh_quote(dir.file("p")) + " && mcopy " + sh_quote(dir.file("p")) + " x:/OLD.TXT"),
		  0);
	// Taken before the count is damaged, as the reference for the comparison of the data area
	// below.
	auto before = read_bytes(img, 0, 20000 * 1024);
	write_bytes(img, BPB_NUM_FATS, { 255 });
	{
		volume v;
		ASSERT_TRUE(v.attach(img));
		ASSERT_EQ(v.mount(), 0) << dmesg();
		EXPECT_NE(dmesg().find("unsupported number of FAT structure :255, try with 2"), std::string::npos)
			<< dmesg();
		EXPECT_EQ(v.fsi()->num_fats, 2u);
		ASSERT_GE(create_entry(v.sb, root_chain(v.fsi()), "new.txt", false, 1, v.fsi()->cluster_bytes), 0);
		EXPECT_EQ(v.umount(), 0);
	}
	/* Only the FATs, the root and the new file's cluster changed. */
	write_bytes(img, BPB_NUM_FATS, { 2 });
	auto bs = read_bytes(img, 0, 512);
	u64 fat_end = qfat_le16(&bs[BPB_RSVD_SECS]) + 2ULL * qfat_le16(&bs[BPB_FAT_SZ16]);
	auto after = read_bytes(img, 0, 20000 * 1024);
	// The data area starts after the root, whose entries take 32 bytes each: 512 entries are 32
	// sectors.
	u64 data = (fat_end + qfat_le16(&bs[BPB_ROOT_ENTS]) * 32 / 512) * 512;
	size_t changed_data = 0;
	for (u64 i = data; i < after.size(); i++)
		changed_data += after[i] != before[i];
	// Bytes rewritten with the value they had are not counted, so one cluster is an upper bound,
	// not an exact figure.
	EXPECT_LE(changed_data, (size_t)bs[BPB_SEC_PER_CLUS] * 512) << "data past the new file's cluster changed";
	std::string out;
	EXPECT_EQ(fsck(img, &out), 0) << out;
	ASSERT_EQ(run("mtype x:/OLD.TXT", &out), 0);
	EXPECT_EQ(out, "kept\n");
}

TEST(qfat_changes, fsinfo_free_count_and_hint_are_true_once_clean)
{
	tmpdir dir;
	std::string img = dir.file("i.img");
	make_fat_image(img, 32, 40000, "-S 512");
	volume v;
	ASSERT_TRUE(v.attach(img));
	ASSERT_EQ(v.mount(), 0);
	ASSERT_GE(create_entry(v.sb, root_chain(v.fsi()), "x.bin", false, 7, 7 * 512), 0);
	// Read from the image while still mounted: the FSINFO sector must be on the device once
	// create_entry() has returned.
	auto info = read_bytes(img, (u64)v.fsi()->fsinfo_sector * 512, 512);
	// total_clusters includes the two numbers below the first data cluster. With 1002 in total and
	// 10 used, 990 are free.
	EXPECT_EQ(qfat_le32(&info[FSINFO_FREE_OFF]), v.fsi()->total_clusters - 2 - v.fsi()->used_clusters);
	EXPECT_EQ(qfat_le32(&info[FSINFO_NEXT_OFF]), v.fsi()->clu_srch_ptr);
}
