/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The VFS objects: struct inode, struct dentry, struct file, struct
 * super_block and struct file_operations, with the small library helpers
 * (default_llseek, simple_read_from_buffer, simple_open, ...).
 *
 * These definitions live here and only here: the node tree (sysfs, procfs,
 * debugfs, tracefs, /dev) uses them today and the VFS facility extends the
 * same structures in place (new members, super operations, address spaces),
 * so nothing is ever defined twice.
 *
 * Members keep the order of Linux 5.4: C++ designated initializers must name
 * them in declaration order, so tables written in the kernel's order compile.
 */
#include <linux/types.h>
#include <linux/kernel.h>
#include <linux/stat.h>
#include <linux/kdev_t.h>
#include <linux/export.h>
#include <asm/page.h>
#include <linux/rwsem.h>
#include <linux/time64.h>

/* open() flags, spelled as the C library spells them so either may come first. */
#ifndef O_ACCMODE
#define O_ACCMODE 0003
#endif
#ifndef O_RDONLY
#define O_RDONLY 00
#endif
#ifndef O_WRONLY
#define O_WRONLY 01
#endif
#ifndef O_RDWR
#define O_RDWR 02
#endif
#ifndef O_CREAT
#define O_CREAT 0100
#endif
#ifndef O_EXCL
#define O_EXCL 0200
#endif
#ifndef O_TRUNC
#define O_TRUNC 01000
#endif
#ifndef O_APPEND
#define O_APPEND 02000
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 04000
#endif
#ifndef O_NDELAY
#define O_NDELAY O_NONBLOCK
#endif

#ifndef SEEK_SET
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#endif

#define MAX_LFS_FILESIZE ((loff_t)LLONG_MAX)
#define MAX_RW_COUNT (INT_MAX & PAGE_MASK)

/* f_mode bits. */
#define FMODE_READ ((fmode_t)0x1)
#define FMODE_WRITE ((fmode_t)0x2)
#define FMODE_LSEEK ((fmode_t)0x4)
#define FMODE_PREAD ((fmode_t)0x8)
#define FMODE_PWRITE ((fmode_t)0x10)
#define FMODE_EXEC ((fmode_t)0x20)
#define FMODE_NDELAY ((fmode_t)0x40)
#define FMODE_EXCL ((fmode_t)0x80)
#define FMODE_ATOMIC_POS ((fmode_t)0x8000)
#define FMODE_STREAM ((fmode_t)0x200000)
#define FMODE_CAN_READ ((fmode_t)0x20000)
#define FMODE_CAN_WRITE ((fmode_t)0x40000)
#define FMODE_NONOTIFY ((fmode_t)0x4000000)

#define MAY_EXEC 0x00000001
#define MAY_WRITE 0x00000002
#define MAY_READ 0x00000004

struct module;
struct file;
struct inode;
struct dentry;
struct super_block;
struct vfsmount;
struct poll_table_struct;
struct vm_area_struct;
struct kiocb;
struct iov_iter;
struct dir_context;
struct address_space;
struct seq_file;

struct qstr {
	u32 hash;
	u32 len;
	const unsigned char *name;
};
#define QSTR_INIT(n, l) { 0, l, (const unsigned char *)(n) }

struct path {
	struct vfsmount *mnt;
	struct dentry *dentry;
};

/* The super block of a mounted file system (the VFS facility adds the rest). */
struct block_device;
struct backing_dev_info;

struct super_block {
	dev_t s_dev;
	unsigned long s_blocksize;
	unsigned char s_blocksize_bits;
	unsigned long long s_maxbytes;
	unsigned long s_flags;
	unsigned long s_magic;
	struct dentry *s_root;
	struct rw_semaphore s_umount; /* held for writing across mount and unmount */
	struct block_device *s_bdev;
	struct backing_dev_info *s_bdi;
	char s_id[32];
	void *s_fs_info;
	u32 s_time_gran; /* nanoseconds */
	time64_t s_time_min;
	time64_t s_time_max;
};

/* s_flags */
#define SB_RDONLY 1
#define SB_NOSUID 2
#define SB_NODEV 4
#define SB_NOEXEC 8
#define SB_SYNCHRONOUS 16
#define SB_MANDLOCK 64
#define SB_DIRSYNC 128
#define SB_NOATIME 1024
#define SB_NODIRATIME 2048
#define SB_SILENT 32768
#define SB_POSIXACL (1 << 16)
#define SB_LAZYTIME (1 << 25)
#define SB_ACTIVE (1 << 30)
#define SB_NOUSER (1 << 31)

static inline bool sb_rdonly(const struct super_block *sb)
{
	return sb->s_flags & SB_RDONLY;
}

/* The current time for an inode's time stamps, truncated to its super
 * block's time granularity (like the kernel's current_time). */
struct timespec64 current_time(struct inode *inode);
struct timespec64 timespec64_trunc(struct timespec64 t, unsigned gran);

