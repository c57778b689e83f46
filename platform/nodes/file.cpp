// Open files on the node tree: the open/read/write/lseek/ioctl/poll/release
// paths of fs/open.c and fs/read_write.c as a root process takes them, the
// per-task descriptor tables, and the path-level calls of sim/nodes.h.
#include "kernfs.h"

#include <linux/poll.h>
#include <linux/sched.h>
#include <linux/uaccess.h>
#include <sim/uaccess.h>

namespace nodes {

namespace {

constexpr size_t MAX_NODE_READ = 64ul << 20;

// May a root process open @kn with @fmode? sysfs (kernfs) wants a mode bit
// and an operation for each direction; sysctl applies the owner bits to
// root; everywhere else root passes the permission bits (CAP_DAC_OVERRIDE).
int may_open(const kernfs_node *kn, fmode_t fmode)
{
	umode_t mode = kn->inode.i_mode;
	bool rd = fmode & FMODE_READ, wr = fmode & FMODE_WRITE;
	switch (kn->fs) {
	case fs::sysfs:
		if (wr && (!(mode & S_IWUGO) || !kn->fops || !kn->fops->write))
			return -EACCES;
		if (rd && (!(mode & S_IRUGO) || !kn->fops || !kn->fops->read))
			return -EACCES;
		return 0;
	case fs::sysctl:
		if ((wr && !(mode & S_IWUSR)) || (rd && !(mode & S_IRUSR)))
			return -EACCES;
		return 0;
	default:
		return 0;
	}
}

void of_put(open_file *of)
{
	if (--of->refs == 0) {
		kn_put(of->kn);
		delete of;
	}
}

// Like fdget: a referenced open file of the current task.
struct fd_table {
	std::map<int, open_file *> files;
};

std::mutex fd_lock;
std::map<const void *, fd_table> &fd_tables()
{
	static auto *t = new std::map<const void *, fd_table>;
	return *t;
}

const void *fd_owner()
{
	return (const void *)current;
}

open_file *fd_get(int fd)
{
	std::lock_guard<std::mutex> g(fd_lock);
	auto &t = fd_tables()[fd_owner()];
	auto it = t.files.find(fd);
	if (it == t.files.end())
		return nullptr;
	it->second->refs++;
	return it->second;
}

int fd_install(open_file *of)
{
	std::lock_guard<std::mutex> g(fd_lock);
	auto &t = fd_tables()[fd_owner()];
	int fd = 0;
	for (auto &e : t.files) {
		if (e.first != fd)
			break;
		fd++;
	}
	t.files.emplace(fd, of);
	return fd;
}

open_file *fd_remove(int fd)
{
	std::lock_guard<std::mutex> g(fd_lock);
	auto &t = fd_tables()[fd_owner()];
	auto it = t.files.find(fd);
	if (it == t.files.end())
		return nullptr;
	open_file *of = it->second;
	t.files.erase(it);
	return of;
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

bool released(open_file *of)
{
	std::lock_guard<std::mutex> g(of->kn->open_lock);
	return of->released;
}

} // namespace

int open_node(kernfs_node *kn, int flags, open_file **out)
{
	if (kn->kind == kind::dir)
		return -EISDIR;
	if (kn->kind == kind::link)
		return -ELOOP;
	fmode_t fmode = 0;
	switch (flags & O_ACCMODE) {
	case O_RDONLY:
		fmode = FMODE_READ;
		break;
	case O_WRONLY:
		fmode = FMODE_WRITE;
		break;
	case O_RDWR:
		fmode = FMODE_READ | FMODE_WRITE;
		break;
	default:
		return -EINVAL;
	}
	int err = may_open(kn, fmode);
	if (err)
		return err;

	auto *of = new open_file();
	of->kn = kn_get(kn);
	struct file *f = &of->file;
	f->f_path.dentry = &kn->dentry;
	f->f_inode = &kn->inode;
	f->f_op = kn->fops;
	f->f_flags = flags & ~(O_CREAT | O_EXCL | O_TRUNC);
	f->f_mode = fmode | FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE;

	{
		active_ref a(kn);
		if (!a) {
			of_put(of);
			return -ENOENT;
		}
		if (f->f_op && f->f_op->open) {
			err = f->f_op->open(&kn->inode, f);
			if (err) {
				of_put(of);
				return err;
			}
		}
		// procfs files always have read and write: a missing one gives -EIO.
		bool proc = kn->fs == fs::proc;
		if ((f->f_mode & FMODE_READ) && f->f_op && (f->f_op->read || proc))
			f->f_mode |= FMODE_CAN_READ;
		if ((f->f_mode & FMODE_WRITE) && f->f_op && (f->f_op->write || proc))
			f->f_mode |= FMODE_CAN_WRITE;
		std::lock_guard<std::mutex> g(kn->open_lock);
		of->refs++; /* the node's list of open files */
		kn->opens.push_back(of);
	}
	*out = of;
	return 0;
}

namespace {

/*
 * What read and write share: the file must be open for the direction and
 * have the op for it, the user range must be valid, one call moves at most
 * MAX_RW_COUNT bytes, and f_pos advances unless the file is a stream.
 */
template <bool write, typename Buf> ssize_t file_rw(open_file *of, Buf buf, size_t len)
{
	struct file *f = &of->file;
	if (!(f->f_mode & (write ? FMODE_WRITE : FMODE_READ)))
		return -EBADF;
	if (!(f->f_mode & (write ? FMODE_CAN_WRITE : FMODE_CAN_READ)))
		return -EINVAL;
	if (!access_ok(buf, len))
		return -EFAULT;
	len = min(len, (size_t)MAX_RW_COUNT);
	std::lock_guard<std::mutex> g(of->pos_lock);
	active_ref a(of->kn);
	if (!a || released(of))
		return gone_errno(of->kn);
	loff_t pos = f->f_pos;
	ssize_t ret;
	if constexpr (write) {
		if (!f->f_op->write)
			return -EIO;
		ret = f->f_op->write(f, (const char __user *)buf, len, &pos);
	} else {
		if (!f->f_op->read)
			return -EIO;
		ret = f->f_op->read(f, (char __user *)buf, len, &pos);
	}
	if (ret >= 0 && !(f->f_mode & FMODE_STREAM))
		f->f_pos = pos;
	return ret;
}

} // namespace

ssize_t file_read(open_file *of, void __user *buf, size_t len)
{
	return file_rw<false>(of, buf, len);
}

ssize_t file_write(open_file *of, const void __user *buf, size_t len)
{
	return file_rw<true>(of, buf, len);
}

static loff_t file_lseek(open_file *of, loff_t offset, int whence)
{
	struct file *f = &of->file;
	if (whence < SEEK_SET || whence > SEEK_END)
		return -EINVAL;
	std::lock_guard<std::mutex> g(of->pos_lock);
	active_ref a(of->kn);
	if (!a || released(of))
		return gone_errno(of->kn);
	auto fn = no_llseek;
	if (f->f_mode & FMODE_LSEEK) {
		if (f->f_op && f->f_op->llseek)
			fn = f->f_op->llseek;
		else if (of->kn->fs == fs::proc)
			fn = default_llseek;
	}
	return fn(f, offset, whence);
}

static long file_ioctl(open_file *of, unsigned int cmd, unsigned long arg, bool compat)
{
	struct file *f = &of->file;
	active_ref a(of->kn);
	if (!a || released(of))
		return of->kn->fs == fs::sysfs ? -ENODEV : -ENOTTY;
	auto fn = compat ? f->f_op->compat_ioctl : f->f_op->unlocked_ioctl;
	if (!fn)
		return -ENOTTY;
	long ret = fn(f, cmd, arg);
	return ret == -ENOIOCTLCMD ? -ENOTTY : ret;
}

static long file_poll(open_file *of)
{
	struct file *f = &of->file;
	active_ref a(of->kn);
	if (!a || released(of))
		return EPOLLERR | EPOLLHUP;
	if (!f->f_op->poll)
		return DEFAULT_POLLMASK;
	poll_table pt;
	init_poll_funcptr(&pt, nullptr);
	return f->f_op->poll(f, &pt);
}

static int file_fsync(open_file *of)
{
	struct file *f = &of->file;
	active_ref a(of->kn);
	if (!a || released(of))
		return gone_errno(of->kn);
	if (!f->f_op->fsync)
		return -EINVAL;
	return f->f_op->fsync(f, 0, LLONG_MAX, 0);
}

// The last close: ->release once (unless a removal already ran it), then
// the file leaves its node's list.
void file_close(open_file *of)
{
	kernfs_node *kn = of->kn;
	bool run = false, listed = false;
	{
		active_ref a(kn);
		if (a) {
			{
				std::lock_guard<std::mutex> g(kn->open_lock);
				run = !of->released;
				of->released = true;
				auto it = std::find(kn->opens.begin(), kn->opens.end(), of);
				if (it != kn->opens.end()) {
					kn->opens.erase(it);
					listed = true;
				}
			}
			if (run && of->file.f_op && of->file.f_op->release)
				of->file.f_op->release(&kn->inode, &of->file);
		}
		// Otherwise the node is being removed and its rundown releases us.
	}
	if (listed)
		of_put(of);
	of_put(of);
}

} // namespace nodes

using namespace nodes;

namespace sim {

int node_open(const std::string &path, int flags)
{
	kernfs_node *kn;
	int err = kn_lookup(path, true, &kn);
	if (err)
		return err;
	open_file *of;
	err = open_node(kn, flags, &of);
	kn_put(kn);
	if (err)
		return err;
	return fd_install(of);
}

namespace {

// Runs call on the file behind fd with a reference held for its length;
// -EBADF when fd is not open.
template <typename Call> auto with_fd(int fd, Call call) -> decltype(call(nullptr))
{
	open_file *of = fd_get(fd);
	if (!of)
		return -EBADF;
	auto ret = call(of);
	of_put(of);
	return ret;
}

} // namespace

long node_read(int fd, void *buf, size_t len)
{
	return with_fd(fd, [&](open_file *of) -> long {
		call_buffer ub(buf, len);
		return file_read(of, buf, len);
	});
}

long node_write(int fd, const void *buf, size_t len)
{
	return with_fd(fd, [&](open_file *of) -> long {
		call_buffer ub(buf, len);
		return file_write(of, buf, len);
	});
}

long long node_lseek(int fd, long long offset, int whence)
{
	return with_fd(fd, [&](open_file *of) -> long long { return file_lseek(of, offset, whence); });
}

long node_ioctl(int fd, unsigned int cmd, unsigned long arg)
{
	return with_fd(fd, [&](open_file *of) { return file_ioctl(of, cmd, arg, false); });
}

long node_compat_ioctl(int fd, unsigned int cmd, unsigned long arg)
{
	return with_fd(fd, [&](open_file *of) { return file_ioctl(of, cmd, arg, true); });
}

long node_poll(int fd)
{
	return with_fd(fd, [](open_file *of) { return file_poll(of); });
}

int node_fsync(int fd)
{
	return with_fd(fd, [](open_file *of) { return file_fsync(of); });
}

int node_close(int fd)
{
	open_file *of = fd_remove(fd);
	if (!of)
		return -EBADF;
	file_close(of);
	return 0;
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

int node_list(const std::string &dir, std::vector<node_entry> *out)
{
	kernfs_node *kn;
	int err = kn_lookup(dir, true, &kn);
	if (err)
		return err;
	if (kn->kind != kind::dir)
		err = -ENOTDIR;
	else
		kn_list(kn, out);
	kn_put(kn);
	return err;
}

int node_stat(const std::string &path, node_entry *out)
{
	kernfs_node *kn;
	int err = kn_lookup(path, false, &kn);
	if (err)
		return err;
	*out = kn_entry(kn);
	kn_put(kn);
	return 0;
}

} // namespace sim
