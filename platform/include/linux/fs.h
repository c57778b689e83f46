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
#include <linux/list.h>
#include <linux/spinlock.h>
#include <linux/atomic.h>
#include <linux/mutex.h>
#include <linux/uidgid.h>
#include <linux/migrate_mode.h>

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

#ifndef O_DSYNC
#define O_DSYNC 010000
#endif
#ifndef O_DIRECT
#define O_DIRECT 040000
#endif
#ifndef __O_SYNC
#define __O_SYNC 04000000
#endif
#ifndef O_SYNC
#define O_SYNC (__O_SYNC | O_DSYNC)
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

struct file_system_type;
struct super_operations;
struct dentry_operations;

struct super_block {
	struct list_head s_list; /* the list of all super blocks (VFS facility) */
	dev_t s_dev;
	unsigned char s_blocksize_bits;
	unsigned long s_blocksize;
	unsigned long long s_maxbytes;
	struct file_system_type *s_type;
	const struct super_operations *s_op;
	unsigned long s_flags;
	unsigned long s_iflags;
	unsigned long s_magic;
	struct dentry *s_root;
	struct rw_semaphore s_umount; /* held for writing across mount and unmount */
	int s_count;                  /* references to the structure (sb_lock) */
	atomic_t s_active;            /* active mounts */
	const struct dentry_operations *s_d_op; /* default operations of new dentries */
	struct block_device *s_bdev;
	struct backing_dev_info *s_bdi;
	struct hlist_node s_instances; /* the file-system type's super blocks */
	char s_id[32];
	void *s_fs_info;
	fmode_t s_mode;               /* how s_bdev was opened */
	u32 s_time_gran; /* nanoseconds */
	time64_t s_time_min;
	time64_t s_time_max;
	char *s_options;              /* the option string of the mount (for show) */
	spinlock_t s_inode_list_lock;
	struct list_head s_inodes;    /* every inode of the super block */
	struct list_head s_dirty;     /* dirty inodes, oldest first (s_inode_list_lock) */
	int cleancache_poolid;        /* CLEANCACHE_NO_POOL until a back end gives one */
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

/* The current time for an inode's time stamps, clamped to its super
 * block's time range and truncated to its granularity (like the kernel's
 * current_time). */
struct timespec64 current_time(struct inode *inode);
struct timespec64 timespec64_trunc(struct timespec64 t, unsigned gran);
/* t clamped to the inode's super-block time range and granularity. */
struct timespec64 timestamp_truncate(struct timespec64 t, struct inode *inode);

struct inode_operations;

/* ---- page cache: address spaces and their operations (mm/filemap.c) ---- */
struct page;
struct writeback_control;
struct page_cache_tree; /* the pages of a mapping by index (mm/filemap.cpp) */
typedef unsigned long pgoff_t; /* same typedef as linux/mm_types.h */

/* Flags of write_begin. */
#define AOP_FLAG_CONT_EXPAND 0x0001 /* called from cont_expand */
#define AOP_FLAG_NOFS 0x0002
/* ->writepage's "the page was unlocked and redirtied, nothing written". */
#define AOP_WRITEPAGE_ACTIVATE 0x80000

struct address_space_operations {
	int (*writepage)(struct page *page, struct writeback_control *wbc);
	int (*readpage)(struct file *, struct page *);
	int (*writepages)(struct address_space *, struct writeback_control *);
	int (*set_page_dirty)(struct page *page);
	int (*readpages)(struct file *filp, struct address_space *mapping, struct list_head *pages,
			 unsigned nr_pages);
	int (*write_begin)(struct file *, struct address_space *mapping, loff_t pos, unsigned len,
			   unsigned flags, struct page **pagep, void **fsdata);
	int (*write_end)(struct file *, struct address_space *mapping, loff_t pos, unsigned len,
			 unsigned copied, struct page *page, void *fsdata);
	sector_t (*bmap)(struct address_space *, sector_t);
	void (*invalidatepage)(struct page *, unsigned int, unsigned int);
	int (*releasepage)(struct page *, gfp_t);
	void (*freepage)(struct page *);
	ssize_t (*direct_IO)(struct kiocb *, struct iov_iter *iter);
	/* Non-LRU movable pages (__SetPageMovable): compaction's isolate, move and put-back. */
	bool (*isolate_page)(struct page *, isolate_mode_t);
	int (*migratepage)(struct address_space *, struct page *newpage, struct page *page, enum migrate_mode);
	void (*putback_page)(struct page *);
};

/* mapping->flags: errors seen by write-back, reported once by the next wait. */
#define AS_EIO 0
#define AS_ENOSPC 1

/* The page cache of one inode. Pages hold one reference each while cached
 * and are found by index under the tree's own lock. */
struct address_space {
	struct inode *host;
	struct page_cache_tree *i_pages;
	unsigned long nrpages;
	pgoff_t writeback_index; /* where cyclic write-back resumes */
	const struct address_space_operations *a_ops;
	unsigned long flags;
	gfp_t gfp_mask;
	spinlock_t private_lock;
	struct list_head private_list;
	void *private_data;
};

/* Sets up an inode's own mapping once (new_inode does it). */
void address_space_init_once(struct address_space *mapping, struct inode *host);

/* Read-ahead state of an open file (pages). */
struct file_ra_state {
	pgoff_t start;
	unsigned int size;
	unsigned int async_size;
	unsigned int ra_pages;
	unsigned int mmap_miss;
	loff_t prev_pos;
};
/* The read-ahead window of a file opened on mapping (its bdi's ra_pages). */
void file_ra_state_init(struct file_ra_state *ra, struct address_space *mapping);

/* One synchronous I/O request on a file (linux/fs.h's kiocb). */
#define IOCB_EVENTFD (1 << 0)
#define IOCB_APPEND (1 << 1)
#define IOCB_DIRECT (1 << 2)
#define IOCB_HIPRI (1 << 3)
#define IOCB_DSYNC (1 << 4)
#define IOCB_SYNC (1 << 5)
#define IOCB_WRITE (1 << 6)
#define IOCB_NOWAIT (1 << 7)

struct kiocb {
	struct file *ki_filp;
	loff_t ki_pos;
	void (*ki_complete)(struct kiocb *iocb, long ret, long ret2);
	void *private_;
	int ki_flags;
	u16 ki_hint;
	u16 ki_ioprio;
};

static inline bool is_sync_kiocb(struct kiocb *kiocb)
{
	return kiocb->ki_complete == NULL;
}
/* ki_flags from the file's open flags (O_APPEND, O_DIRECT, O_DSYNC/O_SYNC, IS_SYNC). */
void init_sync_kiocb(struct kiocb *kiocb, struct file *filp);

/* Buffered and direct file I/O through ->readpage/->write_begin/->direct_IO
 * (mm/filemap.c); an O_SYNC or O_DSYNC write ends with vfs_fsync_range. */
ssize_t generic_file_read_iter(struct kiocb *iocb, struct iov_iter *iter);
struct pipe_inode_info;
/* Reads up to len bytes at *ppos into pipe through the file's read_iter:
 * page-cache pages are lent, not copied (fs/splice.c). */
ssize_t generic_file_splice_read(struct file *in, loff_t *ppos, struct pipe_inode_info *pipe, size_t len,
				 unsigned int flags);
ssize_t generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from);
ssize_t __generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from);
ssize_t generic_write_checks(struct kiocb *iocb, struct iov_iter *from);
ssize_t generic_perform_write(struct file *file, struct iov_iter *i, loff_t pos);
ssize_t generic_file_direct_write(struct kiocb *iocb, struct iov_iter *from);
ssize_t generic_write_sync(struct kiocb *iocb, ssize_t count);
/* ->fsync of the file over [start, end]; -EINVAL without one (fs/sync.c). */
int vfs_fsync_range(struct file *file, loff_t start, loff_t end, int datasync);
/* Writes and waits for the data, then the inode (fs/libfs.c). */
int __generic_file_fsync(struct file *file, loff_t start, loff_t end, int datasync);
int generic_file_fsync(struct file *file, loff_t start, loff_t end, int datasync);
int file_update_time(struct file *file);
/* The generic read-only file mapping over filemap_fault. */
int generic_file_mmap(struct file *file, struct vm_area_struct *vma);

