/*
 * Runs renames, creates, attribute changes and symbolic links through a mounted FAT16 volume and
 * checks that the state in memory agrees with what reaches the disk. The pattern is to mount,
 * change something, unmount, then mount again and compare, since only a new mount shows what was
 * really written. Link counts, time limits and the link nature of a file are covered this way. Two
 * of the tests also run fsck on the unmounted image.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "qfat_mnt.h"
#include "qfat_test_util.h"

#include "fs/qfat/qfat.h"

#include <linux/timekeeping.h>
#include <sim/time.h>

using namespace qfat_test;

namespace {

// SetUp makes the image and registers it but does not mount it, because the tests need different
// mount options and several mounts each.
struct links_times : ::testing::Test {
	tmpdir dir;
	mnt m;

	void SetUp() override
	{
		make_fat_image(dir.file("v.img"), 16, 16384);
		mtools_drive(dir, dir.file("v.img"));
		m.add(dir.file("v.img"));
	}
	unsigned nlink(const std::string &p)
	{
		struct kstat st = {};
		EXPECT_EQ(m.stat(p, &st), 0) << p;
		return st.nlink;
	}
};

} // namespace

/* The link counts a rename leaves in memory are the ones the volume gives
 * after a fresh mount (counted from the directories on disk). */
TEST_F(links_times, directory_link_counts_after_rename_match_the_disk)
{
	struct row {
		const char *name;
		std::vector<std::string> dirs;
		const char *from, *to;
	} rows[] = {
		{ "dir over empty dir, same parent", { "/p", "/p/a", "/p/b" }, "/p/a", "/p/b" },
		{ "dir over empty dir, other parent", { "/p", "/p/a", "/q", "/q/b" }, "/p/a", "/q/b" },
		{ "dir to a new name, other parent", { "/p", "/p/a", "/q" }, "/p/a", "/q/a" },
		{ "dir to a new name, same parent", { "/p", "/p/a" }, "/p/a", "/p/c" },
		{ "dir over empty dir in the root", { "/a", "/b" }, "/a", "/b" },
		{ "dir from the root into a subdirectory", { "/a", "/q" }, "/a", "/q/a" },
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.name);
		// The rows reuse the same names, so each one starts from a newly made volume, and the
		// device is added again after its image file was replaced.
		ASSERT_EQ(run("rm -f " + sh_quote(dir.file("v.img"))), 0);
		make_fat_image(dir.file("v.img"), 16, 16384);
		m.readd();
		ASSERT_EQ(m.mount(""), 0);
		for (auto &d : r.dirs)
			ASSERT_EQ(m.mkdir(d), 0) << d;
		ASSERT_EQ(m.rename(r.from, r.to), 0);
		std::map<std::string, unsigned> live;
		// One list serves all rows: a path that a row does not have fails stat and stays out of
		// the map.
		for (const char *p : { "", "/p", "/q", "/p/c", "/q/a", "/q/b", "/b" }) {
			struct kstat st = {};
			if (m.stat(p, &st) == 0)
				live[p] = st.nlink;
		}
		// The counts are saved before this point, because the unmount discards the inodes that
		// held them.
		ASSERT_EQ(m.umount(), 0);
		std::string out;
		EXPECT_EQ(fsck_n(dir.file("v.img"), &out), 0) << out;
		ASSERT_EQ(m.mount(""), 0);
		for (auto &[p, n] : live)
			EXPECT_EQ(n, nlink(p)) << "'" << p << "'";
		ASSERT_EQ(m.umount(), 0);
	}
}

