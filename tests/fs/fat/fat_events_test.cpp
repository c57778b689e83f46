/*
 * Checks what the FAT driver reports when a card is mounted, unmounted or found damaged: kernel
 * log lines, the text of /proc/fslog/stlog, uevents, the read-only state and return codes. The
 * fixture boots the simulated kernel and puts a fresh FAT image behind a partition; a test then
 * mounts it or calls the driver directly and compares the logs as text. Log lines and uevents pile
 * up, so several tests clear them just before the step they measure.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "fs/fat/fat.h"
#include "fslog/fslog.h"

#include <linux/blkdev.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/kdev_t.h>
#include <sim/block.h>
#include <sim/boot.h>
#include <sim/machine.h>
#include <sim/nodes.h>
#include <sim/printk.h>
#include <sim/vfs.h>

namespace {

// A failed read marks the test as failed but does not stop it; the caller still gets a string to
// compare.
std::string stlog()
{
	std::string out;
	EXPECT_EQ(sim::node_read("/proc/fslog/stlog", &out), 0);
	return out;
}

// Counts matches that do not overlap, because the search resumes after the whole match: "aa" in
// "aaaa" gives 2. The searched text must not be empty, since its length is the step.
size_t count(const std::string &text, const std::string &what)
{
	size_t n = 0;
	for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size())
		n++;
	return n;
}

/* A card image made by mkfs.fat as partition 1 of mmcblk1 (179:33),
 * mounted the way a user mounts a card. */
class FatEvents : public ::testing::Test {
protected:
	std::string img;
	struct block_device *bdev = nullptr;
	struct super_block *sb = nullptr;

	void SetUp() override
	{
		// A skip leaves SetUp early, yet gtest still runs TearDown. That is why TearDown tests
		// each member before it cleans up.
		if (system("command -v mkfs.fat >/dev/null 2>&1"))
			GTEST_SKIP() << "mkfs.fat is not installed";
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
		char tmpl[] = "/tmp/q8-fat-XXXXXX";
		int fd = mkstemp(tmpl);
		ASSERT_GE(fd, 0);
		// Only the unique name is needed; truncate and mkfs.fat reopen the file by path.
		close(fd);
		img = tmpl;
		ASSERT_EQ(system(("truncate -s 2M " + img + " && mkfs.fat " + img + " >/dev/null").c_str()), 0);
		sim::block_config b;
		b.image = img;
		b.disk_name = "mmcblk1";
		// The partition's minor is first_minor + partno = 32 + 1 = 33, the second half of the
		// 179:33 that the tests look for.
		b.first_minor = 32;
		b.partno = 1;
		b.part_start = 2048;
		bdev = sim::block_add(b);
		ASSERT_NE(bdev, nullptr);
	}

	void TearDown() override
	{
		// The order matters: the file system goes before its device, and the device before the
		// image file behind it.
		if (sb) {
			EXPECT_EQ(sim::vfs_umount("/sdcard"), 0);
		}
		if (bdev)
			sim::block_release(bdev);
		if (!img.empty())
			unlink(img.c_str());
	}

	void mount(const char *opts, const char *type = "vfat")
	{
		ASSERT_EQ(sim::vfs_mount(type, "/dev/mmcblk1p1", "/sdcard", 0, opts), 0);
		sb = sim::vfs_super("/sdcard");
		ASSERT_NE(sb, nullptr);
	}

	void umount()
	{
		ASSERT_EQ(sim::vfs_umount("/sdcard"), 0);
		// Clearing sb tells TearDown that nothing is mounted any more, so it does not unmount a
		// second time.
		sb = nullptr;
	}
};