/* Write-back and waiting over a byte range of a mapping (mm/filemap.c). */
int filemap_fdatawrite(struct address_space *mapping);
int filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end);
int filemap_flush(struct address_space *mapping);
int filemap_fdatawait_range(struct address_space *mapping, loff_t start, loff_t end);
int filemap_write_and_wait(struct address_space *mapping);
int filemap_write_and_wait_range(struct address_space *mapping, loff_t lstart, loff_t lend);
int file_write_and_wait_range(struct file *file, loff_t start, loff_t end);
int filemap_check_errors(struct address_space *mapping);
int invalidate_inode_pages2_range(struct address_space *mapping, pgoff_t start, pgoff_t end);
/* Runs ->writepages (or generic_writepages) with the control (mm/page-writeback.c). */
int do_writepages(struct address_space *mapping, struct writeback_control *wbc);

/* Dropping cached pages (mm/truncate.c). */
void truncate_inode_pages(struct address_space *mapping, loff_t lstart);
void truncate_inode_pages_range(struct address_space *mapping, loff_t lstart, loff_t lend);
void truncate_inode_pages_final(struct address_space *mapping);
void truncate_pagecache(struct inode *inode, loff_t newsize);
void truncate_setsize(struct inode *inode, loff_t newsize);

/* Block mapping of direct I/O (fs/direct-io.c). */
struct buffer_head;
typedef int(get_block_t)(struct inode *inode, sector_t iblock, struct buffer_head *bh_result, int create);
typedef int(dio_iodone_t)(struct kiocb *iocb, loff_t offset, ssize_t bytes, void *private_);
typedef void(dio_submit_t)(void *bio, struct inode *inode, loff_t file_offset);
#define DIO_LOCKING 0x01
#define DIO_SKIP_HOLES 0x02
/* Direct I/O carried out synchronously block by block through get_block:
 * reads zero-fill holes; with DIO_SKIP_HOLES a write into a hole inside the
 * file stops there (the caller then writes the rest through the page cache). */
