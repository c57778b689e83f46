// SPDX-License-Identifier: GPL-2.0
/*
 * Anonymous files and their descriptors (fs/file.c, fs/file_table.c): each
 * task has a table; get_unused_fd_flags() reserves the lowest free number,
 * fd_install() puts a file there, put_unused_fd() gives a reservation back.
 * A file's release runs at its last fput().
 */
#include <map>
#include <mutex>
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/file.h>
#include <linux/anon_inodes.h>
#include <linux/sched.h>
#include <sim/dma.h>

namespace {

// Hands out reference-counted files and keeps one descriptor table per task. A descriptor goes
// from reserved (a NULL entry) to installed and then closed. Its table entry owns one reference,
// fget() and get_file() add more, and whoever drops the last one runs the file's release and frees
// it. One lock, g_lock, guards the tables and the counts, and it is let go before release runs.
struct anon_file {
	struct file file;
	struct inode inode;
	long count;
};

struct fd_table {
	std::map<unsigned int, struct file *> fds; /* NULL: reserved */
};

std::mutex &g_lock = *new std::mutex;
// Allocated on first use and not destroyed, so the tables still exist while static destructors run
// at exit.
std::map<const void *, fd_table> &tables()
{
	static auto *m = new std::map<const void *, fd_table>;
	return *m;
}

fd_table &table_locked()
{
	// operator[] creates an empty table the first time a task gets here, so even a lookup can
	// insert; g_lock must be held.
	return tables()[(const void *)current];
}

anon_file *to_anon(struct file *f)
{
	// Valid just for files made by anon_file_alloc(), since the count is read from the memory
	// around the file.
	return container_of(f, anon_file, file);
}

} // namespace

struct file *anon_file_alloc(const struct file_operations *fops, void *priv, unsigned int flags)
{
	auto *af = new anon_file();
	// This first reference belongs to the caller.
	af->count = 1;
	af->inode.i_mode = S_IFREG | 0600;
	af->file.f_inode = &af->inode;
	af->file.f_op = fops;
	af->file.f_flags = flags;
	af->file.f_mode = FMODE_READ | FMODE_WRITE;
	af->file.private_data = priv;
	return &af->file;
}

struct file *anon_inode_getfile(const char *name, const struct file_operations *fops, void *priv, int flags)
{
	struct file *f = anon_file_alloc(fops, priv, (unsigned int)flags);

	f->f_mode = 0;
	// O_RDWR differs from both single modes, so it passes both tests and gets both bits.
	if ((flags & O_ACCMODE) != O_WRONLY)
		f->f_mode |= FMODE_READ;
	if ((flags & O_ACCMODE) != O_RDONLY)
		f->f_mode |= FMODE_WRITE;
	return f;
}
EXPORT_SYMBOL(anon_inode_getfile);

int get_unused_fd_flags(unsigned flags)
{
	std::lock_guard<std::mutex> lk(g_lock);
	auto &t = table_locked();
	unsigned int fd = 0;
	// The keys come in ascending order, so the first one that differs from the running number
	// marks a gap: with 0, 1 and 3 taken, the loop stops with fd at 2.
	for (auto &e : t.fds) {
		if (e.first != fd)
			break;
		fd++;
	}
	if (fd >= 1024)
		return -EMFILE;
	t.fds.emplace(fd, nullptr);
	return (int)fd;
}
EXPORT_SYMBOL(get_unused_fd_flags);

void put_unused_fd(unsigned int fd)
{
	std::lock_guard<std::mutex> lk(g_lock);
	auto &t = table_locked();
	auto it = t.fds.find(fd);
	// An installed file stays put; taking it out is the job of __close_fd(), which also drops its
	// reference.
	if (it != t.fds.end() && !it->second)
		t.fds.erase(it);
}
EXPORT_SYMBOL(put_unused_fd);

void fd_install(unsigned int fd, struct file *file)
{
	std::lock_guard<std::mutex> lk(g_lock);
	auto &t = table_locked();
	auto it = t.fds.find(fd);
	// The number must be reserved and still empty. The count is not raised: the caller's reference
	// passes to the table.
	BUG_ON(it == t.fds.end() || it->second);
	it->second = file;
}
EXPORT_SYMBOL(fd_install);

struct file *fget(unsigned int fd)
{
	std::lock_guard<std::mutex> lk(g_lock);
	auto &t = table_locked();
	auto it = t.fds.find(fd);
	if (it == t.fds.end() || !it->second)
		return nullptr;
	// Raised under the same lock as the lookup, so a close on another thread can't free the file
	// in between.
	to_anon(it->second)->count++;
	return it->second;
}
EXPORT_SYMBOL(fget);

void get_file(struct file *file)
{
	std::lock_guard<std::mutex> lk(g_lock);
	to_anon(file)->count++;
}
EXPORT_SYMBOL(get_file);

void fput(struct file *file)
{
	anon_file *af = to_anon(file);
	{
		std::lock_guard<std::mutex> lk(g_lock);
		if (--af->count)
			return;
	}
	if (file->f_op && file->f_op->release)
		file->f_op->release(&af->inode, file);
	delete af;
}
EXPORT_SYMBOL(fput);

int __close_fd(void *files, unsigned int fd)
{
	struct file *f;
	{
		std::lock_guard<std::mutex> lk(g_lock);
		auto &t = table_locked();
		auto it = t.fds.find(fd);
		if (it == t.fds.end() || !it->second)
			return -EBADF;
		f = it->second;
		// The number is free again before release runs, and fput() has to wait for the unlock
		// because it takes g_lock itself.
		t.fds.erase(it);
	}
	fput(f);
	return 0;
}

namespace sim {

int fd_close(int fd)
{
	return fd < 0 ? -EBADF : __close_fd(nullptr, (unsigned)fd);
}

int fd_count()
{
	std::lock_guard<std::mutex> lk(g_lock);
	int n = 0;
	// Reserved numbers without a file are not counted.
	for (auto &e : table_locked().fds)
		n += e.second != nullptr;
	return n;
}

} // namespace sim
