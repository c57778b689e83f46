// SPDX-License-Identifier: GPL-2.0
/*
 * Compression transforms over the real libraries: liblzo2 (LZO1X-1 and its
 * safe decompressor, also serving "lzo-rle"), liblz4 (raw blocks at
 * acceleration 1) and libzstd (level 3). Each transform owns its work
 * memory, so a user that holds it exclusively never shares state.
 */
#include <cstdlib>
#include <cstring>

#include <lz4.h>
#include <lzo/lzo1x.h>
#include <zstd.h>

#include <linux/crypto.h>
#include <linux/err.h>
#include <linux/errno.h>
#include <linux/export.h>

namespace {

enum alg_id { ALG_LZO, ALG_LZO_RLE, ALG_LZ4, ALG_ZSTD };

struct alg_desc {
	const char *name;
	alg_id id;
};

constexpr alg_desc algs[] = {
	{ "lzo", ALG_LZO },
	{ "lzo-rle", ALG_LZO_RLE },
	{ "lz4", ALG_LZ4 },
	{ "zstd", ALG_ZSTD },
};

constexpr int zstd_level = 3;

const alg_desc *find_alg(const char *name)
{
	for (const alg_desc &a : algs)
		if (name && !strcmp(a.name, name))
			return &a;
	return nullptr;
}

bool lzo_ready()
{
	static const bool ok = lzo_init() == LZO_E_OK;
	return ok;
}

/* Work memory in whole cache lines: each CPU's transform is allocated right
 * after the previous one's, and a compression rewrites its state on every
 * call, so a shared edge line would bounce between the two CPUs. */
void *alloc_wrkmem(size_t size)
{
	return aligned_alloc(64, (size + 63) & ~(size_t)63);
}

} // namespace

struct crypto_comp {
	const alg_desc *alg;
	void *wrkmem;     /* LZO1X-1 dictionary */
	ZSTD_CCtx *cctx;
	ZSTD_DCtx *dctx;
};

struct crypto_comp *crypto_alloc_comp(const char *alg_name, u32 type, u32 mask)
{
	const alg_desc *alg = find_alg(alg_name);

	if (!alg)
		return (struct crypto_comp *)ERR_PTR(-ENOENT);
	auto *tfm = (struct crypto_comp *)calloc(1, sizeof(struct crypto_comp));
	if (!tfm)
		return (struct crypto_comp *)ERR_PTR(-ENOMEM);
	tfm->alg = alg;
	switch (alg->id) {
	case ALG_LZO:
	case ALG_LZO_RLE:
		if (!lzo_ready() || !(tfm->wrkmem = alloc_wrkmem(LZO1X_1_MEM_COMPRESS)))
			goto fail;
		break;
	case ALG_LZ4:
		if (!(tfm->wrkmem = alloc_wrkmem((size_t)LZ4_sizeofState())))
			goto fail;
		break;
	case ALG_ZSTD:
		tfm->cctx = ZSTD_createCCtx();
		tfm->dctx = ZSTD_createDCtx();
		if (!tfm->cctx || !tfm->dctx)
			goto fail;
		break;
	}
	return tfm;
fail:
	crypto_free_comp(tfm);
	return (struct crypto_comp *)ERR_PTR(-ENOMEM);
}
EXPORT_SYMBOL(crypto_alloc_comp);

void crypto_free_comp(struct crypto_comp *tfm)
{
	if (!tfm || IS_ERR(tfm))
		return;
	free(tfm->wrkmem);
	ZSTD_freeCCtx(tfm->cctx);
	ZSTD_freeDCtx(tfm->dctx);
	free(tfm);
}
EXPORT_SYMBOL(crypto_free_comp);

int crypto_has_comp(const char *alg_name, u32 type, u32 mask)
{
	return find_alg(alg_name) != nullptr;
}
EXPORT_SYMBOL(crypto_has_comp);

const char *crypto_comp_name(struct crypto_comp *tfm)
{
	return tfm->alg->name;
}
EXPORT_SYMBOL(crypto_comp_name);

int crypto_comp_compress(struct crypto_comp *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen)
{
	switch (tfm->alg->id) {
	case ALG_LZO:
	case ALG_LZO_RLE: {
		/* LZO1X-1 may expand incompressible input: it needs this much room. */
		if (*dlen < slen + slen / 16 + 64 + 3)
			return -EINVAL;
		lzo_uint out = *dlen;
		if (lzo1x_1_compress(src, slen, dst, &out, tfm->wrkmem) != LZO_E_OK)
			return -EINVAL;
		*dlen = (unsigned int)out;
		return 0;
	}
	case ALG_LZ4: {
		int n = LZ4_compress_fast_extState(tfm->wrkmem, (const char *)src, (char *)dst, (int)slen,
						   (int)*dlen, 1);
		if (n <= 0)
			return -EINVAL;
		*dlen = (unsigned int)n;
		return 0;
	}
	case ALG_ZSTD: {
		size_t n = ZSTD_compressCCtx(tfm->cctx, dst, *dlen, src, slen, zstd_level);
		if (ZSTD_isError(n))
			return -EINVAL;
		*dlen = (unsigned int)n;
		return 0;
	}
	}
	return -EINVAL;
}
EXPORT_SYMBOL(crypto_comp_compress);

int crypto_comp_decompress(struct crypto_comp *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen)
{
	switch (tfm->alg->id) {
	case ALG_LZO:
	case ALG_LZO_RLE: {
		lzo_uint out = *dlen;
		if (lzo1x_decompress_safe(src, slen, dst, &out, nullptr) != LZO_E_OK)
			return -EINVAL;
		*dlen = (unsigned int)out;
		return 0;
	}
	case ALG_LZ4: {
		int n = LZ4_decompress_safe((const char *)src, (char *)dst, (int)slen, (int)*dlen);
		if (n < 0)
			return -EINVAL;
		*dlen = (unsigned int)n;
		return 0;
	}
	case ALG_ZSTD: {
		size_t n = ZSTD_decompressDCtx(tfm->dctx, dst, *dlen, src, slen);
		if (ZSTD_isError(n))
			return -EINVAL;
		*dlen = (unsigned int)n;
		return 0;
	}
	}
	return -EINVAL;
}
EXPORT_SYMBOL(crypto_comp_decompress);
