// SPDX-License-Identifier: GPL-2.0
/*
 * FAT-entry access: one get/set pair per FAT width behind fat_ent_get,
 * fat_ent_set and fat_ent_get_safe. FAT sectors come from the FAT-sector
 * cache; values are normalised (free, bad, end of chain, next cluster).
 */
#include "qfat.h"

namespace {

/* Sector and byte offset of a 4- or 2-byte entry. */
void ent_pos(struct super_block *sb, u32 loc, u32 width_shift, u64 *sec, u32 *off)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u64 byte = (u64)loc << width_shift;

	*sec = fsi->fat1_sector + (byte >> sb->s_blocksize_bits);
	*off = (u32)(byte & (sb->s_blocksize - 1));
}

int fat32_like_get(struct super_block *sb, u32 loc, u32 *content, u32 type)
{
	u64 sec;
	u32 off;
	u8 *p;

	ent_pos(sb, loc, 2, &sec, &off);
	p = fcache_getblk(sb, sec);
	if (!p)
		return -EIO;
	*content = fat_ent_normalize(type, qfat_le32(p + off));
	return 0;
}

int exfat_ent_get(struct super_block *sb, u32 loc, u32 *content)
{
	return fat32_like_get(sb, loc, content, EXFAT);
}

/* A 32-bit entry in place; FAT32 keeps the entry's top four reserved bits. */
static int fat32_like_set(struct super_block *sb, u32 loc, u32 content, bool keep_reserved)
{
	u64 sec;
	u32 off;
	u8 *p;

	ent_pos(sb, loc, 2, &sec, &off);
	p = fcache_getblk(sb, sec);
	if (!p)
		return -EIO;
	qfat_put_le32(p + off, keep_reserved ? fat32_ent_merge(qfat_le32(p + off), content) : content);
	return fcache_modify(sb, sec);
}

int exfat_ent_set(struct super_block *sb, u32 loc, u32 content)
{
	return fat32_like_set(sb, loc, content, false);
}

int fat32_ent_get(struct super_block *sb, u32 loc, u32 *content)
{
	return fat32_like_get(sb, loc, content, FAT32);
}

int fat32_ent_set(struct super_block *sb, u32 loc, u32 content)
{
	return fat32_like_set(sb, loc, content, true);
}

int fat16_ent_get(struct super_block *sb, u32 loc, u32 *content)
{
	u64 sec;
	u32 off;
	u8 *p;

	ent_pos(sb, loc, 1, &sec, &off);
	p = fcache_getblk(sb, sec);
	if (!p)
		return -EIO;
	*content = fat_ent_normalize(FAT16, qfat_le16(p + off));
	return 0;
}

int fat16_ent_set(struct super_block *sb, u32 loc, u32 content)
{
	u64 sec;
	u32 off;
	u8 *p;

	ent_pos(sb, loc, 1, &sec, &off);
	p = fcache_getblk(sb, sec);
	if (!p)
		return -EIO;
	qfat_put_le16(p + off, (u16)content);
	return fcache_modify(sb, sec);
}

/* FAT12 entry loc lives in the word at byte loc + loc / 2, which may start
 * at the last byte of a sector and end in the next one. */
void fat12_pos(struct super_block *sb, u32 loc, u64 *sec, u32 *off)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u64 byte = fat_ent_byte_offset(FAT12, loc);

	*sec = fsi->fat1_sector + (byte >> sb->s_blocksize_bits);
	*off = (u32)(byte & (sb->s_blocksize - 1));
}

int fat12_ent_get(struct super_block *sb, u32 loc, u32 *content)
{
	u64 sec;
	u32 off;
	u8 *p, lo;
	u16 word;

	fat12_pos(sb, loc, &sec, &off);
	p = fcache_getblk(sb, sec);
	if (!p)
		return -EIO;
	if (off == sb->s_blocksize - 1) {
		lo = p[off];
		p = fcache_getblk(sb, sec + 1);
		if (!p)
			return -EIO;
		word = (u16)(lo | (p[0] << 8));
	} else {
		word = qfat_le16(p + off);
	}
	*content = fat_ent_normalize(FAT12, fat12_ent_of(word, loc));
	return 0;
}

