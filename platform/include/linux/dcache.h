/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The dentry cache (fs/dcache.c): dentries are hashed by parent and name
 * hash; a lookup honours the parent's d_hash and d_compare; unreferenced
 * hashed dentries (negative ones too) stay cached until they are dropped,
 * pruned by unmount or replaced.
 */
#include <linux/fs.h>
#include <linux/stringhash.h>

struct dentry_operations {
	int (*d_revalidate)(struct dentry *, unsigned int);
	int (*d_weak_revalidate)(struct dentry *, unsigned int);
	int (*d_hash)(const struct dentry *, struct qstr *);
	int (*d_compare)(const struct dentry *, unsigned int, const char *, const struct qstr *);
	int (*d_delete)(const struct dentry *);
	int (*d_init)(struct dentry *);
	void (*d_release)(struct dentry *);
	void (*d_prune)(struct dentry *);
	void (*d_iput)(struct dentry *, struct inode *);
};

/* d_flags */
#define DCACHE_OP_HASH 0x00000001
#define DCACHE_OP_COMPARE 0x00000002
#define DCACHE_OP_REVALIDATE 0x00000004
#define DCACHE_OP_DELETE 0x00000008
#define DCACHE_OP_PRUNE 0x00000010
#define DCACHE_DISCONNECTED 0x00000020
#define DCACHE_NEED_AUTOMOUNT 0x00020000
#define DCACHE_DENTRY_KILLED 0x00100000

static inline struct inode *d_inode(const struct dentry *dentry)
{
	return dentry->d_inode;
}
static inline struct inode *d_backing_inode(const struct dentry *dentry)
{
	return dentry->d_inode;
}
static inline bool d_really_is_negative(const struct dentry *dentry)
{
	return !dentry->d_inode;
}
static inline bool d_really_is_positive(const struct dentry *dentry)
{
	return dentry->d_inode;
}
static inline bool d_is_negative(const struct dentry *dentry)
{
	return !dentry->d_inode;
}
static inline bool d_unhashed(const struct dentry *dentry)
{
	return hlist_unhashed(&dentry->d_hash);
}
static inline bool IS_ROOT(const struct dentry *dentry)
{
	return dentry == dentry->d_parent;
}

/* The hash of a name as the dcache computes it without a d_hash. */
static inline u32 d_name_hash(const struct dentry *parent, const unsigned char *name, unsigned int len)
{
	return full_name_hash(parent, (const char *)name, len);
}

struct dentry *d_alloc(struct dentry *parent, const struct qstr *name);
struct dentry *d_alloc_name(struct dentry *parent, const char *name);
/* The root dentry of a new super block; releases the inode on failure. */
struct dentry *d_make_root(struct inode *root_inode);
void d_set_d_op(struct dentry *dentry, const struct dentry_operations *op);
void d_instantiate(struct dentry *dentry, struct inode *inode);
void d_rehash(struct dentry *dentry);
void d_add(struct dentry *dentry, struct inode *inode);
/*
 * Binds inode (or none) to an unhashed dentry from ->lookup. A directory
 * inode that already has an alias keeps it: the alias is moved to the new
 * name and returned referenced, and the extra inode reference is dropped.
 */
struct dentry *d_splice_alias(struct inode *inode, struct dentry *dentry);
/* A referenced hashed alias of inode (an unhashed one when none), or NULL. */
struct dentry *d_find_alias(struct inode *inode);
struct dentry *d_find_any_alias(struct inode *inode);
void __d_drop(struct dentry *dentry);
void d_drop(struct dentry *dentry);
void d_delete(struct dentry *dentry);
void d_invalidate(struct dentry *dentry);
/* Gives dentry target's name and parent; target is unhashed. */
void d_move(struct dentry *dentry, struct dentry *target);
/* The referenced child of parent called name, or NULL (no revalidation). */
struct dentry *d_lookup(const struct dentry *parent, const struct qstr *name);
struct dentry *dget(struct dentry *dentry);
struct dentry *dget_parent(struct dentry *dentry);
void dput(struct dentry *dentry);
/* Drops every unused dentry below (and including unused children of) parent. */
void shrink_dcache_parent(struct dentry *parent);
void shrink_dcache_for_umount(struct super_block *sb);
/* The path of a dentry within its file system, like dentry_path_raw. */
char *dentry_path_raw(struct dentry *dentry, char *buf, int buflen);