/* Times outside the volume's range are clamped in memory as on disk. */
TEST_F(links_times, inode_times_stay_within_the_volume_range)
{
	ASSERT_EQ(m.mount(""), 0);
	struct super_block *sb = m.sb();
	/* The machine's clock starts at 1970: before the oldest FAT time. */
	ASSERT_LT(ktime_get_real_seconds(), sb->s_time_min);
	ASSERT_EQ(m.create("/f"), 0);
	struct kstat st = {};
	ASSERT_EQ(m.stat("/f", &st), 0);
	// The create asks for a time near 1970, and the inode must already show the lower limit
	// instead.
	EXPECT_EQ(st.mtime.tv_sec, sb->s_time_min);
	EXPECT_EQ(st.ctime.tv_sec, sb->s_time_min);
	EXPECT_EQ(m.root()->d_inode->i_mtime.tv_sec, sb->s_time_min);

	struct dentry *d = m.get("/f");
	struct iattr ia = {};
	// The _SET flags ask for the times given in ia; without them the current time would be used.
	ia.ia_valid = ATTR_MTIME | ATTR_MTIME_SET | ATTR_ATIME | ATTR_ATIME_SET;
	ia.ia_mtime.tv_sec = 5000000000LL; /* after 2107 */
	ia.ia_mtime.tv_nsec = 5;
	ia.ia_atime.tv_sec = 1000;
	ASSERT_EQ(d->d_inode->i_op->setattr(d, &ia), 0);
	// Clamping to the upper limit also drops the 5 nanoseconds, which would otherwise lie past it.
	EXPECT_EQ(d->d_inode->i_mtime.tv_sec, sb->s_time_max);
	EXPECT_EQ(d->d_inode->i_mtime.tv_nsec, 0);
	EXPECT_EQ(d->d_inode->i_atime.tv_sec, sb->s_time_min);
	dput(d);
	ASSERT_EQ(m.umount(), 0);

	ASSERT_EQ(m.mount(""), 0);
	ASSERT_EQ(m.stat("/f", &st), 0);
	// Compared with a fixed number, as this value comes from the disk and sb belonged to the mount
	// that has ended.
	EXPECT_EQ(st.ctime.tv_sec, 315532800); /* the create stamp written at 1980-01-01 */
	ASSERT_EQ(m.umount(), 0);
}

/* Without "symlink" a link shows as a regular file; renaming it or
 * changing its times must not make it one on disk. */
TEST_F(links_times, a_link_touched_without_the_option_stays_a_link)
{
	ASSERT_EQ(m.mount("symlink=1"), 0);
	ASSERT_EQ(m.symlink("/renamed", "to/a"), 0);
	ASSERT_EQ(m.symlink("/touched", "to/b"), 0);
	ASSERT_EQ(m.symlink("/chmodded", "to/c"), 0);
	ASSERT_EQ(m.umount(), 0);

	ASSERT_EQ(m.mount(""), 0);
	struct kstat st = {};
	ASSERT_EQ(m.stat("/renamed", &st), 0);
	EXPECT_TRUE(S_ISREG(st.mode));
	ASSERT_EQ(m.rename("/renamed", "/moved"), 0);
	struct {
		const char *path;
		unsigned valid;
	} changes[] = {
		{ "/touched", ATTR_MTIME | ATTR_MTIME_SET },
		{ "/chmodded", ATTR_MODE },
	};
	for (auto &c : changes) {
		struct dentry *d = m.get(c.path);
		ASSERT_FALSE(IS_ERR(d));
		struct iattr ia = {};
		// Time and mode are filled in for both rows, but ia_valid selects the one that takes
		// effect.
		ia.ia_valid = c.valid;
		ia.ia_mtime.tv_sec = 400000000;
		ia.ia_mode = S_IFREG | 0555;
		EXPECT_EQ(d->d_inode->i_op->setattr(d, &ia), 0) << c.path;
		// The 1 makes the write synchronous, so the entry is rewritten while the volume is mounted
		// without the option.
		write_inode_now(d->d_inode, 1);
		dput(d);
	}
	ASSERT_EQ(m.umount(), 0);

	ASSERT_EQ(m.mount("symlink=1"), 0);
	struct {
		const char *path, *target;
	} links[] = { { "/moved", "to/a" }, { "/touched", "to/b" }, { "/chmodded", "to/c" } };
	for (auto &l : links) {
		struct dentry *d = m.get(l.path);
		ASSERT_FALSE(IS_ERR(d));
		// A name that is not found can give a negative dentry, which is no error pointer but has
		// no inode.
		ASSERT_NE(d->d_inode, nullptr) << l.path;
		EXPECT_TRUE(S_ISLNK(d->d_inode->i_mode)) << l.path;
		// Only a link's inode operations are sure to have get_link, and the EXPECT above does not
		// stop the test.
		if (S_ISLNK(d->d_inode->i_mode)) {
			EXPECT_STREQ(d->d_inode->i_op->get_link(d, d->d_inode, nullptr), l.target);
		}
		dput(d);
	}
	ASSERT_EQ(m.umount(), 0);
	std::string out;
	EXPECT_EQ(fsck_n(dir.file("v.img"), &out), 0) << out;
}