ssize_t __blockdev_direct_IO(struct kiocb *iocb, struct inode *inode, struct block_device *bdev,
			     struct iov_iter *iter, get_block_t get_block, dio_iodone_t end_io,
			     dio_submit_t submit_io, int flags);
static inline ssize_t blockdev_direct_IO(struct kiocb *iocb, struct inode *inode, struct iov_iter *iter,
					 get_block_t get_block);
/* ---- end of the page cache block ---- */

/* An inode. */
struct inode {
	umode_t i_mode;
	kuid_t i_uid;
	kgid_t i_gid;
	unsigned int i_flags;
	const struct inode_operations *i_op;
	struct super_block *i_sb;
	struct address_space *i_mapping;
	unsigned long i_ino;
	unsigned int i_nlink;
	dev_t i_rdev;
	loff_t i_size;
	struct timespec64 i_atime;
	struct timespec64 i_mtime;
	struct timespec64 i_ctime;
	spinlock_t i_lock; /* i_state, i_count changes that decide the fate of the inode */
	unsigned short i_bytes;
	u8 i_blkbits;
	u64 i_blocks; /* 512-byte blocks */
	unsigned long i_state;
	struct rw_semaphore i_rwsem;
	unsigned long dirtied_when; /* jiffies of the first dirtying */
	struct hlist_node i_hash;
	struct list_head i_io_list; /* the super block's dirty list */
	struct list_head i_sb_list;
	struct hlist_head i_dentry; /* aliases */
	u64 i_version;
	atomic_t i_count;
	const struct file_operations *i_fop;
	u32 i_generation;
	void *i_private;
	struct address_space i_data; /* the inode's own page cache (i_mapping) */
};

