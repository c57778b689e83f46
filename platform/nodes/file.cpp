// Open files on the node tree: the open/read/write/lseek/ioctl/poll/release
// paths of fs/open.c and fs/read_write.c as a root process takes them, the
// per-task descriptor tables, and the path-level calls of sim/nodes.h.
#include "kernfs.h"

#include <linux/file.h>
#include <linux/poll.h>
#include <linux/sched.h>
#include <linux/uaccess.h>
#include <sim/uaccess.h>
#include <sim/vfs.h>

#include <algorithm>

namespace nodes {

namespace {

constexpr size_t MAX_NODE_READ = 64ul << 20;

// kernfs refuses an open of a sysfs file for a direction its mode or its
// operations lack, even to root (kernfs_fop_open); sysctl's owner bits are
// its inodes' permission check.
int kernfs_open_check(const kernfs_node *kn, fmode_t fmode)
{
	umode_t mode = kn->inode.i_mode;
	bool rd = fmode & FMODE_READ, wr = fmode & FMODE_WRITE;
	if (kn->fs != fs::sysfs)
		return 0;
	if (wr && (!(mode & S_IWUGO) || !kn->fops || !kn->fops->write))
		return -EACCES;
	if (rd && (!(mode & S_IRUGO) || !kn->fops || !kn->fops->read))
		return -EACCES;
	return 0;
}

// The user buffer of a tool or test, mapped for one call.
struct call_buffer {
	call_buffer(const void *p, size_t n) : p_(p), n_(n)
	{
		if (n_)
			sim::user_map(p_, n_);
	}
	~call_buffer()
	{
		if (n_)
			sim::user_unmap(p_);
	}
	const void *p_;
	size_t n_;
};

// An active reference for the duration of one call on an open file.
struct active_ref {
	explicit active_ref(kernfs_node *kn) : kn_(kn), ok_(kn_get_active(kn)) {}
	~active_ref()
	{
		if (ok_)
			kn_put_active(kn_);
	}
	explicit operator bool() const { return ok_; }
	kernfs_node *kn_;
	bool ok_;
};

// Whether @f is still open on its node (no removal has released it), and
// the operations it runs.
bool live_ops(struct file *f, const struct file_operations **ops)
{
	kernfs_node *kn = kn_of(f->f_inode);
	std::lock_guard<std::mutex> g(kn->open_lock);
	auto it = kn->opens.find(f);
	if (it == kn->opens.end())
		return false;
	*ops = it->second;
	return true;
}

// The node's read or write: -EIO without it (procfs files can always be
// opened for either direction), the node's errno once it is gone.
template <bool write, typename Buf> ssize_t node_rw(struct file *f, Buf buf, size_t len, loff_t *pos)
{
	kernfs_node *kn = kn_of(f->f_inode);
	const struct file_operations *ops;
	active_ref a(kn);
	if (!a || !live_ops(f, &ops))
		return gone_errno(kn);
	if constexpr (write) {
		if (!ops || !ops->write)
			return -EIO;
		return ops->write(f, (const char __user *)buf, len, pos);
	} else {
		if (!ops || !ops->read)
			return -EIO;
		return ops->read(f, (char __user *)buf, len, pos);
	}
}

ssize_t node_read(struct file *f, char __user *buf, size_t len, loff_t *pos)
{
	return node_rw<false>(f, buf, len, pos);
}

ssize_t node_write(struct file *f, const char __user *buf, size_t len, loff_t *pos)
{
	return node_rw<true>(f, buf, len, pos);
}

loff_t node_llseek(struct file *f, loff_t offset, int whence)
{
	kernfs_node *kn = kn_of(f->f_inode);
	const struct file_operations *ops;
	active_ref a(kn);
	if (!a || !live_ops(f, &ops))
		return gone_errno(kn);
	if (ops && ops->llseek)
		return ops->llseek(f, offset, whence);
	return kn->fs == fs::proc ? default_llseek(f, offset, whence) : no_llseek(f, offset, whence);
}

long node_ioctl_common(struct file *f, unsigned int cmd, unsigned long arg, bool compat)
{
	kernfs_node *kn = kn_of(f->f_inode);
	const struct file_operations *ops;
	active_ref a(kn);
	if (!a || !live_ops(f, &ops))
		return kn->fs == fs::sysfs ? -ENODEV : -ENOTTY;
	auto fn = !ops ? nullptr : compat ? ops->compat_ioctl : ops->unlocked_ioctl;
	if (!fn)
		return -ENOTTY;
	long ret = fn(f, cmd, arg);
	return ret == -ENOIOCTLCMD ? -ENOTTY : ret;
}

long node_unlocked_ioctl(struct file *f, unsigned int cmd, unsigned long arg)
{
	return node_ioctl_common(f, cmd, arg, false);
}

long node_compat_ioctl(struct file *f, unsigned int cmd, unsigned long arg)
{
	return node_ioctl_common(f, cmd, arg, true);
}

__poll_t node_poll(struct file *f, struct poll_table_struct *pt)
{
	kernfs_node *kn = kn_of(f->f_inode);
	const struct file_operations *ops;
	active_ref a(kn);
	if (!a || !live_ops(f, &ops))
		return EPOLLERR | EPOLLHUP;
	if (!ops || !ops->poll)
		return DEFAULT_POLLMASK;
	return ops->poll(f, pt);
}

int node_mmap(struct file *f, struct vm_area_struct *vma)
{
	kernfs_node *kn = kn_of(f->f_inode);
	const struct file_operations *ops;
	active_ref a(kn);
	if (!a || !live_ops(f, &ops))
		return gone_errno(kn);
	if (!ops || !ops->mmap)
		return -ENODEV;
	return ops->mmap(f, vma);
}

int node_fsync(struct file *f, loff_t start, loff_t end, int datasync)
{
	kernfs_node *kn = kn_of(f->f_inode);
	const struct file_operations *ops;
	active_ref a(kn);
	if (!a || !live_ops(f, &ops))
		return gone_errno(kn);
	if (!ops || !ops->fsync)
		return -EINVAL;
	return ops->fsync(f, start, end, datasync);
}

// The last fput: ->release once (unless a removal already ran it), then the
// file's reference on its node goes.
int node_release(struct inode *inode, struct file *f)
{
	kernfs_node *kn = kn_of(inode);
	const struct file_operations *ops = nullptr;
	bool run = false;
	{
		std::lock_guard<std::mutex> g(kn->open_lock);
		auto it = kn->opens.find(f);
		if (it != kn->opens.end()) {
			ops = it->second;
			kn->opens.erase(it);
			run = true;
		}
	}
	if (run && ops && ops->release)
		ops->release(inode, f);
	return 0;
}

int node_open(struct inode *inode, struct file *f);

// After the node's ->open, the file gets the operations for the directions
// the node has (procfs files always have both: a missing one gives -EIO),
// so that dentry_open sets FMODE_CAN_READ/WRITE as for the node itself.
template <bool R, bool W> constexpr struct file_operations proxy_ops = {
	.llseek = node_llseek,
	.read = R ? node_read : nullptr,
	.write = W ? node_write : nullptr,
	.poll = node_poll,
	.unlocked_ioctl = node_unlocked_ioctl,
	.compat_ioctl = node_compat_ioctl,
	.mmap = node_mmap,
	.open = node_open,
	.release = node_release,
	.fsync = node_fsync,
};

const struct file_operations *proxy_for(bool r, bool w)
{
	return r ? (w ? &proxy_ops<true, true> : &proxy_ops<true, false>)
		 : (w ? &proxy_ops<false, true> : &proxy_ops<false, false>);
}

// ->open of every node file, reached through the VFS's may_open and
// dentry_open: the node's ->open runs on the file as it will be seen (it
// may put other operations in place, like misc_open), then the proxy
// stands in front of them.
int node_open(struct inode *inode, struct file *f)
{
	kernfs_node *kn = kn_of(inode);
	int err = kernfs_open_check(kn, f->f_mode);
	if (err)
		return err;
	active_ref a(kn);
	if (!a)
		return -ENOENT;
	f->f_op = kn->fops;
	if (f->f_op && f->f_op->open) {
		err = f->f_op->open(inode, f);
		if (err)
			return err;
	}
	const struct file_operations *ops = f->f_op;
	bool proc = kn->fs == fs::proc;
	{
		std::lock_guard<std::mutex> g(kn->open_lock);
		kn->opens.emplace(f, ops);
	}
	f->f_op = proxy_for(ops && (ops->read || proc), ops && (ops->write || proc));
	return 0;
}

} // namespace

const struct file_operations &node_file_ops = proxy_ops<true, true>;

} // namespace nodes

