/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * tracefs, mounted at /sys/kernel/tracing: directories and files with
 * file_operations for the tracing core. A NULL parent is the root;
 * creation returns NULL on failure (a name already present included).
 */
#include <linux/types.h>
#include <linux/fs.h>

struct dentry *tracefs_create_file(const char *name, umode_t mode, struct dentry *parent, void *data,
				   const struct file_operations *fops);
struct dentry *tracefs_create_dir(const char *name, struct dentry *parent);
void tracefs_remove(struct dentry *dentry);
void tracefs_remove_recursive(struct dentry *dentry);
bool tracefs_initialized(void);
