/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * FAT-entry codecs: raw entry values of each FAT width to the normalised
 * values (free 0, bad CLUS_BAD, end of chain CLUS_EOF, next cluster) and the
 * merge of a new value into the bytes that hold an entry. Pure; the entry
 * pairs that read and write through the FAT-sector cache are in fatent.cpp.
 */
#include "qfat_types.h"

/* FAT12: entry loc in the 16-bit little-endian word at byte loc + loc / 2. */
static inline u32 fat12_ent_of(u16 word, u32 loc)
{
	return (loc & 1) ? (u32)(word >> 4) : (u32)(word & 0x0FFF);
}

static inline u16 fat12_ent_merge(u16 word, u32 loc, u32 content)
{
	content &= 0x0FFF;
	if (loc & 1)
		return (u16)((word & 0x000F) | (content << 4));
	return (u16)((word & 0xF000) | content);
}

/* FAT32 keeps the top 4 bits of an entry. */
static inline u32 fat32_ent_merge(u32 old, u32 content)
{
	return (old & 0xF0000000U) | (content & 0x0FFFFFFFU);
}

/* Raw entry of a volume type -> normalised value. */
static inline u32 fat_ent_normalize(u32 vol_type, u32 raw)
{
	switch (vol_type) {
	case FAT12:
		return raw == 0x0FF7 ? CLUS_BAD : raw > 0x0FF7 ? CLUS_EOF : raw;
	case FAT16:
		return raw == 0xFFF7 ? CLUS_BAD : raw > 0xFFF7 ? CLUS_EOF : raw;
	case FAT32:
		raw &= 0x0FFFFFFFU;
		return raw == 0x0FFFFFF7U ? CLUS_BAD : raw > 0x0FFFFFF7U ? CLUS_EOF : raw;
	default: /* exFAT */
		return raw > CLUS_BAD ? CLUS_EOF : raw;
	}
}

/* Byte offset of entry loc within the FAT. */
static inline u64 fat_ent_byte_offset(u32 vol_type, u32 loc)
{
	switch (vol_type) {
	case FAT12:
		return (u64)loc + (loc >> 1);
	case FAT16:
		return (u64)loc << 1;
	default:
		return (u64)loc << 2;
	}
}

int fat_ent_ops_init(struct super_block *sb);
int fat_ent_get(struct super_block *sb, u32 loc, u32 *content);
int fat_ent_set(struct super_block *sb, u32 loc, u32 content);
int fat_ent_get_safe(struct super_block *sb, u32 loc, u32 *content);
