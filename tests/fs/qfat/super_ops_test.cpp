/*
 * Checks what qfat_statfs and qfat_show_options report for a freshly made and mounted image. The
 * tests then change counters, error flags and options directly in memory and call again, so no
 * real I/O error or remount is needed. Both functions get a bare dentry whose d_sb is filled in by
 * mount(), which therefore has to run first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qfat_test_util.h"
#include "qfat_volume.h"

#include <linux/dcache.h>
#include <linux/seq_file.h>
#include <linux/statfs.h>

using namespace qfat_test;

namespace {

struct super_ops : ::testing::Test {
	tmpdir dir;
	std::string img;
	volume v;
	struct dentry root = {};

	void mount(int bits, uint64_t kib, const std::string &opts, const volume_opts &o = {})
	{
		img = dir.file("s.img");
		make_fat_image(img, bits, kib, opts);
		ASSERT_TRUE(v.attach(img, o));
		ASSERT_EQ(v.mount(), 0);
		root.d_sb = v.sb;
	}
	std::string show()
	{
		std::vector<char> buf(4096);
		struct seq_file m = {};
		// With its buffer supplied here, the seq_file can be printed into without being opened;
		// count is the length written.
		m.buf = buf.data();
		m.size = buf.size();
		EXPECT_EQ(qfat_show_options(&m, &root), 0);
		return std::string(m.buf, m.count);
	}
};

TEST_F(super_ops, statfs_counts_reserved_clusters_as_used_and_never_underflows)
{
	mount(16, 16384, "-s 4");
	struct kstatfs st = {};
	ASSERT_EQ(qfat_statfs(&root, &st), 0);
	EXPECT_EQ(st.f_type, QFAT_SUPER_MAGIC);
	// 4 sectors of 512 bytes make a cluster of 2048.
	EXPECT_EQ(st.f_bsize, 2048);
	// The first two FAT entries stand for no data cluster, hence the 2.
	EXPECT_EQ(st.f_blocks, v.fsi()->total_clusters - 2);
	EXPECT_EQ(st.f_namelen, 1530);
	u64 free_on_disk = st.f_bfree;

	v.fsi()->reserved_clus = 100;
	ASSERT_EQ(qfat_statfs(&root, &st), 0);
	EXPECT_EQ(st.f_bfree, free_on_disk - 100);
	EXPECT_EQ(st.f_bavail, free_on_disk - 100);

	// More clusters reserved than the volume has: a plain unsigned subtraction would wrap to a
	// huge free count.
	v.fsi()->reserved_clus = (s32)(v.fsi()->total_clusters + 5);
	ASSERT_EQ(qfat_statfs(&root, &st), 0);
	EXPECT_EQ(st.f_bfree, 0u);
	v.fsi()->reserved_clus = 0;

	v.fsi()->eio_flags = QFAT_EIO_READ;
	ASSERT_EQ(qfat_statfs(&root, &st), 0) << "an earlier I/O error does not fail statfs";
	EXPECT_NE(dmesg().find("called statfs with previous I/O error(0x01)."), std::string::npos);
	v.fsi()->eio_flags = 0;
}

TEST_F(super_ops, show_options_lists_the_volume_in_a_fixed_order)
{
	mount(32, 40000, "-S 512");
	v.sbi->options.fs_uid = 1000;
	v.sbi->options.fs_fmask = 022;
	v.sbi->options.fs_dmask = 022;
	v.sbi->options.allow_utime = 020;
	v.sbi->options.tz_utc = 1;
	// A nonzero offset is printed even though tz_utc is set; with the offset back at 0 below,
	// tz=UTC appears in its place.
	v.sbi->options.time_offset = -60;
	v.sbi->options.improved_allocation = QFAT_ALLOC_DELAY;
	EXPECT_EQ(show(), ",fs=vfat:32,uid=1000,fmask=0022,dmask=0022,allow_utime=0020,codepage=cp437,iocharset=utf8,utf8"
			  ",shortname=winnt,namecase=0,time_offset=-60,delay,symlink=0,bps=512,errors=continue");
	v.sbi->options.time_offset = 0;
	v.sbi->options.errors = QFAT_ERRORS_RO;
	v.sbi->options.discard = 1;
	v.fsi()->eio_flags = QFAT_EIO_WRITE;
	std::string s = show();
	// rfind() with position 0 can match at the start only, which makes this a prefix test.
	EXPECT_EQ(s.rfind(",fs=vfat:32,eio=0x2,uid=1000", 0), 0u) << s;
	EXPECT_NE(s.find(",tz=UTC,delay"), std::string::npos) << s;
	EXPECT_NE(s.find(",errors=remount-ro,discard"), std::string::npos) << s;
	v.fsi()->eio_flags = 0;
}

} // namespace
