/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * A bounded walk over a directory's clusters, shared by the directory core
 * and the namespace changes. A directory is never longer than its format
 * allows: a chain that goes on past that is corrupt and ends the walk with
 * -EIO through the error policy.
 */
#include "qfat.h"

struct qfat_dir_walk {
	CHAIN_T dir;    /* the directory as given */
	CHAIN_T cur;    /* the current cluster; size: clusters left (contiguous) */
	u32 dpc;        /* entries per cluster (the fixed root: all its entries) */
	u32 clu_idx;    /* index of the current cluster in the directory */
	u32 max_clus;   /* clusters a directory of this format may have */
	bool fixed_root;
};

/* Maximum size of a directory in bytes, per format. */
#define QFAT_FAT_MAX_DIR_BYTES (2U * 1024 * 1024)
#define QFAT_EXFAT_MAX_DIR_BYTES (256U * 1024 * 1024)

void qfat_walk_start(struct super_block *sb, struct qfat_dir_walk *w, const CHAIN_T *dir);
/* Moves to the next cluster: 1 moved, 0 end of directory, -EIO. */
s32 qfat_walk_next(struct super_block *sb, struct qfat_dir_walk *w);
/* Moves to cluster index idx (from the start): 1 there, 0 the directory
 * ends before it, -EIO. */
s32 qfat_walk_seek(struct super_block *sb, struct qfat_dir_walk *w, u32 idx);
/* The i-th entry of the current cluster (cluster-relative index). */
DENTRY_T *qfat_walk_entry(struct super_block *sb, struct qfat_dir_walk *w, u32 i, u64 *sector);
/* Entry index of the walk's i-th entry within the whole directory. */
static inline s32 qfat_walk_eidx(const struct qfat_dir_walk *w, u32 i)
{
	return (s32)(w->clu_idx * w->dpc + i);
}