TEST_F(FatEvents, mount_and_unmount_lines_carry_the_device_number)
{
	for (const char *type : { "vfat", "msdos" }) {
		sim::log_clear();
		mount("errors=remount-ro", type);
		EXPECT_STREQ(sb->s_type->name, type);
		std::string st = stlog();
		EXPECT_THAT(st, ::testing::HasSubstr("<fat_fill_super> trying to mount... 179:33\n")) << type;
		EXPECT_THAT(st, ::testing::HasSubstr("<fat_fill_super> mounted successfully! 179:33\n")) << type;
		std::string log = sim::dmesg_text();
		EXPECT_THAT(log, ::testing::HasSubstr("FAT-fs (mmcblk1p1[179:33]): trying to mount...\n")) << type;
		EXPECT_THAT(log, ::testing::HasSubstr("FAT-fs (mmcblk1p1[179:33]): mounted successfully!\n")) << type;

		umount();
		st = stlog();
		// rfind takes the newest occurrence, so the order check still compares the latest unmount
		// when the log also holds lines from the vfat pass.
		size_t trying = st.rfind("<fat_put_super> trying to umount... 179:33\n");
		size_t done = st.rfind("<fat_put_super> unmounted successfully! 179:33\n");
		ASSERT_NE(trying, std::string::npos) << st;
		ASSERT_NE(done, std::string::npos) << st;
		EXPECT_LT(trying, done);
		EXPECT_THAT(sim::dmesg_text(), ::testing::HasSubstr("FAT-fs (mmcblk1p1[179:33]): unmounted successfully!\n"));
	}
}

TEST_F(FatEvents, a_mount_that_is_not_fat_fails_with_its_lines)
{
	// conv=notrunc overwrites just the first 512 bytes; without it dd would cut the image down to
	// that one sector.
	ASSERT_EQ(system(("dd if=/dev/zero of=" + img + " bs=512 count=1 conv=notrunc status=none").c_str()), 0);
	sim::log_clear();
	EXPECT_EQ(sim::vfs_mount("vfat", "/dev/mmcblk1p1", "/sdcard", 0, ""), -EINVAL);
	EXPECT_EQ(sim::vfs_super("/sdcard"), nullptr);
	EXPECT_THAT(sim::dmesg_text(), ::testing::HasSubstr("FAT-fs (mmcblk1p1[179:33]): failed to mount!\n"));
	EXPECT_THAT(stlog(), ::testing::HasSubstr("<fat_fill_super> failed to mount 179:33\n"));
	/* The failed mount let the device go: another holder can claim it. */
	static int holder;
	// An exclusive open is tied to the holder's address. It would fail if the failed mount had
	// kept its own claim on the partition.
	struct block_device *claimed = blkdev_get_by_path("/dev/mmcblk1p1", FMODE_READ | FMODE_EXCL, &holder);
	ASSERT_FALSE(IS_ERR(claimed));
	blkdev_put(claimed, FMODE_READ | FMODE_EXCL);
}

TEST_F(FatEvents, first_error_with_remount_ro_sets_read_only_once_and_sends_one_uevent)
{
	mount("errors=remount-ro");
	sim::log_clear();
	sim::uevents_clear();
	// Both errors must reach the kernel log, but only the first changes the state. The second
	// finds the volume already read-only, so it adds no stlog line, no second read-only message
	// and no uevent.
	fat_fs_error(sb, "bad cluster %d", 7);
	fat_fs_error(sb, "bad cluster %d", 8);
	EXPECT_TRUE(sb_rdonly(sb));

	std::string log = sim::dmesg_text(), st = stlog();
	EXPECT_EQ(count(log, "FAT-fs (mmcblk1p1[179:33]): error, bad cluster 7\n"), 1u);
	EXPECT_EQ(count(log, "FAT-fs (mmcblk1p1[179:33]): error, bad cluster 8\n"), 1u);
	EXPECT_EQ(count(log, "FAT-fs (mmcblk1p1[179:33]): Filesystem has been set read-only\n"), 1u);
	EXPECT_EQ(count(st, "FAT-fs (mmcblk1p1[179:33]): error, bad cluster 7\n"), 1u);
	EXPECT_EQ(count(st, "bad cluster 8"), 0u);
	EXPECT_EQ(count(st, "FAT-fs (mmcblk1p1[179:33]): Filesystem has been set read-only\n"), 1u);
	EXPECT_EQ(count(st, "FAT-fs (mmcblk1p1[179:33]): Uevent triggered\n"), 1u);

	auto ev = sim::uevents();
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].action, "change");
	EXPECT_EQ(ev[0].devpath, "/fs/fat/uevent");
	EXPECT_THAT(ev[0].env, ::testing::IsSupersetOf({ "MAJOR=179", "MINOR=33" }));
}

