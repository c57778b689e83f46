// SPDX-License-Identifier: GPL-2.0
/*
 * In-memory inodes of qfat: the inode slab, the volume's inode hash keyed
 * by the position of a file's entry, building an inode from an entry,
 * write-back and eviction, attribute changes, and the file operations
 * (ioctl, fsync, release).
 *
 * References: an inode found in the volume hash is handed out only after a
 * successful igrab; eviction detaches it from the hash before it is freed.
 */
#include "api.h"
#include "qfat.h"

#include <linux/cred.h>
#include <linux/dcache.h>
#include <linux/hash.h>
#include <linux/iversion.h>
#include <linux/slab.h>
#include <linux/uio.h>
#include <linux/timekeeping.h>
#include <linux/writeback.h>

// Ties the VFS inode life cycle to FAT directory entries. A lookup goes through qfat_build_inode,
// which reuses a live inode from the position hash or fills a new one from its entry; changes then
// flow back through __qfat_write_inode, which rebuilds the entry's attributes, size and times from
// the inode. The hash lock guards both the chains and each inode's i_pos. The embedded fid carries
// state shared by all these paths: saved attributes, size, and how much of the file holds valid
// data. Reads, writes and truncation consult that valid length so that bytes past it show as
// zeros.
#define QFAT_ROOT_INO 1

namespace {

struct kmem_cache *qfat_inode_cachep;

// Slab constructor: it runs when an object is first created, not on each allocation. The hash node
// must therefore be back in its unhashed state when an inode is freed, which qfat_detach ensures
// with hlist_del_init.
void init_once(void *foo)
{
	struct qfat_inode_info *qi = (struct qfat_inode_info *)foo;

	INIT_HLIST_NODE(&qi->i_hash_fat);
	inode_init_once(&qi->vfs_inode);
}

u32 clusters_in(FS_INFO_T *fsi, u64 size)
{
	// Rounds up without overflowing near the top of the range; zero is split off because size - 1
	// would wrap. With 4096-byte clusters, 4096 gives 1 and 4097 gives 2.
	return size ? (u32)((size - 1) >> fsi->cluster_shift) + 1 : 0;
}

struct hlist_head *hash_head(struct qfat_sb_info *sbi, loff_t i_pos)
{
	// Only the low 32 bits of the position are hashed, so different positions can share a chain
	// and qfat_iget has to compare the full i_pos.
	return &sbi->inode_hashtable[hash_32((u32)i_pos, INODE_HASH_BITS)];
}

/* Keeps the entry's attributes; the read-only bit lives in the mode when
 * the mode can hold it. */
void save_attr(struct inode *inode, u32 attr)
{
	FILE_ID_T *fid = &QFAT_I(inode)->fid;

	// Reads i_mode to tell directories apart, so the mode must be set before this is called. The
	// two masks differ only in bit 0, which is dropped when make_attr can derive it from the write
	// bits.
	fid->attr = qfat_mode_can_hold_ro(inode) ? attr & 0x7E : attr & 0x7F;
}

// Inverse of save_attr: the stored bits plus those implied by the mode. Read-only is added only
// when no write bit is left for anyone.
u32 make_attr(struct inode *inode)
{
	u32 attr = QFAT_I(inode)->fid.attr;

	if (S_ISDIR(inode->i_mode))
		attr |= ATTR_SUBDIR;
	if (qfat_mode_can_hold_ro(inode) && !(inode->i_mode & S_IWUGO))
		attr |= ATTR_READONLY;
	return attr;
}

/* The inode's fields from its fid and entry. */
int fill_inode(struct inode *inode, const FILE_ID_T *fid)
{
	struct super_block *sb = inode->i_sb;
	struct qfat_sb_info *sbi = QFAT_SB(sb);
	FS_INFO_T *fsi = &sbi->fsi;
	struct qfat_inode_info *qi = QFAT_I(inode);
	// Starts zeroed so that no field holds stack garbage.
	ENTRY_INFO_T info = {};
	loff_t size;
	u32 kept;

	memcpy(&qi->fid, fid, sizeof(*fid));
	qi->target = nullptr;
	inode->i_uid = KUIDT_INIT(sbi->options.fs_uid);
	inode->i_gid = KGIDT_INIT(sbi->options.fs_gid);
	inode_inc_iversion(inode);
	inode->i_generation = (u32)ktime_get_real_seconds();

	if (fsapi_read_inode(inode, &info) < 0)
		return -EIO;
	/* Without the option a link shows as a regular file; its entry keeps
	 * the link attribute, so a write-back does not turn it into one. */
	kept = info.Attr & ATTR_SYMLINK;
	if (!sbi->options.symlink)
		info.Attr &= ~ATTR_SYMLINK;
	if (info.Attr & ATTR_SUBDIR) {
		// Parity of the generation tells the kinds apart: even for directories, odd for links and
		// regular files.
		inode->i_generation &= ~1u;
		inode->i_mode = qfat_make_mode(sbi, info.Attr, S_IRWXUGO | S_IFDIR);
		inode->i_op = &qfat_dir_inode_operations;
		inode->i_fop = &qfat_dir_operations;
		set_nlink(inode, info.NumSubdirs);
	} else if (info.Attr & ATTR_SYMLINK) {
		inode->i_generation |= 1;
		inode->i_mode = qfat_make_mode(sbi, info.Attr, S_IRWXUGO | S_IFLNK);
		inode->i_op = &qfat_symlink_inode_operations;
	} else {
		inode->i_generation |= 1;
		inode->i_mode = qfat_make_mode(sbi, info.Attr, S_IRWXUGO | S_IFREG);
		inode->i_op = &qfat_file_inode_operations;
		inode->i_fop = &qfat_file_operations;
		qfat_set_file_aops(inode, sbi->options.improved_allocation & QFAT_ALLOC_DELAY);
	}

	size = (loff_t)qi->fid.size;
	i_size_write(inode, size);
	// Rounds up to a whole block: size 5000 with 512-byte blocks gives 5511 & ~511 = 5120.
	qi->i_size_aligned = (size + (loff_t)sb->s_blocksize - 1) & ~((loff_t)sb->s_blocksize - 1);
	qi->i_size_ondisk = qi->i_size_aligned;
	// Must follow the mode assignments above, since save_attr looks at i_mode. The link bit is put
	// back here even when the inode is presented as a regular file.
	save_attr(inode, info.Attr | kept);
	// i_blocks counts 512-byte units, hence the shift by 9. Size 5000 with 4096-byte clusters is 2
	// clusters, 2 << 3 = 16 units.
	inode->i_blocks = (u64)clusters_in(fsi, (u64)size) << (fsi->cluster_shift - 9);
	qfat_time_fat2unix(sbi, &inode->i_mtime, &info.ModifyTimestamp);
	qfat_time_fat2unix(sbi, &inode->i_ctime, &info.CreateTimestamp);
	qfat_time_fat2unix(sbi, &inode->i_atime, &info.AccessTimestamp);
	return 0;
}

} // namespace

