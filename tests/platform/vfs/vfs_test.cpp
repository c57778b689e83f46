/*
 * Checks mounting, path walks, dentry caching, inode lifetime and remounting by comparing what the
 * toy_ callbacks recorded in the global c. A mount reaches toy_fill_super, which installs the
 * operation tables and the root; a walk then ends in toy_lookup unless a cached dentry answers
 * first. After an unmount, evictions and frees are compared with allocations, so a leaked inode
 * shows as a difference. SetUp starts c afresh, and a test has to drop its dentries and paths
 * before it expects an unmount to succeed.
 */
#include <gtest/gtest.h>

#include <linux/ctype.h>
#include <linux/dcache.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/mount.h>
#include <linux/namei.h>
#include <linux/slab.h>
#include <linux/statfs.h>
#include <linux/string.h>
#include <sim/block.h>
#include <sim/vfs.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <unistd.h>

/*
 * A small block-device file system whose directory holds the names in
 * `names` (case-insensitive), with counters for every operation the VFS
 * calls, so the tests see what the VFS did.
 */
namespace {

struct counters {
	int fill = 0, lookup = 0, alloc = 0, destroyed = 0, evict = 0, put_super = 0, write_inode = 0,
	    revalidate = 0, remount = 0;
	bool remount_saw_rdonly = false; /* flags still old inside ->remount_fs */
	bool revalidate_ok = true;
	std::string options;
	// Entries must be lower case, because toy_lookup lowers the wanted name before searching here.
	std::set<std::string> names = {"a", "dir"};
};
counters c;

// Names that toy_d_compare treats as equal must hash alike, or the cache would search the wrong
// chain and miss. Lowering each character first ensures that: "a" and "A" both give 97, and "aB"
// gives 97 * 31 + 98 = 3105.
u32 ci_hash(const unsigned char *s, unsigned len)
{
	u32 h = 0;
	for (unsigned i = 0; i < len; i++)
		h = h * 31 + (u32)tolower(s[i]);
	return h;
}

int toy_d_hash(const struct dentry *, struct qstr *q)
{
	q->hash = ci_hash(q->name, q->len);
	return 0;
}

// Zero means a match, as with strcmp. Lengths are compared first, so strncasecmp is bounded by a
// length both names share.
int toy_d_compare(const struct dentry *, unsigned int len, const char *str, const struct qstr *name)
{
	return len != name->len || strncasecmp(str, (const char *)name->name, len);
}

int toy_d_revalidate(struct dentry *, unsigned int)
{
	c.revalidate++;
	return c.revalidate_ok ? 1 : 0;
}

const struct dentry_operations toy_dops = {
	.d_revalidate = toy_d_revalidate,
	.d_hash = toy_d_hash,
	.d_compare = toy_d_compare,
};

struct inode *toy_alloc_inode(struct super_block *)
{
	struct inode *i = (struct inode *)kmalloc(sizeof(*i), GFP_KERNEL);
	if (i) {
		inode_init_once(i);
		c.alloc++;
	}
	return i;
}

void toy_free_inode(struct inode *i)
{
	c.destroyed++;
	kfree(i);
}

int toy_write_inode(struct inode *, struct writeback_control *)
{
	c.write_inode++;
	return 0;
}

void toy_evict(struct inode *i)
{
	c.evict++;
	clear_inode(i);
}

void toy_put_super(struct super_block *)
{
	c.put_super++;
}

int toy_statfs(struct dentry *d, struct kstatfs *buf)
{
	buf->f_type = (long)d->d_sb->s_magic;
	buf->f_bsize = 4096;
	buf->f_blocks = 10;
	return 0;
}

int toy_remount(struct super_block *sb, int *, char *)
{
	c.remount++;
	c.remount_saw_rdonly = sb_rdonly(sb);
	return 0;
}

const struct super_operations toy_sops = {
	.alloc_inode = toy_alloc_inode,
	.free_inode = toy_free_inode,
	.write_inode = toy_write_inode,
	.evict_inode = toy_evict,
	.put_super = toy_put_super,
	.statfs = toy_statfs,
	.remount_fs = toy_remount,
};

struct dentry *toy_lookup(struct inode *dir, struct dentry *dentry, unsigned int);

const struct inode_operations toy_dir_iops = {
	.lookup = toy_lookup,
};

struct inode *toy_inode(struct super_block *sb, bool dir)
{
	struct inode *i = new_inode(sb);
	if (!i)
		return nullptr;
	// iunique gives numbers above 1 that are not in use, which leaves 1 for the root.
	i->i_ino = iunique(sb, 1);
	i->i_mode = dir ? (S_IFDIR | 0755) : (S_IFREG | 0644);
	if (dir)
		i->i_op = &toy_dir_iops;
	// Hashing lets ilookup find the inode and keeps it cached after its last iput while it has
	// links. An inode straight from new_inode lacks this and is evicted at once, the difference
	// the last test checks.
	insert_inode_hash(i);
	return i;
}

// The directory is used only for its superblock, so each directory shows the same names. A found
// name gets a new inode on every call, and an unknown one a negative dentry.
struct dentry *toy_lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	std::string n((const char *)dentry->d_name.name, dentry->d_name.len);
	for (auto &ch : n)
		ch = (char)tolower(ch);
	c.lookup++;
	if (!c.names.count(n))
		return d_splice_alias(nullptr, dentry);
	return d_splice_alias(toy_inode(dir->i_sb, n == "dir"), dentry);
}

