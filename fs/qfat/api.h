/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The API layer of qfat: what the VFS binding calls. Every fsapi_ function
 * takes the volume lock s_vlock around the core function of the same name
 * (mount and unmount take the global _lock_core instead / as well).
 */
#include "qfat_types.h"

struct super_block;

s32 fsapi_init(void);
s32 fsapi_shutdown(void);
s32 fsapi_mount(struct super_block *sb);
s32 fsapi_umount(struct super_block *sb);
s32 fsapi_statfs(struct super_block *sb, VOL_INFO_T *info);
s32 fsapi_sync_fs(struct super_block *sb, s32 do_sync);
s32 fsapi_set_vol_flags(struct super_block *sb, u16 new_flag, s32 always_sync);
s32 fsapi_cache_flush(struct super_block *sb, int do_sync);
s32 fsapi_cache_release(struct super_block *sb);
u32 fsapi_get_au_stat(struct super_block *sb, s32 mode);
s32 fsapi_check_bdi_valid(struct super_block *sb);
