/*
 * Checks which deletions the dlog hooks record, in which ring and with what text, by mounting a
 * small made-up file system under chosen mount points and magics. The hooks are called directly on
 * looked-up dentries, and nothing is deleted. Each test mounts through the fixture, calls hooks,
 * then reads the rings under /proc/fslog and compares the texts with the expected ones, most of
 * them built from live inode numbers. TearDown unmounts everything, so path references must be
 * dropped before a test ends.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "fslog/fslog.h"

#include <linux/dcache.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/mount.h>
#include <linux/namei.h>
#include <linux/slab.h>
#include <sim/block.h>
#include <sim/mm.h>
#include <sim/nodes.h>
#include <sim/printk.h>
#include <sim/vfs.h>

/*
 * A block-device file system whose every directory holds the same names:
 * a name is a directory when it starts with "d", else a regular file whose
 * size is the table's. The mount option is the super block's magic, so one
 * type stands in for the file systems the hooks tell apart.
 */
namespace {

// The sizes sit around the points the tests look at: 600K and 100K for the same extension in
// different case, 1023 and 1024 bytes for the switch to K, and 5000 for rounding down to 4K.
std::map<std::string, loff_t> file_sizes = {
	{ "photo.JPG", 600 * 1024 }, { "small.jpg", 100 * 1024 }, { "x.db-shm", 10 },   { "y.tmp", 10 },
	{ "report.abc", 5000 },      { "README", 1023 },          { "cache-tmp", 10 }, { "k.bin", 1024 },
};

struct inode *dl_inode(struct super_block *sb, const std::string &name);

struct dentry *dl_lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	std::string n((const char *)dentry->d_name.name, dentry->d_name.len);

	if (n[0] != 'd' && !file_sizes.count(n))
		return d_splice_alias(nullptr, dentry);
	return d_splice_alias(dl_inode(dir->i_sb, n), dentry);
}

const struct inode_operations dl_dir_iops = {
	.lookup = dl_lookup,
};

struct inode *dl_inode(struct super_block *sb, const std::string &name)
{
	struct inode *i = new_inode(sb);

	if (!i)
		return nullptr;
	// iunique hands out numbers above 2, which keeps 1 free for the root.
	i->i_ino = iunique(sb, 2);
	if (name.empty() || name[0] == 'd') {
		i->i_mode = S_IFDIR | 0755;
		i->i_op = &dl_dir_iops;
	} else {
		i->i_mode = S_IFREG | 0644;
		i_size_write(i, file_sizes[name]);
	}
	// iunique looks for used numbers in the inode hash, so an inode left out of it could share its
	// number with a later one.
	insert_inode_hash(i);
	return i;
}

const struct super_operations dl_sops = {};

int dl_fill_super(struct super_block *sb, void *data, int)
{
	struct inode *root;

	sb->s_op = &dl_sops;
	sb->s_magic = data ? strtoul((const char *)data, nullptr, 0) : 0;
	root = dl_inode(sb, "");
	if (!root)
		return -ENOMEM;
	root->i_ino = 1;
	sb->s_root = d_make_root(root);
	return sb->s_root ? 0 : -ENOMEM;
}

struct dentry *dl_mount(struct file_system_type *t, int flags, const char *dev, void *data)
{
	return mount_bdev(t, flags, dev, data, dl_fill_super);
}

struct file_system_type dl_fs = {
	.name = "dlogfs",
	.fs_flags = FS_REQUIRES_DEV,
	.mount = dl_mount,
	.kill_sb = kill_block_super,
};

std::vector<std::string> lines(const std::string &s)
{
	std::vector<std::string> v;
	size_t p = 0;

	while (p < s.size()) {
		size_t e = s.find('\n', p);
		v.push_back(s.substr(p, e - p));
		p = e == std::string::npos ? s.size() : e + 1;
	}
	return v;
}

/* The texts of a ring's records, without the time and task prefixes. */
std::vector<std::string> ring(const std::string &name)
{
	std::string out;
	std::vector<std::string> v;

	EXPECT_EQ(sim::node_read("/proc/fslog/" + name, &out), 0) << name;
	for (const std::string &l : lines(out)) {
		// For a line such as [time] [task] text, the first search lands between the two prefixes
		// and the second at the end of [task], so just the text is kept. A line without that end
		// is kept whole.
		size_t a = l.find("] [");
		size_t b = l.find("] ", a + 3);
		v.push_back(b == std::string::npos ? l : l.substr(b + 2));
	}
	return v;
}

/* The looked-up victim of a deletion and its parent directory's path. */
struct victim {
	explicit victim(const std::string &p)
	{
		EXPECT_EQ(kern_path(p.substr(0, p.rfind('/')).c_str(), 0, &parent), 0) << p;
		EXPECT_EQ(kern_path(p.c_str(), 0, &child), 0) << p;
	}
	// Both references must go before TearDown, since a held path keeps its mount busy.
	~victim()
	{
		path_put(&child);
		path_put(&parent);
	}
	struct path parent = {}, child = {};
};

