/*
 * Boots the simulated kernel, puts a block device over a temporary image file and compares log
 * text with what registration, removal and discard ioctls should produce. Add and remove lines are
 * read back through /proc/fslog/stlog, discard lines from the kernel log. SetUp creates the image
 * before a test calls add(), and the device is released before TearDown unlinks the file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "block/blk_stlog.h"

#include <linux/blkdev.h>
#include <linux/fs.h>
#include <linux/genhd.h>
#include <sim/block.h>
#include <sim/boot.h>
#include <sim/nodes.h>
#include <sim/printk.h>
#include <sim/uaccess.h>
#include <sim/vfs.h>

#include <fcntl.h>

namespace {

std::string stlog()
{
	std::string out;
	// EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
	// function returning a string.
	EXPECT_EQ(sim::node_read("/proc/fslog/stlog", &out), 0);
	return out;
}

class BlockEvents : public ::testing::Test {
protected:
	std::string img;

	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
		char tmpl[] = "/tmp/q8-blk-XXXXXX";
		int fd = mkstemp(tmpl);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
		close(fd);
		img = tmpl;
	}

	void TearDown() override
	{
		if (!img.empty())
			unlink(img.c_str());
	}

	// Partition 0 is the whole disk at 179:32; partition 1 gives minor 32 + 1, so 179:33. The
	// caller checks for null and hands the device to sim::block_release().
	struct block_device *add(int partno, bool discard = true)
	{
		sim::block_config b;
		b.image = img;
		b.disk_name = "mmcblk1";
		b.first_minor = 32;
		b.partno = partno;
		b.discard = discard;
		return sim::block_add(b);
	}
};

TEST_F(BlockEvents, disk_and_partition_are_announced_in_order_and_removal_once)
{
	struct block_device *bdev = add(1);
	ASSERT_NE(bdev, nullptr);
	std::string st = stlog();
	size_t disk = st.find("<register_disk> KOBJ_ADD 179:32\n"), part = st.find("<register_disk> KOBJ_ADD 179:33\n");
	ASSERT_NE(disk, std::string::npos) << st;
	ASSERT_NE(part, std::string::npos) << st;
	// npos is the largest size_t, so a missing partition line would pass this comparison; both
	// lines are therefore asserted first.
	EXPECT_LT(disk, part);
	sim::block_release(bdev);
	EXPECT_THAT(stlog(), ::testing::HasSubstr("<del_gendisk> KOBJ_REMOVE 179:32 mmcblk1\n"));
}

TEST_F(BlockEvents, registered_disks_of_drivers_log_add_and_remove)
{
	// Major 0 asks for a free number, so the expected log lines are built from the returned value.
	int major = register_blkdev(0, "tdisk");
	ASSERT_GT(major, 0);
	struct gendisk *disk = alloc_disk(1);
	ASSERT_NE(disk, nullptr);
	disk->major = major;
	disk->first_minor = 3;
	snprintf(disk->disk_name, sizeof(disk->disk_name), "tdisk3");
	add_disk(disk);
	EXPECT_THAT(stlog(), ::testing::HasSubstr("<register_disk> KOBJ_ADD " + std::to_string(major) + ":3\n"));
	del_gendisk(disk);
	EXPECT_THAT(stlog(),
		    ::testing::HasSubstr("<del_gendisk> KOBJ_REMOVE " + std::to_string(major) + ":3 tdisk3\n"));
	put_disk(disk);
	unregister_blkdev(major, "tdisk");
}

TEST_F(BlockEvents, discards_are_logged_after_their_checks)
{
	struct block_device *bdev = add(0);
	ASSERT_NE(bdev, nullptr);
	uint64_t range[2] = { 0, 4096 };
	sim::user_region r(range, sizeof(range));
	const unsigned long arg = (unsigned long)range;

	sim::log_clear();
	/* The image has no secure erase: the request is logged, then refused. */
	EXPECT_EQ(blkdev_ioctl(bdev, FMODE_READ | FMODE_WRITE, BLKSECDISCARD, arg), -EOPNOTSUPP);
	EXPECT_THAT(sim::dmesg_text(), ::testing::HasSubstr("SECDIS 179:32 0 4096\n"));
	// The log still holds "SECDIS 179:32 0 4096", which contains "DIS 179:32 0 4096". A new start
	// makes the next match depend on a line of its own.
	range[0] = 8192;
	EXPECT_EQ(blkdev_ioctl(bdev, FMODE_READ | FMODE_WRITE, BLKDISCARD, arg), 0);
	EXPECT_THAT(sim::dmesg_text(), ::testing::HasSubstr("DIS 179:32 8192 4096\n"));

	// Each row is refused for one reason: a read-only mode, a start or length of 100 that is no
	// multiple of 512, a start at the image's end (1 << 20), or a wrapping sum. In the last row
	// the sum comes to 512, which a check of the end alone would accept.
	struct {
		uint64_t start, len;
		fmode_t mode;
		int err;
	} rows[] = {
		{ 0, 4096, FMODE_READ, -EBADF },
		{ 100, 4096, FMODE_WRITE, -EINVAL },
		{ 0, 100, FMODE_WRITE, -EINVAL },
		{ 1 << 20, 512, FMODE_WRITE, -EINVAL },
		/* A start and length whose sum wraps past zero. */
		{ 0xFFFFFFFFFFFFFE00ULL, 1024, FMODE_WRITE, -EINVAL },
	};
	for (auto &row : rows) {
		range[0] = row.start;
		range[1] = row.len;
		sim::log_clear();
		EXPECT_EQ(blkdev_ioctl(bdev, row.mode, BLKDISCARD, arg), row.err) << row.start << "+" << row.len;
		EXPECT_EQ(sim::dmesg_text().find("DIS "), std::string::npos);
	}
	EXPECT_EQ(blkdev_ioctl(bdev, FMODE_WRITE, BLKDISCARD, 16), -EFAULT);
	// The range still holds the wrapping row, so -ENOTTY shows that the command is rejected before
	// the range matters.
	EXPECT_EQ(blkdev_ioctl(bdev, FMODE_WRITE, 0x1234, arg), -ENOTTY);
	sim::block_release(bdev);

	bdev = add(0, false);
	ASSERT_NE(bdev, nullptr);
	// Back to a range that was in bounds and aligned above, leaving the disabled discard as the
	// cause of the error.
	range[0] = 0;
	range[1] = 4096;
	EXPECT_EQ(blkdev_ioctl(bdev, FMODE_WRITE, BLKDISCARD, arg), -EOPNOTSUPP);
	sim::block_release(bdev);
}

