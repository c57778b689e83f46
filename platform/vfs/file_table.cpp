// SPDX-License-Identifier: GPL-2.0
/*
 * Open files and descriptors (fs/file_table.c, fs/file.c, fs/anon_inodes.c):
 * every struct file of the machine, whatever file system or anonymous
 * inode it comes from, is counted in f_count and dies at its last fput()
 * (->release, then the path it holds). Each task has one descriptor table:
 * get_unused_fd_flags() reserves the lowest free number, fd_install() puts
 * a file there, put_unused_fd() gives a reservation back, close() takes the
 * file out and runs filp_close().
 */
#include "vfs_private.h"

#include <linux/anon_inodes.h>
#include <linux/dcache.h>
#include <linux/export.h>
#include <linux/file.h>
#include <linux/kernel.h>
#include <linux/mount.h>
#include <linux/namei.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <sim/dma.h>

#include <map>
#include <mutex>

namespace {

/* Like the default RLIMIT_NOFILE. */
constexpr unsigned int NR_OPEN_DEFAULT = 1024;

struct files_struct {
	std::map<unsigned int, struct file *> fds; /* files_lock; NULL: reserved */
};

/* The tables of every task and each table's entries. Never held while a
 * file's operations run. */
std::mutex &files_lock = *new std::mutex;

std::map<const void *, files_struct> &tables()
{
	static auto *m = new std::map<const void *, files_struct>;
	return *m;
}

/* The calling task's table (files_lock held). */
files_struct &files_locked()
{
	return tables()[(const void *)current];
}

/* The one inode behind every anonymous file, as fs/anon_inodes.c has it. */
struct inode *anon_inode()
{
	static struct inode *inode = [] {
		auto *i = (struct inode *)kzalloc(sizeof(struct inode), GFP_KERNEL);
		i->i_mode = S_IFREG | 0600;
		atomic_set(&i->i_count, 1);
		return i;
	}();
	return inode;
}

void __fput(struct file *file)
{
	if (file->f_op && file->f_op->release)
		file->f_op->release(file->f_inode, file);
	path_put(&file->f_path); /* none for anonymous files and the node tree's */
	kfree(file);
}

} // namespace

struct file *alloc_empty_file(int flags, const struct cred *cred)
{
	auto *f = (struct file *)kzalloc(sizeof(struct file), GFP_KERNEL);

	if (!f)
		return (struct file *)ERR_PTR(-ENOMEM);
	atomic_long_set(&f->f_count, 1);
	mutex_init(&f->f_pos_lock);
	f->f_flags = (unsigned int)flags;
	return f;
}

struct file *anon_file_alloc(const struct file_operations *fops, void *priv, unsigned int flags)
{
	struct file *f = alloc_empty_file((int)flags, nullptr);

	if (IS_ERR(f))
		return nullptr;
	f->f_inode = anon_inode();
	f->f_op = fops;
	f->f_mode = FMODE_READ | FMODE_WRITE;
	f->private_data = priv;
	return f;
}

struct file *anon_inode_getfile(const char *name, const struct file_operations *fops, void *priv, int flags)
{
	struct file *f = anon_file_alloc(fops, priv, (unsigned int)flags);

	if (!f)
		return (struct file *)ERR_PTR(-ENOMEM);
	f->f_mode = 0;
	if ((flags & O_ACCMODE) != O_WRONLY)
		f->f_mode |= FMODE_READ;
	if ((flags & O_ACCMODE) != O_RDONLY)
		f->f_mode |= FMODE_WRITE;
	return f;
}
EXPORT_SYMBOL(anon_inode_getfile);

void get_file(struct file *file)
{
	atomic_long_inc(&file->f_count);
}
EXPORT_SYMBOL(get_file);

void fput(struct file *file)
{
	if (atomic_long_dec_and_test(&file->f_count))
		__fput(file);
}
EXPORT_SYMBOL(fput);

int get_unused_fd_flags(unsigned flags)
{
	std::lock_guard<std::mutex> lk(files_lock);
	files_struct &t = files_locked();
	unsigned int fd = 0;

	for (auto &e : t.fds) {
		if (e.first != fd)
			break;
		fd++;
	}
	if (fd >= NR_OPEN_DEFAULT)
		return -EMFILE;
	t.fds.emplace(fd, nullptr);
	return (int)fd;
}
EXPORT_SYMBOL(get_unused_fd_flags);

void put_unused_fd(unsigned int fd)
{
	std::lock_guard<std::mutex> lk(files_lock);
	files_struct &t = files_locked();
	auto it = t.fds.find(fd);

	if (it != t.fds.end() && !it->second)
		t.fds.erase(it);
}
EXPORT_SYMBOL(put_unused_fd);

void fd_install(unsigned int fd, struct file *file)
{
	std::lock_guard<std::mutex> lk(files_lock);
	files_struct &t = files_locked();
	auto it = t.fds.find(fd);

	BUG_ON(it == t.fds.end() || it->second);
	it->second = file;
}
EXPORT_SYMBOL(fd_install);

struct file *fget(unsigned int fd)
{
	std::lock_guard<std::mutex> lk(files_lock);
	files_struct &t = files_locked();
	auto it = t.fds.find(fd);

	if (it == t.fds.end() || !it->second)
		return nullptr;
	get_file(it->second);
	return it->second;
}
EXPORT_SYMBOL(fget);

int close_fd(unsigned int fd)
{
	struct file *f;

	{
		std::lock_guard<std::mutex> lk(files_lock);
		files_struct &t = files_locked();
		auto it = t.fds.find(fd);
		if (it == t.fds.end() || !it->second)
			return -EBADF;
		f = it->second;
		t.fds.erase(it);
	}
	return filp_close(f, nullptr);
}

int __close_fd(void *files, unsigned int fd)
{
	return close_fd(fd);
}

int install_file(struct file *file)
{
	int fd = get_unused_fd_flags(0);

	if (fd < 0) {
		fput(file);
		return fd;
	}
	fd_install((unsigned int)fd, file);
	return fd;
}

namespace sim {

int fd_close(int fd)
{
	return fd < 0 ? -EBADF : close_fd((unsigned)fd);
}

int fd_count()
{
	std::lock_guard<std::mutex> lk(files_lock);
	int n = 0;

	for (auto &e : files_locked().fds)
		n += e.second != nullptr;
	return n;
}

} // namespace sim