class dlog_hook_fixture : public ::testing::Test {
protected:
	void SetUp() override
	{
		static bool proc_ready;
		ASSERT_EQ(dlog_keyword_hash_init(), 0);
		// The proc side is set up once per process and stays, while the keyword table is built and
		// freed for each test.
		if (!proc_ready) {
			ASSERT_EQ(fslog_init(), 0);
		}
		proc_ready = true;
		ASSERT_EQ(register_filesystem(&dl_fs), 0);
	}
	void TearDown() override
	{
		// The order matters: the mounts use the devices, and the devices use the image files.
		for (const std::string &dir : dirs_)
			EXPECT_EQ(sim::vfs_umount(dir), 0) << dir;
		unregister_filesystem(&dl_fs);
		for (struct block_device *b : bdevs_)
			sim::block_release(b);
		for (const std::string &img : images_)
			unlink(img.c_str());
		dlog_keyword_hash_exit();
	}
	/* Mounts a fresh device at dir with the file system magic. */
	void mount(const std::string &dir, unsigned long magic)
	{
		char tmpl[] = "/tmp/dlog_hook_XXXXXX";
		int fd = mkstemp(tmpl);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
		close(fd);
		// Images, devices and mount points are each listed once they exist, so TearDown cleans up
		// even when a later assertion ends this method early.
		images_.push_back(tmpl);
		sim::block_config cfg;
		cfg.image = tmpl;
		cfg.disk_name = "mmcblk" + std::to_string(bdevs_.size());
		cfg.first_minor = 8 * (int)bdevs_.size();
		struct block_device *b = sim::block_add(cfg);
		ASSERT_NE(b, nullptr);
		bdevs_.push_back(b);
		char name[BDEVNAME_SIZE];
		// The magic travels as decimal text, 0xEF53 as 61267, and dl_fill_super turns it back into
		// a number.
		ASSERT_EQ(sim::vfs_mount("dlogfs", std::string("/dev/") + bdevname(b, name), dir, 0,
					 std::to_string(magic)),
			  0);
		dirs_.push_back(dir);
	}
	/* Calls the unlink hook for the file at path, as do_unlinkat does. */
	void unlinked(const std::string &file)
	{
		victim v(file);
		dlog_hook(v.child.dentry, v.child.dentry->d_inode, &v.parent);
	}
	/* Calls the rmdir hook for the directory at path, as do_rmdir does. */
	void removed_dir(const std::string &dir)
	{
		victim v(dir);
		dlog_hook_rmdir(v.child.dentry, &v.parent);
	}
	/* Inode number of the object at path. */
	unsigned long ino(const std::string &p)
	{
		// An uncached lookup makes a new inode with a new number, so this matches the logged
		// number only while the dentry from the hook call is still cached.
		struct path x = {};
		EXPECT_EQ(kern_path(p.c_str(), 0, &x), 0) << p;
		unsigned long n = x.dentry->d_inode->i_ino;
		path_put(&x);
		return n;
	}
	std::vector<std::string> dirs_, images_;
	std::vector<struct block_device *> bdevs_;
};

// A format with a single %lu ignores b, so callers pass 0 there.
std::string fmt(const char *f, unsigned long a, unsigned long b)
{
	char buf[256];
	snprintf(buf, sizeof(buf), f, a, b);
	return buf;
}

} // namespace

TEST_F(dlog_hook_fixture, mount_point_name_data_sorts_files_by_extension_and_size)
{
	mount("/data", 0xF2F52010);
	sim::cred_scope who(10123, 10123);
	// Four of the seven leave no record: small.jpg has the photo's extension but just 100K, and
	// x.db-shm, y.tmp and cache-tmp are left out by name. README shows bytes because 1023 is under
	// 1K, and 5000 bytes show as 4K.
	for (const char *f : { "photo.JPG", "small.jpg", "x.db-shm", "y.tmp", "cache-tmp", "report.abc", "README" })
		unlinked(std::string("/data/dmedia/") + f);
	unsigned long par = ino("/data/dmedia");
	EXPECT_EQ(ring("dlog_mm"),
		  std::vector<std::string>{ fmt("[d]\"/dmedia/photo.JPG\" (10123, %lu, %lu, 600K)", par,
						ino("/data/dmedia/photo.JPG")) });
	EXPECT_EQ(ring("dlog_etc"),
		  (std::vector<std::string>{
			  fmt("[d]\"/dmedia/report.abc\" (10123, %lu, %lu, 4K)", par, ino("/data/dmedia/report.abc")),
			  fmt("[d]\"/dmedia/README\" (10123, %lu, %lu, 1023B)", par, ino("/data/dmedia/README")) }));
	EXPECT_TRUE(ring("dlog_efs").empty());
}

