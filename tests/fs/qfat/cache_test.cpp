/*
 * Exercises the FAT and directory sector caches and the sector I/O beneath them on volumes made by
 * mkfs. The tests call the cache functions directly, then look into the cache pools, the buffer
 * heads, the device's write log or the image file. A changed FAT sector moves in stages: dirty in
 * the cache, then a dirty buffer after a flush, then in the image after a sync. The fixture holds
 * the volume lock from mounting until TearDown.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qfat_test_util.h"
#include "qfat_volume.h"

#include <sim/block.h>

using namespace qfat_test;

namespace {

struct mounted : ::testing::Test {
	tmpdir dir;
	std::string img;
	// Members are destroyed in reverse order, so the volume goes before the directory holding its
	// image.
	volume v;

	void mount_fat(int bits, unsigned long long kib, const std::string &opts = "")
	{
			img = dir.file("v.img");
		make_fat_image(img, bits, kib, opts);
		ASSERT_TRUE(v.attach(img));
		ASSERT_EQ(v.mount(), 0) << dmesg();
		// The lock stays held when this returns, because the tests call the cache functions
		// without taking it. TearDown releases it.
		mutex_lock(&v.sbi->s_vlock);
	}
	void TearDown() override
	{
		if (v.sbi)
			mutex_unlock(&v.sbi->s_vlock);
	}
	// Finds the cache entry itself and not its data, so a test can watch its flags. Returns null
	// when the sector is not cached.
	cache_ent_t *dentry_of(u64 sect)
	{
		for (cache_ent_t &e : v.fsi()->dcache.pool)
			if (e.sect == sect)
				return &e;
		return nullptr;
	}
	u32 fcache_dirty()
	{
		u32 n = 0;
		for (cache_ent_t &e : v.fsi()->fcache.pool)
			n += (e.flag & CACHE_DIRTY) ? 1 : 0;
		return n;
	}
	bool buffer_is_dirty(u64 sect)
	{
		// This lookup does not read from the device, so a sector without a buffer counts as not
		// dirty. It takes a reference, which brelse gives back; brelse accepts null.
		struct buffer_head *bh = __find_get_block(v.bdev, sect, (unsigned)v.sb->s_blocksize);
		bool d = bh && buffer_dirty(bh);
		brelse(bh);
		return d;
	}
};

} // namespace

TEST_F(mounted, the_129th_dirty_fat_sector_writes_back_all_128_then_reuses_the_oldest)
{
	mount_fat(16, 100000, "-s 4");
	FS_INFO_T *fsi = v.fsi();
	ASSERT_GT(fsi->fat_sectors, 130u);
	// A 512-byte sector holds 256 FAT16 entries, so entry k * 256 + 2 dirties FAT sector k and no
	// other.
	for (u32 k = 0; k < 128; k++)
		ASSERT_EQ(fat_ent_set(v.sb, k * 256 + 2, CLUS_EOF), 0);
	EXPECT_EQ(fcache_dirty(), 128u);
	EXPECT_FALSE(buffer_is_dirty(fsi->fat1_sector)) << "written back too early";

	// No clean entry is left to reuse, so all 128 are written back first, to both FAT copies. Only
	// the new sector is dirty afterwards.
	ASSERT_EQ(fat_ent_set(v.sb, 128 * 256 + 2, CLUS_EOF), 0);
	EXPECT_EQ(fcache_dirty(), 1u);
	for (u32 k = 0; k < 128; k++) {
		EXPECT_TRUE(buffer_is_dirty(fsi->fat1_sector + k)) << k;
		EXPECT_TRUE(buffer_is_dirty(fsi->fat2_sector + k)) << "mirror " << k;
	}
	/* The oldest entry was the one reused. */
	bool oldest_cached = false;
	for (cache_ent_t &e : fsi->fcache.pool)
		oldest_cached |= e.sect == fsi->fat1_sector;
	EXPECT_FALSE(oldest_cached);
}

