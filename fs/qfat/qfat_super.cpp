// SPDX-License-Identifier: GPL-2.0
/*
 * The volume binding: the file-system type "qfat", building a volume at
 * mount time (options, the core's mount, character sets, the root inode,
 * the sysfs directory), unmount, remount, and the module start and exit.
 *
 * Teardown at unmount: the delayed super-block write is cancelled, the
 * last dirty metadata written, the volume's sysfs directory removed (its
 * readers drained) before the core frees the volume's state, then the
 * record goes to RCU.
 */
#include "api.h"
#include "qfat.h"

#include <linux/blkdev.h>
#include <linux/dcache.h>
#include <linux/init.h>
#include <linux/iversion.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/slab.h>
#include <linux/writeback.h>
#include <linux/string.h>

#define QFAT_ROOT_INO 1

namespace {

const struct super_operations qfat_sops = {
	.alloc_inode = qfat_alloc_inode,
	.free_inode = qfat_free_inode,
	.write_inode = qfat_write_inode,
	.evict_inode = qfat_evict_inode,
	.put_super = qfat_put_super,
	.sync_fs = qfat_sync_fs,
	.statfs = qfat_statfs,
	.remount_fs = qfat_remount,
	.show_options = qfat_show_options,
};

/* Frees the record and what hangs on it once no reader can see it. */
void delayed_free(struct rcu_head *p)
{
	struct qfat_sb_info *sbi = container_of(p, struct qfat_sb_info, rcu);

	unload_nls(sbi->nls_disk);
	unload_nls(sbi->nls_io);
	qfat_free_options(&sbi->options);
	kvfree(sbi);
}

u32 clusters_in(FS_INFO_T *fsi, u64 size)
{
	return size ? (u32)((size - 1) >> fsi->cluster_shift) + 1 : 0;
}

/* The root inode: its identity, times, size and links. */
int read_root(struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	struct qfat_sb_info *sbi = QFAT_SB(sb);
	FS_INFO_T *fsi = &sbi->fsi;
	struct qfat_inode_info *qi = QFAT_I(inode);
	FILE_ID_T *fid = &qi->fid;
	ENTRY_INFO_T info = {};

	fid->dir.dir = fsi->root_cluster;
	fid->dir.size = 0;
	fid->dir.flags = ALLOC_FAT_CHAIN;
	fid->entry = -1;
	fid->start_clu = fsi->root_cluster;
	fid->flags = ALLOC_FAT_CHAIN;
	fid->type = TYPE_DIR;
	fid->attr = ATTR_SUBDIR;
	fid->version = 0;
	fid->rwoffset = 0;
	fid->hint_bmap.off = CLUS_EOF;
	fid->hint_bmap.clu = CLUS_EOF;
	fid->hint_lookup.clu = fsi->root_cluster;
	fid->hint_lookup.eidx = 0;
	fid->hint_femp.eidx = -1;

	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	if (fsapi_read_inode(inode, &info) < 0)
		return -EIO;
	fid->size = info.Size;

	inode->i_uid = KUIDT_INIT(sbi->options.fs_uid);
	inode->i_gid = KGIDT_INIT(sbi->options.fs_gid);
	inode_inc_iversion(inode);
	inode->i_generation = 0;
	inode->i_mode = S_IFDIR | (0777 & ~sbi->options.fs_dmask);
	inode->i_op = &qfat_dir_inode_operations;
	inode->i_fop = &qfat_dir_operations;
	i_size_write(inode, (loff_t)info.Size);
	inode->i_blocks = (u64)clusters_in(fsi, info.Size) << (fsi->cluster_shift - 9);
	qi->i_pos = ((loff_t)fsi->root_cluster << 32) | 0xffffffff;
	qi->i_size_aligned = (loff_t)info.Size;
	qi->i_size_ondisk = (loff_t)info.Size;
	set_nlink(inode, info.NumSubdirs + 2);
	return 0;
}

/* The parts of the record the mount loaded, in reverse. */
void free_sbi(struct super_block *sb, struct qfat_sb_info *sbi)
{
	cancel_delayed_work_sync(&sbi->write_super_work);
	unload_nls(sbi->nls_io);
	unload_nls(sbi->nls_disk);
	qfat_free_options(&sbi->options);
	sb->s_fs_info = nullptr;
	kvfree(sbi);
}

struct dentry *qfat_fs_mount(struct file_system_type *fs_type, int flags, const char *dev_name, void *data)
{
	return mount_bdev(fs_type, flags, dev_name, data, qfat_fill_super);
}

/*
 * sync_filesystem skips a read-only volume, and eviction drops dirty pages:
 * after an error's read-only switch that would lose data the writers were
 * told is accepted. The switch stops new changes; what came before it is
 * still written here.
 */
void qfat_kill_sb(struct super_block *sb)
{
	struct qfat_sb_info *sbi = QFAT_SB(sb);

	if (sb->s_root && sbi && READ_ONCE(sbi->ro_by_error) && !fsapi_check_bdi_valid(sb)) {
		sync_inodes_sb(sb);
		if (sb->s_op->sync_fs)
			sb->s_op->sync_fs(sb, 1);
		sync_blockdev(sb->s_bdev);
	}
	kill_block_super(sb);
}

} // namespace

