/*
 * Drives the simulator's path, descriptor and handle calls against memfs and checks the error
 * codes and the state they leave. A call passes the platform's checks into the mem_ operation
 * tables, whose functions reach an inode's contents through i_private. Inode references tie it
 * together: a directory entry owns one, dentries hold others, and eviction follows when the last
 * is gone. The fixture boots, registers memfs and mounts /data before a test; what the test opens
 * or looks up must be given back by its end, because TearDown expects the unmount to succeed.
 */
#include <gtest/gtest.h>

#include <linux/cred.h>
#include <linux/dcache.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/fs_types.h>
#include <linux/slab.h>
#include <linux/stat.h>
#include <linux/string.h>
#include <linux/uaccess.h>
#include <sim/block.h>
#include <sim/boot.h>
#include <sim/nodes.h>
#include <sim/vfs.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

/*
 * The VFS call layer over a small in-memory file system ("memfs", on a
 * block device only because mounts need one): every directory keeps its
 * children in a map holding one inode reference each, files keep their
 * bytes in a string. The file system does no checks of its own beyond
 * "directory not empty", so what the tests see is the platform's checks.
 */
namespace {

// Contents of one inode, allocated by mem_new and deleted by mem_evict. The file type decides
// which member is used: data, link or kids.
struct mnode {
	std::string data;
	std::string link;
	std::map<std::string, struct inode *> kids;
};

// Runs on across tests without a reset, so a test notes the value first and checks the difference.
int evicted;

mnode *M(struct inode *i)
{
	return (mnode *)i->i_private;
}

struct inode *mem_alloc_inode(struct super_block *)
{
	struct inode *i = (struct inode *)kzalloc(sizeof(*i), GFP_KERNEL);
	if (i)
		inode_init_once(i);
	return i;
}

void mem_free_inode(struct inode *i)
{
	kfree(i);
}

// Giving back the children's references can evict them in turn. The map is read before its mnode
// is deleted, and clear_inode comes last to mark the inode ready for freeing.
void mem_evict(struct inode *i)
{
	evicted++;
	for (auto &k : M(i)->kids) /* a directory's map holds its children */
		iput(k.second);
	delete M(i);
	i->i_private = nullptr;
	clear_inode(i);
}

int mem_statfs(struct dentry *d, struct kstatfs *buf)
{
	buf->f_type = (long)d->d_sb->s_magic;
	buf->f_bsize = 512;
	buf->f_blocks = 100;
	return 0;
}

const struct super_operations mem_sops = {
	.alloc_inode = mem_alloc_inode,
	.free_inode = mem_free_inode,
	.evict_inode = mem_evict,
	.statfs = mem_statfs,
};

struct inode *mem_new(struct super_block *sb, umode_t mode);

std::string name_of(struct dentry *d)
{
	return std::string((const char *)d->d_name.name, d->d_name.len);
}

// On a hit igrab takes a reference for the dentry and the map keeps its own. On a miss
// d_splice_alias gets null and leaves a negative dentry, which stands for "no such name".
struct dentry *mem_lookup(struct inode *dir, struct dentry *d, unsigned int)
{
	auto it = M(dir)->kids.find(name_of(d));
	return d_splice_alias(it == M(dir)->kids.end() ? nullptr : igrab(it->second), d);
}

/* The new inode goes into the directory's map and the dentry. */
int mem_add(struct inode *dir, struct dentry *d, struct inode *i)
{
	if (!i)
		return -ENOMEM;
	// The caller's reference passes to the dentry in d_instantiate; this extra one is for the map.
	// Without it, dropping the dentry could free an inode the directory still lists.
	ihold(i);
	M(dir)->kids[name_of(d)] = i;
	d_instantiate(d, i);
	return 0;
}

int mem_create(struct inode *dir, struct dentry *d, umode_t mode, bool)
{
	return mem_add(dir, d, mem_new(dir->i_sb, mode));
}

int mem_mkdir(struct inode *dir, struct dentry *d, umode_t mode)
{
	int err = mem_add(dir, d, mem_new(dir->i_sb, (umode_t)(S_IFDIR | mode)));
	// The new directory's ".." is a link to its parent, counted only once the entry was really
	// added.
	if (!err)
		inc_nlink(dir);
	return err;
}

int mem_symlink(struct inode *dir, struct dentry *d, const char *target)
{
	struct inode *i = mem_new(dir->i_sb, S_IFLNK | 0777);
	if (i)
		M(i)->link = target;
	return mem_add(dir, d, i);
}

// The inode already exists, so ihold supplies the reference the new dentry will own; mem_add then
// takes the map's. The raised link count is lowered again by mem_forget.
int mem_link(struct dentry *old, struct inode *dir, struct dentry *d)
{
	inc_nlink(old->d_inode);
	ihold(old->d_inode);
	return mem_add(dir, d, old->d_inode);
}

// Removes a name and gives back the map's reference. The name must be present, since operator[]
// would insert a null inode for an unknown one. The link count falls before iput, so a last
// reference finds the inode already unlinked; an open file keeps it alive past this point.
void mem_forget(struct inode *dir, const std::string &name)
{
	struct inode *i = M(dir)->kids[name];
	M(dir)->kids.erase(name);
	drop_nlink(i);
	// A directory starts with two links, its name and its own ".", and both go: 2 to 0.
	if (S_ISDIR(i->i_mode))
		drop_nlink(i);
	iput(i);
}

int mem_unlink(struct inode *dir, struct dentry *d)
{
	mem_forget(dir, name_of(d));
	return 0;
}

int mem_rmdir(struct inode *dir, struct dentry *d)
{
	if (!M(d->d_inode)->kids.empty())
		return -ENOTEMPTY;
	mem_forget(dir, name_of(d));
	drop_nlink(dir);
	return 0;
}

int mem_rename(struct inode *od, struct dentry *o, struct inode *nd, struct dentry *n, unsigned int)
{
	struct inode *i = M(od)->kids[name_of(o)];
	// An existing target is released through mem_forget; overwriting its map slot would lose the
	// reference held there. The emptiness test precedes all changes, so -ENOTEMPTY leaves both
	// maps alone. The source inode's map reference simply moves with its entry, without ihold or
	// iput.
	if (n->d_inode) {
		if (S_ISDIR(n->d_inode->i_mode) && !M(n->d_inode)->kids.empty())
			return -ENOTEMPTY;
		mem_forget(nd, name_of(n));
	}
	M(od)->kids.erase(name_of(o));
	M(nd)->kids[name_of(n)] = i;
	return 0;
}

int mem_setattr(struct dentry *d, struct iattr *a)
{
	struct inode *i = d->d_inode;
	if ((a->ia_valid & ATTR_UID) && !capable_fowner())
		return -EPERM;
	if (a->ia_valid & ATTR_SIZE) {
		// Growth is filled with zero bytes. i_size must follow the string's length, because
		// generic_file_llseek works from i_size.
		M(i)->data.resize((size_t)a->ia_size);
		i_size_write(i, a->ia_size);
	}
	if (a->ia_valid & ATTR_MODE)
		i->i_mode = a->ia_mode;
	if (a->ia_valid & ATTR_UID)
		i->i_uid = a->ia_uid;
	if (a->ia_valid & ATTR_MTIME)
		i->i_mtime = a->ia_mtime;
	return 0;
}

const char *mem_get_link(struct dentry *, struct inode *i, void *)
{
	return M(i)->link.c_str();
}

const struct inode_operations mem_dir_iops = {
	.lookup = mem_lookup,
	.create = mem_create,
	.link = mem_link,
	.unlink = mem_unlink,
	.symlink = mem_symlink,
	.mkdir = mem_mkdir,
	.rmdir = mem_rmdir,
	.rename = mem_rename,
	.setattr = mem_setattr,
};
const struct inode_operations mem_file_iops = {
	.setattr = mem_setattr,
};
const struct inode_operations mem_link_iops = {
	.get_link = mem_get_link,
};

ssize_t mem_read(struct file *f, char __user *buf, size_t len, loff_t *pos)
{
	const std::string &s = M(file_inode(f))->data;
	return simple_read_from_buffer(buf, len, pos, s.data(), s.size());
}

ssize_t mem_write(struct file *f, const char __user *buf, size_t len, loff_t *pos)
{
	struct inode *i = file_inode(f);
	std::string &s = M(i)->data;
	// The string grows to the end of the write and a gap reads as zeros: 3 bytes at offset 2 of an
	// empty file give length 5, with two zeros in front.
	if ((size_t)*pos + len > s.size())
		s.resize((size_t)*pos + len);
	if (copy_from_user(&s[(size_t)*pos], buf, len))
		return -EFAULT;
	*pos += (loff_t)len;
	i_size_write(i, (loff_t)s.size());
	return (ssize_t)len;
}

// Counts over the whole process, while the descriptor test expects exactly 1; a new test that
// syncs a memfs file has to allow for that.
int fsyncs;
int mem_fsync(struct file *, loff_t, loff_t, int)
{
	fsyncs++;
	return 0;
}

// Command 1 returns its argument plus one, so 41 giving 42 shows that argument and result both get
// through.
long mem_ioctl(struct file *, unsigned int cmd, unsigned long arg)
{
	if (cmd == 1)
		return (long)(arg + 1);
	return -ENOIOCTLCMD;
}

// The directory position is an index into the sorted map, and "." and ".." are not reported. A
// position past the end is cut to the map's size, so nothing is emitted then.
int mem_iterate(struct file *f, struct dir_context *ctx)
{
	auto &kids = M(file_inode(f))->kids;
	auto it = kids.begin();
	std::advance(it, std::min<loff_t>(ctx->pos, (loff_t)kids.size()));
	for (; it != kids.end(); ++it) {
		unsigned type = S_ISDIR(it->second->i_mode) ? DT_DIR : DT_REG;
		// A refused entry returns before the position moves, so the next call starts with that
		// same entry.
		if (!dir_emit(ctx, it->first.data(), (int)it->first.size(), it->second->i_ino, type))
			return 0;
		ctx->pos++;
	}
	return 0;
}

const struct file_operations mem_file_fops = {
	.llseek = generic_file_llseek,
	.read = mem_read,
	.write = mem_write,
	.unlocked_ioctl = mem_ioctl,
	.fsync = mem_fsync,
};
const struct file_operations mem_dir_fops = {
	.iterate_shared = mem_iterate,
};

// Returns the inode with one reference, which the caller hands to a dentry. The inode is not
// hashed, so it is evicted at its last iput whatever its link count.
struct inode *mem_new(struct super_block *sb, umode_t mode)
{
	struct inode *i = new_inode(sb);
	if (!i)
		return nullptr;
	i->i_ino = iunique(sb, 1);
	i->i_mode = mode;
	i->i_uid = current_fsuid();
	i->i_gid = current_fsgid();
	i->i_private = new mnode();
	if (S_ISDIR(mode)) {
		i->i_op = &mem_dir_iops;
		i->i_fop = &mem_dir_fops;
		set_nlink(i, 2);
	} else if (S_ISLNK(mode)) {
		i->i_op = &mem_link_iops;
	} else {
		i->i_op = &mem_file_iops;
		i->i_fop = &mem_file_fops;
	}
	return i;
}

int mem_fill_super(struct super_block *sb, void *, int)
{
	// Must be set before mem_new, because new_inode allocates through s_op->alloc_inode.
	sb->s_op = &mem_sops;
	sb->s_magic = 0x4d454d;
	struct inode *root = mem_new(sb, S_IFDIR | 0755);
	if (!root)
		return -ENOMEM;
	// d_make_root takes over the inode's reference and drops it itself on failure, so no iput is
	// needed here.
	sb->s_root = d_make_root(root);
	return sb->s_root ? 0 : -ENOMEM;
}

struct dentry *mem_mount(struct file_system_type *t, int flags, const char *dev, void *data)
{
	return mount_bdev(t, flags, dev, data, mem_fill_super);
}

struct file_system_type mem_fs = {
	.name = "memfs",
	.fs_flags = FS_REQUIRES_DEV,
	.mount = mem_mount,
	.kill_sb = kill_block_super,
};

class calls : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
		ASSERT_EQ(register_filesystem(&mem_fs), 0);
		mount("/data");
	}
	// Order matters: a volume is unmounted before its block device is released, and the image file
	// goes last. A handle a test forgot shows up here as a failed unmount.
	void TearDown() override
	{
		for (auto &d : dirs_)
			EXPECT_EQ(sim::vfs_umount(d), 0) << d;
		for (auto *b : bdevs_)
			sim::block_release(b);
		for (auto &i : images_)
			unlink(i.c_str());
	}
	// Backs each volume with its own temporary image. The lists grow only after the mount
	// succeeded, so TearDown handles finished mounts only. An ASSERT in here ends this helper, not
	// the calling test.
	void mount(const std::string &dir, unsigned long flags = 0)
	{
		char tmpl[] = "/tmp/vfs_calls_XXXXXX";
		int fd = mkstemp(tmpl);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(ftruncate(fd, 1 << 16), 0);
		close(fd);
		sim::block_config cfg;
		cfg.image = tmpl;
		// Minors step by 8 per device already mounted: 0 for the first volume, 8 for the second.
		cfg.first_minor = (int)bdevs_.size() * 8;
		struct block_device *b = sim::block_add(cfg);
		ASSERT_NE(b, nullptr);
		char name[BDEVNAME_SIZE];
		ASSERT_EQ(sim::vfs_mount("memfs", std::string("/dev/") + bdevname(b, name), dir, flags, ""), 0);
		images_.push_back(tmpl);
		bdevs_.push_back(b);
		dirs_.push_back(dir);
	}
	void put(const std::string &path, const std::string &data)
	{
		int fd = sim::fs_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
		ASSERT_GE(fd, 0) << path;
		ASSERT_EQ(sim::fs_write(fd, data.data(), data.size()), (long)data.size());
		ASSERT_EQ(sim::fs_close(fd), 0);
	}
	// Errors come back as text in angle brackets, -ENOENT as "<-2>", so one comparison tells
	// failure from contents. A single read is made, so at most 256 bytes are seen.
	std::string get(const std::string &path)
	{
		int fd = sim::fs_open(path, O_RDONLY);
		if (fd < 0)
			return "<" + std::to_string(fd) + ">";
		char buf[256];
		long n = sim::fs_read(fd, buf, sizeof(buf));
		sim::fs_close(fd);
		return n < 0 ? "<" + std::to_string(n) + ">" : std::string(buf, (size_t)n);
	}
	std::vector<std::string> images_, dirs_;
	std::vector<struct block_device *> bdevs_;
};