int qfat_inode_cache_init(void)
{
	qfat_inode_cachep = kmem_cache_create("qfat_inode_cache", sizeof(struct qfat_inode_info), 0,
					      SLAB_RECLAIM_ACCOUNT | SLAB_MEM_SPREAD, init_once);
	return qfat_inode_cachep ? 0 : -ENOMEM;
}

void qfat_inode_cache_destroy(void)
{
	kmem_cache_destroy(qfat_inode_cachep);
	qfat_inode_cachep = nullptr;
}

struct inode *qfat_alloc_inode(struct super_block *sb)
{
	// GFP_NOFS keeps memory reclaim from re-entering the filesystem during the allocation.
	struct qfat_inode_info *qi = (struct qfat_inode_info *)kmem_cache_alloc(qfat_inode_cachep, GFP_NOFS);

	if (!qi)
		return nullptr;
	// A recycled slab object still holds its previous owner's values, as the constructor does not
	// run again; per-file state is reset here.
	memset(&qi->fid, 0, sizeof(qi->fid));
	qi->target = nullptr;
	qi->i_size_ondisk = 0;
	qi->i_size_aligned = 0;
	qi->i_pos = 0;
	qi->entry_lags = false;
	qi->lag_clusters = 0;
	init_rwsem(&qi->truncate_lock);
	return &qi->vfs_inode;
}

void qfat_free_inode(struct inode *inode)
{
	struct qfat_inode_info *qi = QFAT_I(inode);

	// The inode owns the link target string; kfree accepts null for inodes without one.
	kfree(qi->target);
	qi->target = nullptr;
	kmem_cache_free(qfat_inode_cachep, qi);
}

