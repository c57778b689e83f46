/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The file-system event log: five rings of text records under /proc/fslog.
 * stlog is the storage log every subsystem and the platform's hook sites
 * write one-line storage events to; the four dlog rings are the deletion
 * log filled by the unlink and rmdir hooks. Appends work in any context
 * (no allocation, no sleeping) and return the stored text length.
 */
#include <linux/compiler.h>
#include <linux/types.h>

#define FSLOG_VERSION_STR "1.1.0"

struct fslog_data;
extern struct fslog_data fslog_data_stlog;
extern struct fslog_data fslog_data_dlog_mm;
extern struct fslog_data fslog_data_dlog_efs;
extern struct fslog_data fslog_data_dlog_etc;
extern struct fslog_data fslog_data_dlog_rmdir;

__printf(1, 2) int fslog_stlog(const char *fmt, ...);
__printf(1, 2) int fslog_dlog_mm(const char *fmt, ...);
__printf(1, 2) int fslog_dlog_efs(const char *fmt, ...);
__printf(1, 2) int fslog_dlog_etc(const char *fmt, ...);
__printf(1, 2) int fslog_dlog_rmdir(const char *fmt, ...);

__printf(2, 0) int vfslog(struct fslog_data *fl, const char *fmt, va_list args);
/* Stores user text as it is (never as a format). */
int fslog(struct fslog_data *fl, const char *text);

#define FSLOG_ACTION_READ 3
#define FSLOG_ACTION_WRITE 4
/* Action 4 appends count bytes of user text; any other action reads. */
int do_fslog(int action, struct fslog_data *fl, char __user *buf, int count);

/* Ring size in bytes (what llseek of the log files reports). */
u32 fslog_ring_len(const struct fslog_data *fl);

/*
 * Unmount reporting of the platform's mntput_no_expire and ksys_umount:
 * the last mount put's way out, and the storage-log line of an unmount.
 */
enum {
	UMOUNT_ADDED_TASK = 0,
	UMOUNT_REMAIN_NS = 1,
	UMOUNT_REMAIN_CNT = 2,
	UMOUNT_DELAY_TASK = 3,
};
extern int sys_umount_trace_status;
extern const char *const umount_exit_str[4];
/* Writes "[SYS](dev[maj:min]): umount(...)" for a qfat or FAT volume
 * unmounted by root from a thread other than the framework's. */
void fslog_sys_umount(const char *dev_name, unsigned int major, unsigned int minor, unsigned long magic,
		      int mnt_flags, int flags, uid_t ruid, const char *comm);

#ifndef QFAT_SUPER_MAGIC
#define QFAT_SUPER_MAGIC 0x4B17E6C2
#endif
#ifndef MSDOS_SUPER_MAGIC
#define MSDOS_SUPER_MAGIC 0x4d44
#endif
#ifndef SDCARDFS_SUPER_MAGIC
#define SDCARDFS_SUPER_MAGIC 0x5DCA2DF5
#endif
#ifndef FUSE_SUPER_MAGIC
#define FUSE_SUPER_MAGIC 0x65735546
#endif

/* Deletion log. */
struct dentry;
struct inode;
struct path;
struct hlist_head;

#define DLOG_HASH_BITS 7
#define DLOG_MM 0
#define DLOG_EFS 1
#define DLOG_ETC 2

extern struct hlist_head ext_tbl_mm[1 << DLOG_HASH_BITS];
extern struct hlist_head ext_tbl_tmp[1 << DLOG_HASH_BITS];

int dlog_keyword_hash_init(void);
void dlog_keyword_hash_exit(void);
/* True when the text after the last separator is in the table. */
bool is_ext(const char *name, char token, struct hlist_head *tbl);

/*
 * What the unlink hook does with a deleted file: its class (DLOG_MM,
 * DLOG_EFS, DLOG_ETC) or -1 for nothing, and the mark (0 "data",
 * 2 "emulated", -1 other mounts), from the name of the mount point, the
 * file system's magic, the file name and its size.
 */
int dlog_classify(const char *mnt_name, unsigned long magic, const char *name, loff_t size, int *mark);
/* The deletion-log line of a file whose path within its file system is
 * known; uid is the deleting task's effective user id. */
void dlog_store_path(const char *path, uid_t uid, unsigned long parent_ino, unsigned long ino, loff_t size,
		     bool has_inode, int klass, int mark);
/* The rmdir line of a directory at depth below its file system's root
 * (0 the root, 1 a child, 2 a grandchild; deeper ones are not logged) on
 * the mount named mnt_name. */
void dlog_rmdir_path(const char *mnt_name, const char *path, int depth, uid_t uid, unsigned long parent_ino);

/*
 * The hooks of the VFS, called after vfs_unlink and vfs_rmdir succeeded
 * with the victim's dentry (its inode still held by the caller) and the
 * parent directory's path. store_log writes the line of a file of class
 * klass (DLOG_*) with the mark from dlog_classify.
 */
void dlog_hook(struct dentry *dentry, struct inode *inode, struct path *path);
void dlog_hook_rmdir(struct dentry *dentry, struct path *path);
void store_log(struct dentry *dentry, struct inode *inode, struct path *path, int klass, int mark);

int fslog_init(void);