struct file_system_type qfat_fs_type = {
	.name = "qfat",
	.fs_flags = FS_REQUIRES_DEV,
	.mount = qfat_fs_mount,
	.kill_sb = qfat_kill_sb,
	.owner = THIS_MODULE,
};

int qfat_fill_super(struct super_block *sb, void *data, int silent)
{
	struct qfat_sb_info *sbi;
	struct inode *root = nullptr;
	char buf[50];
	int err;

	qfat_log_msg(sb, KERN_INFO, "trying to mount(r%c)...", sb_rdonly(sb) ? 'o' : 'w');
	sbi = (struct qfat_sb_info *)kvzalloc(sizeof(*sbi), GFP_KERNEL);
	if (!sbi) {
		qfat_log_msg(sb, KERN_ERR, "failed to mount! (ENOMEM)");
		return -ENOMEM;
	}
	qfat_sb_info_init(sbi, sb);
	sb->s_flags |= SB_NODIRATIME;
	sb->s_magic = QFAT_SUPER_MAGIC;
	sb->s_op = &qfat_sops;
	sb->s_time_gran = 1000000000;
	sb->s_time_min = 315532800;  /* 1980-01-01 00:00:00 UTC */
	sb->s_time_max = 4354819199; /* 2107-12-31 23:59:59 UTC */
	qfat_default_options(&sbi->options);
	err = qfat_parse_options(sb, (char *)data, silent, &sbi->options);
	if (err) {
		qfat_log_msg(sb, KERN_ERR, "failed to parse options");
		goto failed;
	}
	sb->s_d_op = sbi->options.casesensitive ? &qfat_dentry_ops : &qfat_ci_dentry_ops;

	err = fsapi_mount(sb);
	if (err) {
		qfat_log_msg(sb, KERN_ERR, "failed to recognize fat type");
		goto failed;
	}
	/* FAT entries hold a 32-bit size. */
	sb->s_maxbytes = sbi->fsi.vol_type == EXFAT ? (unsigned long long)MAX_LFS_FILESIZE : 0xffffffffULL;

	snprintf(buf, sizeof(buf), "cp%d", sbi->options.codepage);
	sbi->nls_disk = load_nls(buf);
	if (!sbi->nls_disk) {
		qfat_log_msg(sb, KERN_ERR, "codepage %s not found", buf);
		err = -EINVAL;
		goto failed_umount;
	}
	sbi->nls_io = load_nls(sbi->options.iocharset);
	if (!sbi->nls_io) {
		qfat_log_msg(sb, KERN_ERR, "IO charset %s not found", sbi->options.iocharset);
		err = -EINVAL;
		goto failed_umount;
	}

	root = new_inode(sb);
	if (!root) {
		qfat_log_msg(sb, KERN_ERR, "failed to allocate root inode.");
		err = -ENOMEM;
		goto failed_umount;
	}
	root->i_ino = QFAT_ROOT_INO;
	inode_set_iversion(root, 1);
	if (read_root(root)) {
		qfat_log_msg(sb, KERN_ERR, "failed to initialize root inode.");
		err = -EIO;
		goto failed_umount;
	}
	qfat_attach(root, QFAT_I(root)->i_pos);
	insert_inode_hash(root);

	sb->s_root = d_make_root(root); /* releases root itself on failure */
	root = nullptr;
	if (!sb->s_root) {
		qfat_msg(sb, KERN_ERR, "failed to get the root dentry");
		err = -ENOMEM;
		goto failed_umount;
	}

	err = qfat_sysfs_add_volume(sb);
	if (err) {
		qfat_msg(sb, KERN_ERR, "Unable to create qfat attributes for %s[%d:%d](%d)", sb->s_id,
			 sb->s_bdev ? MAJOR(sb->s_bdev->bd_dev) : 0, sb->s_bdev ? MINOR(sb->s_bdev->bd_dev) : 0,
			 err);
		kobject_put(&sbi->sb_kobj);
		memset(&sbi->sb_kobj, 0, sizeof(sbi->sb_kobj));
		goto failed_umount;
	}

	qfat_log_msg(sb, KERN_INFO, "mounted successfully!");
	qfat_statistics_set_mnt(&sbi->fsi);
	qfat_statistics_set_vol_size(sb);
	return 0;

failed_umount:
	if (root)
		iput(root);
	if (sb->s_root) {
		/* The root dentry holds the root inode; evict it while the
		 * volume still exists. */
		struct dentry *d = sb->s_root;

		sb->s_root = nullptr;
		dput(d);
	}
	evict_inodes(sb);
	cancel_delayed_work_sync(&sbi->write_super_work);
	fsapi_umount(sb);
failed:
	qfat_log_msg(sb, KERN_INFO, "failed to mount! (%d)", err);
	free_sbi(sb, sbi);
	return err;
}