bool qfat_mode_can_hold_ro(struct inode *inode)
{
	struct qfat_sb_info *sbi = QFAT_SB(inode->i_sb);

	if (S_ISDIR(inode->i_mode))
		return false;
	// True if the file mask leaves at least one write bit visible. With fmask 0222 no file ever
	// shows a write bit, so a missing one says nothing about read-only.
	return (~sbi->options.fs_fmask) & S_IWUGO;
}

umode_t qfat_make_mode(struct qfat_sb_info *sbi, u32 attr, umode_t mode)
{
	// Read-only is ignored for directories, which keep their write bits. A read-only file with
	// fmask 0022 goes from 0777 to 0555.
	if ((attr & ATTR_READONLY) && !(attr & ATTR_SUBDIR))
		mode &= ~S_IWUGO;
	if (attr & ATTR_SUBDIR)
		return (mode & ~sbi->options.fs_dmask) | S_IFDIR;
	if (attr & ATTR_SYMLINK)
		return (mode & ~sbi->options.fs_dmask) | S_IFLNK;
	return (mode & ~sbi->options.fs_fmask) | S_IFREG;
}

/* ---- the volume's inode hash ---- */

void qfat_attach(struct inode *inode, loff_t i_pos)
{
	struct qfat_sb_info *sbi = QFAT_SB(inode->i_sb);
	struct qfat_inode_info *qi = QFAT_I(inode);

	// i_pos and chain membership change under one lock, so a lookup cannot see an inode in a chain
	// that does not match its position.
	spin_lock(&sbi->inode_hash_lock);
	qi->i_pos = i_pos;
	hlist_add_head(&qi->i_hash_fat, hash_head(sbi, i_pos));
	spin_unlock(&sbi->inode_hash_lock);
}

void qfat_detach(struct inode *inode)
{
	struct qfat_sb_info *sbi = QFAT_SB(inode->i_sb);
	struct qfat_inode_info *qi = QFAT_I(inode);

	spin_lock(&sbi->inode_hash_lock);
	// The _init form leaves the node reusable and makes a second detach, or one of an inode that
	// was never attached, harmless.
	hlist_del_init(&qi->i_hash_fat);
	qi->i_pos = 0;
	spin_unlock(&sbi->inode_hash_lock);
}

struct inode *qfat_iget(struct super_block *sb, loff_t i_pos)
{
	struct qfat_sb_info *sbi = QFAT_SB(sb);
	struct qfat_inode_info *qi;
	struct inode *inode = nullptr;

	spin_lock(&sbi->inode_hash_lock);
	hlist_for_each_entry(qi, hash_head(sbi, i_pos), i_hash_fat) {
		if (qi->vfs_inode.i_sb != sb || qi->i_pos != i_pos)
			continue;
		// igrab fails for an inode already being evicted; the walk then goes on, as a newer inode
		// may exist for the same position. On success the caller owns the reference and must iput
		// it.
		inode = igrab(&qi->vfs_inode);
		if (inode)
			break;
	}
	spin_unlock(&sbi->inode_hash_lock);
	return inode;
}

// Returns a referenced inode or an ERR_PTR, not null. Lookup and attach are separate steps, so
// calls for the same position must not overlap.
struct inode *qfat_build_inode(struct super_block *sb, const FILE_ID_T *fid, loff_t i_pos)
{
	struct inode *inode = qfat_iget(sb, i_pos);
	int err;

	if (inode)
		return inode;
	inode = new_inode(sb);
	if (!inode)
		return (struct inode *)ERR_PTR(-ENOMEM);
	// iunique returns numbers above the reserved one, so no ordinary file is mistaken for the root
	// in __qfat_write_inode.
	inode->i_ino = iunique(sb, QFAT_ROOT_INO);
	inode_set_iversion(inode, 1);
	err = fill_inode(inode, fid);
	if (err) {
		iput(inode);
		return (struct inode *)ERR_PTR(err);
	}
	// Attached only once filled, so qfat_iget cannot hand out a half-built inode.
	qfat_attach(inode, i_pos);
	// The VFS hash is needed too: mark_inode_dirty does not queue an unhashed inode for
	// write-back.
	insert_inode_hash(inode);
	return inode;
}

