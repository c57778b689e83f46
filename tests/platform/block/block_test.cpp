/*
 * Checks the simulated block device through the buffer-head interface: lookups and reads,
 * write-back, injected faults, removal, discard, partitions and the write log. Each test uses make
 * to build a patterned image and add a device on it, then works on buffers and compares them with
 * the image file or the log. Data reaches the file when a dirty buffer is written, so a test marks
 * a buffer up to date and dirty, then writes or syncs it. Each successful lookup holds a reference
 * that brelse gives back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <linux/blkdev.h>
#include <linux/buffer_head.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <sim/block.h>

namespace {

// Reads the file through its path, past the buffer cache, so it shows what has really been
// written.
std::vector<u8> file_bytes(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	return std::vector<u8>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

/* An image of size bytes where byte i holds (i / 512) & 0xff. */
struct image_fixture : ::testing::Test {
	std::string path;
	struct block_device *bdev = nullptr;

	// cfg is a copy and its image is replaced by the temporary file's path; the other settings
	// pass through. A failed ASSERT returns from this function and not from the calling test.
	void make(u64 size, sim::block_config cfg = {})
	{
		char tmpl[] = "/tmp/block-test-XXXXXX";
		int fd = mkstemp(tmpl);
		ASSERT_GE(fd, 0);
		path = tmpl;
		std::vector<u8> data(size);
		for (u64 i = 0; i < size; i++)
			data[i] = (u8)(i / 512);
		ASSERT_EQ(write(fd, data.data(), size), (ssize_t)size);
		close(fd);
		cfg.image = path;
		bdev = sim::block_add(cfg);
		ASSERT_NE(bdev, nullptr);
	}
	void TearDown() override
	{
		if (bdev)
			sim::block_release(bdev);
		if (!path.empty())
			unlink(path.c_str());
	}
};

} // namespace

TEST_F(image_fixture, bread_reads_the_image_and_fails_cleanly_past_the_end)
{
	make(64 * 1024);
	struct buffer_head *bh = __bread(bdev, 5, 512);
	ASSERT_NE(bh, nullptr);
	EXPECT_TRUE(buffer_uptodate(bh));
	EXPECT_EQ((u8)bh->b_data[0], 5);
	// Finds the same buffer and takes a second reference, hence two brelse calls.
	EXPECT_EQ(__find_get_block(bdev, 5, 512), bh);
	brelse(bh);
	brelse(bh);

	/* Blocks count in units of the buffer size. */
	bh = __bread(bdev, 3, 4096);
	ASSERT_NE(bh, nullptr);
	// Block 3 of 4096 bytes starts at byte 12288, and 12288 / 512 = 24.
	EXPECT_EQ((u8)bh->b_data[0], 24);
	brelse(bh);

	// 64 KiB holds 128 blocks of 512, numbered 0 to 127. Buffer sizes of 1000, not a power of two,
	// and 8192, above the page size, are refused.
	EXPECT_EQ(__bread(bdev, 128, 512), nullptr);
	EXPECT_EQ(__bread(bdev, ~0ULL / 512, 512), nullptr);
	EXPECT_EQ(__getblk(bdev, 0, 1000), nullptr);
	EXPECT_EQ(__getblk(bdev, 0, 8192), nullptr);
}

TEST_F(image_fixture, dirty_buffers_reach_the_image_on_sync_and_explicit_writes)
{
	make(64 * 1024);
	// __getblk does not read the block, so contents are filled in before the up-to-date flag is
	// set.
	struct buffer_head *a = __getblk(bdev, 1, 512), *b = __getblk(bdev, 2, 512);
	memset(a->b_data, 0xAA, 512);
	memset(b->b_data, 0xBB, 512);
	set_buffer_uptodate(a);
	set_buffer_uptodate(b);
	mark_buffer_dirty(a);
	mark_buffer_dirty(b);
	EXPECT_EQ(file_bytes(path)[512], 1) << "written before any write-back";

	// Writes a alone, so b's sector in the file still holds 2. The wait is needed because the
	// write may still be running when the call returns.
	write_dirty_buffer(a, 0);
	wait_on_buffer(a);
	EXPECT_FALSE(buffer_dirty(a));
	EXPECT_EQ(file_bytes(path)[512], 0xAA);
	EXPECT_EQ(file_bytes(path)[1024], 2);

	EXPECT_EQ(sync_blockdev(bdev), 0);
	EXPECT_EQ(file_bytes(path)[1024], 0xBB);
	brelse(a);
	brelse(b);
}

