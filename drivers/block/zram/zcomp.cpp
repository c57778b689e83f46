// SPDX-License-Identifier: GPL-2.0
/* zram compression streams over the crypto compression API. */
#include <linux/cpuhotplug.h>
#include <linux/cpumask.h>
#include <linux/err.h>
#include <linux/gfp.h>
#include <linux/kernel.h>
#include <linux/mm.h>
#include <linux/printk.h>
#include <linux/slab.h>
#include <linux/smp.h>
#include <linux/string.h>

#include "zcomp.h"

// Compresses and decompresses single pages through one stream per CPU, each holding a crypto
// transform and its own buffers. zcomp_create registers the instance with CPU hotplug, whose
// callbacks fill and empty the stream table as CPUs come and go. A user brackets its work with
// zcomp_stream_get and zcomp_stream_put, and must take compressed data out of the stream's buffer
// before the put.
static const char *const backends[] = { "lzo", "lzo-rle", "lz4", "zstd" };

// Also takes a half-built stream from zcomp_strm_alloc, so each part is tested first, and tfm may
// hold an error pointer. The order 1 must match the allocation.
static void zcomp_strm_free(struct zcomp_strm *zstrm)
{
	if (!zstrm)
		return;
	if (!IS_ERR_OR_NULL(zstrm->tfm))
		crypto_free_comp(zstrm->tfm);
	if (zstrm->buffer)
		free_pages((unsigned long)zstrm->buffer, 1);
	if (zstrm->buffer2)
		free_pages((unsigned long)zstrm->buffer2, 1);
	kfree(zstrm);
}

static struct zcomp_strm *zcomp_strm_alloc(struct zcomp *comp)
{
	struct zcomp_strm *zstrm = (struct zcomp_strm *)kzalloc(sizeof(*zstrm), GFP_KERNEL);

	if (!zstrm)
		return NULL;
	spin_lock_init(&zstrm->lock);
	zstrm->tfm = crypto_alloc_comp(comp->name, 0, 0);
	/* Two pages: a compressor may produce more than it was given. */
	zstrm->buffer = (void *)__get_free_pages(GFP_KERNEL | __GFP_ZERO, 1);
	zstrm->buffer2 = (void *)__get_free_pages(GFP_KERNEL | __GFP_ZERO, 1);
	if (IS_ERR_OR_NULL(zstrm->tfm) || !zstrm->buffer || !zstrm->buffer2) {
		zcomp_strm_free(zstrm);
		return NULL;
	}
	return zstrm;
}

// sysfs_streq ignores a trailing newline, so "lz4\n" matches. A listed name is accepted without
// asking the crypto API; if it cannot be loaded, allocating the stream fails instead.
bool zcomp_available_algorithm(const char *comp)
{
	for (const char *b : backends)
		if (sysfs_streq(comp, b))
			return true;
	return crypto_has_comp(comp, 0, 0) == 1;
}

// For "lz4" the result is "lzo lzo-rle [lz4] zstd " and a newline. The 2 held back in the loop
// leaves room for that newline.
ssize_t zcomp_available_show(const char *comp, char *buf)
{
	ssize_t sz = 0;

	for (const char *b : backends) {
		if (!strcmp(comp, b))
			sz += scnprintf(buf + sz, PAGE_SIZE - sz - 2, "[%s] ", b);
		else
			sz += scnprintf(buf + sz, PAGE_SIZE - sz - 2, "%s ", b);
	}
	sz += scnprintf(buf + sz, PAGE_SIZE - sz, "\n");
	return sz;
}

// Preemption stays off until zcomp_stream_put, so the caller must not sleep in between.
struct zcomp_strm *zcomp_stream_get(struct zcomp *comp)
{
	struct zcomp_strm *zstrm = comp->stream[get_cpu()];

	/* Several host threads may run on one simulated CPU: the lock keeps
	 * the stream to one user, as disabled preemption does on the phone. */
	spin_lock(&zstrm->lock);
	return zstrm;
}

void zcomp_stream_put(struct zcomp *comp, struct zcomp_strm *zstrm)
{
	spin_unlock(&zstrm->lock);
	put_cpu();
}

// dst_len goes in as the buffer's capacity and comes back as the compressed length, which can
// exceed PAGE_SIZE.
int zcomp_compress(struct zcomp_strm *zstrm, const void *src, unsigned int *dst_len)
{
	*dst_len = PAGE_SIZE * 2;
	return crypto_comp_compress(zstrm->tfm, (const u8 *)src, PAGE_SIZE, (u8 *)zstrm->buffer, dst_len);
}

int zcomp_decompress(struct zcomp_strm *zstrm, const void *src, unsigned int src_len, void *dst)
{
	unsigned int dst_len = PAGE_SIZE;
	int ret = crypto_comp_decompress(zstrm->tfm, (const u8 *)src, src_len, (u8 *)dst, &dst_len);

	// A stream that decodes to less than a page would leave the tail of dst unwritten, so it
	// counts as an error.
	if (!ret && dst_len != PAGE_SIZE)
		return -EINVAL;
	return ret;
}

int zcomp_cpu_up_prepare(unsigned int cpu, struct hlist_node *node)
{
	struct zcomp *comp = hlist_entry(node, struct zcomp, node);
	struct zcomp_strm *zstrm;

	if (WARN_ON_ONCE(comp->stream[cpu]))
		return 0;
	zstrm = zcomp_strm_alloc(comp);
	if (!zstrm) {
		pr_err("Can't allocate a compression stream\n");
		return -ENOMEM;
	}
	comp->stream[cpu] = zstrm;
	return 0;
}

int zcomp_cpu_dead(unsigned int cpu, struct hlist_node *node)
{
	struct zcomp *comp = hlist_entry(node, struct zcomp, node);

	zcomp_strm_free(comp->stream[cpu]);
	// An emptied slot lets zcomp_cpu_up_prepare allocate again when this CPU returns.
	comp->stream[cpu] = NULL;
	return 0;
}

struct zcomp *zcomp_create(const char *compress)
{
	struct zcomp *comp;
	int ret;

	if (!zcomp_available_algorithm(compress))
		return (struct zcomp *)ERR_PTR(-EINVAL);
	comp = (struct zcomp *)kzalloc(sizeof(*comp), GFP_KERNEL);
	if (!comp)
		return (struct zcomp *)ERR_PTR(-ENOMEM);
	// Only the pointer is kept, and later CPU bring-ups read it, so the string must outlive comp.
	comp->name = compress;
	comp->stream = (struct zcomp_strm **)kcalloc(NR_CPUS, sizeof(*comp->stream), GFP_KERNEL);
	if (!comp->stream) {
		kfree(comp);
		return (struct zcomp *)ERR_PTR(-ENOMEM);
	}
	// Name and table must be set by now: this call runs the prepare callback for CPUs already up.
	ret = cpuhp_state_add_instance(CPUHP_ZCOMP_PREPARE, &comp->node);
	if (ret < 0) {
		kfree(comp->stream);
		kfree(comp);
		return (struct zcomp *)ERR_PTR(ret);
	}
	return comp;
}

void zcomp_destroy(struct zcomp *comp)
{
	// Must come first, since the teardown callbacks free the streams through the table.
	cpuhp_state_remove_instance(CPUHP_ZCOMP_PREPARE, &comp->node);
	kfree(comp->stream);
	kfree(comp);
}