/* ---- write-back and eviction ---- */

int __qfat_write_inode(struct inode *inode, int sync)
{
	struct qfat_sb_info *sbi = QFAT_SB(inode->i_sb);
	ENTRY_INFO_T info = {};

	// The root directory has no directory entry of its own to update.
	if (inode->i_ino == QFAT_ROOT_INO)
		return 0;
	info.Attr = make_attr(inode);
	info.Size = (u64)i_size_read(inode);
	qfat_time_unix2fat(sbi, &inode->i_ctime, &info.CreateTimestamp);
	qfat_time_unix2fat(sbi, &inode->i_mtime, &info.ModifyTimestamp);
	qfat_time_unix2fat(sbi, &inode->i_atime, &info.AccessTimestamp);
	return fsapi_write_inode(inode, &info, sync);
}

int qfat_write_inode(struct inode *inode, struct writeback_control *wbc)
{
	// Passes sync 0 whatever wbc asks; qfat_file_fsync follows up with a waiting fsapi_sync_fs.
	return __qfat_write_inode(inode, 0);
}

void qfat_evict_inode(struct inode *inode)
{
	struct qfat_inode_info *qi = QFAT_I(inode);

	// Cached pages go first: clear_inode requires an empty page cache, and no page may outlive the
	// clusters behind it.
	qfat_data_drop_pages(inode);
	/* Its entry is written or gone (and then its clusters go below). */
	mutex_lock(&QFAT_SB(inode->i_sb)->s_vlock);
	qfat_entry_settled(inode);
	mutex_unlock(&QFAT_SB(inode->i_sb)->s_vlock);
	if (!inode->i_nlink) {
		loff_t old_size = i_size_read(inode);

		// The old size is kept in the fid and passed on explicitly, because i_size is already zero
		// when the clusters are released.
		qi->fid.size = (u64)old_size;
		i_size_write(inode, 0);
		/* Every cluster of a file without links goes. */
		fsapi_truncate(inode, (u64)old_size, 0);
	}
	clear_inode(inode);
	fsapi_invalidate_extent(inode);
	// Until this point the inode is still in the position hash, but igrab refuses it, so lookups
	// pass over it.
	qfat_detach(inode);
}

/* ---- attributes ---- */

namespace {

/* A non-owner in the group (or not) may set times when allow_utime says so. */
bool allow_set_time(struct qfat_sb_info *sbi, struct inode *inode)
{
	// With allow_utime 0020, a group member gets 0020 >> 3 = 0002, which has MAY_WRITE; others
	// test 0020 itself and fail. The owner returns false as the normal check already admits him.
	umode_t allow = sbi->options.allow_utime;

	if (uid_eq(current_fsuid(), inode->i_uid))
		return false;
	if (in_group_p(inode->i_gid))
		allow >>= 3;
	return allow & MAY_WRITE;
}

/* 0 when the requested mode is representable; the allowed bits stay. */
int sanitize_mode(struct qfat_sb_info *sbi, struct inode *inode, umode_t *mode_ptr)
{
	umode_t mask = S_ISDIR(inode->i_mode) ? sbi->options.fs_dmask : sbi->options.fs_fmask;
	umode_t perm = *mode_ptr & S_IRWXUGO & ~mask;
	umode_t have = inode->i_mode & S_IRWXUGO & ~mask;

	// Read and execute bits cannot be stored, so they must match what the inode already shows.
	if ((perm & (S_IRUGO | S_IXUGO)) != (have & (S_IRUGO | S_IXUGO)))
		return -EPERM;
	if (qfat_mode_can_hold_ro(inode)) {
		// Write bits are all or nothing, since one read-only bit stores them. With fmask 0, 0555
		// and 0777 pass while 0755 is refused.
		if ((perm & S_IWUGO) && (perm & S_IWUGO) != (S_IWUGO & ~mask))
			return -EPERM;
	} else if ((perm & S_IWUGO) != (S_IWUGO & ~mask)) {
		return -EPERM;
	}
	*mode_ptr = (inode->i_mode & S_IFMT) | perm;
	return 0;
}

int cont_expand(struct inode *inode, loff_t size)
{
	int err = qfat_data_expand(inode, size);

	if (err)
		return err;
	inode->i_mtime = inode->i_ctime = current_time(inode);
	mark_inode_dirty(inode);
	if (!IS_SYNC(inode))
		return 0;
	// Data goes out before the entry, so the entry is not written with the new size if the data
	// failed.
	err = qfat_data_sync(inode);
	if (!err)
		err = __qfat_write_inode(inode, 1);
	return err;
}

} // namespace