void qfat_put_super(struct super_block *sb)
{
	struct qfat_sb_info *sbi = QFAT_SB(sb);
	int err;

	qfat_log_msg(sb, KERN_INFO, "trying to unmount(r%c)...", sb_rdonly(sb) ? 'o' : 'w');
	cancel_delayed_work_sync(&sbi->write_super_work);
	spin_lock(&sbi->work_lock);
	sbi->write_super_queued = 0;
	spin_unlock(&sbi->work_lock);
	if (sbi->s_dirt) {
		mutex_lock(&sbi->s_lock);
		sbi->s_dirt = 0;
		fsapi_cache_flush(sb, 1);
		if (qfat_may_write_back(sb))
			fsapi_sync_fs(sb, 0);
		mutex_unlock(&sbi->s_lock);
		sync_blockdev(sb->s_bdev);
	}
	/* sysfs readers look at the allocator state: gone before it is. */
	qfat_sysfs_del_volume(sb);
	err = fsapi_umount(sb);
	if (READ_ONCE(sbi->data_eio))
		err = -EIO;
	sb->s_fs_info = nullptr;
	call_rcu(&sbi->rcu, delayed_free);
	qfat_log_msg(sb, KERN_INFO, "unmounted successfully! %s", err ? "(with previous I/O errors)" : "");
}

int qfat_remount(struct super_block *sb, int *flags, char *data)
{
	struct qfat_sb_info *sbi = QFAT_SB(sb);
	unsigned long prev = sb->s_flags;
	char *orig = data ? kstrdup(data, GFP_KERNEL) : nullptr;

	*flags |= SB_NODIRATIME;
	sync_filesystem(sb);
	fsapi_set_vol_flags(sb, VOL_CLEAN, 1);
	qfat_log_msg(sb, KERN_INFO, "re-mounted(%s->%s), eio=0x%x, Opts: %s", (prev & SB_RDONLY) ? "ro" : "rw",
		     (*flags & SB_RDONLY) ? "ro" : "rw", sbi->fsi.eio_flags, orig ? orig : "");
	kfree(orig);
	return 0;
}

int __init init_qfat_fs(void)
{
	int err;

	qfat_log_version();
	err = extent_cache_init();
	if (err)
		goto error;
	err = qfat_sysfs_init();
	if (err)
		goto error_extent;
	err = qfat_inode_cache_init();
	if (err) {
		pr_err("[QFAT] failed to initialize inode cache\n");
		goto error_sysfs;
	}
	err = register_filesystem(&qfat_fs_type);
	if (err) {
		pr_err("[QFAT] failed to register filesystem\n");
		goto error_inode;
	}
	return 0;

error_inode:
	rcu_barrier();
	qfat_inode_cache_destroy();
error_sysfs:
	qfat_sysfs_exit();
error_extent:
	extent_cache_shutdown();
error:
	pr_err("[QFAT] failed to initialize FS driver(err:%d)\n", err);
	return err;
}

void __exit exit_qfat_fs(void)
{
	rcu_barrier();
	qfat_sysfs_exit();
	rcu_barrier();
	qfat_inode_cache_destroy();
	unregister_filesystem(&qfat_fs_type);
	extent_cache_shutdown();
}

module_init(init_qfat_fs);
module_exit(exit_qfat_fs);
