// SPDX-License-Identifier: GPL-2.0
/*
 * Names of qfat: the dentry operations (case-insensitive unless namecase
 * is on; trailing dots never count) and the namespace operations of
 * directories, each under the volume's super lock s_lock.
 *
 * A dentry's private word is the busy marker while a change of its name
 * runs; its time field holds the parent's version at the last lookup or
 * removal, which decides whether a negative dentry is still valid.
 */
#include "api.h"
#include "qfat.h"

#include <linux/dcache.h>
#include <linux/iversion.h>
#include <linux/namei.h>
#include <linux/slab.h>

namespace {

/* Length of a name without its trailing dots. */
unsigned int striptail_len(unsigned int len, const char *name)
{
	while (len && name[len - 1] == '.')
		len--;
	return len;
}

struct nls_table *io_table(const struct dentry *dentry)
{
	return QFAT_SB(dentry->d_sb)->nls_io;
}

int qfat_d_hash(const struct dentry *dentry, struct qstr *qstr)
{
	unsigned int len = striptail_len(qstr->len, (const char *)qstr->name);

	qstr->hash = full_name_hash(dentry, (const char *)qstr->name, len);
	return 0;
}

int qfat_d_hashi(const struct dentry *dentry, struct qstr *qstr)
{
	struct nls_table *t = io_table(dentry);
	const unsigned char *name = qstr->name;
	unsigned int len = striptail_len(qstr->len, (const char *)qstr->name);
	unsigned long hash = init_name_hash(dentry);

	while (len--)
		hash = partial_name_hash(nls_tolower(t, *name++), hash);
	qstr->hash = end_name_hash(hash);
	return 0;
}

int qfat_cmp(const struct dentry *dentry, unsigned int len, const char *str, const struct qstr *name)
{
	unsigned int alen = striptail_len(name->len, (const char *)name->name);
	unsigned int blen = striptail_len(len, str);

	return alen != blen || memcmp(name->name, str, alen);
}

int qfat_cmpi(const struct dentry *dentry, unsigned int len, const char *str, const struct qstr *name)
{
	struct nls_table *t = io_table(dentry);
	unsigned int alen = striptail_len(name->len, (const char *)name->name);
	unsigned int blen = striptail_len(len, str);

	if (alen != blen)
		return 1;
	for (unsigned int i = 0; i < alen; i++)
		if (nls_tolower(t, name->name[i]) != nls_tolower(t, (unsigned char)str[i]))
			return 1;
	return 0;
}

/* A negative dentry stays valid while its name is being changed or while
 * the directory has not changed since its lookup: a create may have made
 * an 8.3 alias of the name. */
int revalidate_negative(struct dentry *dentry)
{
	struct dentry *parent = dentry->d_parent;
	int ret;

	spin_lock(&dentry->d_lock);
	if (dentry->d_fsdata == QFAT_DSTATE_LOCKED)
		ret = 1;
	else
		ret = parent->d_inode && dentry->d_time == (unsigned long)inode_peek_iversion(parent->d_inode);
	spin_unlock(&dentry->d_lock);
	return ret;
}

void set_d_time(struct dentry *dentry, struct inode *dir)
{
	spin_lock(&dentry->d_lock);
	dentry->d_time = (unsigned long)inode_peek_iversion(dir);
	spin_unlock(&dentry->d_lock);
}

int qfat_revalidate(struct dentry *dentry, unsigned int flags)
{
	if (flags & LOOKUP_RCU)
		return -ECHILD;
	if (d_really_is_positive(dentry))
		return 1;
	return revalidate_negative(dentry);
}

int qfat_revalidate_ci(struct dentry *dentry, unsigned int flags)
{
	if (flags & LOOKUP_RCU)
		return -ECHILD;
	if (d_really_is_positive(dentry))
		return 1;
	/* A new name must not take over another letter case of an old one. */
	if (flags & (LOOKUP_CREATE | LOOKUP_RENAME_TARGET))
		return 0;
	return revalidate_negative(dentry);
}

loff_t make_i_pos(const FILE_ID_T *fid)
{
	return ((loff_t)fid->dir.dir << 32) | (u32)fid->entry;
}

/* Writes the directory's entry now on a synchronous directory, else
 * leaves it to write-back. */
void write_or_mark(struct inode *inode)
{
	if (IS_DIRSYNC(inode))
		__qfat_write_inode(inode, 0);
	else
		mark_inode_dirty(inode);
}

void set_busy(struct dentry *dentry, bool busy)
{
	spin_lock(&dentry->d_lock);
	dentry->d_fsdata = busy ? QFAT_DSTATE_LOCKED : nullptr;
	spin_unlock(&dentry->d_lock);
}

/* Reads a link target into the inode: at most 4095 bytes, ended at the
 * bytes actually read. */
int read_link_target(struct inode *inode)
{
	struct qfat_inode_info *qi = QFAT_I(inode);
	u64 len = std::min<u64>((u64)i_size_read(inode), 4095), got = 0;
	char *buf = (char *)kmalloc(len + 1, GFP_KERNEL);
	int err;

	if (!buf)
		return -ENOMEM;
	qi->fid.rwoffset = 0;
	err = fsapi_read_link(inode, &qi->fid, buf, len, &got);
	if (err) {
		kfree(buf);
		return err;
	}
	buf[std::min(got, len)] = '\0';
	qi->target = buf;
	return 0;
}

struct dentry *qfat_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	struct super_block *sb = dir->i_sb;
	struct qfat_sb_info *sbi = QFAT_SB(sb);
	struct inode *inode = nullptr;
	struct dentry *alias;
	FILE_ID_T fid;
	int err;

