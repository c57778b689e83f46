/*
 * Runs the mounted file system through simulated VFS calls on FAT images made by host tools, and
 * checks the outcome from both sides. The usual path is image(), attach(), mount, operations,
 * umount, and then fsck or mtools on the image file, which can judge the result once the driver
 * has written everything out. Changes made by host tools belong before attach(), or between umount
 * and readd(). The corrupt fixture builds on the same path and damages single FAT or directory
 * fields before the driver reads them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qfat_mnt.h"
#include "qfat_test_util.h"

#include "fs/qfat/qfat.h"

#include <linux/buffer_head.h>
#include <linux/namei.h>
#include <linux/statfs.h>
#include <sim/block.h>
#include <sim/machine.h>
#include <sim/nodes.h>
#include <sim/printk.h>
#include <sim/time.h>
#include <sim/vfs.h>

using namespace qfat_test;

namespace {

// Shared state of the tests: dir holds the image v.img and m the simulated mount. Members are
// destroyed in reverse order, so m goes first, while dir still exists.
struct qfat_vfs : ::testing::Test {
	tmpdir dir;
	mnt m;

	/* A FAT image of bits/kib with mkfs options, added as the device. */
	void image(int bits, uint64_t kib, const std::string &opts = "", unsigned lbs = 512)
	{
		// A sector size given here has to be given to attach() as well, since the device is added
		// separately.
		make_fat_image(dir.file("v.img"), bits, kib, opts + (lbs != 512 ? " -S " + std::to_string(lbs) : ""));
		mtools_drive(dir, dir.file("v.img"));
	}
	void attach(unsigned lbs = 512) { m.add(dir.file("v.img"), lbs); }
	// A failed ASSERT in this helper returns from the helper alone; the calling test runs on.
	void mcopy_tree()
	{
		std::string t = dir.file("tree");
		ASSERT_EQ(run("mkdir -p " + t + "/Sub/Deeper && printf hello > " + t + "/a.txt && printf 1234567 > " + t +
				      "/Sub/Long\\ file\\ name\\ with\\ spaces.dat && printf x > " + t +
				      "/Sub/Deeper/lower.txt"),
			  0);
		ASSERT_EQ(run("mcopy -s -i " + sh_quote(dir.file("v.img")) + " " + t + "/a.txt " + t + "/Sub ::/"), 0);
	}
	std::string mounts() { return sim::vfs_mounts_text(); }
	void expect_fsck_clean()
	{
		std::string out;
		EXPECT_EQ(fsck_n(dir.file("v.img"), &out), 0) << out;
	}
	// Asks statfs through the super block's operations, so reserved clusters are already
	// subtracted from the count.
	u64 free_clusters()
	{
		struct kstatfs st = {};
		struct dentry *r = m.root();
		EXPECT_EQ(r->d_sb->s_op->statfs(r, &st), 0);
		return st.f_bfree;
	}
};

// Directory name of a mount: the device id followed by [major:minor].
std::string sysfs_dir(struct super_block *sb)
{
	return std::string("/sys/fs/qfat/") + sb->s_id + "[" + std::to_string(MAJOR(sb->s_dev)) + ":" +
	       std::to_string(MINOR(sb->s_dev)) + "]";
}

} // namespace

TEST_F(qfat_vfs, mount_without_options_takes_the_mounting_task_and_builds_the_sysfs_directory)
{
	image(16, 16384);
	attach();
	{
		// Owner, group and umask are taken from the task during mount, so the scope ends right
		// after it.
		sim::cred_scope as(1000, 1001, 027);
		ASSERT_EQ(m.mount(""), 0);
	}
	std::string t = mounts();
	EXPECT_NE(t.find("qfat rw,fs=vfat:16,uid=1000,gid=1001,fmask=0027,dmask=0027,codepage=cp437,"
			 "iocharset=utf8,shortname=winnt,namecase=0,symlink=0,bps=512,errors=remount-ro"),
		  std::string::npos)
		<< t;
	struct super_block *sb = m.sb();
	EXPECT_EQ(sb->s_magic, (unsigned long)QFAT_SUPER_MAGIC);
	EXPECT_TRUE(sb->s_flags & SB_NODIRATIME);
	EXPECT_EQ(sb->s_time_min, 315532800);
	EXPECT_EQ(sb->s_time_max, 4354819199LL);
	EXPECT_EQ(QFAT_SB(sb)->options.allow_utime, 0); /* 022 minus dmask 027 */
	struct inode *root = m.root()->d_inode;
	EXPECT_EQ(root->i_ino, 1u);
	// 0777 without the umask 027 leaves 0750.
	EXPECT_EQ(root->i_mode, S_IFDIR | 0750);
	EXPECT_EQ(root->i_nlink, 2u);

	// The path is built from the super block, so it must be taken before umount.
	std::string dirpath = sysfs_dir(sb), type;
	ASSERT_EQ(sim::node_read(dirpath + "/type", &type), 0);
	EXPECT_EQ(type, "vfat:16\n");
	ASSERT_EQ(m.umount(), 0);
	// A failing read shows that umount removed the directory.
	EXPECT_NE(sim::node_read(dirpath + "/type", &type), 0);
	EXPECT_NE(sim::dmesg_text().find("unmounted successfully! \n"), std::string::npos);
	expect_fsck_clean();
}

