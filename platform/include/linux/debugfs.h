/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * debugfs, mounted at /sys/kernel/debug. A NULL parent is the root.
 * Creation returns ERR_PTR(-EEXIST) for a name already present and hands an
 * ERR_PTR parent straight back; removal waits for the calls running on the
 * files and later calls on still-open files give -EIO.
 */
#include <linux/types.h>
#include <linux/fs.h>
#include <linux/seq_file.h>

struct dentry *debugfs_create_file(const char *name, umode_t mode, struct dentry *parent, void *data,
				   const struct file_operations *fops);
struct dentry *debugfs_create_file_unsafe(const char *name, umode_t mode, struct dentry *parent, void *data,
					  const struct file_operations *fops);
struct dentry *debugfs_create_dir(const char *name, struct dentry *parent);
struct dentry *debugfs_lookup(const char *name, struct dentry *parent);

/* Removes a file or an empty directory; a non-empty one stays. */
void debugfs_remove(struct dentry *dentry);
void debugfs_remove_recursive(struct dentry *dentry);

bool debugfs_initialized(void);

/*
 * Files of one integer: read "%llu\n" (x: "0x%0*llx\n" of the width), write
 * a number in any base. A mode without write bits gives a file that refuses
 * writes with -EACCES, one without read bits refuses reads.
 */
void debugfs_create_u8(const char *name, umode_t mode, struct dentry *parent, u8 *value);
void debugfs_create_u16(const char *name, umode_t mode, struct dentry *parent, u16 *value);
void debugfs_create_u32(const char *name, umode_t mode, struct dentry *parent, u32 *value);
void debugfs_create_u64(const char *name, umode_t mode, struct dentry *parent, u64 *value);
struct dentry *debugfs_create_ulong(const char *name, umode_t mode, struct dentry *parent, unsigned long *value);
void debugfs_create_x8(const char *name, umode_t mode, struct dentry *parent, u8 *value);
void debugfs_create_x16(const char *name, umode_t mode, struct dentry *parent, u16 *value);
void debugfs_create_x32(const char *name, umode_t mode, struct dentry *parent, u32 *value);
void debugfs_create_x64(const char *name, umode_t mode, struct dentry *parent, u64 *value);
/* Reads "Y\n" or "N\n"; writes take what kstrtobool takes. */
struct dentry *debugfs_create_bool(const char *name, umode_t mode, struct dentry *parent, bool *value);

ssize_t debugfs_attr_read(struct file *file, char __user *buf, size_t len, loff_t *ppos);
ssize_t debugfs_attr_write(struct file *file, const char __user *buf, size_t len, loff_t *ppos);

#define DEFINE_DEBUGFS_ATTRIBUTE(__fops, __get, __set, __fmt) \
	__DEFINE_ATTR_FOPS(__fops, __get, __set, __fmt, no_llseek, debugfs_attr_read, debugfs_attr_write)