	mutex_lock(&sbi->s_lock);
	if (!striptail_len(dentry->d_name.len, (const char *)dentry->d_name.name))
		goto negative;
	memset(&fid, 0, sizeof(fid));
	err = fsapi_lookup(dir, (u8 *)dentry->d_name.name, &fid);
	if (err == -EIO) {
		/* A corrupt entry (or an unreadable directory) was reported
		 * through the error policy; it is no absent name. */
		mutex_unlock(&sbi->s_lock);
		return (struct dentry *)ERR_PTR(-EIO);
	}
	if (err)
		goto negative;
	inode = qfat_build_inode(sb, &fid, make_i_pos(&fid));
	if (IS_ERR(inode)) {
		mutex_unlock(&sbi->s_lock);
		return (struct dentry *)ERR_CAST(inode);
	}
	if (S_ISLNK(inode->i_mode) && !QFAT_I(inode)->target) {
		err = read_link_target(inode);
		if (err) {
			iput(inode);
			mutex_unlock(&sbi->s_lock);
			return (struct dentry *)ERR_PTR(err);
		}
	}

	alias = d_find_alias(inode);
	if (alias && alias->d_parent == dentry->d_parent && !(alias->d_flags & DCACHE_DISCONNECTED)) {
		if (d_unhashed(alias)) {
			/* A concurrent create and lookup can leave it so. */
			qfat_msg(sb, KERN_INFO, "rehashed a dentry(%p) in read lookup", alias);
			d_drop(dentry);
			d_rehash(alias);
		} else if (!S_ISDIR(inode->i_mode)) {
			d_move(alias, dentry);
		}
		iput(inode);
		mutex_unlock(&sbi->s_lock);
		return alias;
	}
	dput(alias);
negative:
	set_d_time(dentry, dir);
	mutex_unlock(&sbi->s_lock);
	return d_splice_alias(inode, dentry);
}

/* The common tail of create, mkdir and symlink: the directory's version
 * and times, the new inode, the dentry. */
int finish_create(struct inode *dir, struct dentry *dentry, FILE_ID_T *fid, struct timespec64 ts,
		  struct inode **out)
{
	struct inode *inode;

	set_busy(dentry, true);
	inode_inc_iversion(dir);
	dir->i_ctime = dir->i_mtime = dir->i_atime = ts;
	write_or_mark(dir);
	inode = qfat_build_inode(dir->i_sb, fid, make_i_pos(fid));
	if (IS_ERR(inode))
		return (int)PTR_ERR(inode);
	inode_inc_iversion(inode);
	inode->i_mtime = inode->i_atime = inode->i_ctime = ts;
	*out = inode;
	return 0;
}

