/*
 * Checks when the volume's dirty flag reaches the boot sector, and which up-case table an exFAT
 * mount ends up with. The flag tests log block writes or read the flag bytes straight from the
 * image file, so they see what is on disk and not the driver's copy. FAT volumes go through the
 * full mount; the exFAT tests run the mount steps one by one: caches, device, block size, boot
 * sector, then the parser.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qfat_test_util.h"
#include "qfat_volume.h"

#include <sim/block.h>

using namespace qfat_test;

namespace {

// The flag lives in the boot sector, so each update of it appears as a write to sector 0.
size_t boot_sector_writes(struct block_device *bdev)
{
	size_t n = 0;
	for (auto &w : sim::block_log(bdev))
		n += w.kind == sim::block_write::WRITE && w.sector == 0;
	return n;
}

} // namespace

TEST(qfat_vol_flags, first_change_writes_dirty_once_and_sync_writes_clean)
{
	tmpdir dir;
	std::string img = dir.file("f.img");
	make_fat_image(img, 32, 40000);
	volume v;
	ASSERT_TRUE(v.attach(img));
	ASSERT_EQ(v.mount(), 0);
	// The log starts after the mount, so only writes caused by the calls below are counted.
	sim::block_log_start(v.bdev);
	EXPECT_EQ(fsapi_set_vol_flags(v.sb, VOL_DIRTY, 0), 0);
	// The volume is already marked dirty, so the second call must not write again.
	EXPECT_EQ(fsapi_set_vol_flags(v.sb, VOL_DIRTY, 0), 0);
	ASSERT_EQ(boot_sector_writes(v.bdev), 1u);
	// The write is waited for even though the sync argument is 0: the mark has to be on disk
	// before the changes it announces.
	EXPECT_TRUE(sim::block_log(v.bdev)[0].waited);
	EXPECT_EQ(read_bytes(img, BPB32_STATE, 1)[0], 1);
	EXPECT_EQ(fsapi_sync_fs(v.sb, 1), 0);
	EXPECT_EQ(read_bytes(img, BPB32_STATE, 1)[0], 0);
	EXPECT_EQ(boot_sector_writes(v.bdev), 2u);
}

TEST(qfat_vol_flags, read_only_mount_never_writes_the_flag)
{
	tmpdir dir;
	std::string img = dir.file("r.img");
	make_fat_image(img, 16, 20000);
	// The volume is marked dirty beforehand, so a wrongly cleared flag would show as well as a
	// wrongly set one.
	write_bytes(img, BPB16_STATE, { 0x01 });
	volume v;
	volume_opts o;
	o.read_only = true;
	ASSERT_TRUE(v.attach(img, o));
	ASSERT_EQ(v.mount(), 0);
	sim::block_log_start(v.bdev);
	EXPECT_EQ(fsapi_sync_fs(v.sb, 1), 0);
	// On a read-only mount the request reports success and writes nothing.
	EXPECT_EQ(fsapi_set_vol_flags(v.sb, VOL_DIRTY, 1), 0);
	EXPECT_EQ(v.umount(), 0);
	EXPECT_EQ(boot_sector_writes(v.bdev), 0u);
	EXPECT_EQ(read_bytes(img, BPB16_STATE, 1)[0], 1);
}

TEST(qfat_vol_flags, unmount_without_changes_keeps_the_flag_found)
{
	tmpdir dir;
	std::string img = dir.file("u.img");
	make_fat_image(img, 16, 20000);
	write_bytes(img, BPB16_STATE, { 0x01 });
	{
		volume v;
		ASSERT_TRUE(v.attach(img));
		ASSERT_EQ(v.mount(), 0);
		EXPECT_EQ(v.umount(), 0);
	}
	// A volume found dirty stays dirty: unmounting it unchanged says nothing about the earlier
	// damage, and clearing the mark would hide it.
	EXPECT_EQ(read_bytes(img, BPB16_STATE, 1)[0], 1);
}

TEST(qfat_vol_flags, exfat_changes_only_the_dirty_bit)
{
	tmpdir dir;
	std::string img = dir.file("e.img");
	ASSERT_EQ(run("truncate -s 32M " + sh_quote(img) + " && mkfs.exfat " + sh_quote(img)), 0);
	/* ActiveFat (bit 0) and MediaFailure (bit 2) set by another system. */
	write_bytes(img, EXBPB_VOL_FLAGS, { 0x05, 0x00 });
	volume v;
	ASSERT_TRUE(v.attach(img));
	struct super_block *sb = v.sb;
	meta_cache_init(sb);
	bdev_open_dev(sb);
	ASSERT_GT(sb_min_blocksize(sb, 512), 0);
	struct buffer_head *bh = sb_bread(sb, 0);
	ASSERT_NE(bh, nullptr);
	ASSERT_EQ(mount_exfat(sb, (u8 *)bh->b_data), 0);
	brelse(bh);
	EXPECT_EQ(v.fsi()->vol_flags, 0x05u);

	// The test takes s_vlock itself around the direct flag calls.
	mutex_lock(&v.sbi->s_vlock);
	EXPECT_EQ(__fs_set_vol_flags(sb, VOL_DIRTY, 1), 0);
	// 0x05 | 0x02 = 0x07; clearing the dirty bit brings back 0x05, with the two foreign bits
	// intact.
	EXPECT_EQ(qfat_le16(read_bytes(img, EXBPB_VOL_FLAGS, 2).data()), 0x07);
	EXPECT_EQ(__fs_set_vol_flags(sb, VOL_CLEAN, 1), 0);
	EXPECT_EQ(qfat_le16(read_bytes(img, EXBPB_VOL_FLAGS, 2).data()), 0x05);
	mutex_unlock(&v.sbi->s_vlock);
	fcache_release_all(sb);
	dcache_release_all(sb);
	brelse(v.fsi()->boot_bh);
	// Cleared so that the reference just dropped cannot be dropped a second time.
	v.fsi()->boot_bh = nullptr;
}