TEST_F(image_fixture, failing_sector_fails_reads_and_sync_writes_with_eio)
{
	make(64 * 1024);
	sim::block_fail_sector(bdev, 9);
	EXPECT_EQ(__bread(bdev, 9, 512), nullptr);
	EXPECT_EQ(__bread(bdev, 1, 4096), nullptr) << "a 4 KiB block covering sector 9";
	struct buffer_head *ok = __bread(bdev, 8, 512);
	ASSERT_NE(ok, nullptr);
	brelse(ok);

	struct buffer_head *bh = __getblk(bdev, 9, 512);
	set_buffer_uptodate(bh);
	mark_buffer_dirty(bh);
	EXPECT_EQ(__sync_dirty_buffer(bh, REQ_SYNC), -EIO);
	EXPECT_TRUE(buffer_write_io_error(bh));
	EXPECT_FALSE(buffer_uptodate(bh));
	brelse(bh);

	// The last argument false lifts the fault. The failed write left the buffer not up to date, so
	// this __bread has to read the sector again.
	sim::block_fail_sector(bdev, 9, false);
	bh = __bread(bdev, 9, 512);
	EXPECT_NE(bh, nullptr);
	brelse(bh);
}

TEST_F(image_fixture, writes_fail_after_the_set_count)
{
	make(64 * 1024);
	sim::block_fail_writes_after(bdev, 2);
	int results[3];
	for (int i = 0; i < 3; i++) {
		// A different block each turn; writes to blocks 0 and 1 use up the two allowed.
		struct buffer_head *bh = __getblk(bdev, i, 512);
		set_buffer_uptodate(bh);
		mark_buffer_dirty(bh);
		results[i] = __sync_dirty_buffer(bh, 0);
		brelse(bh);
	}
	EXPECT_EQ(results[0], 0);
	EXPECT_EQ(results[1], 0);
	EXPECT_EQ(results[2], -EIO);
	struct buffer_head *bh = __bread(bdev, 3, 512);
	EXPECT_NE(bh, nullptr) << "reads still work";
	brelse(bh);
}

TEST_F(image_fixture, removed_device_loses_its_bdi_device_and_all_io_fails)
{
	make(64 * 1024);
	// Taken before removal, because reads fail afterwards; it gives a buffer whose write can be
	// tried on the removed device.
	struct buffer_head *held = __bread(bdev, 0, 512);
	ASSERT_NE(held, nullptr);
	EXPECT_NE(inode_to_bdi(bdev->bd_inode)->dev, nullptr);
	sim::block_remove(bdev);
	EXPECT_EQ(inode_to_bdi(bdev->bd_inode)->dev, nullptr);
	EXPECT_EQ(__bread(bdev, 1, 512), nullptr);
	set_buffer_uptodate(held);
	mark_buffer_dirty(held);
	EXPECT_EQ(__sync_dirty_buffer(held, 0), -EIO);
	EXPECT_EQ(blkdev_issue_discard(bdev, 0, 8, GFP_KERNEL, 0), -EIO);
	EXPECT_NE(sync_blockdev(bdev), 0);
	brelse(held);
	EXPECT_EQ(inode_to_bdi(nullptr), &noop_backing_dev_info);
}