int qfat_create(struct inode *dir, struct dentry *dentry, umode_t mode, bool excl)
{
	struct qfat_sb_info *sbi = QFAT_SB(dir->i_sb);
	struct timespec64 ts;
	struct inode *inode;
	FILE_ID_T fid;
	int err;

	mutex_lock(&sbi->s_lock);
	ts = current_time(dir);
	memset(&fid, 0, sizeof(fid));
	err = fsapi_create(dir, (u8 *)dentry->d_name.name, 0, &fid);
	if (err)
		goto out;
	err = finish_create(dir, dentry, &fid, ts, &inode);
	if (!err)
		d_instantiate(dentry, inode);
out:
	set_busy(dentry, false);
	mutex_unlock(&sbi->s_lock);
	if (!err)
		qfat_statistics_set_create(fid.flags);
	return err;
}

int qfat_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode)
{
	struct qfat_sb_info *sbi = QFAT_SB(dir->i_sb);
	struct timespec64 ts;
	struct inode *inode;
	FILE_ID_T fid;
	int err;

	mutex_lock(&sbi->s_lock);
	ts = current_time(dir);
	memset(&fid, 0, sizeof(fid));
	err = fsapi_mkdir(dir, (u8 *)dentry->d_name.name, &fid);
	if (err)
		goto out;
	inc_nlink(dir);
	err = finish_create(dir, dentry, &fid, ts, &inode);
	if (!err)
		d_instantiate(dentry, inode);
out:
	set_busy(dentry, false);
	mutex_unlock(&sbi->s_lock);
	if (!err)
		qfat_statistics_set_mkdir(fid.flags);
	return err;
}

int qfat_symlink(struct inode *dir, struct dentry *dentry, const char *target)
{
	struct qfat_sb_info *sbi = QFAT_SB(dir->i_sb);
	u64 len = strlen(target), done = 0;
	struct timespec64 ts;
	struct inode *inode;
	FILE_ID_T fid;
	char *copy;
	int err;

	if (!sbi->options.symlink)
		return -ENOTSUPP;
	mutex_lock(&sbi->s_lock);
	ts = current_time(dir);
	memset(&fid, 0, sizeof(fid));
	err = fsapi_create(dir, (u8 *)dentry->d_name.name, ATTR_SYMLINK, &fid);
	if (err)
		goto out;
	err = fsapi_write_link(dir, &fid, (void *)target, len, &done);
	if (!err && done != len)
		err = -EIO; /* a target cut short is no link */
	if (err) {
		fsapi_remove(dir, &fid);
		goto out;
	}
	err = finish_create(dir, dentry, &fid, ts, &inode);
	if (err)
		goto out;
	copy = (char *)kmemdup(target, len + 1, GFP_KERNEL);
	if (!copy) {
		iput(inode);
		err = -ENOMEM;
		goto out;
	}
	kfree(QFAT_I(inode)->target);
	QFAT_I(inode)->target = copy;
	d_instantiate(dentry, inode);
out:
	set_busy(dentry, false);
	mutex_unlock(&sbi->s_lock);
	return err;
}

/* The common part of unlink and rmdir once the entry is gone. */
void finish_remove(struct inode *dir, struct dentry *dentry, struct inode *inode, struct timespec64 ts)
{
	set_busy(dentry, true);
	inode_inc_iversion(dir);
	dir->i_mtime = dir->i_atime = ts;
	write_or_mark(dir);
	clear_nlink(inode);
	inode->i_mtime = inode->i_atime = ts;
	qfat_detach(inode);
	set_d_time(dentry, dir);
}