TEST_F(FatEvents, errors_continue_reach_the_kernel_log_only)
{
	mount("errors=continue");
	sim::uevents_clear();
	// With errors=continue the volume stays writable, and neither stlog nor user space hears of
	// the error.
	fat_fs_error(sb, "bad entry");
	EXPECT_FALSE(sb_rdonly(sb));
	EXPECT_THAT(sim::dmesg_text(), ::testing::HasSubstr("FAT-fs (mmcblk1p1[179:33]): error, bad entry\n"));
	EXPECT_EQ(count(stlog(), "bad entry"), 0u);
	EXPECT_TRUE(sim::uevents().empty());
}

TEST_F(FatEvents, errors_panic_stops_the_phone)
{
	mount("errors=panic");
	// The death test matches the stderr of a child process, so console output is turned on first.
	// The panic ends only the child; the parent's mount stays up for TearDown.
	sim::set_console(true);
	EXPECT_EXIT(fat_fs_error(sb, "bad fat"), ::testing::ExitedWithCode(sim::EXIT_PANIC),
		    ::testing::HasSubstr("Kernel panic - not syncing: FAT-fs (mmcblk1p1[179:33]): fs panic from previous "
					 "error"));
}

TEST_F(FatEvents, error_messages_are_rate_limited_other_levels_are_not)
{
	mount("errors=continue");
	sim::log_clear();
	for (int i = 0; i < 20; i++)
		fat_msg(sb, KERN_ERR, "err %d", i);
	for (int i = 0; i < 20; i++)
		fat_msg(sb, KERN_INFO, "info %d", i);
	std::string log = sim::dmesg_text();
	// The space after "err" matters: it matches "err 5" but not the "error, ..." lines of
	// fat_fs_error. Of 20 quick messages 10 pass the limit, while all 20 info messages get
	// through.
	EXPECT_EQ(count(log, "]): err "), 10u);
	EXPECT_EQ(count(log, "]): info "), 20u);
}

TEST_F(FatEvents, failed_mounts_write_their_failure_lines)
{
	struct {
		const char *what;
		bool no_bdev;
		bool zero_boot;
		const char *opts;
		int err;
	} rows[] = {
		{ "no device", true, false, "", -EIO },
		{ "bad boot sector", false, true, "", -EINVAL },
		{ "bad errors option", false, false, "errors=sometimes", -EINVAL },
	};
	for (auto &r : rows) {
		// A bare super_block is enough, as fat_fill_super is called directly and not through a
		// mount. In the row without a device s_bdev stays null and s_dev stays 0, which prints as
		// 0:0.
		struct super_block s {};
		snprintf(s.s_id, sizeof(s.s_id), "mmcblk1p1");
		if (!r.no_bdev) {
			s.s_bdev = bdev;
			s.s_dev = bdev->bd_dev;
		}
		if (r.zero_boot) {
			ASSERT_EQ(system(("dd if=/dev/zero of=" + img + " bs=512 count=1 conv=notrunc status=none").c_str()), 0);
		}
		sim::log_clear();
		// The options are copied because fat_fill_super takes a writable buffer, which a string
		// literal is not.
		std::string o = r.opts;
		EXPECT_EQ(fat_fill_super(&s, o.data(), 0, 1, nullptr), r.err) << r.what;
		// A failed fill must not leave its private data attached to the super block.
		EXPECT_EQ(s.s_fs_info, nullptr) << r.what;
		std::string dev = r.no_bdev ? "0:0" : "179:33";
		EXPECT_THAT(sim::dmesg_text(), ::testing::HasSubstr("FAT-fs (mmcblk1p1[" + dev + "]): failed to mount!\n"))
			<< r.what;
		EXPECT_THAT(stlog(), ::testing::HasSubstr("<fat_fill_super> failed to mount " + dev + "\n")) << r.what;
	}
}

TEST_F(FatEvents, uevent_kobject_sits_under_sys_fs_fat)
{
	sim::node_entry e;
	EXPECT_EQ(sim::node_stat("/sys/fs/fat/uevent", &e), 0);
	// Nothing is mounted here, so the kobject belongs to the driver and not to a volume. Exit must
	// remove both the kobject and its parent directory, and a second init must be able to create
	// them again.
	exit_fat_fs();
	EXPECT_EQ(sim::node_stat("/sys/fs/fat/uevent", &e), -ENOENT);
	EXPECT_EQ(sim::node_stat("/sys/fs/fat", &e), -ENOENT);
	EXPECT_EQ(init_fat_fs(), 0);
	EXPECT_EQ(sim::node_stat("/sys/fs/fat/uevent", &e), 0);
}

} // namespace