TEST_F(qfat_vfs, option_values_accepted_and_refused_and_a_refused_mount_leaves_the_device_free)
{
	// log is a text the mount must leave in the kernel log; nullptr skips that check. The offsets
	// are minutes, with 1440, a full day, as the last value accepted in either direction.
	struct row {
		const char *opts;
		int err;
		const char *log;
	} rows[] = {
		{ "time_offset=1440", 0, nullptr },
		{ "time_offset=-1440", 0, nullptr },
		{ "time_offset=1441", -EINVAL, "failed to parse options" },
		{ "time_offset=-1441", -EINVAL, "failed to parse options" },
		{ "ausize=0", -EINVAL, nullptr },
		{ "ausize=3", -EINVAL, nullptr },
		{ "ausize=64", 0, "set AU size by option : 64 sectors" },
		{ "fs=ntfs", -EINVAL, "invalid fs-type, only allow auto, exfat, vfat" },
		{ "bogus", -EINVAL, "unrecognized mount option \"bogus\" or missing value" },
		{ "uid=abc", -EINVAL, nullptr },
		{ "iocharset=nosuch", -EINVAL, "IO charset nosuch not found" },
		{ "codepage=999", -EINVAL, "codepage cp999 not found" },
		{ "defrag", 0, "defragmentation config is not enabled. ignore" },
		{ "utf8", 0, "utf8 enabled, \"iocharset=iso8859-1\" is recommended" },
	};
	image(16, 16384);
	attach();
	for (const row &r : rows) {
		SCOPED_TRACE(r.opts);
		EXPECT_EQ(m.mount(r.opts), r.err);
		if (r.log) {
			EXPECT_NE(sim::dmesg_text().find(r.log), std::string::npos);
		}
		// A refused row has nothing to unmount. The next row mounts the same device, which works
		// only if the failed attempt gave it back.
		if (r.err) {
			EXPECT_NE(sim::dmesg_text().find("failed to mount! (" + std::to_string(r.err) + ")"),
				  std::string::npos);
		}
		if (!r.err) {
			// defrag is accepted but has no effect, so it must not show up among the active
			// options.
			EXPECT_EQ(mounts().find("defrag"), std::string::npos);
			ASSERT_EQ(m.umount(), 0);
		}
	}
	/* A silent mount refuses an unknown option without a word about it. */
	EXPECT_EQ(m.mount("quietly-wrong", SB_SILENT), -EINVAL);
	EXPECT_EQ(sim::dmesg_text().find("quietly-wrong"), std::string::npos);
	/* Nothing of the refused mounts stays behind. */
	ASSERT_EQ(m.mount(""), 0);
	ASSERT_EQ(m.umount(), 0);
	expect_fsck_clean();
}

TEST_F(qfat_vfs, tree_written_by_mtools_reads_back_with_case_insensitive_names)
{
	image(12, 1024);
	// The tree goes in before attach(), so the device starts with the finished contents.
	mcopy_tree();
	attach();
	ASSERT_EQ(m.mount("tz=UTC"), 0);

	std::vector<std::string> root = m.ls("");
	EXPECT_EQ(root, (std::vector<std::string>{ ".", "..", "a.txt", "Sub" }));
	std::vector<std::string> sub = m.ls("/Sub");
	// The order inside Sub depends on how the host walked the tree, so the names are sorted; the
	// two dot entries keep their places in front.
	std::sort(sub.begin() + 2, sub.end());
	EXPECT_EQ(sub, (std::vector<std::string>{ ".", "..", "Deeper", "Long file name with spaces.dat" }));

	struct kstat st = {};
	ASSERT_EQ(m.stat("/sub/LONG FILE NAME WITH SPACES.DAT", &st), 0);
	EXPECT_EQ(st.size, 7);
	EXPECT_TRUE(S_ISREG(st.mode));
	// The preferred I/O size reported is one cluster.
	EXPECT_EQ(st.blksize, QFAT_SB(m.sb())->fsi.cluster_bytes);
	ASSERT_EQ(m.stat("/SUB/deeper/LOWER.TXT", &st), 0);
	EXPECT_EQ(st.size, 1);
	/* Trailing dots do not count. */
	ASSERT_EQ(m.stat("/a.txt...", &st), 0);
	EXPECT_EQ(st.size, 5);
	EXPECT_EQ(m.stat("/nosuch", &st), -ENOENT);
	ASSERT_EQ(m.stat("/Sub", &st), 0);
	EXPECT_EQ(st.nlink, 3u); /* ".", its entry, and Deeper's ".." */
	ASSERT_EQ(m.umount(), 0);
}