using namespace nodes;

namespace sim {

int node_open(const std::string &path, int flags)
{
	if (path.empty() || path[0] != '/')
		return -ENOENT;
	if ((flags & O_ACCMODE) == O_ACCMODE)
		return -EINVAL;
	struct file *f = filp_open(path.c_str(), flags & ~(O_CREAT | O_EXCL | O_TRUNC), 0);
	if (IS_ERR(f))
		return (int)PTR_ERR(f);
	return install_file(f);
}

namespace {

// Runs call on the file behind fd with a reference held for its length;
// -EBADF when fd is not open.
template <typename Call> auto with_fd(int fd, Call call) -> decltype(call(nullptr))
{
	struct file *f = fd < 0 ? nullptr : fget((unsigned int)fd);
	if (!f)
		return -EBADF;
	auto ret = call(f);
	fput(f);
	return ret;
}

// read/write at the file position, like ksys_read/ksys_write.
template <bool write> long rw_at_pos(struct file *f, void *buf, size_t len)
{
	call_buffer ub(buf, len);
	mutex_lock(&f->f_pos_lock);
	loff_t pos = f->f_pos;
	bool stream = f->f_mode & FMODE_STREAM;
	long ret = write ? vfs_write(f, (const char __user *)buf, len, stream ? nullptr : &pos)
			 : vfs_read(f, (char __user *)buf, len, stream ? nullptr : &pos);
	if (ret >= 0 && !stream)
		f->f_pos = pos;
	mutex_unlock(&f->f_pos_lock);
	return ret;
}

} // namespace

long node_read(int fd, void *buf, size_t len)
{
	return with_fd(fd, [&](struct file *f) { return rw_at_pos<false>(f, buf, len); });
}

long node_write(int fd, const void *buf, size_t len)
{
	return with_fd(fd, [&](struct file *f) { return rw_at_pos<true>(f, (void *)buf, len); });
}

long long node_lseek(int fd, long long offset, int whence)
{
	return with_fd(fd, [&](struct file *f) -> long long {
		if (whence < SEEK_SET || whence > SEEK_END)
			return -EINVAL;
		mutex_lock(&f->f_pos_lock);
		loff_t ret = vfs_llseek(f, offset, whence);
		mutex_unlock(&f->f_pos_lock);
		return ret;
	});
}

long node_ioctl(int fd, unsigned int cmd, unsigned long arg)
{
	return with_fd(fd, [&](struct file *f) { return vfs_ioctl(f, cmd, arg); });
}

long node_compat_ioctl(int fd, unsigned int cmd, unsigned long arg)
{
	return with_fd(fd, [&](struct file *f) -> long {
		if (!f->f_op->compat_ioctl)
			return -ENOTTY;
		long ret = f->f_op->compat_ioctl(f, cmd, arg);
		return ret == -ENOIOCTLCMD ? -ENOTTY : ret;
	});
}

long node_poll(int fd)
{
	return with_fd(fd, [](struct file *f) -> long {
		if (!f->f_op->poll)
			return DEFAULT_POLLMASK;
		poll_table pt;
		init_poll_funcptr(&pt, nullptr);
		return f->f_op->poll(f, &pt);
	});
}

int node_fsync(int fd)
{
	return with_fd(fd, [](struct file *f) { return vfs_fsync(f, 0); });
}

int node_close(int fd)
{
	return fd < 0 ? -EBADF : close_fd((unsigned int)fd);
}

int node_read(const std::string &path, std::string *out)
{
	out->clear();
	int fd = node_open(path, O_RDONLY);
	if (fd < 0)
		return fd;
	std::vector<char> page(PAGE_SIZE);
	int err = 0;
	for (;;) {
		long n = node_read(fd, page.data(), page.size());
		if (n < 0) {
			err = (int)n;
			break;
		}
		if (n == 0)
			break;
		if (out->size() + n > MAX_NODE_READ) {
			err = -EFBIG;
			break;
		}
		out->append(page.data(), n);
	}
	node_close(fd);
	return err;
}

long node_write(const std::string &path, const std::string &data)
{
	int fd = node_open(path, O_WRONLY);
	if (fd < 0)
		return fd;
	long ret = node_write(fd, data.data(), data.size());
	node_close(fd);
	return ret;
}

long node_ioctl(const std::string &path, unsigned int cmd, unsigned long arg)
{
	int fd = node_open(path, O_RDWR);
	if (fd < 0)
		return fd;
	long ret = node_ioctl(fd, cmd, arg);
	node_close(fd);
	return ret;
}

namespace {

// The entry of a file as lstat() sees it through the VFS.
int entry_of(const std::string &path, const std::string &name, node_entry *out)
{
	file_stat st;
	int err = fs_stat(path, &st);
	if (err)
		return err;
	out->name = name;
	switch (st.mode & S_IFMT) {
	case S_IFDIR:
		out->type = 'd';
		break;
	case S_IFLNK:
		out->type = 'l';
		break;
	case S_IFCHR:
		out->type = 'c';
		break;
	case S_IFBLK:
		out->type = 'b';
		break;
	default:
		out->type = 'f';
		break;
	}
	out->mode = st.mode & 07777;
	out->target.clear();
	if (out->type == 'l')
		return fs_readlink(path, &out->target);
	return 0;
}

std::string last_component(const std::string &path)
{
	size_t end = path.find_last_not_of('/');
	if (end == std::string::npos)
		return "/";
	size_t k = path.rfind('/', end);
	return path.substr(k == std::string::npos ? 0 : k + 1, end - (k == std::string::npos ? 0 : k + 1) + 1);
}

} // namespace

// Listing takes the VFS's own walk and readdir, as ls does: an entry that
// went away between the two is left out.
int node_list(const std::string &dir, std::vector<node_entry> *out)
{
	std::vector<fs_dirent> ents;
	int err = fs_list(dir, &ents);
	if (err)
		return err;
	out->clear();
	std::string base = dir.back() == '/' ? dir : dir + "/";
	for (const fs_dirent &d : ents) {
		node_entry e;
		if (entry_of(base + d.name, d.name, &e) == 0)
			out->push_back(std::move(e));
	}
	std::sort(out->begin(), out->end(), [](const node_entry &x, const node_entry &y) { return x.name < y.name; });
	return 0;
}

int node_stat(const std::string &path, node_entry *out)
{
	return entry_of(path, last_component(path), out);
}

} // namespace sim
