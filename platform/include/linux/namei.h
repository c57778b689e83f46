/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Path walking (fs/namei.c): components are looked up through the dentry
 * cache (d_hash, d_compare, d_revalidate) and ->lookup on a miss; "." and
 * ".." are handled by the walker; mount points are crossed by the mount
 * table of the stand-in.
 */
#include <linux/dcache.h>

/* lookup flags */
#define LOOKUP_FOLLOW 0x0001
#define LOOKUP_DIRECTORY 0x0002
#define LOOKUP_AUTOMOUNT 0x0004
#define LOOKUP_PARENT 0x0010
#define LOOKUP_REVAL 0x0020
#define LOOKUP_RCU 0x0040
#define LOOKUP_OPEN 0x0100
#define LOOKUP_CREATE 0x0200
#define LOOKUP_EXCL 0x0400
#define LOOKUP_RENAME_TARGET 0x0800

/* The referenced child name of base (negative when it does not exist);
 * takes base's inode lock on a cache miss; ERR_PTR on failure. */
struct dentry *lookup_one_len_flags(const char *name, struct dentry *base, int len, unsigned int flags);
struct dentry *lookup_one_len(const char *name, struct dentry *base, int len);
/* Walks an absolute path through the mount table; 0 or -errno. */
int kern_path(const char *name, unsigned int flags, struct path *path);
void path_get(const struct path *path);
void path_put(const struct path *path);