TEST_F(qfat_vfs, namespace_changes_read_back_with_mtools_and_pass_fsck)
{
	// One row for each FAT width, plus FAT16 with 4096-byte sectors. Each row has its own image
	// and mount, so names left by one row cannot affect another.
	struct {
		int bits;
		uint64_t kib;
		unsigned lbs;
	} rows[] = { { 12, 4096, 512 }, { 16, 16384, 512 }, { 32, 40000, 512 }, { 16, 65536, 4096 } };
	for (auto &r : rows) {
		SCOPED_TRACE(std::to_string(r.bits) + "/" + std::to_string(r.lbs));
		qfat_test::mnt m2;
		tmpdir d2;
		std::string img = d2.file("n.img");
		make_fat_image(img, r.bits, r.kib, r.lbs == 512 ? "" : "-S " + std::to_string(r.lbs));
		mtools_drive(d2, img);
		m2.add(img, r.lbs);
		ASSERT_EQ(m2.mount(""), 0);

		EXPECT_EQ(m2.create("/short.txt"), 0);
		EXPECT_EQ(m2.create("/lower"), 0);
		// Names compare without letter case, so this is the existing short.txt.
		EXPECT_EQ(m2.create("/SHORT.TXT"), -EEXIST);
		EXPECT_EQ(m2.mkdir("/dir"), 0);
		EXPECT_EQ(m2.mkdir("/dir/inner"), 0);
		EXPECT_EQ(m2.create("/dir/inner/f"), 0);
		EXPECT_EQ(m2.create("/x"), 0);
		/* One letter to more than 40 characters moves the entry; back rewrites it in place. */
		const std::string lng = "a name long enough to need several entries.txt";
		EXPECT_EQ(m2.rename("/x", "/" + lng), 0);
		EXPECT_EQ(m2.rename("/" + lng, "/y"), 0);
		EXPECT_EQ(m2.rename("/y", "/" + lng), 0);
		/* Moving a directory updates its "..". */
		EXPECT_EQ(m2.mkdir("/other"), 0);
		// The first move goes to another subdirectory, the second to the root, whose cluster is
		// written as 0 in "..". Both change the parents' link counts, checked below through the
		// root's 4.
		EXPECT_EQ(m2.rename("/dir/inner", "/other/moved"), 0);
		EXPECT_EQ(m2.rename("/other/moved", "/top"), 0);
		EXPECT_EQ(m2.rmdir("/other"), 0);
		// f moved along with its directory, so top is not empty.
		EXPECT_EQ(m2.rmdir("/top"), -ENOTEMPTY);
		EXPECT_EQ(m2.unlink("/lower"), 0);
		// DOS device names are refused in any letter case and also with an extension.
		EXPECT_EQ(m2.create("/CON"), -EINVAL);
		EXPECT_EQ(m2.create("/lpt1.TXT"), -EINVAL);

		// The list is compared unsorted, so the order in which the directory yields its entries
		// counts too.
		EXPECT_EQ(m2.ls(""), (std::vector<std::string>{ ".", "..", "short.txt", "dir", lng, "top" }));
		EXPECT_EQ(m2.root()->d_inode->i_nlink, 4u); /* dir and top */
		ASSERT_EQ(m2.umount(), 0);

		std::string out;
		// Host tools read the image file, so this has to follow umount.
		EXPECT_EQ(fsck_n(img, &out), 0) << out;
		std::string names = mdir("/");
		EXPECT_NE(names.find("short.txt"), std::string::npos) << names;
		EXPECT_NE(names.find(lng), std::string::npos) << names;
		EXPECT_EQ(names.find("lower"), std::string::npos) << names;
		EXPECT_NE(mdir("/top").find("top/f"), std::string::npos) << mdir("/top");

		/* The on-disk ".." of the moved directory names the root as cluster 0. */
		ASSERT_EQ(m2.mount(""), 0);
		EXPECT_EQ(m2.ls("/top"), (std::vector<std::string>{ ".", "..", "f" }));
		ASSERT_EQ(m2.umount(), 0);
	}
}