/* i_state */
#define I_DIRTY_SYNC (1 << 0)
#define I_DIRTY_DATASYNC (1 << 1)
#define I_DIRTY_PAGES (1 << 2)
#define I_NEW (1 << 3)
#define I_WILL_FREE (1 << 4)
#define I_FREEING (1 << 5)
#define I_CLEAR (1 << 6)
#define I_SYNC (1 << 7)
#define I_DIRTY_INODE (I_DIRTY_SYNC | I_DIRTY_DATASYNC)
#define I_DIRTY (I_DIRTY_INODE | I_DIRTY_PAGES)

/* A directory entry (more in linux/dcache.h). */
struct dentry {
	unsigned int d_flags;
	spinlock_t d_lock; /* the file system's per-dentry state (d_fsdata, d_time); zeroed: unlocked */
	struct hlist_node d_hash; /* the parent's hashed children (dcache lock) */
	struct dentry *d_parent;
	struct qstr d_name;
	struct inode *d_inode;
	unsigned char d_iname[40]; /* short names live here */
	int d_count;               /* references (dcache lock) */
	const struct dentry_operations *d_op;
	struct super_block *d_sb;
	unsigned long d_time;
	void *d_fsdata;
	struct list_head d_child;   /* the parent's children */
	struct list_head d_subdirs; /* our children */
	struct hlist_node d_alias;  /* the inode's aliases */
};