TEST_F(calls, rename_applies_the_platform_checks_before_the_file_system)
{
	ASSERT_EQ(sim::fs_mkdir("/data/a"), 0);
	ASSERT_EQ(sim::fs_mkdir("/data/a/b"), 0);
	ASSERT_EQ(sim::fs_mkdir("/data/empty"), 0);
	put("/data/f", "F");
	put("/data/g", "G");
	mount("/other");
	put("/other/x", "X");

	struct row {
		const char *from, *to;
		unsigned flags;
		int err;
	} rows[] = {
		{"/data/a", "/data/a/b/c", 0, -EINVAL},       /* into its own subtree */
		{"/data/a/b", "/data/a", 0, -ENOTEMPTY},      /* over its own ancestor */
		{"/data/a", "/data/f", 0, -ENOTDIR},          /* directory over a file */
		{"/data/f", "/data/empty", 0, -EISDIR},       /* file over a directory */
		{"/data/f", "/data/g", RENAME_NOREPLACE, -EEXIST},
		{"/data/f", "/data/g", 8, -EINVAL},           /* unknown flag */
		{"/data/f", "/data/g", RENAME_NOREPLACE | RENAME_EXCHANGE, -EINVAL},
		{"/data/f", "/other/f", 0, -EXDEV},
		{"/data/.", "/data/z", 0, -EBUSY},
		{"/data/f", "/data/..", 0, -EBUSY},
		{"/data/nope", "/data/z", 0, -ENOENT},
		{"/other", "/other/y", 0, -EBUSY},            /* a mount's root */
	};
	for (const auto &r : rows)
		EXPECT_EQ(sim::fs_rename(r.from, r.to, r.flags), r.err) << r.from << " -> " << r.to;
	EXPECT_EQ(get("/data/g"), "G") << "no refused rename touched the target";

	EXPECT_EQ(sim::fs_rename("/data/f", "/data/g"), 0);
	EXPECT_EQ(get("/data/g"), "F");
	EXPECT_EQ(get("/data/f"), "<" + std::to_string(-ENOENT) + ">");
	EXPECT_EQ(sim::fs_rename("/data/a/b", "/data/empty"), 0) << "a directory over an empty one";
	EXPECT_EQ(sim::fs_rename("/data/g", "/data/a/h", RENAME_NOREPLACE), 0);
	EXPECT_EQ(get("/data/a/h"), "F");
	sim::file_stat st;
	EXPECT_EQ(sim::fs_stat("/data/empty", &st), 0);
	EXPECT_EQ(sim::fs_stat("/data/a/b", &st), -ENOENT) << "the moved dentry left its old name";
}