TEST_F(qfat_vfs, a_full_directory_grows_by_zeroed_clusters)
{
	image(16, 4096, "-s 1"); /* 512-byte clusters: 16 entries each */
	attach();
	ASSERT_EQ(m.mount(""), 0);
	ASSERT_EQ(m.mkdir("/d"), 0);
	std::vector<std::string> want = { ".", ".." };
	// Each name has 25 or 26 characters: two long-name entries and one 8.3 entry. 40 * 3 + 2 = 122
	// entries at 16 per cluster need eight clusters, so the directory has to grow repeatedly.
	for (int i = 0; i < 40; i++) {
		std::string n = "a long file name number " + std::to_string(i);
		ASSERT_EQ(m.create("/d/" + n), 0) << i;
		want.push_back(n);
	}
	// Creation order must survive the growth across cluster borders.
	EXPECT_EQ(m.ls("/d"), want);
	struct kstat st = {};
	ASSERT_EQ(m.stat("/d", &st), 0);
	EXPECT_GE(st.size, 122 * 32); /* 40 names of three entries, the dot entries */
	ASSERT_EQ(m.umount(), 0);
	expect_fsck_clean();
	std::string names = mdir("/d");
	EXPECT_NE(names.find("a long file name number 39"), std::string::npos) << names;
}

TEST_F(qfat_vfs, symlinks_with_the_option_and_without_it)
{
	image(32, 40000);
	attach();
	ASSERT_EQ(m.mount("symlink=1"), 0);
	EXPECT_EQ(m.symlink("/ln", "target/of/the link"), 0);
	std::string big(5000, 'q');
	EXPECT_EQ(m.symlink("/big", big), 0);
	// Mounting again makes the targets come from disk, not from inodes still in memory.
	ASSERT_EQ(m.umount(), 0);
	expect_fsck_clean();

	ASSERT_EQ(m.mount("symlink=1"), 0);
	struct dentry *d = m.get("/ln");
	ASSERT_FALSE(IS_ERR(d));
	ASSERT_NE(d->d_inode, nullptr);
	EXPECT_TRUE(S_ISLNK(d->d_inode->i_mode));
	EXPECT_STREQ(d->d_inode->i_op->get_link(d, d->d_inode, nullptr), "target/of/the link");
	// get() hands out a reference; it has to be dropped before umount.
	dput(d);
	d = m.get("/big");
	ASSERT_FALSE(IS_ERR(d));
	// A stored target may be longer than what get_link returns: 4095 characters and the final null
	// byte fill 4096 bytes.
	EXPECT_EQ(std::string(d->d_inode->i_op->get_link(d, d->d_inode, nullptr)), big.substr(0, 4095));
	dput(d);
	ASSERT_EQ(m.umount(), 0);

	ASSERT_EQ(m.mount(""), 0);
	// Without the option no link can be made, and an existing one appears as a regular file whose
	// data is the target, 18 bytes here.
	EXPECT_EQ(m.symlink("/ln2", "t"), -ENOTSUPP);
	struct kstat st = {};
	ASSERT_EQ(m.stat("/ln", &st), 0);
	EXPECT_TRUE(S_ISREG(st.mode));
	EXPECT_EQ(st.size, 18);
	ASSERT_EQ(m.umount(), 0);
}