int fat12_ent_set(struct super_block *sb, u32 loc, u32 content)
{
	u64 sec;
	u32 off;
	u8 *p;

	fat12_pos(sb, loc, &sec, &off);
	p = fcache_getblk(sb, sec);
	if (!p)
		return -EIO;
	if (off != sb->s_blocksize - 1) {
		qfat_put_le16(p + off, fat12_ent_merge(qfat_le16(p + off), loc, content));
		return fcache_modify(sb, sec);
	}

	/* The word spans two sectors: record the first before fetching the second. */
	u16 word = fat12_ent_merge((u16)(p[off] | 0xFF00), loc, content);
	p[off] = (u8)word;
	if (fcache_modify(sb, sec))
		return -EIO;
	p = fcache_getblk(sb, sec + 1);
	if (!p)
		return -EIO;
	word = fat12_ent_merge((u16)(0x00FF | (p[0] << 8)), loc, content);
	p[0] = (u8)(word >> 8);
	return fcache_modify(sb, sec + 1);
}

const FATENT_OPS_T fat_ent_ops_tbl[] = {
	{ exfat_ent_get, exfat_ent_set },
	{ fat32_ent_get, fat32_ent_set },
	{ fat16_ent_get, fat16_ent_set },
	{ fat12_ent_get, fat12_ent_set },
};

bool valid_loc(FS_INFO_T *fsi, u32 loc)
{
	return loc >= CLUS_BASE && loc < fsi->total_clusters;
}

} // namespace

int fat_ent_ops_init(struct super_block *sb)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);

	switch (fsi->vol_type) {
	case EXFAT:
		fsi->fatent_ops = &fat_ent_ops_tbl[0];
		return 0;
	case FAT32:
		fsi->fatent_ops = &fat_ent_ops_tbl[1];
		return 0;
	case FAT16:
		fsi->fatent_ops = &fat_ent_ops_tbl[2];
		return 0;
	case FAT12:
		fsi->fatent_ops = &fat_ent_ops_tbl[3];
		return 0;
	default:
		fsi->fatent_ops = nullptr;
		qfat_dmsg_err("Unknown volume type : %d", (int)fsi->vol_type);
		return -ENOTSUPP;
	}
}

int fat_ent_get(struct super_block *sb, u32 loc, u32 *content)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	int err;

	if (!valid_loc(fsi, loc)) {
		qfat_fs_error(sb, "invalid access to FAT (entry 0x%08x)", loc);
		return -EIO;
	}
	err = fsi->fatent_ops->ent_get(sb, loc, content);
	if (err) {
		qfat_fs_error(sb, "failed to access to FAT (entry 0x%08x, err:%d)", loc, err);
		return err;
	}
	if (!IS_CLUS_EOF(*content) && !IS_CLUS_FREE(*content) && !IS_CLUS_BAD(*content) &&
	    !valid_loc(fsi, *content)) {
		qfat_fs_error(sb, "invalid access to FAT (entry 0x%08x) bogus content (0x%08x)", loc, *content);
		return -EIO;
	}
	return 0;
}

/* Also refuses a location outside the volume: a stray cluster number must
 * never turn into a write past the FAT. */
int fat_ent_set(struct super_block *sb, u32 loc, u32 content)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);

	if (!valid_loc(fsi, loc)) {
		qfat_fs_error(sb, "invalid access to FAT (entry 0x%08x)", loc);
		return -EIO;
	}
	return fsi->fatent_ops->ent_set(sb, loc, content);
}

int fat_ent_get_safe(struct super_block *sb, u32 loc, u32 *content)
{
	int err = fat_ent_get(sb, loc, content);

	if (err)
		return err;
	if (IS_CLUS_FREE(*content)) {
		qfat_fs_error(sb, "invalid access to FAT free cluster (entry 0x%08x)", loc);
		return -EIO;
	}
	if (IS_CLUS_BAD(*content)) {
		qfat_fs_error(sb, "invalid access to FAT bad cluster (entry 0x%08x)", loc);
		return -EIO;
	}
	return 0;
}
