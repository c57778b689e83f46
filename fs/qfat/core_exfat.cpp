// SPDX-License-Identifier: GPL-2.0
/*
 * exFAT pieces used by every volume: the exFAT half of mount and the up-case
 * table (a volume's own, checked against its checksum, or the built-in
 * default). The allocation bitmap and the exFAT format table are not built
 * yet: load_alloc_bmp finds no bitmap, so exFAT mounts stop there.
 */
#include "qfat.h"

#include <linux/slab.h>

#define EXFAT_TYPE_UPCASE 0x82

namespace {

/* Entry-set bytes of the first up-case table entry of the root directory. */
struct upcase_ref {
	u32 checksum;
	u32 first_cluster;
	u64 size;
};

/* 1 found, 0 none, -EIO unreadable directory or chain. */
s32 find_upcase_entry(struct super_block *sb, struct upcase_ref *ref)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	struct buffer_head *bh = nullptr;
	u32 clu = fsi->root_cluster, steps = 0;
	u32 per_sect = (u32)sb->s_blocksize >> DENTRY_SIZE_BITS;
	s32 ret = 0;

	while (!IS_CLUS_EOF(clu)) {
		u64 sect = CLUS_TO_SECT(fsi, clu);
		bool cluster_done = false;

		for (u32 s = 0; s < fsi->sect_per_clus && !cluster_done; s++) {
			if (read_sect(sb, sect + s, &bh, 1)) {
				ret = -EIO;
				goto out;
			}
			for (u32 e = 0; e < per_sect; e++) {
				const u8 *ep = (const u8 *)bh->b_data + (e << DENTRY_SIZE_BITS);

				if (ep[0] == 0x00) {
					cluster_done = true;
					break;
				}
				if (ep[0] == EXFAT_TYPE_UPCASE) {
					auto *c = (const struct exfat_case_dentry *)ep;

					ref->checksum = qfat_le32(c->checksum);
					ref->first_cluster = qfat_le32(c->start_clu);
					ref->size = qfat_le64(c->size);
					ret = 1;
					goto out;
				}
			}
		}
		if (fat_ent_get_safe(sb, clu, &clu)) {
			ret = -EIO;
			goto out;
		}
		if (!IS_CLUS_EOF(clu) && ++steps >= fsi->total_clusters - 2) {
			qfat_fs_error(sb, "%s: cluster chain loop (root %u)", __func__, fsi->root_cluster);
			ret = -EIO;
			goto out;
		}
	}
out:
	brelse(bh);
	return ret;
}

/* The volume's table; 0 loaded, 1 unusable (fall back), -EIO, -ENOMEM. */
s32 load_volume_upcase(struct super_block *sb, const struct upcase_ref *ref)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	struct buffer_head *bh = nullptr;
	struct upcase_decoder st = {};
	u64 sect, num_sectors, left = ref->size;
	u16 **table;
	s32 err = 0;

	if (ref->first_cluster < CLUS_BASE || ref->first_cluster >= fsi->total_clusters || !ref->size)
		return 1;
	table = upcase_table_alloc();
	if (!table)
		return 1;

	sect = CLUS_TO_SECT(fsi, ref->first_cluster);
	num_sectors = ((ref->size - 1) >> sb->s_blocksize_bits) + 1;
	bdev_readahead(sb, sect, num_sectors);
	for (u64 i = 0; i < num_sectors && st.index < 0x10000; i++) {
		size_t bytes = (size_t)std::min<u64>(left, sb->s_blocksize);

		if (read_sect(sb, sect + i, &bh, 1)) {
			qfat_dmsg_err("%s: failed to read sector(0x%llx)\n", "__load_upcase_table",
				      (unsigned long long)(sect + i));
			err = -EIO;
			break;
		}
		err = upcase_decode(table, &st, (const u8 *)bh->b_data, bytes, false);
		if (err)
			break;
		left -= bytes;
	}
	brelse(bh);
	if (err) {
		upcase_table_free(table);
		return err;
	}
	if (st.index < 0xFFFF || st.chksum != ref->checksum) {
		qfat_dmsg_err("%s: failed to load upcase table(idx:0x%08x, chksum:0x%08x, utbl_chksum:0x%08x)\n",
			      "__load_upcase_table", st.index, st.chksum, ref->checksum);
		upcase_table_free(table);
		return 1;
	}
	fsi->upcase_table = table;
	return 0;
}

} // namespace

s32 mount_exfat(struct super_block *sb, u8 *p_pbr)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	struct qfat_msgs m = {};
	s32 err = exfat_bpb_geometry(fsi, p_pbr, sb->s_blocksize_bits, &m);

	qfat_print_msgs(sb, &m);
	if (err)
		return -EINVAL;
	fsi->fs_func = nullptr; /* the exFAT format table comes with the bitmap */
	return fat_ent_ops_init(sb);
}

/* No allocation bitmap support yet: as a root directory without one. */
s32 load_alloc_bmp(struct super_block *sb)
{
	return -EINVAL;
}

void free_alloc_bmp(struct super_block *sb)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);

	brelse(fsi->boot_bh);
	fsi->boot_bh = nullptr;
	if (fsi->bitmap_bhs) {
		for (u32 i = 0; i < fsi->bitmap_sectors; i++)
			brelse(fsi->bitmap_bhs[i]);
		kfree(fsi->bitmap_bhs);
		fsi->bitmap_bhs = nullptr;
	}
}

s32 load_upcase_table(struct super_block *sb)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	s32 err;

	if (fsi->vol_type == EXFAT) {
		struct upcase_ref ref = {};
		s32 found = find_upcase_entry(sb, &ref);

		if (found < 0)
			return found;
		if (found) {
			err = load_volume_upcase(sb, &ref);
			if (err <= 0)
				return err;
		}
	}
	qfat_log_msg(sb, KERN_INFO, "trying to load default upcase table");
	return upcase_load_default(&fsi->upcase_table);
}

void free_upcase_table(struct super_block *sb)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);

	upcase_table_free(fsi->upcase_table);
	fsi->upcase_table = nullptr;
}