TEST_F(calls, namespace_calls_check_types_permissions_and_read_only_mounts)
{
	ASSERT_EQ(sim::fs_mkdir("/data/d", 0755), 0);
	put("/data/f", "x");
	EXPECT_EQ(sim::fs_mkdir("/data/d"), -EEXIST);
	EXPECT_EQ(sim::fs_unlink("/data/d"), -EISDIR);
	EXPECT_EQ(sim::fs_rmdir("/data/f"), -ENOTDIR);
	EXPECT_EQ(sim::fs_rmdir("/data/d/."), -EINVAL);
	EXPECT_EQ(sim::fs_rmdir("/data/d/.."), -ENOTEMPTY);
	EXPECT_EQ(sim::fs_rmdir("/data/nope"), -ENOENT);
	EXPECT_EQ(sim::fs_open("/data/f", O_RDONLY | O_CREAT | O_EXCL, 0644), -EEXIST);
	EXPECT_EQ(sim::fs_open("/data/f", O_RDONLY | O_DIRECTORY), -ENOTDIR);
	EXPECT_EQ(sim::fs_open("/data/d", O_WRONLY), -EISDIR);
	EXPECT_EQ(sim::fs_link("/data/d", "/data/dl"), -EPERM);
	EXPECT_EQ(sim::fs_open("/data/d/../f/x", O_RDONLY), -ENOTDIR);
	{
		sim::cred_scope user(1000, 1000);
		EXPECT_EQ(sim::fs_mkdir("/data/d/u"), -EACCES) << "root's 0755 directory";
		EXPECT_EQ(sim::fs_unlink("/data/f"), -EACCES);
		EXPECT_EQ(sim::fs_open("/data/f", O_WRONLY), -EACCES);
		EXPECT_EQ(get("/data/f"), "x") << "others may read a 0644 file";
	}
	{
		// Done before the user scope begins: without the wider mode, uid 1000 would be refused as
		// in the block above.
		struct iattr a = {};
		a.ia_valid = ATTR_MODE;
		a.ia_mode = 0777;
		ASSERT_EQ(sim::fs_setattr("/data/d", a), 0);
		sim::cred_scope user(1000, 1000, 077);
		// 0777 with the umask 077 taken out leaves 0700.
		EXPECT_EQ(sim::fs_mkdir("/data/d/u", 0777), 0);
		sim::file_stat st;
		ASSERT_EQ(sim::fs_stat("/data/d/u", &st), 0);
		EXPECT_EQ(st.mode, (unsigned)(S_IFDIR | 0700)) << "the caller's umask applies";
		EXPECT_EQ(__kuid_val(st.uid), 1000u);
	}
	ASSERT_EQ(sim::vfs_remount("/data", SB_RDONLY, ""), 0);
	EXPECT_EQ(sim::fs_mkdir("/data/ro"), -EROFS);
	EXPECT_EQ(sim::fs_unlink("/data/f"), -EROFS);
	EXPECT_EQ(sim::fs_open("/data/f", O_RDWR), -EROFS);
	EXPECT_EQ(sim::fs_truncate("/data/f", 0), -EROFS);
	EXPECT_EQ(get("/data/f"), "x") << "reading stays allowed";
}