TEST_F(mounted, fcache_flush_reports_whether_the_last_entry_walked_was_dirty)
{
	mount_fat(16, 100000, "-s 4");
	EXPECT_EQ(fcache_flush(v.sb, 0), 0);
	/* Every entry dirty: the walk from the most recent ends on a dirty one. */
	for (u32 k = 0; k < FAT_CACHE_SIZE; k++)
		ASSERT_EQ(fat_ent_set(v.sb, k * 256 + 2, CLUS_EOF), 0);
	// The result is 1 when the last entry walked was dirty, 0 when it was clean and negative on
	// failure. Callers must therefore not take a nonzero result for an error.
	EXPECT_EQ(fcache_flush(v.sb, 0), 1);
	EXPECT_EQ(fcache_dirty(), 0u);
	EXPECT_EQ(fcache_flush(v.sb, 0), 0);
	for (u32 k = 0; k < FAT_CACHE_SIZE; k++)
		ASSERT_EQ(fat_ent_set(v.sb, k * 256 + 2, CLUS_FREE), 0);
}

TEST_F(mounted, zero_fill_of_17_sectors_writes_two_batches_and_a_last_one)
{
	mount_fat(16, 20000);
	FS_INFO_T *fsi = v.fsi();
	u64 sect = fsi->data_sector + 40;
	sim::block_log_start(v.bdev);
	// A count of zero succeeds and writes nothing.
	EXPECT_EQ(write_msect_zero(v.sb, sect, 0), 0);
	EXPECT_EQ(sim::block_log_size(v.bdev), 0u);
	EXPECT_EQ(write_msect_zero(v.sb, sect, 17), 0);
	auto log = sim::block_log(v.bdev);
	ASSERT_EQ(log.size(), 17u);
	// The writes must be in the log without any sync, one per sector, in rising order and full of
	// zeros.
	for (size_t i = 0; i < log.size(); i++) {
		EXPECT_EQ(log[i].sector, sect + i);
		EXPECT_EQ(log[i].data, std::vector<u8>(512, 0));
	}
}

TEST_F(mounted, zero_fill_reports_a_failure_in_an_early_batch)
{
	mount_fat(16, 20000);
	u64 sect = v.fsi()->data_sector + 40;
	// The bad sector lies near the start, so later batches can succeed. Their success must not
	// hide the earlier error.
	sim::block_fail_sector(v.bdev, sect + 2);
	EXPECT_EQ(write_msect_zero(v.sb, sect, 17), -EAGAIN);
	EXPECT_NE(dmesg().find("__buffer_zeroed: failed zeroed sect"), std::string::npos);
}

TEST_F(mounted, range_checks_never_wrap)
{
	mount_fat(16, 20000);
	FS_INFO_T *fsi = v.fsi();
	struct buffer_head *bh = nullptr;
	// The start plus this count wraps around 64 bits to total_sectors - 2, which a plain sum check
	// would take as in range. The read of 2 sectors at ~0 wraps to 1 in the same way.
	EXPECT_EQ(write_msect_zero(v.sb, fsi->total_sectors - 1, ~0ULL), -EIO);
	EXPECT_EQ(write_msect_zero(v.sb, fsi->total_sectors, 1), -EIO);
	EXPECT_EQ(read_msect(v.sb, ~0ULL, &bh, 2, 1), -EIO);
	EXPECT_EQ(read_sect(v.sb, fsi->total_sectors, &bh, 1), -EIO);
	EXPECT_NE(dmesg().find("out of range"), std::string::npos);
	// The last sector of the volume is still valid, so the limit is not one too strict.
	EXPECT_EQ(write_msect_zero(v.sb, fsi->total_sectors - 1, 1), 0);
}

TEST_F(mounted, dirty_directory_sectors_are_parked_and_flushed_clean)
{
	mount_fat(16, 20000, "-s 1");
	FS_INFO_T *fsi = v.fsi();
	u64 first = fsi->data_sector;
	ASSERT_NE(dcache_getblk(v.sb, first), nullptr);
	ASSERT_EQ(dcache_modify(v.sb, first), 0);
	// These loads fill the rest of the pool and make the dirty sector the oldest, the first
	// candidate for reuse.
	for (u64 i = 1; i < BUF_CACHE_SIZE; i++)
		ASSERT_NE(dcache_getblk(v.sb, first + i), nullptr);
	/* The dirty oldest entry is passed over and parked. */
	ASSERT_NE(dcache_getblk(v.sb, first + BUF_CACHE_SIZE), nullptr);
	cache_ent_t *e = dentry_of(first);
	ASSERT_NE(e, nullptr);
	EXPECT_TRUE(e->flag & CACHE_KEEP);
	EXPECT_TRUE(e->flag & CACHE_DIRTY);
	/* A hit leaves it parked. */
	ASSERT_NE(dcache_getblk(v.sb, first), nullptr);
	EXPECT_TRUE(e->flag & CACHE_KEEP);
	EXPECT_EQ(dcache_flush(v.sb, 0), 0);
	EXPECT_EQ(e->flag & (CACHE_KEEP | CACHE_DIRTY), 0u);
	// The flush hands the change on to the buffer; it is not yet a write to the device.
	EXPECT_TRUE(buffer_is_dirty(first));
}

