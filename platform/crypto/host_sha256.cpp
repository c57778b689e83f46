// SPDX-License-Identifier: GPL-2.0
/*
 * The message-digest API over the host's nettle library: "sha256" only, the
 * digest dm-verity hash trees use.
 */
#include <crypto/hash.h>
#include <linux/err.h>
#include <linux/errno.h>
#include <linux/export.h>
#include <linux/slab.h>
#include <linux/string.h>

#include <nettle/sha2.h>

// Wraps nettle's SHA-256 behind a handle that only describes the algorithm, while the running hash
// state lives in the caller's descriptor. The caller reads descsize to size that descriptor, then
// calls init, any number of updates and final. One handle can therefore serve several descriptors
// at once.
struct crypto_shash {
	const char *name;
	unsigned int digestsize;
	unsigned int descsize;
};

static_assert(sizeof(struct sha256_ctx) <= 256, "SHASH_DESC_ON_STACK leaves 256 bytes");

struct crypto_shash *crypto_alloc_shash(const char *alg_name, u32 type, u32 mask)
{
	// Failures come back as error pointers rather than NULL, so callers test with IS_ERR.
	if (!alg_name || strcmp(alg_name, "sha256"))
		return (struct crypto_shash *)ERR_PTR(-ENOENT);
	struct crypto_shash *tfm = (struct crypto_shash *)kzalloc(sizeof(*tfm), GFP_KERNEL);
	if (!tfm)
		return (struct crypto_shash *)ERR_PTR(-ENOMEM);
	tfm->name = "sha256";
	tfm->digestsize = SHA256_DIGEST_SIZE;
	tfm->descsize = sizeof(struct sha256_ctx);
	return tfm;
}
EXPORT_SYMBOL(crypto_alloc_shash);

void crypto_free_shash(struct crypto_shash *tfm)
{
	// Accepts NULL and error pointers, so a failed allocation can be passed straight in on a
	// cleanup path.
	if (!IS_ERR_OR_NULL(tfm))
		kfree(tfm);
}
EXPORT_SYMBOL(crypto_free_shash);

unsigned int crypto_shash_digestsize(struct crypto_shash *tfm)
{
	return tfm->digestsize;
}
EXPORT_SYMBOL(crypto_shash_digestsize);

unsigned int crypto_shash_descsize(struct crypto_shash *tfm)
{
	return tfm->descsize;
}
EXPORT_SYMBOL(crypto_shash_descsize);

const char *crypto_shash_alg_name(struct crypto_shash *tfm)
{
	return tfm->name;
}
EXPORT_SYMBOL(crypto_shash_alg_name);

static struct sha256_ctx *ctx_of(struct shash_desc *desc)
{
	// The state is placed directly in the descriptor's trailing storage, which must be at least
	// descsize bytes.
	return (struct sha256_ctx *)desc->__ctx;
}

int crypto_shash_init(struct shash_desc *desc)
{
	sha256_init(ctx_of(desc));
	return 0;
}
EXPORT_SYMBOL(crypto_shash_init);

int crypto_shash_update(struct shash_desc *desc, const u8 *data, unsigned int len)
{
	// nettle takes the length before the data.
	sha256_update(ctx_of(desc), len, data);
	return 0;
}
EXPORT_SYMBOL(crypto_shash_update);

int crypto_shash_final(struct shash_desc *desc, u8 *out)
{
	// Writes 32 bytes to out, and nettle then resets the context for a new message.
	sha256_digest(ctx_of(desc), SHA256_DIGEST_SIZE, out);
	return 0;
}
EXPORT_SYMBOL(crypto_shash_final);

int crypto_shash_digest(struct shash_desc *desc, const u8 *data, unsigned int len, u8 *out)
{
	crypto_shash_init(desc);
	crypto_shash_update(desc, data, len);
	return crypto_shash_final(desc, out);
}
EXPORT_SYMBOL(crypto_shash_digest);
