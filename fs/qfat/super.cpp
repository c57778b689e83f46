// SPDX-License-Identifier: GPL-2.0
/*
 * The volume's super-block operations that need no inode layer: statfs,
 * sync_fs and the option display of the mount table.
 */
#include "api.h"
#include "qfat.h"

#include <linux/seq_file.h>
#include <linux/statfs.h>
#include <linux/uidgid.h>

namespace {

/* The device number in the 32-bit encoding user space sees. */
u32 new_encode(dev_t dev)
{
	unsigned major = MAJOR(dev), minor = MINOR(dev);

	// The low 8 bits of minor stay at the bottom, major starts at bit 8 and the rest of minor at
	// bit 20. Device 8:17 gives 0x811; 259:300 gives 0x2c | 0x10300 | 0x100000 = 0x11032c.
	return (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12);
}

const char *fs_name(FS_INFO_T *fsi)
{
	return vol_type_name(fsi->vol_type);
}

} // namespace

int qfat_statfs(struct dentry *dentry, struct kstatfs *buf)
{
	struct super_block *sb = dentry->d_sb;
	FS_INFO_T *fsi = QFAT_FSI(sb);
	VOL_INFO_T info;

	// Asked first, so a failure returns before any field of buf is written.
	if (fsapi_statfs(sb, &info))
		return -EIO;
	// An earlier device error is only logged; the counts are still reported.
	if (fsi->eio_flags)
		qfat_msg(sb, KERN_INFO, "called statfs with previous I/O error(0x%02X).", fsi->eio_flags);
	buf->f_type = (long)sb->s_magic;
	// The block counts below are in clusters, so the block size has to be the cluster size.
	buf->f_bsize = info.ClusterSize;
	buf->f_blocks = info.NumClusters;
	buf->f_bfree = info.FreeClusters;
	buf->f_bavail = info.FreeClusters;
	buf->f_fsid.val[0] = (int)new_encode(sb->s_bdev ? sb->s_bdev->bd_dev : sb->s_dev);
	buf->f_fsid.val[1] = 0;
	buf->f_namelen = 1530; /* 255 characters of up to 6 bytes */
	return 0;
}

int qfat_sync_fs(struct super_block *sb, int wait)
{
	struct qfat_sb_info *sbi = QFAT_SB(sb);
	int err = 0;

	// A volume not marked dirty returns 0 without taking s_lock.
	if (sbi->s_dirt) {
		mutex_lock(&sbi->s_lock);
		// Cleared before the write, so a mark set while fsapi_sync_fs runs is kept for the next
		// sync.
		sbi->s_dirt = 0;
		// Passes 1 whatever wait says, unlike the final write in qfat_put_super, which passes 0.
		err = fsapi_sync_fs(sb, 1);
		mutex_unlock(&sbi->s_lock);
	}
	return err;
}

int qfat_show_options(struct seq_file *m, struct dentry *root)
{
	struct super_block *sb = root->d_sb;
	struct qfat_sb_info *sbi = QFAT_SB(sb);
	struct qfat_mount_options *opts = &sbi->options;
	FS_INFO_T *fsi = &sbi->fsi;

	// Every option brings its own leading comma, because the text is appended to an existing list.
	seq_printf(m, ",fs=%s", fs_name(fsi));
	if (fsi->eio_flags)
		seq_printf(m, ",eio=0x%x", fsi->eio_flags);
	if (opts->fs_uid)
		seq_printf(m, ",uid=%u", from_kuid_munged(&init_user_ns, KUIDT_INIT(opts->fs_uid)));
	if (opts->fs_gid)
		seq_printf(m, ",gid=%u", from_kgid_munged(&init_user_ns, KGIDT_INIT(opts->fs_gid)));
	seq_printf(m, ",fmask=%04o", opts->fs_fmask);
	seq_printf(m, ",dmask=%04o", opts->fs_dmask);
	if (opts->allow_utime)
		seq_printf(m, ",allow_utime=%04o", opts->allow_utime);
	if (sbi->nls_disk)
		seq_printf(m, ",codepage=%s", sbi->nls_disk->charset);
	if (sbi->nls_io)
		seq_printf(m, ",iocharset=%s", sbi->nls_io->charset);
	if (opts->utf8)
		seq_puts(m, ",utf8");
	if (fsi->vol_type != EXFAT)
		seq_puts(m, ",shortname=winnt");
	seq_printf(m, ",namecase=%u", opts->casesensitive);
	// The offset shows only with tz_utc set: 540 prints time_offset=540, 0 prints tz=UTC.
	if (opts->tz_utc) {
		if (opts->time_offset)
			seq_printf(m, ",time_offset=%d", opts->time_offset);
		else
			seq_puts(m, ",tz=UTC");
	}
	// Delay and smart are separate bits, so both can appear.
	if (opts->improved_allocation & QFAT_ALLOC_DELAY)
		seq_puts(m, ",delay");
	if (opts->improved_allocation & QFAT_ALLOC_SMART)
		seq_printf(m, ",smart,ausize=%u", opts->amap_opt.sect_per_au);
	if (opts->adj_hidsect)
		seq_puts(m, ",adj_hid");
	if (opts->adj_req)
		seq_puts(m, ",adj_req");
	seq_printf(m, ",symlink=%u", opts->symlink);
	seq_printf(m, ",bps=%ld", (long)sb->s_blocksize);
	// Any value other than continue or panic is shown as remount-ro.
	if (opts->errors == QFAT_ERRORS_CONT)
		seq_puts(m, ",errors=continue");
	else if (opts->errors == QFAT_ERRORS_PANIC)
		seq_puts(m, ",errors=panic");
	else
		seq_puts(m, ",errors=remount-ro");
	if (opts->discard)
		seq_puts(m, ",discard");
	return 0;
}
