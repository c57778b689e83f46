/*
 * Checks how a mount option string becomes a filled qfat_mount_options, without mounting anything.
 * The fixture makes a small image and gives a bare superblock the block device on it; parse() then
 * resets the options, clears the kernel log and runs the parser on a copy of the string. Because
 * of those resets a test can parse many strings in a row and judge the result, the fields and the
 * log of the latest one alone.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qfat_test_util.h"
#include "qfat_volume.h"

#include <linux/slab.h>
#include <sim/block.h>
#include <sim/printk.h>
#include <sim/vfs.h>

using namespace qfat_test;

namespace {

struct options : ::testing::Test {
	tmpdir dir;
	struct block_device *bdev = nullptr;
	struct super_block sb = {};
	struct qfat_mount_options o = {};

	void SetUp() override
	{
		std::string img = dir.file("o.img");
		make_fat_image(img, 12, 1024);
		sim::block_config cfg;
		cfg.image = img;
		bdev = sim::block_add(cfg);
		ASSERT_NE(bdev, nullptr);
		// Only the device and its number are filled in; the rest of the superblock stays zero, so
		// the parser has nothing else of a mounted volume to lean on.
		sb.s_bdev = bdev;
		sb.s_dev = bdev->bd_dev;
	}
	void TearDown() override
	{
		qfat_free_options(&o);
		sim::block_release(bdev);
	}
	int parse(const std::string &s, int silent = 0)
	{
		qfat_default_options(&o);
		// The parser takes a writable buffer, so it works on a copy and the caller's string stays
		// as it was.
		std::string buf = s;
		sim::log_clear();
		return qfat_parse_options(&sb, buf.data(), silent, &o);
	}
	bool logged(const std::string &text)
	{
		for (auto &r : sim::log_records())
			if (r.text.find(text) != std::string::npos)
				return true;
		return false;
	}
};

TEST_F(options, defaults_come_from_the_mounting_task)
{
	// The task's uid, gid and umask become the defaults. allow_utime starts from 022 and loses the
	// bits set in dmask: 027 covers both, which leaves 0, while the later dmask=002 leaves 020.
	sim::cred_scope cred(1000, 1001, 027);
	ASSERT_EQ(parse(""), 0);
	EXPECT_EQ(o.fs_uid, 1000u);
	EXPECT_EQ(o.fs_gid, 1001u);
	EXPECT_EQ(o.fs_fmask, 027);
	EXPECT_EQ(o.fs_dmask, 027);
	EXPECT_EQ(o.allow_utime, 0) << "022 minus the dmask bits";
	EXPECT_EQ(o.codepage, 437);
	EXPECT_STREQ(o.iocharset, "utf8");
	EXPECT_EQ(o.errors, QFAT_ERRORS_RO);
	ASSERT_EQ(parse(",,dmask=002,,"), 0) << "empty pieces are skipped";
	EXPECT_EQ(o.allow_utime, 020);
}

TEST_F(options, each_token_sets_its_field_and_bad_values_are_einval)
{
	// Rows that must fail carry no check function, as only their return value counts. Some rows
	// pin down limits: 1440 is the last time offset accepted in either direction, allow_utime=0777
	// is cut down to 022, symlink=2 is stored as 1, a repeated iocharset takes the last value, and
	// umask=8 fails because 8 is not an octal digit.
	struct tcase {
		const char *opts;
		int ret;
		std::function<bool(const qfat_mount_options &)> ok;
	} cases[] = {
		{"uid=5,gid=6", 0, [](auto &o) { return o.fs_uid == 5 && o.fs_gid == 6; }},
		{"umask=0077", 0, [](auto &o) { return o.fs_fmask == 077 && o.fs_dmask == 077; }},
		{"fmask=0133,dmask=022", 0, [](auto &o) { return o.fs_fmask == 0133 && o.fs_dmask == 022; }},
		{"allow_utime=0777", 0, [](auto &o) { return o.allow_utime == 022; }},
		{"codepage=850,iocharset=cp437,iocharset=iso8859-1", 0,
		 [](auto &o) { return o.codepage == 850 && !strcmp(o.iocharset, "iso8859-1"); }},
		{"time_offset=1440", 0, [](auto &o) { return o.tz_utc && o.time_offset == 1440; }},
		{"time_offset=-1440", 0, [](auto &o) { return o.tz_utc && o.time_offset == -1440; }},
		{"time_offset=1441", -EINVAL, nullptr},
		{"time_offset=-1441", -EINVAL, nullptr},
		{"tz=UTC", 0, [](auto &o) { return o.tz_utc && o.time_offset == 0; }},
		{"namecase=1,symlink=2", 0, [](auto &o) { return o.casesensitive == 1 && o.symlink == 1; }},
		{"namecase=0", 0, [](auto &o) { return o.casesensitive == 0; }},
		{"delay,smart", 0, [](auto &o) { return o.improved_allocation == (QFAT_ALLOC_DELAY | QFAT_ALLOC_SMART); }},
		{"ausize=64,packing=2", 0,
		 [](auto &o) { return o.amap_opt.sect_per_au == 64 && o.amap_opt.packing_ratio == 2; }},
		{"ausize=0", -EINVAL, nullptr},
		{"ausize=3", -EINVAL, nullptr},
		{"errors=continue", 0, [](auto &o) { return o.errors == QFAT_ERRORS_CONT; }},
		{"errors=panic", 0, [](auto &o) { return o.errors == QFAT_ERRORS_PANIC; }},
		{"errors=remount-ro", 0, [](auto &o) { return o.errors == QFAT_ERRORS_RO; }},
		{"errors=other", -EINVAL, nullptr},
		{"fs=vfat", 0, [](auto &o) { return o.fs_type == FS_TYPE_VFAT; }},
		{"fs=exfat", 0, [](auto &o) { return o.fs_type == FS_TYPE_EXFAT; }},
		{"fs=ntfs", -EINVAL, nullptr},
		{"adj_hid,adj_req,debug,defrag", 0, [](auto &o) { return o.adj_hidsect && o.adj_req == 1 && !o.defrag; }},
		{"uid=abc", -EINVAL, nullptr},
		{"uid", -EINVAL, nullptr},
		{"umask=8", -EINVAL, nullptr},
		{"utf8", 0, [](auto &o) { return o.utf8 == 1; }},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(parse(c.opts), c.ret) << c.opts;
		if (c.ok) {
			EXPECT_TRUE(c.ok(o)) << c.opts;
		}
		// The next parse() writes defaults over o, so whatever this row set up is released first.
		// TearDown frees o again after the last row, so a repeated call has to be harmless.
		qfat_free_options(&o);
	}
}

TEST_F(options, messages_of_the_parse)
{
	ASSERT_EQ(parse("ausize=64"), 0);
	EXPECT_TRUE(logged("[QFAT] set AU size by option : 64 sectors"));
	ASSERT_EQ(parse("defrag"), 0);
	EXPECT_TRUE(logged("[QFAT] defragmentation config is not enabled. ignore"));
	ASSERT_EQ(parse("fs=ntfs"), -EINVAL);
	EXPECT_TRUE(logged("invalid fs-type, only allow auto, exfat, vfat"));
	ASSERT_EQ(parse("bogus"), -EINVAL);
	EXPECT_TRUE(logged("unrecognized mount option \"bogus\" or missing value"));
	ASSERT_EQ(parse("bogus", 1), -EINVAL);
	EXPECT_FALSE(logged("unrecognized mount option")) << "silent mounts say nothing";
	ASSERT_EQ(parse("utf8"), 0);
	EXPECT_TRUE(logged("utf8 enabled, \"iocharset=iso8859-1\" is recommended"));
	ASSERT_EQ(parse("utf8,iocharset=iso8859-1"), 0);
	// The recommendation logged by the parse before is gone only because parse() clears the log.
	EXPECT_FALSE(logged("is recommended"));
}

TEST_F(options, discard_is_turned_off_on_a_device_without_it)
{
	ASSERT_EQ(parse("discard"), 0);
	EXPECT_EQ(o.discard, 1);
	sim::block_set_discard(bdev, false);
	ASSERT_EQ(parse("discard"), 0);
	// Missing device support does not fail the parse: it still returns 0, and the cleared field
	// and the message are the only signs.
	EXPECT_EQ(o.discard, 0);
	EXPECT_TRUE(logged("mounting with \"discard\" option, but the device does not support discard"));
}

} // namespace