TEST_F(qfat_vfs, negative_dentries_and_revalidation)
{
	image(16, 16384);
	attach();
	ASSERT_EQ(m.mount(""), 0);
	// A lookup that finds nothing still returns a dentry, one without an inode, which caches the
	// absence.
	struct dentry *neg = m.get("/A long name that is not there");
	ASSERT_FALSE(IS_ERR(neg));
	ASSERT_EQ(neg->d_inode, nullptr);
	const struct dentry_operations *op = neg->d_op;
	// -ECHILD tells the path walk to leave RCU mode and try again with references held.
	EXPECT_EQ(op->d_revalidate(neg, LOOKUP_RCU), -ECHILD);
	EXPECT_EQ(op->d_revalidate(neg, 0), 1);
	// For a create or a rename target the cached absence is dropped, so the name is looked up
	// again as the caller spelled it.
	EXPECT_EQ(op->d_revalidate(neg, LOOKUP_CREATE), 0);
	EXPECT_EQ(op->d_revalidate(neg, LOOKUP_RENAME_TARGET), 0);
	ASSERT_EQ(m.create("/other"), 0);
	EXPECT_EQ(op->d_revalidate(neg, 0), 0); /* the directory changed */
	dput(neg);

	/* The same name in other letter case, with trailing dots, is the same dentry. */
	struct dentry *a = m.get("/other"), *b = m.get("/OTHER..");
	EXPECT_EQ(a, b);
	dput(a);
	dput(b);
	ASSERT_EQ(m.umount(), 0);

	ASSERT_EQ(m.mount("namecase=1"), 0);
	{
		struct dentry *r = m.root();
		struct qstr lower = QSTR_INIT("other", 5), dotted = QSTR_INIT("other..", 7);
		// d_compare returns 0 for equal names. With namecase=1 letter case counts, while trailing
		// dots are still ignored.
		EXPECT_NE(r->d_op->d_compare(r, 5, "OTHER", &lower), 0);
		EXPECT_EQ(r->d_op->d_compare(r, 5, "other", &dotted), 0);
		struct qstr h1 = lower, h2 = dotted, h3 = QSTR_INIT("OTHER", 5);
		r->d_op->d_hash(r, &h1);
		r->d_op->d_hash(r, &h2);
		r->d_op->d_hash(r, &h3);
		// Names that compare equal must hash equal, or the dentry cache would search the wrong
		// bucket.
		EXPECT_EQ(h1.hash, h2.hash);
		EXPECT_NE(h1.hash, h3.hash);
	}
	ASSERT_EQ(m.umount(), 0);
}

TEST_F(qfat_vfs, statfs_counts_reserved_clusters_and_never_underflows)
{
	image(16, 16384);
	attach();
	ASSERT_EQ(m.mount(""), 0);
	FS_INFO_T *fsi = &QFAT_SB(m.sb())->fsi;
	// Cluster numbers begin at 2, so total_clusters is two more than the clusters that exist.
	u64 total = fsi->total_clusters - 2;
	// Has to run before used_clusters is read, as the count is made on demand.
	free_clusters(); /* counts the used clusters */
	u32 used = fsi->used_clusters;
	struct {
		s32 reserved;
		u64 want;
	} rows[] = { { 0, total - used }, { 100, total - used - 100 }, { (s32)total, 0 } };
	for (auto &r : rows) {
		fsi->reserved_clus = r.reserved;
		EXPECT_EQ(free_clusters(), r.want) << r.reserved;
	}
	/* With no cluster left, mkdir fails before any entry is written. */
	fsi->reserved_clus = (s32)total;
	EXPECT_EQ(m.mkdir("/d"), -ENOSPC);
	// The reservation was set by hand, so it is taken back before umount.
	fsi->reserved_clus = 0;
	EXPECT_EQ(m.ls(""), (std::vector<std::string>{ ".", ".." }));
	ASSERT_EQ(m.umount(), 0);
	expect_fsck_clean();
}

TEST_F(qfat_vfs, volume_serial_ioctl)
{
	image(32, 40000, "-i 1234ABCD");
	attach();
	ASSERT_EQ(m.mount(""), 0);
	ASSERT_EQ(m.create("/f"), 0);
	for (const char *p : { "", "/f" }) {
		struct dentry *d = m.get(p);
		// Only the path, inode and operations are filled in; the rest of the file stays zero.
		struct file f = {};
		f.f_path.dentry = d;
		f.f_inode = d->d_inode;
		f.f_op = d->d_inode->i_fop;
		// The serial comes back as the return value itself, the same for the root directory and a
		// file; the neighbouring request number is unknown.
		EXPECT_EQ(f.f_op->unlocked_ioctl(&f, 0x80047212, 0), 0x1234ABCD) << p;
		EXPECT_EQ(f.f_op->unlocked_ioctl(&f, 0x80047213, 0), -ENOTTY) << p;
		dput(d);
	}
	ASSERT_EQ(m.umount(), 0);
}

