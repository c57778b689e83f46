// Library helpers of the VFS that node files use (fs/libfs.c and
// fs/read_write.c): seeking, buffer copies and single-value attributes.
#include "kernfs.h"

#include <linux/slab.h>
#include <linux/export.h>
#include <linux/uaccess.h>

loff_t vfs_setpos(struct file *file, loff_t offset, loff_t maxsize)
{
	if (offset < 0)
		return -EINVAL;
	if (offset > maxsize)
		return -EINVAL;
	if (offset != file->f_pos) {
		file->f_pos = offset;
		file->f_version = 0;
	}
	return offset;
}
EXPORT_SYMBOL(vfs_setpos);

static loff_t llseek_size(struct file *file, loff_t offset, int whence, loff_t maxsize, loff_t eof)
{
	switch (whence) {
	case SEEK_END:
		offset += eof;
		break;
	case SEEK_CUR:
		if (offset == 0)
			return file->f_pos;
		offset += file->f_pos;
		break;
	case SEEK_SET:
		break;
	default:
		return -EINVAL;
	}
	return vfs_setpos(file, offset, maxsize);
}

loff_t generic_file_llseek(struct file *file, loff_t offset, int whence)
{
	struct inode *inode = file_inode(file);
	loff_t maxsize = inode->i_sb ? (loff_t)inode->i_sb->s_maxbytes : MAX_LFS_FILESIZE;
	return llseek_size(file, offset, whence, maxsize, i_size_read(inode));
}
EXPORT_SYMBOL(generic_file_llseek);

loff_t fixed_size_llseek(struct file *file, loff_t offset, int whence, loff_t size)
{
	return llseek_size(file, offset, whence, size, size);
}
EXPORT_SYMBOL(fixed_size_llseek);

/* No upper bound; the inode's size is read only for SEEK_END. */
loff_t default_llseek(struct file *file, loff_t offset, int whence)
{
	loff_t eof = whence == SEEK_END ? i_size_read(file_inode(file)) : 0;
	return llseek_size(file, offset, whence, LLONG_MAX, eof);
}
EXPORT_SYMBOL(default_llseek);

loff_t no_llseek(struct file *file, loff_t offset, int whence)
{
	return -ESPIPE;
}
EXPORT_SYMBOL(no_llseek);

loff_t noop_llseek(struct file *file, loff_t offset, int whence)
{
	return file->f_pos;
}
EXPORT_SYMBOL(noop_llseek);

int simple_open(struct inode *inode, struct file *file)
{
	if (inode->i_private)
		file->private_data = inode->i_private;
	return 0;
}
EXPORT_SYMBOL(simple_open);

int nonseekable_open(struct inode *inode, struct file *filp)
{
	filp->f_mode &= ~(FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE);
	return 0;
}
EXPORT_SYMBOL(nonseekable_open);

int stream_open(struct inode *inode, struct file *filp)
{
	filp->f_mode &= ~(FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE | FMODE_ATOMIC_POS);
	filp->f_mode |= FMODE_STREAM;
	return 0;
}
EXPORT_SYMBOL(stream_open);

int noop_fsync(struct file *file, loff_t start, loff_t end, int datasync)
{
	return 0;
}
EXPORT_SYMBOL(noop_fsync);

namespace {

/*
 * Both directions of a copy between user space and a kernel buffer of
 * available bytes at *ppos: 0 at or past its end, -EFAULT when nothing could
 * be copied, else the bytes copied (a short copy counts) and *ppos moved on.
 * copy(pos, count) copies count bytes at pos and returns those it could not.
 */
template <typename Copy> ssize_t simple_buffer_copy(loff_t *ppos, size_t available, size_t count, Copy copy)
{
	loff_t pos = *ppos;
	if (pos < 0)
		return -EINVAL;
	if ((size_t)pos >= available || !count)
		return 0;
	count = min(count, available - (size_t)pos);
	size_t left = copy((size_t)pos, count);
	if (left == count)
		return -EFAULT;
	count -= left;
	*ppos = pos + count;
	return count;
}

} // namespace

ssize_t simple_read_from_buffer(void __user *to, size_t count, loff_t *ppos, const void *from,
				size_t available)
{
	return simple_buffer_copy(ppos, available, count, [&](size_t pos, size_t n) -> size_t {
		return copy_to_user(to, (const char *)from + pos, n);
	});
}
EXPORT_SYMBOL(simple_read_from_buffer);

ssize_t simple_write_to_buffer(void *to, size_t available, loff_t *ppos, const void __user *from,
			       size_t count)
{
	return simple_buffer_copy(ppos, available, count, [&](size_t pos, size_t n) -> size_t {
		return copy_from_user((char *)to + pos, from, n);
	});
}
EXPORT_SYMBOL(simple_write_to_buffer);

namespace {

struct simple_attr {
	int (*get)(void *, u64 *);
	int (*set)(void *, u64);
	char get_buf[24];
	char set_buf[24];
	void *data;
	const char *fmt;
	std::mutex lock;
};

} // namespace

int simple_attr_open(struct inode *inode, struct file *file, int (*get)(void *, u64 *),
		     int (*set)(void *, u64), const char *fmt)
{
	auto *attr = new simple_attr();
	attr->get = get;
	attr->set = set;
	attr->data = inode->i_private;
	attr->fmt = fmt;
	file->private_data = attr;
	return nonseekable_open(inode, file);
}
EXPORT_SYMBOL(simple_attr_open);

int simple_attr_release(struct inode *inode, struct file *file)
{
	delete (simple_attr *)file->private_data;
	return 0;
}
EXPORT_SYMBOL(simple_attr_release);

// The value is formatted at offset 0 and served from that text afterwards.
ssize_t simple_attr_read(struct file *file, char __user *buf, size_t len, loff_t *ppos)
{
	auto *attr = (simple_attr *)file->private_data;
	if (!attr->get)
		return -EACCES;
	std::lock_guard<std::mutex> g(attr->lock);
	size_t size;
	if (*ppos) {
		size = strlen(attr->get_buf);
	} else {
		u64 val;
		int ret = attr->get(attr->data, &val);
		if (ret)
			return ret;
		size = scnprintf(attr->get_buf, sizeof(attr->get_buf), attr->fmt, (unsigned long long)val);
	}
	return simple_read_from_buffer(buf, len, ppos, attr->get_buf, size);
}
EXPORT_SYMBOL(simple_attr_read);

// Parses with simple_strtoll (base 0, no error checking); success claims the
// whole input.
ssize_t simple_attr_write(struct file *file, const char __user *buf, size_t len, loff_t *ppos)
{
	auto *attr = (simple_attr *)file->private_data;
	if (!attr->set)
		return -EACCES;
	std::lock_guard<std::mutex> g(attr->lock);
	size_t size = min(sizeof(attr->set_buf) - 1, len);
	if (copy_from_user(attr->set_buf, buf, size))
		return -EFAULT;
	attr->set_buf[size] = '\0';
	u64 val = simple_strtoll(attr->set_buf, NULL, 0);
	int ret = attr->set(attr->data, val);
	return ret ? ret : (ssize_t)len;
}
EXPORT_SYMBOL(simple_attr_write);