TEST_F(calls, descriptors_honour_their_mode_positions_truncation_and_ioctl_dispatch)
{
	put("/data/f", "hello world");
	int fd = sim::fs_open("/data/f", O_RDONLY);
	ASSERT_GE(fd, 0);
	char buf[16];
	EXPECT_EQ(sim::fs_write(fd, "x", 1), -EBADF);
	EXPECT_EQ(sim::fs_read(fd, buf, 5), 5);
	EXPECT_EQ(sim::fs_read(fd, buf, 16), 6) << "reads go on at the file position";
	EXPECT_EQ(std::string(buf, 6), " world");
	EXPECT_EQ(sim::fs_pread(fd, buf, 5, 6), 5);
	EXPECT_EQ(sim::fs_pread(fd, buf, 5, -1), -EINVAL);
	EXPECT_EQ(sim::fs_lseek(fd, -3, SEEK_END), 8);
	EXPECT_EQ(sim::fs_lseek(fd, 0, 7), -EINVAL);
	EXPECT_EQ(sim::fs_ioctl(fd, 1, 41), 42);
	EXPECT_EQ(sim::fs_ioctl(fd, 2, 0), -ENOTTY) << "-ENOIOCTLCMD becomes -ENOTTY";
	EXPECT_EQ(sim::fs_ftruncate(fd, 0), -EINVAL) << "not open for writing";
	EXPECT_EQ(sim::fs_fsync(fd), 0);
	EXPECT_EQ(fsyncs, 1);
	EXPECT_EQ(sim::fs_close(fd), 0);
	EXPECT_EQ(sim::fs_close(fd), -EBADF);

	int dfd = sim::fs_open("/data", O_RDONLY);
	ASSERT_GE(dfd, 0);
	EXPECT_EQ(sim::fs_ioctl(dfd, 1, 0), -ENOTTY) << "no handler";
	sim::fs_close(dfd);

	fd = sim::fs_open("/data/f", O_RDWR | O_TRUNC);
	ASSERT_GE(fd, 0);
	sim::file_stat st;
	ASSERT_EQ(sim::fs_fstat(fd, &st), 0);
	EXPECT_EQ(st.size, 0) << "O_TRUNC went through ->setattr";
	// The gap filling in mem_write makes this two zeros and abc; the cut to 4 then drops the c.
	EXPECT_EQ(sim::fs_pwrite(fd, "abc", 3, 2), 3);
	EXPECT_EQ(sim::fs_ftruncate(fd, 4), 0);
	sim::fs_close(fd);
	// The length is given because the literal begins with a null byte and would otherwise be taken
	// as empty.
	EXPECT_EQ(get("/data/f"), std::string("\0\0ab", 4));
}

