/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The synchronous compression API: a transform per user, compress and
 * decompress with the output length in and out. Algorithms: "lzo" and
 * "lzo-rle" (LZO1X-1, safe decompressor), "lz4" (raw blocks), "zstd".
 */
#include <linux/types.h>

#define CRYPTO_ALG_TYPE_COMPRESS 0x00000002

struct crypto_comp;

/* ERR_PTR(-ENOENT) for an unknown name, -ENOMEM when out of memory. */
struct crypto_comp *crypto_alloc_comp(const char *alg_name, u32 type, u32 mask);
void crypto_free_comp(struct crypto_comp *tfm);
/* 1 when the algorithm exists. */
int crypto_has_comp(const char *alg_name, u32 type, u32 mask);
const char *crypto_comp_name(struct crypto_comp *tfm);
/* *dlen: room in dst on entry, bytes produced on success. 0 or -EINVAL
 * (output does not fit or the input is corrupt). */
int crypto_comp_compress(struct crypto_comp *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen);
int crypto_comp_decompress(struct crypto_comp *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen);