TEST_F(mounted, locked_and_dirty_directory_cache_fails_instead_of_spinning)
{
	mount_fat(16, 20000, "-s 1");
	FS_INFO_T *fsi = v.fsi();
	for (u64 i = 0; i < BUF_CACHE_SIZE; i++) {
		ASSERT_NE(dcache_getblk(v.sb, fsi->data_sector + i), nullptr);
		ASSERT_EQ(dcache_lock(v.sb, fsi->data_sector + i), 0);
	}
	// With every entry locked there is none to reuse, so the call must return null and not search
	// forever.
	EXPECT_EQ(dcache_getblk(v.sb, fsi->data_sector + BUF_CACHE_SIZE), nullptr);
	// A sector that is not cached gives -EIO from the lock but -ENOENT from the release.
	EXPECT_EQ(dcache_lock(v.sb, 12345678), -EIO);
	EXPECT_EQ(dcache_release(v.sb, 12345678), -ENOENT);
	for (u64 i = 0; i < BUF_CACHE_SIZE; i++)
		dcache_unlock(v.sb, fsi->data_sector + i);
}

TEST_F(mounted, modify_of_an_uncached_sector_is_an_error)
{
	mount_fat(16, 20000);
	// Modify only marks an entry that is already cached and does not read one in, so a getblk has
	// to come first.
	EXPECT_EQ(fcache_modify(v.sb, 1), -EIO);
	EXPECT_EQ(dcache_modify(v.sb, v.fsi()->data_sector + 99), -EIO);
	std::string log = dmesg();
	EXPECT_NE(log.find("Can`t find fcache (sec 0x0000000000000001)"), std::string::npos);
	EXPECT_NE(log.find("Can`t find dcache"), std::string::npos);
}

TEST_F(mounted, removed_device_writes_back_reports_once_and_fails)
{
	mount_fat(16, 20000);
	FS_INFO_T *fsi = v.fsi();
	ASSERT_EQ(fat_ent_set(v.sb, 5, CLUS_EOF), 0);
	sim::block_remove(v.bdev);
	// Entry 5 lies in this sector, so it is already cached, yet the lookup must fail once the
	// device is gone. The flag set here keeps the later calls from reporting the loss again.
	EXPECT_EQ(fcache_getblk(v.sb, fsi->fat1_sector), nullptr);
	EXPECT_TRUE(fsi->eio_flags & QFAT_EIO_BDI);
	EXPECT_EQ(fcache_getblk(v.sb, fsi->fat1_sector + 1), nullptr);
	EXPECT_EQ(bdev_check_bdi_valid(v.sb), -ENXIO);
	std::string log = dmesg();
	size_t first = log.find("block device is eliminated");
	ASSERT_NE(first, std::string::npos);
	EXPECT_EQ(log.find("block device is eliminated", first + 1), std::string::npos) << "reported twice";
	// The lock is dropped around the unmount and taken again, since TearDown will unlock it.
	mutex_unlock(&v.sbi->s_vlock);
	EXPECT_EQ(v.umount(), -EIO);
	mutex_lock(&v.sbi->s_vlock);
}