TEST_F(calls, readdir_sees_every_entry_once_and_a_removed_directory_is_enoent)
{
	ASSERT_EQ(sim::fs_mkdir("/data/d"), 0);
	for (int i = 0; i < 5; i++)
		put("/data/d/f" + std::to_string(i), "");
	std::vector<sim::fs_dirent> ents;
	ASSERT_EQ(sim::fs_list("/data/d", &ents), 0);
	ASSERT_EQ(ents.size(), 5u);
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(ents[(size_t)i].name, "f" + std::to_string(i));
		EXPECT_EQ(ents[(size_t)i].next, i + 1) << "the position after each entry";
	}
	for (int i = 0; i < 5; i++)
		ASSERT_EQ(sim::fs_unlink("/data/d/f" + std::to_string(i)), 0);
	// Opened before the removal, so the descriptor outlives the name. mem_iterate would find an
	// empty map and return 0, so the -ENOENT below comes from the platform.
	int fd = sim::fs_open("/data/d", O_RDONLY | O_DIRECTORY);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(sim::fs_rmdir("/data/d"), 0);
	ents.clear();
	EXPECT_EQ(sim::fs_readdir(fd, &ents), -ENOENT);
	sim::fs_close(fd);
}

TEST_F(calls, unlinked_open_file_lives_until_close_and_the_deletion_log_sees_it)
{
	put("/data/notes.q8", "keep");
	ASSERT_EQ(sim::fs_mkdir("/data/dir"), 0);
	int fd = sim::fs_open("/data/notes.q8", O_RDONLY);
	ASSERT_GE(fd, 0);
	int before = evicted;
	ASSERT_EQ(sim::fs_unlink("/data/notes.q8"), 0);
	EXPECT_EQ(evicted, before) << "the open file holds the inode";
	char buf[8];
	EXPECT_EQ(sim::fs_read(fd, buf, sizeof(buf)), 4);
	sim::fs_close(fd);
	EXPECT_EQ(evicted, before + 1);
	ASSERT_EQ(sim::fs_rmdir("/data/dir"), 0);

	std::string etc, rmd;
	ASSERT_EQ(sim::node_read("/proc/fslog/dlog_etc", &etc), 0);
	ASSERT_EQ(sim::node_read("/proc/fslog/dlog_rmdir", &rmd), 0);
	// Logged paths start at the volume's root, not at /data, and 4B is the length of "keep".
	EXPECT_NE(etc.find("[d]\"/notes.q8\" (0, "), std::string::npos) << etc;
	EXPECT_NE(etc.find(", 4B)"), std::string::npos) << "size of the still-held inode: " << etc;
	EXPECT_NE(rmd.find("[d]\"/dir\""), std::string::npos) << rmd;
}