TEST_F(image_fixture, discard_checks_support_alignment_and_range)
{
	sim::block_config cfg;
	cfg.logical_block_size = 4096;
	cfg.discard_granularity = 1 << 20;
	make(1 << 20, cfg);
	EXPECT_EQ(bdev_get_queue(bdev)->limits.discard_granularity, 1u << 20);
	// A logical block is 8 sectors, so a length of 4 gives EINVAL. 2040 + 16 = 2056 runs past the
	// 2048 sectors and gives EIO.
	EXPECT_EQ(blkdev_issue_discard(bdev, 8, 4, GFP_KERNEL, 0), -EINVAL);
	EXPECT_EQ(blkdev_issue_discard(bdev, 2040, 16, GFP_KERNEL, 0), -EIO);
	// Clears sectors 8 to 15. The 1 MiB granularity does not make this smaller discard fail.
	EXPECT_EQ(blkdev_issue_discard(bdev, 8, 8, GFP_KERNEL, 0), 0);
	auto bytes = file_bytes(path);
	EXPECT_EQ(bytes[8 * 512], 0);
	EXPECT_EQ(bytes[16 * 512], 16);
	sim::block_set_discard(bdev, false);
	EXPECT_EQ(blkdev_issue_discard(bdev, 8, 8, GFP_KERNEL, 0), -EOPNOTSUPP);
}

/* The first write of a page goes to the file, later ones into its mapping,
 * and a discard takes the page's storage away again: each must be in the
 * file at once, for any reader, next to untouched neighbours. */
TEST_F(image_fixture, first_writes_rewrites_and_writes_after_a_discard_reach_the_image_file_at_once)
{
	sim::block_config cfg;
	cfg.logical_block_size = 4096;
	cfg.discard_granularity = 4096;
	make(1 << 20, cfg);
	struct {
		// Rows run in order on the same block: first write, two rewrites, discard then write, and
		// one more rewrite.
		bool discard_first;
		u8 fill;
	} rows[] = {{false, 0xa1}, {false, 0xa2}, {false, 0xa3}, {true, 0xa4}, {false, 0xa5}};
	for (auto &r : rows) {
		if (r.discard_first) {
			ASSERT_EQ(blkdev_issue_discard(bdev, 16, 8, GFP_KERNEL, 0), 0);
		}
		struct buffer_head *bh = __getblk(bdev, 2, 4096); /* sectors 16..23 */
		ASSERT_NE(bh, nullptr);
		lock_buffer(bh);
		memset(bh->b_data, r.fill, 4096);
		set_buffer_uptodate(bh);
		mark_buffer_dirty(bh);
		unlock_buffer(bh);
		EXPECT_EQ(sync_dirty_buffer(bh), 0);
		brelse(bh);
		auto img = file_bytes(path);
		ASSERT_EQ(img.size(), 1u << 20);
		EXPECT_EQ(img[16 * 512], r.fill) << std::hex << (int)r.fill;
		EXPECT_EQ(img[24 * 512 - 1], r.fill) << std::hex << (int)r.fill;
		EXPECT_EQ(img[16 * 512 - 1], 15);
		EXPECT_EQ(img[24 * 512], 24);
	}
	EXPECT_EQ(sync_blockdev(bdev), 0);
	EXPECT_EQ(sync_blockdev(bdev), 0);
}

TEST_F(image_fixture, block_size_follows_the_logical_block_size)
{
	sim::block_config cfg;
	cfg.logical_block_size = 4096;
	make(64 * 1024, cfg);
	EXPECT_EQ(bdev_logical_block_size(bdev), 4096);
	// 512 is below the logical block size, 3072 is no power of two and 8192 exceeds the page size;
	// 4096 fits.
	EXPECT_EQ(set_blocksize(bdev, 512), -EINVAL);
	EXPECT_EQ(set_blocksize(bdev, 3072), -EINVAL);
	EXPECT_EQ(set_blocksize(bdev, 8192), -EINVAL);
	EXPECT_EQ(set_blocksize(bdev, 4096), 0);
	EXPECT_EQ(__getblk(bdev, 0, 512), nullptr);
	struct buffer_head *bh = __bread(bdev, 1, 4096);
	ASSERT_NE(bh, nullptr);
	EXPECT_EQ((u8)bh->b_data[0], 8);
	brelse(bh);
}