TEST_F(mounted, fat12_entry_across_a_sector_boundary_reads_and_writes_both_sectors)
{
	mount_fat(12, 4000, "-S 512 -s 2");
	FS_INFO_T *fsi = v.fsi();
	u32 before340, before342, c;
	ASSERT_EQ(fat_ent_get(v.sb, 340, &before340), 0);
	ASSERT_EQ(fat_ent_get(v.sb, 342, &before342), 0);
	// A FAT12 entry takes 1.5 bytes: 341 * 1.5 = 511.5 and 682 * 1.5 = 1023, so the odd and the
	// even entry both cross a sector boundary. Entry 340 shares byte 511 with 341 and must keep
	// its value.
	for (u32 loc : { 341u, 682u }) {
		ASSERT_EQ(fat_ent_set(v.sb, loc, 0xABC), 0);
		ASSERT_EQ(fat_ent_get(v.sb, loc, &c), 0);
		EXPECT_EQ(c, 0xABCu);
	}
	ASSERT_EQ(fat_ent_get(v.sb, 340, &c), 0);
	EXPECT_EQ(c, before340);
	ASSERT_EQ(fat_ent_get(v.sb, 342, &c), 0);
	EXPECT_EQ(c, before342);
	// The flush may return 0 or 1, so only a negative result is a failure. The sync then brings
	// the buffers into the image file, which is read directly below.
	ASSERT_EQ(fcache_flush(v.sb, 0) < 0, false);
	ASSERT_EQ(sync_blockdev(v.bdev), 0);
	for (u64 fat : { fsi->fat1_sector, fsi->fat2_sector }) {
		auto b = read_bytes(img, fat * 512 + 510, 4);
		/* Entry 341 (odd) is the top 12 bits of bytes 511..512. */
		EXPECT_EQ(((b[1] | (b[2] << 8)) >> 4), 0xABC);
	}
	/* Undo so the volume stays consistent for the unmount. */
	ASSERT_EQ(fat_ent_set(v.sb, 341, 0), 0);
	ASSERT_EQ(fat_ent_set(v.sb, 682, 0), 0);
}

TEST_F(mounted, fat32_write_keeps_the_top_four_bits)
{
	img = dir.file("v.img");
	make_fat_image(img, 32, 40000);
	auto bs = read_bytes(img, 0, 512);
	u64 fat = qfat_le16(&bs[BPB_RSVD_SECS]) * 512ULL;
	// FAT32 uses 28 bits of each entry. The stored value 0xA0000000 thus reads as free, and
	// writing the end mark must give 0xAFFFFFFF. The entry is patched before the volume is
	// attached, so mount_fat cannot be used here.
	write_bytes(img, fat + 4 * 100, { 0, 0, 0, 0xA0 });
	ASSERT_TRUE(v.attach(img));
	ASSERT_EQ(v.mount(), 0);
	mutex_lock(&v.sbi->s_vlock);
	u32 c;
	ASSERT_EQ(fat_ent_get(v.sb, 100, &c), 0);
	EXPECT_EQ(c, CLUS_FREE);
	ASSERT_EQ(fat_ent_set(v.sb, 100, CLUS_EOF), 0);
	ASSERT_GE(fcache_flush(v.sb, 0), 0);
	ASSERT_EQ(sync_blockdev(v.bdev), 0);
	EXPECT_EQ(qfat_le32(read_bytes(img, fat + 4 * 100, 4).data()), 0xAFFFFFFFu);
	ASSERT_EQ(fat_ent_set(v.sb, 100, CLUS_FREE), 0);
}

/* A mount that fails once the FAT is being read (the used-cluster count
 * meets a bad FAT sector) hands every cached sector back: the device is
 * released with no buffer held. */
TEST(mount_failure, after_reading_the_fat_releases_the_fat_sector_cache)
{
	tmpdir dir;
	std::string img = dir.file("v.img");
	make_fat_image(img, 32, 100000);
	{
		// The inner scope destroys the volume before the log is searched, so a message about
		// buffers held at release would already be there.
		volume v;
		ASSERT_TRUE(v.attach(img));
		u64 fat_sector = qfat_le16(read_bytes(img, 0, 512).data() + BPB_RSVD_SECS);
		// The reserved sector count is also the first FAT sector. Failing 100 sectors further on
		// lets the cache fill before the error strikes.
		sim::block_fail_sector(v.bdev, fat_sector + 100);
		EXPECT_EQ(v.mount(), -EIO) << dmesg();
	}
	EXPECT_EQ(dmesg().find("still held at release"), std::string::npos) << dmesg();
}
