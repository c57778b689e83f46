/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Anonymous files (fs/anon_inodes.c): a file with no name in any file system. */
#include <linux/fs.h>

/* A new file with one reference whose operations are fops and private data
 * priv; flags O_RDWR and friends set its mode. ERR_PTR(-ENOMEM) on failure. */
struct file *anon_inode_getfile(const char *name, const struct file_operations *fops, void *priv, int flags);