TEST_F(qfat_vfs, delayed_super_block_write_comes_back_while_the_super_block_is_busy)
{
	image(16, 16384);
	attach();
	ASSERT_EQ(m.mount(""), 0);
	struct super_block *sb = m.sb();
	struct qfat_sb_info *sbi = QFAT_SB(sb);
	// Lets work queued by the mount finish, so that it cannot run during the steps below.
	sim::quiesce();
	ASSERT_EQ(m.create("/f"), 0); /* the entry's sector is dirty in the cache */
	sbi->s_dirt = 0;
	set_sb_dirty(sb);
	// Holding s_umount for writing is what makes the super block busy for the delayed work.
	down_write(&sb->s_umount);
	sim::advance(60ull * 1000 * 1000 * 1000);
	// After the clock has moved, due work must finish before the flag is read.
	sim::quiesce();
	EXPECT_EQ(sbi->s_dirt, 1); /* could not run */
	up_write(&sb->s_umount);
	// Nothing marks the super block dirty again here, so a write now proves that the blocked work
	// rescheduled itself.
	sim::advance(60ull * 1000 * 1000 * 1000);
	sim::quiesce();
	EXPECT_EQ(sbi->s_dirt, 0); /* came back and wrote */
	ASSERT_EQ(m.umount(), 0);
	expect_fsck_clean();
}

TEST_F(qfat_vfs, setattr_ownership_mode_and_shrinking)
{
	image(16, 16384);
	std::string big = dir.file("big");
	ASSERT_EQ(run("head -c 100000 /dev/zero > " + big + " && mcopy -i " + sh_quote(dir.file("v.img")) + " " +
			      big + " ::/big"),
		  0);
	attach();
	ASSERT_EQ(m.mount("uid=7,gid=8"), 0);
	struct dentry *d = m.get("/big");
	struct inode *inode = d->d_inode;
	struct iattr ia = {};

	// ia_valid selects the fields that count, so the same iattr can be reused with old values left
	// in it. FAT has no place for an owner, so a uid other than the mount's 7 is refused.
	ia.ia_valid = ATTR_UID;
	ia.ia_uid = KUIDT_INIT(9);
	EXPECT_EQ(inode->i_op->setattr(d, &ia), -EPERM);
	umode_t mode = inode->i_mode;
	ia.ia_valid = ATTR_MODE;
	ia.ia_mode = S_IFREG | 0333; /* drops read: silently ignored */
	EXPECT_EQ(inode->i_op->setattr(d, &ia), 0);
	EXPECT_EQ(inode->i_mode, mode);
	ia.ia_valid = ATTR_MODE;
	// FAT can record a read-only attribute, so removing just the write bits is honoured; mattrib
	// finds it as R after umount.
	ia.ia_mode = S_IFREG | 0555; /* read-only: kept */
	EXPECT_EQ(inode->i_op->setattr(d, &ia), 0);
	EXPECT_EQ(inode->i_mode, S_IFREG | 0555);

	u64 before = free_clusters();
	ia.ia_valid = ATTR_SIZE;
	ia.ia_size = 10;
	EXPECT_EQ(inode->i_op->setattr(d, &ia), 0);
	EXPECT_EQ(i_size_read(inode), 10);
	// From 100000 bytes to 10, one cluster is enough and the rest of the chain is freed.
	EXPECT_GT(free_clusters(), before);
	dput(d);
	ASSERT_EQ(m.umount(), 0);
	expect_fsck_clean();
	std::string out;
	run("mdir -a x:/", &out);
	EXPECT_NE(out.find("10"), std::string::npos) << out;
	ASSERT_EQ(run("mattrib x:/big", &out), 0);
	EXPECT_NE(out.find("R"), std::string::npos) << out;

	/* A file with clusters that loses its last link gives them back at eviction. */
	ASSERT_EQ(run("mcopy -i " + sh_quote(dir.file("v.img")) + " " + big + " ::/big2"), 0);
	// The image was changed from outside, so the device is added anew before the next mount.
	m.readd();
	ASSERT_EQ(m.mount(""), 0);
	before = free_clusters();
	ASSERT_EQ(m.unlink("/big2"), 0);
	struct kstat st = {};
	EXPECT_EQ(m.stat("/big2", &st), -ENOENT);
	// Division plus one rounds up: with 2048-byte clusters, 100000 / 2048 = 48, so 49 clusters
	// return. No cluster size divides 100000 evenly, so the one is right for each.
	EXPECT_EQ(free_clusters(), before + 100000 / QFAT_SB(m.sb())->fsi.cluster_bytes + 1);
	ASSERT_EQ(m.umount(), 0);
	expect_fsck_clean();
	EXPECT_EQ(mdir("/").find("big2"), std::string::npos);
}

