// SPDX-License-Identifier: GPL-2.0
/*
 * The smart allocator of FAT32 volumes. Not built yet: creating one fails,
 * so a mount with "smart" goes on with the plain allocator.
 */
#include "qfat.h"

s32 amap_create(struct super_block *sb, u32 pack_ratio, u32 sect_per_au, u32 hidden_sect)
{
	return -EOPNOTSUPP;
}

void amap_destroy(struct super_block *sb)
{
	QFAT_FSI(sb)->amap = nullptr;
}