/* The shell's and a program's way: ioctl on an opened device node. */
TEST_F(BlockEvents, discard_ioctls_reach_the_block_layer_through_an_opened_node)
{
	struct block_device *bdev = add(0);
	ASSERT_NE(bdev, nullptr);
	uint64_t range[2] = { 0, 4096 };
	sim::user_region r(range, sizeof(range));
	const unsigned long arg = (unsigned long)range;

	int fd = sim::fs_open("/dev/block/mmcblk1", O_RDWR);
	ASSERT_GE(fd, 0);
	sim::log_clear();
	EXPECT_EQ(sim::fs_ioctl(fd, BLKSECDISCARD, arg), -EOPNOTSUPP);
	EXPECT_THAT(sim::dmesg_text(), ::testing::HasSubstr("SECDIS 179:32 0 4096\n"));
	range[0] = 4096;
	EXPECT_EQ(sim::fs_ioctl(fd, BLKDISCARD, arg), 0);
	EXPECT_THAT(sim::dmesg_text(), ::testing::HasSubstr("DIS 179:32 4096 4096\n"));
	EXPECT_EQ(sim::fs_ioctl(fd, 0x1234, arg), -ENOTTY);
	EXPECT_EQ(sim::fs_close(fd), 0);

	/* Opened for reading only: the mode of the open is the ioctl's. */
	fd = sim::fs_open("/dev/block/mmcblk1", O_RDONLY);
	ASSERT_GE(fd, 0);
	sim::log_clear();
	// The range is the one just accepted through the read-write descriptor, so the refusal comes
	// from the open mode.
	EXPECT_EQ(sim::fs_ioctl(fd, BLKDISCARD, arg), -EBADF);
	EXPECT_EQ(sim::dmesg_text().find("DIS "), std::string::npos);
	EXPECT_EQ(sim::fs_close(fd), 0);

	/* Files of the node tree have no ioctls. */
	fd = sim::fs_open("/proc/fslog/stlog", O_RDONLY);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(sim::fs_ioctl(fd, BLKDISCARD, arg), -ENOTTY);
	EXPECT_EQ(sim::fs_close(fd), 0);
	sim::block_release(bdev);
}

} // namespace