int toy_fill_super(struct super_block *sb, void *data, int)
{
	c.fill++;
	c.options = data ? (const char *)data : "";
	// Fails before the operation tables and root are set, so the caller has to unwind a half-built
	// superblock. The attempt is already counted in c.fill.
	if (c.options == "fail")
		return -EINVAL;
	sb->s_op = &toy_sops;
	sb->s_d_op = &toy_dops;
	sb->s_magic = 0x70F5;
	struct inode *root = toy_inode(sb, true);
	if (!root)
		return -ENOMEM;
	root->i_ino = 1;
	sb->s_root = d_make_root(root);
	return sb->s_root ? 0 : -ENOMEM;
}

struct dentry *toy_mount(struct file_system_type *t, int flags, const char *dev, void *data)
{
	return mount_bdev(t, flags, dev, data, toy_fill_super);
}

struct file_system_type toy_fs = {
	.name = "toyfs",
	.fs_flags = FS_REQUIRES_DEV,
	.mount = toy_mount,
	.kill_sb = kill_block_super,
};

class vfs_fixture : public ::testing::Test {
protected:
	void SetUp() override
	{
		c = counters();
		char tmpl[] = "/tmp/vfs_test_XXXXXX";
		int fd = mkstemp(tmpl);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
		close(fd);
		image_ = tmpl;
		sim::block_config cfg;
		cfg.image = image_;
		bdev_ = sim::block_add(cfg);
		ASSERT_NE(bdev_, nullptr);
		char name[BDEVNAME_SIZE];
		dev_ = std::string("/dev/") + bdevname(bdev_, name);
		ASSERT_EQ(register_filesystem(&toy_fs), 0);
	}
	// The unmount result is ignored because some tests have unmounted already. It still comes
	// first, ahead of releasing the type and the device.
	void TearDown() override
	{
		sim::vfs_umount("/mnt");
		unregister_filesystem(&toy_fs);
		sim::block_release(bdev_);
		unlink(image_.c_str());
	}
	// Returns the dentry with a reference the caller must dput, or null with the error in *err.
	// The dentry is taken before path_put, which drops the path's own hold on dentry and mount.
	struct dentry *walk(const char *p, int *err = nullptr)
	{
		struct path path = {};
		int r = kern_path(p, 0, &path);
		if (err)
			*err = r;
		if (r)
			return nullptr;
		struct dentry *d = dget(path.dentry);
		path_put(&path);
		return d;
	}
	std::string image_, dev_;
	struct block_device *bdev_ = nullptr;
};

TEST_F(vfs_fixture, mount_by_device_path_and_umount_frees_every_inode_in_order)
{
	EXPECT_EQ(register_filesystem(&toy_fs), -EBUSY);
	ASSERT_EQ(sim::vfs_mount("toyfs", dev_, "/mnt", 0, "uid=5"), 0);
	EXPECT_EQ(c.options, "uid=5");
	EXPECT_EQ(sim::vfs_mount("toyfs", dev_, "/mnt", 0, ""), -EBUSY);
	struct dentry *a = walk("/mnt/./dir/../a");
	ASSERT_NE(a, nullptr);
	EXPECT_TRUE(S_ISREG(a->d_inode->i_mode));
	mark_inode_dirty(a->d_inode);
	dput(a);
	struct super_block *sb = sim::vfs_super("/mnt");
	ASSERT_NE(sb, nullptr);
	// s_id is the bare device name, so the five characters of "/dev/" are skipped.
	EXPECT_STREQ(sb->s_id, dev_.c_str() + 5);
	EXPECT_EQ(sim::vfs_umount("/mnt"), 0);
	EXPECT_EQ(c.put_super, 1);
	EXPECT_EQ(c.write_inode, 1) << "the dirty inode is written before eviction";
	EXPECT_EQ(c.evict, c.alloc);
	EXPECT_EQ(c.destroyed, c.alloc);
	EXPECT_EQ(sim::vfs_umount("/mnt"), -EINVAL);
}