/* An open file. */
struct file {
	struct path f_path;
	struct inode *f_inode;
	const struct file_operations *f_op;
	atomic_long_t f_count;    /* references: descriptors, mappings, fget() callers */
	struct mutex f_pos_lock;  /* one read/write/lseek at the file position at a time */
	unsigned int f_flags;
	fmode_t f_mode;
	loff_t f_pos;
	u64 f_version;
	void *private_data;
	struct address_space *f_mapping;
	struct file_ra_state f_ra;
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
	ssize_t (*splice_read)(struct file *, loff_t *, struct pipe_inode_info *, size_t, unsigned int);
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

struct kstatfs;
struct kstat;
struct writeback_control;
struct seq_file;

/* Attribute changes (struct iattr, ia_valid bits). */
#define ATTR_MODE (1 << 0)
#define ATTR_UID (1 << 1)
#define ATTR_GID (1 << 2)
#define ATTR_SIZE (1 << 3)
#define ATTR_ATIME (1 << 4)
#define ATTR_MTIME (1 << 5)
#define ATTR_CTIME (1 << 6)
#define ATTR_ATIME_SET (1 << 7)
#define ATTR_MTIME_SET (1 << 8)
#define ATTR_FORCE (1 << 9)
#define ATTR_KILL_SUID (1 << 11)
#define ATTR_KILL_SGID (1 << 12)
#define ATTR_FILE (1 << 13)
#define ATTR_KILL_PRIV (1 << 14)
#define ATTR_OPEN (1 << 15)
#define ATTR_TIMES_SET (1 << 16)
#define ATTR_TOUCH (1 << 17)

struct iattr {
	unsigned int ia_valid;
	umode_t ia_mode;
	kuid_t ia_uid;
	kgid_t ia_gid;
	loff_t ia_size;
	struct timespec64 ia_atime;
	struct timespec64 ia_mtime;
	struct timespec64 ia_ctime;
	struct file *ia_file;
};

struct super_operations {
	struct inode *(*alloc_inode)(struct super_block *sb);
	void (*destroy_inode)(struct inode *);
	void (*free_inode)(struct inode *);
	void (*dirty_inode)(struct inode *, int flags);
	int (*write_inode)(struct inode *, struct writeback_control *wbc);
	int (*drop_inode)(struct inode *);
	void (*evict_inode)(struct inode *);
	void (*put_super)(struct super_block *);
	int (*sync_fs)(struct super_block *sb, int wait);
	int (*freeze_super)(struct super_block *);
	int (*freeze_fs)(struct super_block *);
	int (*thaw_super)(struct super_block *);
	int (*unfreeze_fs)(struct super_block *);
	int (*statfs)(struct dentry *, struct kstatfs *);
	int (*remount_fs)(struct super_block *, int *, char *);
	void (*umount_begin)(struct super_block *);
	int (*show_options)(struct seq_file *, struct dentry *);
};

/* rename flags */
#define RENAME_NOREPLACE (1 << 0)
#define RENAME_EXCHANGE (1 << 1)
#define RENAME_WHITEOUT (1 << 2)

struct inode_operations {
	struct dentry *(*lookup)(struct inode *, struct dentry *, unsigned int);
	const char *(*get_link)(struct dentry *, struct inode *, void *done);
	int (*permission)(struct inode *, int);
	void *get_acl;
	int (*readlink)(struct dentry *, char __user *, int);
	int (*create)(struct inode *, struct dentry *, umode_t, bool);
	int (*link)(struct dentry *, struct inode *, struct dentry *);
	int (*unlink)(struct inode *, struct dentry *);
	int (*symlink)(struct inode *, struct dentry *, const char *);
	int (*mkdir)(struct inode *, struct dentry *, umode_t);
	int (*rmdir)(struct inode *, struct dentry *);
	int (*mknod)(struct inode *, struct dentry *, umode_t, dev_t);
	int (*rename)(struct inode *, struct dentry *, struct inode *, struct dentry *, unsigned int);
	int (*setattr)(struct dentry *, struct iattr *);
	int (*getattr)(const struct path *, struct kstat *, u32, unsigned int);
};

/* fs_flags */
#define FS_REQUIRES_DEV 1
#define FS_BINARY_MOUNTDATA 2
#define FS_HAS_SUBTYPE 4
#define FS_USERNS_MOUNT 8
#define FS_RENAME_DOES_D_MOVE 32768

struct file_system_type {
	const char *name;
	int fs_flags;
	void *init_fs_context;
	void *parameters;
	struct dentry *(*mount)(struct file_system_type *, int, const char *, void *);
	void (*kill_sb)(struct super_block *);
	struct module *owner;
	struct file_system_type *next;
	struct hlist_head fs_supers;
};

/* File-system types (fs/filesystems.c). */
int register_filesystem(struct file_system_type *fs);
int unregister_filesystem(struct file_system_type *fs);
/* The registered type of that name, or NULL. */
struct file_system_type *get_fs_type(const char *name);

/*
 * Super blocks (fs/super.c). mount_bdev opens the device named dev_name
 * ("/dev/<name>"), finds or builds its super block and runs fill_super
 * with s_umount held; the result is a referenced root dentry.
 */
struct dentry *mount_bdev(struct file_system_type *fs_type, int flags, const char *dev_name, void *data,
			  int (*fill_super)(struct super_block *, void *, int));
void kill_block_super(struct super_block *sb);
void generic_shutdown_super(struct super_block *sb);
/* Drops an active reference; the last one runs the type's kill_sb. */
void deactivate_super(struct super_block *sb);
/* f on every mounted super block, s_umount held for reading. */
void iterate_supers(void (*f)(struct super_block *, void *), void *arg);
/* Writes the dirty inodes, then ->sync_fs and the device (fs/sync.c). */
int sync_filesystem(struct super_block *sb);
/* Runs ->remount_fs and then changes the flags, as do_remount_sb does. */
int do_remount_sb(struct super_block *sb, int sb_flags, void *data, int force);

/* Inodes (fs/inode.c). */
struct inode *new_inode(struct super_block *sb);
ino_t iunique(struct super_block *sb, ino_t max_reserved);
void __insert_inode_hash(struct inode *inode, unsigned long hashval);
static inline void insert_inode_hash(struct inode *inode)
{
	__insert_inode_hash(inode, inode->i_ino);
}
void __remove_inode_hash(struct inode *inode);
static inline void remove_inode_hash(struct inode *inode)
{
	__remove_inode_hash(inode);
}
static inline int inode_unhashed(struct inode *inode)
{
	return hlist_unhashed(&inode->i_hash);
}
/* The cached inode of that number on sb, referenced, or NULL. */
struct inode *ilookup(struct super_block *sb, unsigned long ino);
struct inode *igrab(struct inode *inode);
void ihold(struct inode *inode);
void iput(struct inode *inode);
void clear_inode(struct inode *inode);
void inode_init_once(struct inode *inode);
int generic_drop_inode(struct inode *inode);
/* Drops every unreferenced inode of sb; true when none is left busy. */
bool evict_inodes(struct super_block *sb);

void set_nlink(struct inode *inode, unsigned int nlink);
void inc_nlink(struct inode *inode);
void drop_nlink(struct inode *inode);
void clear_nlink(struct inode *inode);

void __mark_inode_dirty(struct inode *inode, int flags);
static inline void mark_inode_dirty(struct inode *inode)
{
	__mark_inode_dirty(inode, I_DIRTY);
}
static inline void mark_inode_dirty_sync(struct inode *inode)
{
	__mark_inode_dirty(inode, I_DIRTY_SYNC);
}
/* Writes the inode through ->write_inode when it is dirty (sync: wait). */
int write_inode_now(struct inode *inode, int sync);
int sync_inode_metadata(struct inode *inode, int wait);

static inline void inode_lock(struct inode *inode)
{
	down_write(&inode->i_rwsem);
}
static inline void inode_unlock(struct inode *inode)
{
	up_write(&inode->i_rwsem);
}
static inline void inode_lock_shared(struct inode *inode)
{
	down_read(&inode->i_rwsem);
}
static inline void inode_unlock_shared(struct inode *inode)
{
	up_read(&inode->i_rwsem);
}
static inline int inode_trylock(struct inode *inode)
{
	return down_write_trylock(&inode->i_rwsem);
}
static inline int inode_is_locked(struct inode *inode)
{
	return rwsem_is_locked(&inode->i_rwsem);
}

#define S_SYNC 1
#define S_NOATIME 2
#define S_APPEND 4
#define S_IMMUTABLE 8
#define S_DEAD 16
#define S_NOQUOTA 32
#define S_DIRSYNC 64
#define S_NOCMTIME 128

static inline bool IS_SYNC(const struct inode *inode)
{
	return (inode->i_sb->s_flags & SB_SYNCHRONOUS) || (inode->i_flags & S_SYNC);
}
static inline bool IS_DIRSYNC(const struct inode *inode)
{
	return (inode->i_sb->s_flags & (SB_SYNCHRONOUS | SB_DIRSYNC)) || (inode->i_flags & (S_SYNC | S_DIRSYNC));
}
static inline bool IS_RDONLY(const struct inode *inode)
{
	return sb_rdonly(inode->i_sb);
}
/* Attributes as stat() reports them (linux/stat.h). */
struct kstat {
	u32 result_mask;
	umode_t mode;
	unsigned int nlink;
	u32 blksize;
	u64 attributes;
	u64 attributes_mask;
	u64 ino;
	dev_t dev;
	dev_t rdev;
	kuid_t uid;
	kgid_t gid;
	loff_t size;
	struct timespec64 atime;
	struct timespec64 mtime;
	struct timespec64 ctime;
	struct timespec64 btime;
	u64 blocks;
};

/*
 * Attribute changes (fs/attr.c): setattr_prepare checks a change against
 * the caller's credentials (owner, group membership, the size limit) like
 * the platform does before ->setattr acts; setattr_copy copies the checked
 * fields into the inode (a mode loses S_ISGID unless the caller is in the
 * group or may override).
 */
int setattr_prepare(struct dentry *dentry, struct iattr *attr);
void setattr_copy(struct inode *inode, const struct iattr *attr);
/* 0 when offset is an acceptable new size; -EFBIG past s_maxbytes. */
int inode_newsize_ok(const struct inode *inode, loff_t offset);
bool inode_owner_or_capable(const struct inode *inode);
/* Fills stat from the inode (fs/stat.c); block size 1 << i_blkbits. */
void generic_fillattr(struct inode *inode, struct kstat *stat);
/* Nothing but the byte count's bound of i_blocks/i_bytes (fs/stat.c). */
loff_t inode_get_bytes(struct inode *inode);

/* Directory reading (fs/readdir.c): iterate hands each entry to ctx->actor;
 * an actor that returns non-zero stops the walk. Types: linux/fs_types.h. */
struct dir_context;
typedef int (*filldir_t)(struct dir_context *, const char *, int, loff_t, u64, unsigned);
struct dir_context {
	filldir_t actor;
	loff_t pos;
};

static inline bool dir_emit(struct dir_context *ctx, const char *name, int namelen, u64 ino, unsigned type)
{
	return ctx->actor(ctx, name, namelen, ctx->pos, ino, type) == 0;
}
static inline bool dir_emit_dot(struct file *file, struct dir_context *ctx)
{
	return ctx->actor(ctx, ".", 1, ctx->pos, file->f_path.dentry->d_inode->i_ino, 4 /* DT_DIR */) == 0;
}
bool dir_emit_dotdot(struct file *file, struct dir_context *ctx);
/* "." at position 0 and ".." at 1; the position ends at 2. */
static inline bool dir_emit_dots(struct file *file, struct dir_context *ctx)
{
	if (ctx->pos == 0) {
		if (!dir_emit_dot(file, ctx))
			return false;
		ctx->pos = 1;
	}
	if (ctx->pos == 1) {
		if (!dir_emit_dotdot(file, ctx))
			return false;
		ctx->pos = 2;
	}
	return true;
}
/* read() on a directory: -EISDIR. */
ssize_t generic_read_dir(struct file *filp, char __user *buf, size_t siz, loff_t *ppos);

/* Library helpers of fs/libfs.c and fs/read_write.c. */
loff_t default_llseek(struct file *file, loff_t offset, int whence);
loff_t no_llseek(struct file *file, loff_t offset, int whence);
loff_t noop_llseek(struct file *file, loff_t offset, int whence);
/* The operations of an opened block-device node (ioctls only). */
extern const struct file_operations def_blk_fops;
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

/* The attribute-file operations both DEFINE_SIMPLE_ATTRIBUTE and DEFINE_DEBUGFS_ATTRIBUTE build. */
#define __DEFINE_ATTR_FOPS(__fops, __get, __set, __fmt, __llseek, __read, __write) \
	static int __fops##_open(struct inode *inode, struct file *file)      \
	{                                                                    \
		return simple_attr_open(inode, file, __get, __set, __fmt);   \
	}                                                                    \
	static const struct file_operations __fops = {                        \
		.owner = THIS_MODULE,                                        \
		.llseek = __llseek,                                          \
		.read = __read,                                              \
		.write = __write,                                            \
		.open = __fops##_open,                                       \
		.release = simple_attr_release,                              \
	}

#define DEFINE_SIMPLE_ATTRIBUTE(__fops, __get, __set, __fmt) \
	__DEFINE_ATTR_FOPS(__fops, __get, __set, __fmt, generic_file_llseek, simple_attr_read, simple_attr_write)

static inline unsigned int i_blocksize(const struct inode *node)
{
	return 1u << node->i_blkbits;
}

static inline ssize_t blockdev_direct_IO(struct kiocb *iocb, struct inode *inode, struct iov_iter *iter,
					 get_block_t get_block)
{
	return __blockdev_direct_IO(iocb, inode, inode->i_sb->s_bdev, iter, get_block, NULL, NULL,
				    DIO_LOCKING | DIO_SKIP_HOLES);
}

/*
 * The VFS call layer (fs/open.c, fs/read_write.c, fs/namei.c, fs/attr.c,
 * fs/stat.c, fs/sync.c, fs/ioctl.c, fs/readdir.c): what system calls and
 * kernel users go through. Namespace calls expect the parent directory's
 * inode lock held (lock_rename for vfs_rename), as in the kernel; they check
 * permissions with the caller's credentials.
 */
struct kstat;
struct cred;

int generic_permission(struct inode *inode, int mask);
int inode_permission(struct inode *inode, int mask);

struct file *filp_open(const char *filename, int flags, umode_t mode);
struct file *dentry_open(const struct path *path, int flags, const struct cred *cred);
int filp_close(struct file *filp, fl_owner_t id);

ssize_t vfs_read(struct file *file, char __user *buf, size_t count, loff_t *pos);
ssize_t vfs_write(struct file *file, const char __user *buf, size_t count, loff_t *pos);
ssize_t kernel_read(struct file *file, void *buf, size_t count, loff_t *pos);
ssize_t kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos);
loff_t vfs_llseek(struct file *file, loff_t offset, int whence);