int qfat_unlink(struct inode *dir, struct dentry *dentry)
{
	struct qfat_sb_info *sbi = QFAT_SB(dir->i_sb);
	struct inode *inode = d_inode(dentry);
	struct timespec64 ts;
	int err;

	mutex_lock(&sbi->s_lock);
	ts = current_time(dir);
	QFAT_I(inode)->fid.size = (u64)i_size_read(inode);
	err = fsapi_unlink(dir, &QFAT_I(inode)->fid);
	if (!err)
		finish_remove(dir, dentry, inode, ts);
	set_busy(dentry, false);
	mutex_unlock(&sbi->s_lock);
	return err;
}

int qfat_rmdir(struct inode *dir, struct dentry *dentry)
{
	struct qfat_sb_info *sbi = QFAT_SB(dir->i_sb);
	struct inode *inode = d_inode(dentry);
	struct timespec64 ts;
	int err;

	mutex_lock(&sbi->s_lock);
	ts = current_time(dir);
	QFAT_I(inode)->fid.size = (u64)i_size_read(inode);
	err = fsapi_rmdir(dir, &QFAT_I(inode)->fid);
	if (!err) {
		drop_nlink(dir);
		finish_remove(dir, dentry, inode, ts);
	}
	set_busy(dentry, false);
	mutex_unlock(&sbi->s_lock);
	return err;
}

int qfat_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir, struct dentry *new_dentry,
		unsigned int flags)
{
	struct qfat_sb_info *sbi = QFAT_SB(old_dir->i_sb);
	struct inode *old_inode = d_inode(old_dentry);
	struct inode *new_inode = d_inode(new_dentry);
	FILE_ID_T *fid = &QFAT_I(old_inode)->fid;
	struct timespec64 ts;
	int err;

	if (flags & ~RENAME_NOREPLACE)
		return -EINVAL;
	mutex_lock(&sbi->s_lock);
	ts = current_time(old_inode);
	fid->size = (u64)i_size_read(old_inode);
	err = fsapi_rename(old_dir, fid, new_dir, new_dentry);
	if (err)
		goto out;
	set_busy(old_dentry, true);
	set_busy(new_dentry, true);

	inode_inc_iversion(new_dir);
	new_dir->i_ctime = new_dir->i_mtime = new_dir->i_atime = ts;
	write_or_mark(new_dir);

	qfat_detach(old_inode);
	qfat_attach(old_inode, make_i_pos(fid));
	write_or_mark(old_inode);

	if (S_ISDIR(old_inode->i_mode) && old_dir != new_dir) {
		drop_nlink(old_dir);
		if (!new_inode)
			inc_nlink(new_dir);
	} else if (new_inode && S_ISDIR(new_inode->i_mode)) {
		/* One directory replaced another in the same parent: one
		 * subdirectory fewer. */
		drop_nlink(new_dir);
	}
	inode_inc_iversion(old_dir);
	old_dir->i_ctime = old_dir->i_mtime = ts;
	write_or_mark(old_dir);

	if (new_inode) {
		qfat_detach(new_inode);
		if (!new_inode->i_nlink) {
			qfat_dmsg_err("abnormal access to an inode dropped\n");
		} else {
			drop_nlink(new_inode);
			if (S_ISDIR(new_inode->i_mode) && new_inode->i_nlink)
				drop_nlink(new_inode);
		}
		new_inode->i_ctime = ts;
	}
out:
	set_busy(old_dentry, false);
	set_busy(new_dentry, false);
	mutex_unlock(&sbi->s_lock);
	return err;
}

} // namespace

const struct dentry_operations qfat_ci_dentry_ops = {
	.d_revalidate = qfat_revalidate_ci,
	.d_hash = qfat_d_hashi,
	.d_compare = qfat_cmpi,
};

const struct dentry_operations qfat_dentry_ops = {
	.d_revalidate = qfat_revalidate,
	.d_hash = qfat_d_hash,
	.d_compare = qfat_cmp,
};

const struct inode_operations qfat_dir_inode_operations = {
	.lookup = qfat_lookup,
	.create = qfat_create,
	.unlink = qfat_unlink,
	.symlink = qfat_symlink,
	.mkdir = qfat_mkdir,
	.rmdir = qfat_rmdir,
	.rename = qfat_rename,
	.setattr = qfat_setattr,
	.getattr = qfat_getattr,
};