TEST_F(qfat_vfs, remount_keeps_options_and_marks_the_volume_clean)
{
	image(16, 16384);
	attach();
	ASSERT_EQ(m.mount("uid=5"), 0);
	ASSERT_EQ(m.create("/f"), 0);
	// The remount succeeds but ignores uid=6: the text is logged, and the mount keeps uid=5.
	EXPECT_EQ(m.remount(SB_RDONLY, "uid=6"), 0);
	EXPECT_TRUE(sb_rdonly(m.sb()));
	EXPECT_NE(mounts().find(",uid=5,"), std::string::npos);
	EXPECT_NE(sim::dmesg_text().find("re-mounted(rw->ro), eio=0x0, Opts: uid=6"), std::string::npos);
	/* Clean on disk while still mounted. */
	expect_fsck_clean();
	ASSERT_EQ(m.umount(), 0);
}

namespace {

/* Byte offset of the root-directory entry with this 8.3 name (FAT12/16). */
uint64_t root_entry(const std::string &img, const fsck_geometry &g, const char *name83)
{
	std::vector<uint8_t> root = read_bytes(img, g.root_start * g.sector_size, 512 * 32);
	for (size_t off = 0; off + 32 <= root.size(); off += 32)
		if (!memcmp(root.data() + off, name83, 11))
			return g.root_start * g.sector_size + off;
	return 0;
}

// Starts from an image holding /Sub/f.txt and remembers where Sub's entry and first cluster lie.
// SetUp() does not attach, so a test can damage the image first.
struct corrupt : qfat_vfs {
	fsck_geometry g;
	uint64_t sub_entry = 0;
	uint32_t sub_clu = 0;

	void SetUp() override
	{
		image(16, 16384);
		std::string t = dir.file("t");
		ASSERT_EQ(run("mkdir -p " + t + "/Sub && printf abc > " + t + "/Sub/f.txt && mcopy -s -i " +
				      sh_quote(dir.file("v.img")) + " " + t + "/Sub ::/"),
			  0);
		g = fsck_fat_geometry(dir.file("v.img"));
		sub_entry = root_entry(dir.file("v.img"), g, "SUB        ");
		ASSERT_NE(sub_entry, 0u);
		std::vector<uint8_t> e = read_bytes(dir.file("v.img"), sub_entry, 32);
		// Bytes 26 and 27 hold the start cluster, low byte first; 16 bits suffice on FAT16.
		sub_clu = e[26] | (e[27] << 8);
	}
	/* Points the FAT entry of clu at next. */
	void set_fat(uint32_t clu, uint16_t next)
	{
		// FAT16 uses two bytes per cluster, so cluster 5 is at byte 10 of the table. Just the copy
		// at fat_start is changed.
		write_bytes(dir.file("v.img"), g.fat_start * g.sector_size + clu * 2,
			    { (uint8_t)(next & 0xff), (uint8_t)(next >> 8) });
	}
	void set_start(uint64_t entry, uint16_t clu)
	{
		write_bytes(dir.file("v.img"), entry + 26, { (uint8_t)(clu & 0xff), (uint8_t)(clu >> 8) });
	}
	size_t count(const std::string &s, const std::string &what)
	{
		size_t n = 0;
		for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
			n++;
		return n;
	}
};

} // namespace

TEST_F(corrupt, a_directory_that_never_ends_gives_eio_without_hanging)
{
	/* Its chain loops on itself, and no entry of it is unused. */
	set_fat(sub_clu, (uint16_t)sub_clu);
	uint64_t spc = (g.total_sectors - g.data_start) / g.data_clusters;
	// Cluster 5 with four sectors per cluster would begin (5 - 2) * 4 = 12 sectors into the data
	// area.
	uint64_t base = (g.data_start + (sub_clu - 2) * spc) * g.sector_size;
	for (uint64_t e = 0; e < spc * g.sector_size / 32; e++) {
		std::vector<uint8_t> ent = read_bytes(dir.file("v.img"), base + e * 32, 1);
		// A first byte of 0 would end the walk; 0xE5 marks the slot as deleted, so the walk passes
		// over it and follows the chain.
		if (ent[0] == 0)
			write_bytes(dir.file("v.img"), base + e * 32, { 0xE5 });
	}
	attach();
	ASSERT_EQ(m.mount("errors=continue"), 0);
	struct kstat st = {};
	/* Counting its subdirectories walks it: longer than a directory may be. */
	EXPECT_EQ(m.stat("/Sub", &st), -EIO);
	EXPECT_NE(sim::dmesg_text().find("directory longer than the format allows"), std::string::npos);
	// The root still lists ".", ".." and Sub: the error stays with the damaged directory.
	EXPECT_EQ(m.ls("").size(), 3u);
	EXPECT_FALSE(sb_rdonly(m.sb())); /* continue */
	ASSERT_EQ(m.umount(), 0);
}

