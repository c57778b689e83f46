/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Private to platform/mm: the per-CPU object caches behind kmalloc's size
 * classes and kmem_cache (slab_cache.cpp), as the kernel's slab keeps them.
 *
 * Objects live in chunks carved from one reserved host range; a table
 * indexed by the chunk's offset in the range names the class each chunk
 * belongs to, so kfree() finds an object's class without a header. Each
 * class has, per CPU, an array of free objects: allocation and free take
 * only that CPU's lock. An array that runs empty is refilled, and one that
 * runs full is drained, a batch at a time from or to the class's shared
 * depot, so an object freed on another CPU (a deferred free) comes back in
 * batches. Chunks stay with their class until the class is destroyed;
 * their pages count as slab pages in the node counters while they do.
 *
 * Under the address sanitizer the caches are off by default (every object
 * is its own host block, so the sanitizer bounds it exactly and sees leaks);
 * sim::slab_cpu_caches() turns them on, and then free objects are poisoned.
 *
 * Lock order: a CPU's array lock, then the depot lock, then the chunk lock.
 * The array lock is never held across a call out (ctor, printk).
 */
#include <linux/types.h>

namespace slab_cpu {

struct slab_class;

/* Whether new kmalloc objects and new caches use the per-CPU caches. */
bool enabled();
/*
 * A class of objects of size bytes at align (a power of two); ctor runs once
 * per object when its chunk is carved; free objects of a typesafe class are
 * never poisoned (RCU readers may still look at them). NULL when size is
 * too large for the caches (the caller keeps host blocks) or on failure.
 */
struct slab_class *class_create(unsigned int size, unsigned int align, bool reclaimable, bool typesafe,
				void (*ctor)(void *));
/* Frees the class and gives its chunks back; false while objects are live. */
bool class_destroy(struct slab_class *c);
/* An object, or NULL when no chunk can be had. */
void *class_alloc(struct slab_class *c);
void class_free(struct slab_class *c, void *p);
/* The class of an object of the caches, or NULL for any other pointer. */
struct slab_class *class_of(const void *p);
/* The size the class hands out (its stride). */
unsigned int class_size(const struct slab_class *c);
/* Objects allocated and not freed, over all CPUs (a snapshot). */
long class_live(struct slab_class *c);
/* The kmalloc class for size bytes, or NULL past the largest (or when off). */
struct slab_class *kmalloc_class(size_t size);

} // namespace slab_cpu

namespace mm_host {
/* Reserves len bytes of read-write address space, backed only when touched; NULL on failure. */
void *slab_range_reserve(size_t len);
/* Marks object bytes unusable (free) or usable again, for the address sanitizer; no-ops without it. */
void slab_poison(const void *p, size_t len);
void slab_unpoison(const void *p, size_t len);
/* A chunk is handed to a class, once per chunk: the leak checker scans it from now on. */
void slab_chunk_live(const void *p, size_t len);
/* Whether this build runs under the address sanitizer. */
bool slab_asan(void);
} // namespace mm_host
