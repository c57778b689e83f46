/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Boot-sector geometry of FAT12/16/32 and exFAT volumes, cross-checked
 * before anything uses it: a boot sector whose numbers do not describe a
 * volume that fits inside itself is refused with -EINVAL. Pure: the lines to
 * log are collected in qfat_msgs and printed by the mount with the volume's
 * prefix.
 */
#include "qfat_types.h"

struct qfat_msgs {
	u32 n;
	struct {
		const char *level; /* KERN_ERR, KERN_WARNING, ... */
		bool st;           /* also to the storage log */
		char text[128];
	} line[6];
};

__printf(4, 5) void qfat_msgs_add(struct qfat_msgs *m, const char *level, bool st, const char *fmt, ...);

/* FAT12/16 boot sector: fills the geometry, vol_type, serial and dirty flag. */
int fat16_bpb_geometry(FS_INFO_T *fsi, const u8 *bpb, u32 sect_shift, struct qfat_msgs *m);
/* FAT32 boot sector: as above plus root cluster and FSINFO sector. */
int fat32_bpb_geometry(FS_INFO_T *fsi, const u8 *bpb, u32 sect_shift, struct qfat_msgs *m);
/* exFAT boot sector. */
int exfat_bpb_geometry(FS_INFO_T *fsi, const u8 *bpb, u32 sect_shift, struct qfat_msgs *m);

/* True when bytes 11..63 are all zero (an exFAT boot sector). */
bool bpb_is_exfat(const u8 *bpb);