TEST_F(calls, handles_follow_renames_and_symlinks_read_back)
{
	// Each handle obtained is returned with fs_put at the end, or TearDown could not unmount.
	sim::fs_handle *root, *d, *f;
	ASSERT_EQ(sim::fs_walk("/data", &root), 0);
	ASSERT_EQ(sim::fs_mkdir_at(root, "d", 0755, &d), 0);
	int fd = sim::fs_open_at(d, "f", O_CREAT | O_RDWR, 0644, &f);
	ASSERT_GE(fd, 0);
	sim::fs_close(fd);
	ASSERT_EQ(sim::fs_rename_at(d, "f", root, "g", 0), 0);
	sim::file_stat a, b;
	ASSERT_EQ(sim::fs_stat_at(f, &a), 0);
	ASSERT_EQ(sim::fs_stat("/data/g", &b), 0);
	// f was opened as d/f and still reaches the same inode after the move to g, so handles are not
	// tied to the old path.
	EXPECT_EQ(a.ino, b.ino);
	sim::fs_handle *g;
	EXPECT_EQ(sim::fs_lookup_at(root, "f", &g), -ENOENT);
	ASSERT_EQ(sim::fs_symlink_at(root, "l", "d/../g", nullptr), 0);
	std::string t;
	ASSERT_EQ(sim::fs_readlink("/data/l", &t), 0);
	EXPECT_EQ(t, "d/../g");
	int lfd = sim::fs_open("/data/l", O_RDONLY);
	ASSERT_GE(lfd, 0) << "a last link is followed, from the link's directory";
	sim::file_stat c;
	EXPECT_EQ(sim::fs_fstat(lfd, &c), 0);
	EXPECT_EQ(c.ino, b.ino);
	sim::fs_close(lfd);
	EXPECT_EQ(sim::fs_readlink("/data/g", &t), -EINVAL);
	EXPECT_EQ(sim::vfs_umount("/data"), -EBUSY) << "handles hold the mount";
	sim::fs_put(f);
	sim::fs_put(d);
	sim::fs_put(root);
}

} // namespace

