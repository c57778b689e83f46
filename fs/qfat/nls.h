/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Name conversion and checksums: VFS names (UTF-8 or the mount's I/O
 * character set) <-> UTF-16 long names <-> 8.3 short names in the code page,
 * case-insensitive comparison through the up-case table, the 16-bit name
 * hash and the two entry checksums. No I/O, no locks.
 *
 * The functions here take the conversion context of a volume; qfat.h has the
 * super-block forms (nls_cmp_uniname(sb, ...) and so on) that build it.
 */
#include <linux/nls.h>

#include "qfat_types.h"

struct qfat_nls_ctx {
	u16 *const *upcase;         /* volume up-case table, or NULL (identity) */
	struct nls_table *nls_disk; /* code page of short names */
	struct nls_table *nls_io;   /* I/O character set of VFS names */
	bool utf8;                  /* VFS names are UTF-8 */
	bool casesensitive;         /* namecase: compare and hash as stored */
};

u8 calc_chksum_1byte(void *data, s32 len, u8 chksum);
u16 calc_chksum_2byte(void *data, s32 len, u16 chksum, s32 type);
#define CS_DIR_ENTRY 0
#define CS_DEFAULT 2

u16 *__nls_wstrchr(u16 *str, u16 wchar);
s32 __nls_cmp_sfn(const u8 *a, const u8 *b);
s32 __nls_cmp_uniname(const struct qfat_nls_ctx *ctx, const u16 *a, const u16 *b);
s32 __nls_uni16s_to_sfn(const struct qfat_nls_ctx *ctx, const UNI_NAME_T *p_uniname, DOS_NAME_T *p_dosname,
			s32 *p_lossy);
s32 __nls_sfn_to_uni16s(const struct qfat_nls_ctx *ctx, const DOS_NAME_T *p_dosname, UNI_NAME_T *p_uniname);
s32 __nls_uni16s_to_vfsname(const struct qfat_nls_ctx *ctx, const UNI_NAME_T *p_uniname, u8 *p_cstring,
			    s32 buflen);
s32 __nls_vfsname_to_uni16s(const struct qfat_nls_ctx *ctx, const u8 *p_cstring, const s32 len,
			    UNI_NAME_T *p_uniname, s32 *p_lossy);

/* Hash of a UTF-16 name as stored in an exFAT stream entry. */
u16 __nls_name_hash(const struct qfat_nls_ctx *ctx, const u16 *name, s32 len);