TEST_F(vfs_fixture, failed_fill_super_releases_the_device_and_unknown_types_are_enodev)
{
	EXPECT_EQ(sim::vfs_mount("nosuchfs", dev_, "/mnt", 0, ""), -ENODEV);
	EXPECT_EQ(sim::vfs_mount("toyfs", "", "/mnt", 0, ""), -ENOTBLK);
	EXPECT_EQ(sim::vfs_mount("toyfs", "/dev/nosuchdev", "/mnt", 0, ""), -ENOENT);
	EXPECT_EQ(sim::vfs_mount("toyfs", dev_, "/mnt", 0, "fail"), -EINVAL);
	EXPECT_EQ(sim::vfs_super("/mnt"), nullptr);
	ASSERT_EQ(sim::vfs_mount("toyfs", dev_, "/mnt", 0, ""), 0) << "the device was released";
	// Only the "fail" mount and the last one got as far as toy_fill_super; the first three were
	// refused earlier.
	EXPECT_EQ(c.fill, 2);
}

TEST_F(vfs_fixture, dcache_uses_d_hash_and_d_compare_and_caches_negative_entries)
{
	ASSERT_EQ(sim::vfs_mount("toyfs", dev_, "/mnt", 0, ""), 0);
	struct dentry *a = walk("/mnt/a");
	struct dentry *A = walk("/mnt/A");
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a, A) << "case-insensitive names meet in one dentry";
	EXPECT_EQ(c.lookup, 1);
	dput(A);
	int err = 0;
	EXPECT_EQ(walk("/mnt/missing", &err), nullptr);
	EXPECT_EQ(err, -ENOENT);
	EXPECT_EQ(walk("/mnt/MISSING", &err), nullptr);
	EXPECT_EQ(err, -ENOENT);
	EXPECT_EQ(c.lookup, 2) << "the negative dentry answered the second walk";
	EXPECT_EQ(walk("/mnt/a/x", &err), nullptr);
	EXPECT_EQ(err, -ENOTDIR);

	c.revalidate_ok = false; /* a stale dentry is looked up again */
	struct dentry *again = walk("/mnt/a");
	ASSERT_NE(again, nullptr);
	// One lookup for "a", one for "missing" and now one more. "/mnt/a/x" added none, since a is
	// not a directory and the walk stopped there.
	EXPECT_EQ(c.lookup, 3);
	EXPECT_NE(again->d_inode, nullptr);
	dput(again);
	dput(a);
	EXPECT_EQ(sim::vfs_umount("/mnt"), 0);
	EXPECT_EQ(c.destroyed, c.alloc);
}

TEST_F(vfs_fixture, umount_is_refused_while_a_walk_result_holds_the_mount)
{
	ASSERT_EQ(sim::vfs_mount("toyfs", dev_, "/mnt", 0, ""), 0);
	struct path p = {};
	ASSERT_EQ(kern_path("/mnt/dir", 0, &p), 0);
	EXPECT_EQ(sim::vfs_umount("/mnt"), -EBUSY);
	struct kstatfs st;
	ASSERT_EQ(vfs_statfs(&p, &st), 0);
	EXPECT_EQ(st.f_type, 0x70F5);
	// toy_statfs leaves f_frsize alone; vfs_statfs fills a zero one from f_bsize.
	EXPECT_EQ(st.f_frsize, 4096);
	path_put(&p);
	EXPECT_EQ(sim::vfs_umount("/mnt"), 0);
}

TEST_F(vfs_fixture, remount_runs_the_hook_before_the_flags_change)
{
	ASSERT_EQ(sim::vfs_mount("toyfs", dev_, "/mnt", 0, ""), 0);
	ASSERT_EQ(sim::vfs_remount("/mnt", SB_RDONLY, "x"), 0);
	EXPECT_EQ(c.remount, 1);
	EXPECT_FALSE(c.remount_saw_rdonly);
	EXPECT_TRUE(sb_rdonly(sim::vfs_super("/mnt")));
	EXPECT_NE(sim::vfs_mounts_text().find(dev_ + " /mnt toyfs ro"), std::string::npos)
		<< sim::vfs_mounts_text();
}

TEST_F(vfs_fixture, unhashed_inodes_die_at_the_last_iput_and_hashed_ones_at_umount)
{
	ASSERT_EQ(sim::vfs_mount("toyfs", dev_, "/mnt", 0, ""), 0);
	struct super_block *sb = sim::vfs_super("/mnt");
	struct inode *i = new_inode(sb);
	ASSERT_NE(i, nullptr);
	int before = c.evict;
	iput(i);
	EXPECT_EQ(c.evict, before + 1);

	struct inode *h = toy_inode(sb, false);
	ASSERT_NE(h, nullptr);
	unsigned long ino = h->i_ino;
	EXPECT_NE(iunique(sb, 1), ino) << "a hashed number is never handed out again";
	iput(h);
	EXPECT_EQ(c.evict, before + 1) << "hashed and linked: stays cached";
	// ilookup takes a reference of its own, so it needs the iput below before the unmount.
	struct inode *found = ilookup(sb, ino);
	EXPECT_EQ(found, h);
	iput(found);
	EXPECT_EQ(sim::vfs_umount("/mnt"), 0);
	EXPECT_EQ(c.evict, c.alloc);
}

} // namespace