TEST(qfat_vol_flags, exfat_upcase_table_is_loaded_from_the_volume_or_replaced)
{
	tmpdir dir;
	std::string img = dir.file("e.img");
	ASSERT_EQ(run("truncate -s 32M " + sh_quote(img) + " && mkfs.exfat " + sh_quote(img)), 0);
	// The intact pass comes first, so its log cannot contain messages caused by the damage.
	for (bool corrupt : { false, true }) {
		if (corrupt) {
			/* Flip the stored checksum of the up-case entry. */
			auto bs = read_bytes(img, 0, 512);
			u64 ss = 1ULL << bs[EXBPB_SECT_SHIFT], cs = ss << bs[EXBPB_CLU_SHIFT];
			u64 rootoff = qfat_le32(&bs[EXBPB_HEAP_OFFSET]) * ss + (qfat_le32(&bs[EXBPB_ROOT_CLU]) - 2) * cs;
			auto d = read_bytes(img, rootoff, 512);
			for (size_t off = 0; off < d.size(); off += 32)
				if (d[off] == 0x82)
					write_bytes(img, rootoff + off + 4, { (u8)(d[off + 4] ^ 0xFF) });
		}
		volume v;
		ASSERT_TRUE(v.attach(img));
		struct super_block *sb = v.sb;
		meta_cache_init(sb);
		bdev_open_dev(sb);
		sb_min_blocksize(sb, 512);
		struct buffer_head *bh = sb_bread(sb, 0);
		ASSERT_EQ(mount_exfat(sb, (u8 *)bh->b_data), 0);
		brelse(bh);
		ASSERT_EQ(load_upcase_table(sb), 0);
		// Holds in both passes: after a checksum mismatch the default table takes over and the
		// load still returns 0.
		EXPECT_EQ(upcase_unit(v.fsi()->upcase_table, 0x00E9), 0x00C9);
		std::string log = dmesg();
		// Both messages must appear in the damaged pass and be absent from the intact one.
		EXPECT_EQ(log.find("failed to load upcase table(") != std::string::npos, corrupt);
		EXPECT_EQ(log.find("trying to load default upcase table") != std::string::npos, corrupt);
		free_upcase_table(sb);
		fcache_release_all(sb);
		dcache_release_all(sb);
	}
}