TEST_F(image_fixture, partition_names_numbers_and_capacity)
{
	sim::block_config cfg;
	cfg.part_start = 2048;
	cfg.partno = 1;
	cfg.disk_sectors = 1 << 20;
	cfg.first_minor = 32;
	make(1 << 20, cfg);
	char name[BDEVNAME_SIZE];
	EXPECT_STREQ(bdevname(bdev, name), "mmcblk0p1");
	// first_minor 32 plus partno 1 is 33. The 1 MiB image gives the partition 2048 sectors, while
	// the whole disk reports disk_sectors.
	EXPECT_EQ(bdev->bd_dev, MKDEV(179, 33));
	EXPECT_EQ(bdev->bd_part->start_sect, 2048u);
	EXPECT_EQ(bdev->bd_part->partno, 1);
	EXPECT_EQ(bdev_nr_sects(bdev), 2048u);
	EXPECT_EQ(get_capacity(bdev->bd_disk), 1u << 20);
	ASSERT_NE(bdev->bd_contains, bdev);
	EXPECT_EQ(bdev->bd_contains->bd_partno, 0);
	EXPECT_STREQ(bdevname(bdev->bd_contains, name), "mmcblk0");

	struct block_device *again = blkdev_get_by_path("/dev/mmcblk0p1", FMODE_READ, nullptr);
	ASSERT_FALSE(IS_ERR(again));
	// Opening by path gives the same block_device; blkdev_put balances that open, and TearDown
	// still releases the device.
	EXPECT_EQ(again, bdev);
	blkdev_put(again, FMODE_READ);
	EXPECT_TRUE(IS_ERR(blkdev_get_by_path("/dev/sdz9", FMODE_READ, nullptr)));

	struct gendisk d = {};
	strcpy(d.disk_name, "sda");
	// A name ending in a letter takes the number directly; mmcblk0 ends in a digit and gets a p
	// first.
	EXPECT_STREQ(disk_name(&d, 3, name), "sda3");
}

TEST_F(image_fixture, write_log_records_waits_and_barriers_and_makes_crash_images)
{
	make(64 * 1024);
	sim::block_log_start(bdev);
	struct buffer_head *a = __getblk(bdev, 1, 512), *b = __getblk(bdev, 2, 512);
	memset(a->b_data, 0x11, 512);
	memset(b->b_data, 0x22, 512);
	set_buffer_uptodate(a);
	set_buffer_uptodate(b);
	mark_buffer_dirty(a);
	// Submitted with no wait, giving entry 0 without the waited flag. __sync_dirty_buffer waits,
	// giving entry 1 with it, and sync_blockdev adds the FLUSH.
	write_dirty_buffer(a, 0);
	mark_buffer_dirty(b);
	EXPECT_EQ(__sync_dirty_buffer(b, 0), 0);
	EXPECT_EQ(sync_blockdev(bdev), 0);
	brelse(a);
	brelse(b);

	auto log = sim::block_log(bdev);
	ASSERT_EQ(log.size(), 3u);
	EXPECT_EQ(log[0].kind, sim::block_write::WRITE);
	EXPECT_EQ(log[0].sector, 1u);
	EXPECT_EQ(log[0].len, 512u);
	EXPECT_FALSE(log[0].waited);
	EXPECT_FALSE(log[0].barrier);
	EXPECT_TRUE(log[1].waited);
	EXPECT_TRUE(log[1].barrier);
	EXPECT_EQ(log[2].kind, sim::block_write::FLUSH);
	EXPECT_TRUE(log[2].barrier);

	std::string crash = path + ".crash";
	// The number is how many log entries go into the image: 1 has the first write, 0 leaves the
	// contents from when the log was started.
	ASSERT_EQ(sim::block_crash_image(bdev, 1, crash), 0);
	auto img = file_bytes(crash);
	ASSERT_EQ(img.size(), 64u * 1024);
	EXPECT_EQ(img[512], 0x11);
	EXPECT_EQ(img[1024], 2) << "the second write is after the cut";
	ASSERT_EQ(sim::block_crash_image(bdev, 0, crash), 0);
	EXPECT_EQ(file_bytes(crash)[512], 1);
	unlink(crash.c_str());
}

