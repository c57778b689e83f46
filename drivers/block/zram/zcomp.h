/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Compression back end of a zram device: one stream per CPU, created by
 * the "block/zram:prepare" hot-plug state. A stream is used exclusively by
 * one caller between zcomp_stream_get and zcomp_stream_put.
 */
#include <linux/crypto.h>
#include <linux/list.h>
#include <linux/spinlock.h>

/* Each CPU's stream on its own line: the lock is written on every page, and
 * streams allocated one after another would otherwise share lines. */
struct zcomp_strm {
	void *buffer;            /* two pages: compression output */
	struct crypto_comp *tfm;
	void *buffer2;           /* two pages: staging of a packed object read back */
	spinlock_t lock;         /* exclusive use (immutable pointer fields above) */
} ____cacheline_aligned_in_smp;
/* A power-of-two size, so kmalloc aligns it to its line. */
static_assert((sizeof(struct zcomp_strm) & (sizeof(struct zcomp_strm) - 1)) == 0);

struct zcomp {
	struct zcomp_strm **stream; /* per possible CPU */
	const char *name;
	struct hlist_node node;
};

int zcomp_cpu_up_prepare(unsigned int cpu, struct hlist_node *node);
int zcomp_cpu_dead(unsigned int cpu, struct hlist_node *node);
ssize_t zcomp_available_show(const char *comp, char *buf);
bool zcomp_available_algorithm(const char *comp);

/* ERR_PTR(-EINVAL) for an unknown back end, -ENOMEM/-errno otherwise. */
struct zcomp *zcomp_create(const char *comp);
void zcomp_destroy(struct zcomp *comp);

struct zcomp_strm *zcomp_stream_get(struct zcomp *comp);
void zcomp_stream_put(struct zcomp *comp, struct zcomp_strm *zstrm);

/* *dst_len: bytes of zstrm->buffer produced. */
int zcomp_compress(struct zcomp_strm *zstrm, const void *src, unsigned int *dst_len);
int zcomp_decompress(struct zcomp_strm *zstrm, const void *src, unsigned int src_len, void *dst);