TEST_F(corrupt, start_clusters_outside_the_volume_are_refused_through_the_error_policy)
{
	set_start(sub_entry, 0xFFF0); /* past the last cluster */
	attach();
	ASSERT_EQ(m.mount(""), 0); /* errors=remount-ro */
	struct kstat st = {};
	/* A corrupt entry is an I/O error, not an absent name. */
	EXPECT_EQ(m.stat("/Sub", &st), -EIO);
	EXPECT_TRUE(sb_rdonly(m.sb()));
	// The failed lookup must not be cached as an absent name, so the second try fails the same
	// way.
	EXPECT_EQ(m.stat("/sub/", &st), -EIO);
	std::string log = sim::dmesg_text();
	EXPECT_NE(log.find("invalid start cluster"), std::string::npos) << log;
	/* The second error on the read-only volume reports, without a second switch. */
	EXPECT_EQ(count(log, "Filesystem has been set read-only"), 1u) << log;
	EXPECT_GE(count(log, ":ERR: invalid start cluster"), 2u) << log;
	ASSERT_EQ(m.umount(), 0);
}

TEST_F(corrupt, errors_panic_panics)
{
	set_start(sub_entry, 0xFFF0);
	attach();
	ASSERT_EQ(m.mount("errors=panic"), 0);
	struct kstat st = {};
	// The statement runs in a child process, so the panic ends the child and the test goes on to
	// check its exit code.
	EXPECT_EXIT(m.stat("/Sub", &st), ::testing::ExitedWithCode(sim::EXIT_PANIC), "");
}

TEST_F(corrupt, a_link_longer_than_its_chain_is_an_error_not_garbage)
{
	attach();
	ASSERT_EQ(m.mount("symlink=1"), 0);
	ASSERT_EQ(m.symlink("/ln", "0123456789"), 0);
	ASSERT_EQ(m.umount(), 0);
	uint64_t e = root_entry(dir.file("v.img"), g, "LN         ");
	ASSERT_NE(e, 0u);
	/* Its size now says 3000 bytes: more than the one cluster it has. */
	uint64_t spc = (g.total_sectors - g.data_start) / g.data_clusters;
	// Guards the premise: if one cluster held 3000 bytes, the chain would be long enough and no
	// error would be due.
	ASSERT_LT(spc * g.sector_size, 3000u);
	// The size field is little-endian: 0x0BB8 = 3000.
	write_bytes(dir.file("v.img"), e + 28, { 0xB8, 0x0B, 0, 0 });
	m.readd();
	ASSERT_EQ(m.mount("symlink=1,errors=continue"), 0);
	struct dentry *d = m.get("/ln");
	EXPECT_TRUE(IS_ERR(d) && PTR_ERR(d) == -EIO) << (IS_ERR(d) ? PTR_ERR(d) : 0);
	if (!IS_ERR(d))
		dput(d);
	ASSERT_EQ(m.umount(), 0);
}

TEST_F(qfat_vfs, a_link_target_leaves_no_stale_bytes_in_its_sector)
{
	image(16, 16384);
	attach();
	fsck_geometry g = fsck_fat_geometry(dir.file("v.img"));
	ASSERT_EQ(m.mount("symlink=1"), 0);
	/* The first free cluster's sector sits in the buffer cache with old bytes. */
	struct buffer_head *bh = __bread(m.bdev, g.data_start, 512);
	ASSERT_NE(bh, nullptr);
	memset(bh->b_data, 0xAA, 512);
	set_buffer_uptodate(bh);
	ASSERT_EQ(m.symlink("/ln", "target"), 0);
	// The reference is held until the link is written, so the buffer with the old bytes cannot
	// leave the cache before.
	brelse(bh);
	ASSERT_EQ(m.umount(), 0);
	std::vector<uint8_t> sec = read_bytes(dir.file("v.img"), g.data_start * 512, 512);
	EXPECT_EQ(std::string(sec.begin(), sec.begin() + 6), "target");
	// The 506 bytes after the target must be zero.
	EXPECT_TRUE(std::all_of(sec.begin() + 6, sec.end(), [](uint8_t b) { return b == 0; }));
	expect_fsck_clean();
}
