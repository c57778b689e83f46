/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The synchronous message-digest API (shash): a transform per user, a
 * descriptor per hashing in progress. Algorithms: "sha256".
 */
#include <linux/types.h>

struct crypto_shash;

/* The descriptor holds the state of one hashing; allocate
 * sizeof(struct shash_desc) + crypto_shash_descsize(tfm) bytes. */
struct shash_desc {
	struct crypto_shash *tfm;
	u32 flags;
	alignas(8) u8 __ctx[];
};

#define SHASH_DESC_ON_STACK(shash, ctx)                                                             \
	alignas(8) u8 __##shash##_desc[sizeof(struct shash_desc) + 256];                            \
	struct shash_desc *shash = (struct shash_desc *)__##shash##_desc

/* ERR_PTR(-ENOENT) for an unknown name, -ENOMEM when out of memory. */
struct crypto_shash *crypto_alloc_shash(const char *alg_name, u32 type, u32 mask);
void crypto_free_shash(struct crypto_shash *tfm);
unsigned int crypto_shash_digestsize(struct crypto_shash *tfm);
unsigned int crypto_shash_descsize(struct crypto_shash *tfm);
const char *crypto_shash_alg_name(struct crypto_shash *tfm);

int crypto_shash_init(struct shash_desc *desc);
int crypto_shash_update(struct shash_desc *desc, const u8 *data, unsigned int len);
int crypto_shash_final(struct shash_desc *desc, u8 *out);
/* init, update and final in one call. */
int crypto_shash_digest(struct shash_desc *desc, const u8 *data, unsigned int len, u8 *out);
