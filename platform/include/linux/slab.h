/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * kmalloc and slab caches.
 *
 * Objects come from the host allocator, one host block per object, so the
 * address sanitizer sees overruns and use after free exactly. New memory is
 * filled with POISON_INUSE (0x5a) unless __GFP_ZERO asked for zeroes; a cache
 * constructor runs on every new object. An allocation that may block
 * (gfpflags_allow_blocking) calls might_sleep(), so GFP_KERNEL in atomic
 * context dies loudly. Allocation counts, the last flags and fault injection
 * are in sim/mm.h.
 */
#include <linux/types.h>
#include <linux/gfp.h>
#include <asm/page.h>

/* SLAB_* flags of 5.4 */
#define SLAB_CONSISTENCY_CHECKS ((slab_flags_t)0x00000100U)
#define SLAB_RED_ZONE ((slab_flags_t)0x00000400U)
#define SLAB_POISON ((slab_flags_t)0x00000800U)
#define SLAB_HWCACHE_ALIGN ((slab_flags_t)0x00002000U)
#define SLAB_CACHE_DMA ((slab_flags_t)0x00004000U)
#define SLAB_CACHE_DMA32 ((slab_flags_t)0x00008000U)
#define SLAB_STORE_USER ((slab_flags_t)0x00010000U)
#define SLAB_RECLAIM_ACCOUNT ((slab_flags_t)0x00020000U)
#define SLAB_PANIC ((slab_flags_t)0x00040000U)
/* Freed objects stay objects of this cache (reused, never returned) so RCU readers may still look at them. */
#define SLAB_TYPESAFE_BY_RCU ((slab_flags_t)0x00080000U)
#define SLAB_MEM_SPREAD ((slab_flags_t)0x00100000U)
#define SLAB_TRACE ((slab_flags_t)0x00200000U)
#define SLAB_DEBUG_OBJECTS ((slab_flags_t)0x00400000U)
#define SLAB_NOLEAKTRACE ((slab_flags_t)0x00800000U)
#define SLAB_FAILSLAB ((slab_flags_t)0x02000000U)
#define SLAB_ACCOUNT ((slab_flags_t)0x04000000U)
#define SLAB_KASAN 0
#define SLAB_TEMPORARY SLAB_RECLAIM_ACCOUNT

/* What kmalloc(0) returns: not NULL, but any access faults. */
#define ZERO_SIZE_PTR ((void *)16)
#define ZERO_OR_NULL_PTR(x) ((unsigned long)(x) <= (unsigned long)ZERO_SIZE_PTR)

#ifndef POISON_INUSE
#define POISON_INUSE 0x5a
#define POISON_FREE 0x6b /* a free object of a SLAB_POISON cache */
#define POISON_END 0xa5  /* its last byte */
#endif

#define MAX_ORDER 11
#define ARCH_SLAB_MINALIGN 8
/* SLUB: slab caches up to two pages, the page allocator above, up to order MAX_ORDER - 1. */
#define KMALLOC_SHIFT_HIGH (PAGE_SHIFT + 1)
#define KMALLOC_SHIFT_MAX (MAX_ORDER + PAGE_SHIFT - 1)
#define KMALLOC_MAX_SIZE (1UL << KMALLOC_SHIFT_MAX)
#define KMALLOC_MAX_CACHE_SIZE (1UL << KMALLOC_SHIFT_HIGH)
#define KMALLOC_MAX_ORDER (KMALLOC_SHIFT_MAX - PAGE_SHIFT)

#define NUMA_NO_NODE (-1)

struct kmem_cache;

void *__kmalloc(size_t size, gfp_t flags) __attribute__((__malloc__));
void *__kmalloc_node(size_t size, gfp_t flags, int node) __attribute__((__malloc__));
void *krealloc(const void *p, size_t new_size, gfp_t flags);
void kfree(const void *objp);
void kzfree(const void *objp);
size_t ksize(const void *objp);

static inline void *kmalloc(size_t size, gfp_t flags)
{
	return __kmalloc(size, flags);
}

static inline void *kzalloc(size_t size, gfp_t flags)
{
	return __kmalloc(size, flags | __GFP_ZERO);
}

static inline void *kmalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc_node(size, flags, node);
}

static inline void *kzalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc_node(size, flags | __GFP_ZERO, node);
}

/*
 * @alloc of n * size bytes; NULL when n * size overflows, as the kernel's
 * check_mul_overflow guard (kmalloc_array, kvmalloc_array).
 */
static inline void *__alloc_array(void *(*alloc)(size_t, gfp_t), size_t n, size_t size, gfp_t flags)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return NULL;
	return alloc(bytes, flags);
}

static inline void *kmalloc_array(size_t n, size_t size, gfp_t flags)
{
	return __alloc_array(__kmalloc, n, size, flags);
}

static inline void *kcalloc(size_t n, size_t size, gfp_t flags)
{
	return kmalloc_array(n, size, flags | __GFP_ZERO);
}

static inline void *kmalloc_array_node(size_t n, size_t size, gfp_t flags, int node)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return NULL;
	return __kmalloc_node(bytes, flags, node);
}

static inline void *kcalloc_node(size_t n, size_t size, gfp_t flags, int node)
{
	return kmalloc_array_node(n, size, flags | __GFP_ZERO, node);
}

#define kmalloc_track_caller(size, flags) __kmalloc(size, flags)
#define kfree_sensitive(p) kzfree(p)

char *kstrdup(const char *s, gfp_t gfp) __attribute__((__malloc__));
char *kstrndup(const char *s, size_t max, gfp_t gfp);
const char *kstrdup_const(const char *s, gfp_t gfp);
void kfree_const(const void *x);
void *kmemdup(const void *src, size_t len, gfp_t gfp);
char *kmemdup_nul(const char *s, size_t len, gfp_t gfp);

struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
				     slab_flags_t flags, void (*ctor)(void *));
struct kmem_cache *kmem_cache_create_usercopy(const char *name, unsigned int size,
					      unsigned int align, slab_flags_t flags,
					      unsigned int useroffset, unsigned int usersize,
					      void (*ctor)(void *));
void kmem_cache_destroy(struct kmem_cache *s);
void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags) __attribute__((__malloc__));
void *kmem_cache_alloc_node(struct kmem_cache *s, gfp_t flags, int node) __attribute__((__malloc__));
void kmem_cache_free(struct kmem_cache *s, void *objp);
unsigned int kmem_cache_size(struct kmem_cache *s);
int kmem_cache_shrink(struct kmem_cache *s);

static inline void *kmem_cache_zalloc(struct kmem_cache *k, gfp_t flags)
{
	return kmem_cache_alloc(k, flags | __GFP_ZERO);
}

/* A cache named after its struct, sized and aligned for it. */
#define KMEM_CACHE(__struct, __flags) \
	kmem_cache_create(#__struct, sizeof(struct __struct), __alignof__(struct __struct), (__flags), NULL)
#define KMEM_CACHE_USERCOPY(__struct, __flags, __field)                                      \
	kmem_cache_create_usercopy(#__struct, sizeof(struct __struct), __alignof__(struct __struct), \
				   (__flags), offsetof(struct __struct, __field),              \
				   sizeof(((struct __struct *)0)->__field), NULL)