int vfs_create(struct inode *dir, struct dentry *dentry, umode_t mode, bool want_excl);
int vfs_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode);
int vfs_rmdir(struct inode *dir, struct dentry *dentry);
int vfs_unlink(struct inode *dir, struct dentry *dentry, struct inode **delegated_inode);
int vfs_symlink(struct inode *dir, struct dentry *dentry, const char *oldname);
int vfs_link(struct dentry *old_dentry, struct inode *dir, struct dentry *new_dentry,
	     struct inode **delegated_inode);
int vfs_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir, struct dentry *new_dentry,
	       struct inode **delegated_inode, unsigned int flags);
/* Locks both parents of a rename (one when they are the same); returns the
 * common ancestor's child (trap) on either side, else NULL. */
struct dentry *lock_rename(struct dentry *p1, struct dentry *p2);
void unlock_rename(struct dentry *p1, struct dentry *p2);
/* Is new_dentry old_dentry or below it? */
bool is_subdir(struct dentry *new_dentry, struct dentry *old_dentry);
/* Reads a link's target through ->get_link into buf (no NUL); length or -errno. */
int vfs_readlink(struct dentry *dentry, char __user *buf, int buflen);

int iterate_dir(struct file *file, struct dir_context *ctx);
int notify_change(struct dentry *dentry, struct iattr *attr, struct inode **delegated_inode);
int do_truncate(struct dentry *dentry, loff_t length, unsigned int time_attrs, struct file *filp);
int vfs_getattr(const struct path *path, struct kstat *stat, u32 request_mask, unsigned int query_flags);
int vfs_fsync_range(struct file *file, loff_t start, loff_t end, int datasync);
int vfs_fsync(struct file *file, int datasync);
/* ->unlocked_ioctl of the file, -ENOTTY without one. */
long vfs_ioctl(struct file *filp, unsigned int cmd, unsigned long arg);

/* More open() flags (the host's values, so the C library's agree). */
#ifndef O_LARGEFILE
#define O_LARGEFILE 0100000
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0200000
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0400000
#endif
#ifndef O_NOATIME
#define O_NOATIME 01000000
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0400
#endif

static inline bool IS_DEADDIR(const struct inode *inode)
{
	return inode->i_flags & S_DEAD;
}
#ifndef O_ACCMODE
#define O_ACCMODE 03
#endif
#ifndef O_LARGEFILE
#define O_LARGEFILE 0100000
#endif
/* Opening a path as a file (device nodes and regular files). */
struct file *filp_open(const char *filename, int flags, umode_t mode);
int filp_close(struct file *filp, fl_owner_t id);
char *file_path(struct file *filp, char *buf, int buflen);
/* "<mount directory><path within the file system>"; ERR_PTR(-ENAMETOOLONG). */
char *d_path(const struct path *path, char *buf, int buflen);