TEST_F(dlog_hook_fixture, other_mount_names_go_by_magic_and_efs_takes_every_file)
{
	mount("/efs", 0xF2F52010);
	mount("/storage/emulated", 0xF2F52010);
	mount("/mnt/media_rw/sd", QFAT_SUPER_MAGIC);
	mount("/mnt/vendor", 0xEF53);
	/* A directory named data on another mount is not the data mount. */
	unlinked("/mnt/vendor/data/k.bin");
	unlinked("/efs/y.tmp");
	unlinked("/storage/emulated/k.bin");
	unlinked("/mnt/media_rw/sd/dcim/k.bin");
	// /efs and /storage/emulated share a magic, so here the mount's name decides the ring. y.tmp,
	// which /data leaves out, is recorded on /efs, with neither a tag nor a user id.
	EXPECT_EQ(ring("dlog_efs"), std::vector<std::string>{ fmt("\"/y.tmp\" (%lu, %lu, 10B)", 1, ino("/efs/y.tmp")) });
	EXPECT_EQ(ring("dlog_etc"),
		  (std::vector<std::string>{
			  fmt("[s]\"/k.bin\" (0, %lu, %lu, 1K)", 1, ino("/storage/emulated/k.bin")),
			  fmt("[s]\"/dcim/k.bin\" (0, %lu, %lu, 1K)", ino("/mnt/media_rw/sd/dcim"),
			      ino("/mnt/media_rw/sd/dcim/k.bin")) }));
}

TEST_F(dlog_hook_fixture, rmdir_logs_the_root_child_and_grandchild_of_data_only)
{
	mount("/data", 0xF2F52010);
	mount("/sdcard", QFAT_SUPER_MAGIC);
	sim::cred_scope who(1000, 1000);
	// A record needs the parent to be the root or a child of the root: d2 is logged with d1 as its
	// parent, while d3, whose parent is d2, is not.
	removed_dir("/data/d1");
	removed_dir("/data/d1/d2");
	removed_dir("/data/d1/d2/d3");
	removed_dir("/data/d1/d2/d3/d4");
	removed_dir("/sdcard/d1");
	EXPECT_EQ(ring("dlog_rmdir"),
		  (std::vector<std::string>{ fmt("[d]\"/d1\" (1000, %lu)", 1, 0),
					     fmt("[d]\"/d1/d2\" (1000, %lu)", ino("/data/d1"), 0) }));
}

TEST_F(dlog_hook_fixture, rmdir_of_the_data_root_itself_is_logged)
{
	mount("/data", 0xF2F52010);
	struct path root = {};
	ASSERT_EQ(kern_path("/data", 0, &root), 0);
	dlog_hook_rmdir(root.dentry, &root);
	path_put(&root);
	EXPECT_EQ(ring("dlog_rmdir"), std::vector<std::string>{ "[d]\"/\" (0, 1)" });
}

TEST_F(dlog_hook_fixture, path_longer_than_the_buffer_drops_the_event_silently)
{
	mount("/data", 0xF2F52010);
	std::string deep = "/data";
	// 250 characters stay under the 255-character name limit. Sixteen components make 4016 bytes,
	// still under 4096, and the seventeenth brings the path to 4267.
	const std::string comp = "d" + std::string(249, 'n');
	for (int i = 0; i < 17; i++)
		deep += "/" + comp; /* 17 x 251 bytes: past the 4 KiB path buffer */
	sim::log_clear();
	unlinked(deep + "/report.abc");
	EXPECT_EQ(ring("dlog_etc"), std::vector<std::string>{});
	EXPECT_EQ(sim::dmesg_text().find("store_log"), std::string::npos) << "a path error is silent";
	/* A path that still fits is logged. */
	unlinked("/data/" + comp + "/report.abc");
	EXPECT_EQ(ring("dlog_etc").size(), 1u);
}

TEST_F(dlog_hook_fixture, path_buffer_allocation_failure_reports_enomem_and_logs_nothing)
{
	mount("/data", 0xF2F52010);
	// Both lookups run before the faults start, so that the hooks' own path buffers are what
	// fails.
	victim file("/data/report.abc"), dir("/data/d1");
	sim::log_clear();
	sim::fail_allocs_at_least(4096);
	dlog_hook(file.child.dentry, file.child.dentry->d_inode, &file.parent);
	dlog_hook_rmdir(dir.child.dentry, &dir.parent);
	sim::clear_alloc_faults();
	std::string msg = sim::dmesg_text();
	size_t first = msg.find("store_log memory alloc failed : ENOMEM");
	ASSERT_NE(first, std::string::npos) << msg;
	// Searching from one past the first hit finds a second message, not the same one again.
	EXPECT_NE(msg.find("store_log memory alloc failed : ENOMEM", first + 1), std::string::npos)
		<< "both hooks report it: " << msg;
	EXPECT_TRUE(ring("dlog_etc").empty());
	EXPECT_TRUE(ring("dlog_rmdir").empty());
}