int qfat_setattr(struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = d_inode(dentry);
	struct qfat_sb_info *sbi = QFAT_SB(inode->i_sb);
	struct qfat_inode_info *qi = QFAT_I(inode);
	const unsigned int time_set = ATTR_MTIME_SET | ATTR_ATIME_SET | ATTR_TIMES_SET;
	unsigned int ia_valid;
	int error;

	if ((attr->ia_valid & ATTR_SIZE) && attr->ia_size > i_size_read(inode)) {
		error = cont_expand(inode, attr->ia_size);
		if (error || attr->ia_valid == ATTR_SIZE)
			return error;
		// The growth is done; clearing the flag keeps the shrink path below from handling the size
		// again.
		attr->ia_valid &= ~ATTR_SIZE;
	}

	ia_valid = attr->ia_valid;
	// Hides the time flags from setattr_prepare, which would demand ownership for them; the saved
	// flags are restored right after.
	if ((ia_valid & time_set) && allow_set_time(sbi, inode))
		attr->ia_valid &= ~time_set;
	error = setattr_prepare(dentry, attr);
	attr->ia_valid = ia_valid;
	if (error)
		return error;

	// Entries store no owner, so only the mount-wide uid and gid are accepted.
	if (((ia_valid & ATTR_UID) && !uid_eq(attr->ia_uid, KUIDT_INIT(sbi->options.fs_uid))) ||
	    ((ia_valid & ATTR_GID) && !gid_eq(attr->ia_gid, KGIDT_INIT(sbi->options.fs_gid))) ||
	    ((ia_valid & ATTR_MODE) && (attr->ia_mode & ~(S_IFREG | S_IFLNK | S_IFDIR | S_IRWXUGO))))
		return -EPERM;
	/* A mode the volume cannot represent is dropped, not refused. */
	if ((ia_valid & ATTR_MODE) && sanitize_mode(sbi, inode, &attr->ia_mode) < 0)
		attr->ia_valid &= ~ATTR_MODE;

	qi->fid.size = (u64)i_size_read(inode);
	// With size 10000 and 4000 valid bytes, a cut to 3000 leaves only valid data and just clears
	// the flag; a cut to 6000 must settle the gap first.
	if ((attr->ia_valid & ATTR_SIZE) && qi->fid.valid_short) {
		if ((u64)attr->ia_size <= qi->fid.valid_size)
			qi->fid.valid_short = 0; /* all that is left is valid */
		else if ((error = qfat_data_settle_valid(inode)))
			return error;
	}
	if (attr->ia_valid & ATTR_SIZE) {
		loff_t old_size = i_size_read(inode);

		// Runs while i_size is still the old one; a failure leaves the size unchanged.
		error = qfat_data_zero_tail(inode, attr->ia_size);
		if (error)
			return error;
		// Held for writing over both steps, so holders of the lock do not see the new size with
		// the old cluster chain.
		down_write(&qi->truncate_lock);
		i_size_write(inode, attr->ia_size);
		qfat_truncate(inode, old_size);
		up_write(&qi->truncate_lock);
	}
	setattr_copy(inode, attr);
	// After setattr_copy, because make_attr derives read-only from the new i_mode.
	if (attr->ia_valid & ATTR_MODE)
		save_attr(inode, make_attr(inode));
	mark_inode_dirty(inode);
	return 0;
}

int qfat_getattr(const struct path *path, struct kstat *stat, u32 request_mask, unsigned int query_flags)
{
	struct inode *inode = d_inode(path->dentry);

	generic_fillattr(inode, stat);
	stat->blksize = QFAT_SB(inode->i_sb)->fsi.cluster_bytes;
	return 0;
}

/* ---- file operations ---- */

long qfat_generic_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	struct inode *inode = file_inode(filp);

	// The serial is the call's return value; arg is not used.
	if (cmd == QFAT_IOCTL_GET_VOLUME_ID)
		return (long)QFAT_SB(inode->i_sb)->fsi.vol_serial;
	return -ENOTTY;
}