// Listing takes the one walk: the node trees and a mounted volume list alike,
// from "/" down, and a link is reported, not followed.
TEST_F(calls, node_listing_walks_the_vfs_from_the_root_to_a_volume)
{
	std::vector<sim::node_entry> ents;
	ASSERT_EQ(sim::node_list("/", &ents), 0);
	std::vector<std::string> names;
	for (auto &e : ents)
		names.push_back(e.name);
	for (const char *top : {"dev", "proc", "sys"})
		EXPECT_NE(std::find(names.begin(), names.end(), top), names.end()) << top;

	ASSERT_EQ(sim::fs_mkdir("/data/dir"), 0);
	put("/data/file", "12345");
	ASSERT_EQ(sim::fs_symlink("file", "/data/link"), 0);
	ents.clear();
	ASSERT_EQ(sim::node_list("/data", &ents), 0);
	// Names come out of mem_iterate sorted, dir before file before link, and the indexes below
	// rely on that.
	ASSERT_EQ(ents.size(), 3u);
	EXPECT_EQ(ents[0].name, "dir");
	EXPECT_EQ(ents[0].type, 'd');
	EXPECT_EQ(ents[1].name, "file");
	EXPECT_EQ(ents[1].type, 'f');
	EXPECT_EQ(ents[2].name, "link");
	EXPECT_EQ(ents[2].type, 'l');
	EXPECT_EQ(ents[2].target, "file");

	sim::node_entry e;
	ASSERT_EQ(sim::node_stat("/data/link", &e), 0);
	EXPECT_EQ(e.name, "link");
	EXPECT_EQ(e.type, 'l');
	EXPECT_EQ(sim::node_list("/data/file", &ents), -ENOTDIR);
	EXPECT_EQ(sim::node_stat("/data/none", &e), -ENOENT);
}