/* An inode (the VFS facility adds its locks, times, mapping and operations). */
struct inode {
	umode_t i_mode;
	kuid_t i_uid;
	kgid_t i_gid;
	unsigned int i_flags;
	struct super_block *i_sb;
	struct address_space *i_mapping;
	unsigned long i_ino;
	unsigned int i_nlink;
	dev_t i_rdev;
	loff_t i_size;
	const struct file_operations *i_fop;
	void *i_private;
};

/* A directory entry. */
struct dentry {
	unsigned int d_flags;
	struct dentry *d_parent;
	struct qstr d_name;
	struct inode *d_inode;
	struct super_block *d_sb;
	void *d_fsdata;
};

/* An open file. */
struct file {
	struct path f_path;
	struct inode *f_inode;
	const struct file_operations *f_op;
	unsigned int f_flags;
	fmode_t f_mode;
	loff_t f_pos;
	u64 f_version;
	void *private_data;
	struct address_space *f_mapping;
};

typedef unsigned int __poll_t;
typedef void *fl_owner_t;

struct file_operations {
	struct module *owner;
	loff_t (*llseek)(struct file *, loff_t, int);
	ssize_t (*read)(struct file *, char __user *, size_t, loff_t *);
	ssize_t (*write)(struct file *, const char __user *, size_t, loff_t *);
	ssize_t (*read_iter)(struct kiocb *, struct iov_iter *);
	ssize_t (*write_iter)(struct kiocb *, struct iov_iter *);
	int (*iopoll)(struct kiocb *kiocb, bool spin);
	int (*iterate)(struct file *, struct dir_context *);
	int (*iterate_shared)(struct file *, struct dir_context *);
	__poll_t (*poll)(struct file *, struct poll_table_struct *);
	long (*unlocked_ioctl)(struct file *, unsigned int, unsigned long);
	long (*compat_ioctl)(struct file *, unsigned int, unsigned long);
	int (*mmap)(struct file *, struct vm_area_struct *);
	unsigned long mmap_supported_flags;
	int (*open)(struct inode *, struct file *);
	int (*flush)(struct file *, fl_owner_t id);
	int (*release)(struct inode *, struct file *);
	int (*fsync)(struct file *, loff_t, loff_t, int datasync);
	int (*fasync)(int, struct file *, int);
};

static inline struct inode *file_inode(const struct file *f)
{
	return f->f_inode;
}

static inline struct dentry *file_dentry(const struct file *f)
{
	return f->f_path.dentry;
}

static inline unsigned iminor(const struct inode *inode)
{
	return MINOR(inode->i_rdev);
}

static inline unsigned imajor(const struct inode *inode)
{
	return MAJOR(inode->i_rdev);
}

static inline loff_t i_size_read(const struct inode *inode)
{
	return inode->i_size;
}

static inline void i_size_write(struct inode *inode, loff_t i_size)
{
	inode->i_size = i_size;
}

/* Library helpers of fs/libfs.c and fs/read_write.c. */
loff_t default_llseek(struct file *file, loff_t offset, int whence);
loff_t no_llseek(struct file *file, loff_t offset, int whence);
loff_t noop_llseek(struct file *file, loff_t offset, int whence);
loff_t generic_file_llseek(struct file *file, loff_t offset, int whence);
loff_t fixed_size_llseek(struct file *file, loff_t offset, int whence, loff_t size);
loff_t vfs_setpos(struct file *file, loff_t offset, loff_t maxsize);
int simple_open(struct inode *inode, struct file *file);
int nonseekable_open(struct inode *inode, struct file *filp);
int stream_open(struct inode *inode, struct file *filp);
ssize_t simple_read_from_buffer(void __user *to, size_t count, loff_t *ppos,
				const void *from, size_t available);
ssize_t simple_write_to_buffer(void *to, size_t available, loff_t *ppos,
			       const void __user *from, size_t count);
int noop_fsync(struct file *file, loff_t start, loff_t end, int datasync);

/*
 * Single-value attribute files (debugfs and friends): get/set a u64 through
 * a printf format, as DEFINE_SIMPLE_ATTRIBUTE does.
 */
int simple_attr_open(struct inode *inode, struct file *file, int (*get)(void *, u64 *),
		     int (*set)(void *, u64), const char *fmt);
int simple_attr_release(struct inode *inode, struct file *file);
ssize_t simple_attr_read(struct file *file, char __user *buf, size_t len, loff_t *ppos);
ssize_t simple_attr_write(struct file *file, const char __user *buf, size_t len, loff_t *ppos);

#define DEFINE_SIMPLE_ATTRIBUTE(__fops, __get, __set, __fmt)                  \
	static int __fops##_open(struct inode *inode, struct file *file)      \
	{                                                                    \
		return simple_attr_open(inode, file, __get, __set, __fmt);   \
	}                                                                    \
	static const struct file_operations __fops = {                        \
		.owner = THIS_MODULE,                                        \
		.llseek = generic_file_llseek,                               \
		.read = simple_attr_read,                                    \
		.write = simple_attr_write,                                  \
		.open = __fops##_open,                                       \
		.release = simple_attr_release,                              \
	}