int qfat_file_fsync(struct file *filp, loff_t start, loff_t end, int datasync)
{
	struct inode *inode = file_inode(filp);
	struct super_block *sb = inode->i_sb;
	int res, err;

	// Syncs the whole file regardless of range and datasync. Later steps run even after a failure,
	// and the first error is the one returned.
	res = qfat_data_sync(inode);
	err = sync_inode_metadata(inode, 1);
	if (!res)
		res = err;
	err = fsapi_sync_fs(sb, 1);
	return res ? res : err;
}

namespace {

int qfat_file_release(struct inode *inode, struct file *filp)
{
	QFAT_I(inode)->fid.size = (u64)i_size_read(inode);
	fsapi_sync_fs(inode->i_sb, 0);
	return 0;
}

const char *qfat_follow_link(struct dentry *dentry, struct inode *inode, void *done)
{
	struct qfat_inode_info *qi = QFAT_I(inode);

	// Only hands out a target loaded earlier. The string stays owned by the inode, so no release
	// callback is set through done.
	return qi->target ? qi->target : (const char *)ERR_PTR(-EIO);
}

} // namespace

const struct inode_operations qfat_file_inode_operations = {
	.setattr = qfat_setattr,
	.getattr = qfat_getattr,
};

const struct inode_operations qfat_symlink_inode_operations = {
	.get_link = qfat_follow_link,
};

namespace {

/* Reads of an exFAT file below its valid data length come from the card,
 * the rest up to the size are zeros. */
ssize_t qfat_file_read_iter(struct kiocb *iocb, struct iov_iter *to)
{
	static const char zeros[512] = {};
	struct inode *inode = file_inode(iocb->ki_filp);
	FILE_ID_T *fid = &QFAT_I(inode)->fid;
	// Size and valid length are sampled once without the inode lock, and the whole call works from
	// these values.
	loff_t size = i_size_read(inode), valid = (loff_t)READ_ONCE(fid->valid_size);
	size_t want = iov_iter_count(to);
	ssize_t done = 0;

	if (!READ_ONCE(fid->valid_short) || iocb->ki_pos + (loff_t)want <= valid)
		return generic_file_read_iter(iocb, to);
	if (iocb->ki_pos < valid) {
		size_t head = (size_t)(valid - iocb->ki_pos);

		// Caps the generic read at the valid length. With valid 4000, position 3000 and 5000 bytes
		// wanted, 1000 come from the file; the iterator then grows back to 4000, which the loop
		// fills with zeros.
		iov_iter_truncate(to, head);
		done = generic_file_read_iter(iocb, to);
		iov_iter_reexpand(to, iov_iter_count(to) + (want - head));
		// A short read or error ends here, as zeros after a gap would land at the wrong offset.
		// The cast keeps a negative done from comparing as a huge unsigned value.
		if (done < (ssize_t)head)
			return done;
	}
	while (iocb->ki_pos < size && iov_iter_count(to)) {
		size_t n = min_t(size_t, min_t(loff_t, size - iocb->ki_pos, sizeof(zeros)), iov_iter_count(to));
		size_t copied = copy_to_iter(zeros, n, to);

		iocb->ki_pos += (loff_t)copied;
		done += (ssize_t)copied;
		// A faulting user buffer yields the bytes delivered so far, and -EFAULT only if there were
		// none.
		if (copied < n)
			return done ? done : -EFAULT;
	}
	return done;
}

ssize_t qfat_file_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	struct inode *inode = file_inode(iocb->ki_filp);

	if (READ_ONCE(QFAT_I(inode)->fid.valid_short)) {
		int err;

		// The lock is dropped again before the write because generic_file_write_iter takes it
		// itself.
		inode_lock(inode);
		err = qfat_data_settle_valid(inode);
		inode_unlock(inode);
		if (err)
			return err;
	}
	return generic_file_write_iter(iocb, from);
}

} // namespace

// Splice reads go through read_iter, so they get the same zero fill past the valid length.
const struct file_operations qfat_file_operations = {
	.llseek = generic_file_llseek,
	.read_iter = qfat_file_read_iter,
	.write_iter = qfat_file_write_iter,
	.unlocked_ioctl = qfat_generic_ioctl,
	.mmap = generic_file_mmap,
	.release = qfat_file_release,
	.fsync = qfat_file_fsync,
	.splice_read = generic_file_splice_read,
};