TEST_F(image_fixture, cache_bound_never_drops_held_or_dirty_buffers)
{
	make(1 << 20);
	sim::block_set_buffer_limit(bdev, 8);
	struct buffer_head *held = __bread(bdev, 0, 512);
	struct buffer_head *dirty = __getblk(bdev, 1, 512);
	memset(dirty->b_data, 0x5A, 512);
	set_buffer_uptodate(dirty);
	mark_buffer_dirty(dirty);
	// Unreferenced but dirty: dropping it for space would lose the 0x5A bytes, so it must outlast
	// the 98 reads that follow.
	brelse(dirty);
	for (int i = 2; i < 100; i++)
		brelse(__bread(bdev, i, 512));
	EXPECT_LE(sim::block_get_stats(bdev).buffers, 9u);
	EXPECT_EQ(__find_get_block(bdev, 0, 512), held);
	struct buffer_head *d = __find_get_block(bdev, 1, 512);
	ASSERT_EQ(d, dirty);
	EXPECT_TRUE(buffer_dirty(d));
	brelse(d);
	// One reference from __bread and one from __find_get_block.
	brelse(held);
	brelse(held);
	EXPECT_EQ(sync_blockdev(bdev), 0);
	EXPECT_EQ(file_bytes(path)[512], 0x5A);
}

/*
 * Newly mapped blocks drop the device's stale buffers over exactly their
 * bytes, whatever the buffers' size: neighbours stay, a held alias stays but
 * is no longer dirty (its old data must never overwrite the new).
 */
TEST_F(image_fixture, clean_bdev_aliases_drops_exactly_the_overlapping_buffers_of_every_size)
{
	make(1 << 20);
	auto dirty_buffer = [&](sector_t block, unsigned size) {
		struct buffer_head *bh = __getblk(bdev, block, size);
		memset(bh->b_data, 0x77, size);
		set_buffer_uptodate(bh);
		mark_buffer_dirty(bh);
		return bh;
	};
	// Set first, because clean_bdev_aliases counts its start and length in the device's block
	// size.
	ASSERT_EQ(set_blocksize(bdev, 4096), 0);
	/* Device bytes [8192, 16384): blocks 2 and 3 of 4096 bytes. */
	brelse(dirty_buffer(1, 4096));    /* [4096, 8192): before */
	brelse(dirty_buffer(2, 4096));    /* inside */
	brelse(dirty_buffer(4, 4096));    /* [16384, 20480): after */
	brelse(dirty_buffer(31, 512));    /* [15872, 16384): inside, another size */
	brelse(dirty_buffer(32, 512));    /* [16384, 16896): after */
	brelse(dirty_buffer(3, 2048));    /* [6144, 8192): before */
	brelse(dirty_buffer(4, 2048));    /* [8192, 10240): inside */
	// Kept referenced across the cleaning, so it cannot be dropped and must be made clean instead.
	struct buffer_head *held = dirty_buffer(3, 4096);

	clean_bdev_aliases(bdev, 2, 2);

	struct { sector_t block; unsigned size; bool kept; } cases[] = {
		{ 1, 4096, true }, { 2, 4096, false }, { 4, 4096, true }, { 31, 512, false },
		{ 32, 512, true }, { 3, 2048, true }, { 4, 2048, false },
	};
	for (auto &c : cases) {
		struct buffer_head *bh = __find_get_block(bdev, c.block, c.size);
		EXPECT_EQ(bh != nullptr, c.kept) << c.block << "/" << c.size;
		if (bh) {
			EXPECT_TRUE(buffer_dirty(bh)) << c.block << "/" << c.size;
			brelse(bh);
		}
	}
	EXPECT_EQ(__find_get_block(bdev, 3, 4096), held);
	EXPECT_FALSE(buffer_dirty(held));
	brelse(held);
	brelse(held);
}
