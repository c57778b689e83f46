// SPDX-License-Identifier: GPL-2.0
/*
 * kmalloc and slab caches (linux/slab.h). Objects up to the largest kmalloc
 * class come from the per-CPU object caches (slab_cache.cpp); larger ones,
 * debug caches, and every object when the caches are off (the address
 * sanitizer's default) are host blocks, so the sanitizer bounds each
 * exactly.
 */
#include <malloc.h>
#include <mutex>
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/slab.h>
#include <linux/vmalloc.h>
#include <linux/dov_debug_built.h>
#include <linux/panic.h>

#include "alloc.h"
#include "page_internal.h"
#include "slab_internal.h"

struct kmem_cache {
	std::string name;        /* immutable */
	unsigned int object_size; /* immutable */
	unsigned int align;      /* immutable */
	slab_flags_t flags;      /* immutable */
	void (*ctor)(void *);    /* immutable */
	unsigned int useroffset; /* immutable */
	unsigned int usersize;   /* immutable */
	slab_cpu::slab_class *cls;  /* immutable; NULL: objects are host blocks */
	std::atomic<long> live{0}; /* host-block objects only */
	std::mutex lock;             /* protects free_objs */
	/* Freed objects kept for reuse: SLAB_TYPESAFE_BY_RCU, and debug caches (their free list). */
	std::vector<void *> free_objs;
};

namespace {

/* Bits a slab allocation may not carry; the kernel warns and strips them. */
constexpr gfp_t GFP_SLAB_BUG_MASK = __GFP_DMA32 | __GFP_HIGHMEM | ~__GFP_BITS_MASK;

gfp_t fixup_flags(gfp_t flags)
{
	static std::atomic<bool> warned{false};
	if (likely(!(flags & GFP_SLAB_BUG_MASK)))
		return flags;
	gfp_t fixed = flags & ~GFP_SLAB_BUG_MASK;
	if (!warned.exchange(true))
		pr_warn("Unexpected gfp: %#x (%pGg). Fixing up to gfp: %#x (%pGg). Fix your code!\n",
			flags, &flags, fixed, &fixed);
	return fixed;
}

/*
 * kmalloc alignment: power-of-two sizes are naturally aligned (up to a
 * page), and sizes past the slab caches come page-aligned from the page
 * allocator.
 */
size_t kmalloc_align(size_t size)
{
	if (size > KMALLOC_MAX_CACHE_SIZE)
		return PAGE_SIZE;
	if ((size & (size - 1)) == 0)
		return min(size, PAGE_SIZE);
	return 0;
}

/* kmalloc after admission: the size limits and the block itself. */
void *kmalloc_admitted(size_t size, gfp_t flags)
{
	if (unlikely(size > KMALLOC_MAX_SIZE)) {
		/* The page allocator refuses orders >= MAX_ORDER with a warning. */
		WARN_ON_ONCE(!(flags & __GFP_NOWARN));
		return nullptr;
	}
	flags = fixup_flags(flags);
	slab_cpu::slab_class *c = slab_cpu::kmalloc_class(size);
	if (likely(c)) {
		void *obj = slab_cpu::class_alloc(c);
		if (obj)
			mm_alloc::fill_new(obj, slab_cpu::class_size(c), flags);
		return obj;
	}
	void *p = mm_alloc::host_alloc(size, kmalloc_align(size));
	if (!p)
		return nullptr;
	/* The whole object, as the slab hands it out: its slack is poisoned or zeroed too. */
	mm_alloc::fill_new(p, ksize(p), flags);
	mm_core::slab_account(false, (long)ksize(p));
	return p;
}

} // namespace

void *__kmalloc(size_t size, gfp_t flags)
{
	if (!size)
		return ZERO_SIZE_PTR;
	if (!mm_alloc::admit(size, flags))
		return nullptr;
	return kmalloc_admitted(size, flags);
}
EXPORT_SYMBOL(__kmalloc);

void *__kmalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc(size, flags);
}
EXPORT_SYMBOL(__kmalloc_node);

/* The kernel's krealloc, except that the object always moves (a stale pointer is then caught). */
void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	if (unlikely(!new_size)) {
		kfree(p);
		return ZERO_SIZE_PTR;
	}
	if (!mm_alloc::admit(new_size, flags))
		return nullptr;
	void *ret = kmalloc_admitted(new_size, flags & ~__GFP_ZERO);
	if (!ret)
		return nullptr;
	size_t old = ksize(p);
	size_t keep = min(old, new_size);
	if (keep)
		memcpy(ret, p, keep);
	if (new_size > keep)
		mm_alloc::fill_new((u8 *)ret + keep, new_size - keep, flags);
	kfree(p);
	return ret;
}
EXPORT_SYMBOL(krealloc);

void kfree(const void *objp)
{
	if (unlikely(ZERO_OR_NULL_PTR(objp)))
		return;
	slab_cpu::slab_class *c = slab_cpu::class_of(objp);
	if (likely(c)) {
		slab_cpu::class_free(c, (void *)objp);
		return;
	}
	/* The kernel would take the vmalloc area for a slab page and corrupt it. */
	BUG_ON(is_vmalloc_addr(objp));
	mm_core::slab_account(false, -(long)ksize(objp));
	free((void *)objp);
}
EXPORT_SYMBOL(kfree);

void kzfree(const void *objp)
{
	if (unlikely(ZERO_OR_NULL_PTR(objp)))
		return;
	size_t ks = ksize(objp);
	memset((void *)objp, 0, ks);
	__asm__ __volatile__("" : : "r"(objp) : "memory"); /* memzero_explicit: the clear is not elided */
	kfree(objp);
}
EXPORT_SYMBOL(kzfree);

/* The usable size of the object: its class's size; for a host block, what was asked for under the sanitizer, the block's size otherwise. */
size_t ksize(const void *objp)
{
	if (unlikely(ZERO_OR_NULL_PTR(objp)))
		return 0;
	slab_cpu::slab_class *c = slab_cpu::class_of(objp);
	if (likely(c))
		return slab_cpu::class_size(c);
	return malloc_usable_size((void *)objp);
}
EXPORT_SYMBOL(ksize);

char *kstrdup(const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strlen(s) + 1;
	char *buf = (char *)kmalloc_track_caller(len, gfp);
	if (buf)
		memcpy(buf, s, len);
	return buf;
}
EXPORT_SYMBOL(kstrdup);

/* Strings of the image are not told apart from heap ones: the copy is always made. */
const char *kstrdup_const(const char *s, gfp_t gfp)
{
	return kstrdup(s, gfp);
}
EXPORT_SYMBOL(kstrdup_const);

void kfree_const(const void *x)
{
	kfree(x);
}
EXPORT_SYMBOL(kfree_const);

char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strnlen(s, max);
	char *buf = (char *)kmalloc_track_caller(len + 1, gfp);
	if (buf) {
		memcpy(buf, s, len);
		buf[len] = '\0';
	}
	return buf;
}
EXPORT_SYMBOL(kstrndup);

void *kmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *p = kmalloc_track_caller(len, gfp);
	if (!ZERO_OR_NULL_PTR(p))
		memcpy(p, src, len);
	return p;
}
EXPORT_SYMBOL(kmemdup);

char *kmemdup_nul(const char *s, size_t len, gfp_t gfp)
{
	if (!s)
		return nullptr;
	char *buf = (char *)kmalloc_track_caller(len + 1, gfp);
	if (buf) {
		memcpy(buf, s, len);
		buf[len] = '\0';
	}
	return buf;
}
EXPORT_SYMBOL(kmemdup_nul);

static bool slab_debug(const struct kmem_cache *s);

/* The kernel's calculate_alignment: cache-line alignment shrinks for small objects. */
static unsigned int cache_alignment(slab_flags_t flags, unsigned int align, unsigned int size)
{
	if (flags & SLAB_HWCACHE_ALIGN) {
		unsigned int ralign = 64;
		while (size <= ralign / 2)
			ralign /= 2;
		align = max(align, ralign);
	}
	align = max(align, (unsigned int)ARCH_SLAB_MINALIGN);
	return ALIGN(align, (unsigned int)sizeof(void *));
}

struct kmem_cache *kmem_cache_create_usercopy(const char *name, unsigned int size,
					      unsigned int align, slab_flags_t flags,
					      unsigned int useroffset, unsigned int usersize,
					      void (*ctor)(void *))
{
	might_sleep();
	int err = 0;
	kmem_cache *s = nullptr;
	if (!name || size < sizeof(void *) || size > KMALLOC_MAX_SIZE || (align & (align - 1)))
		err = -EINVAL;
	else if (!mm_alloc::admit(sizeof(kmem_cache), GFP_KERNEL))
		err = -ENOMEM;
	if (err) {
		if (flags & SLAB_PANIC)
			panic("kmem_cache_create: Failed to create slab '%s'. Error %d\n", name, err);
		pr_warn("kmem_cache_create(%s) failed with error %d\n", name ? name : "(null)", err);
		return nullptr;
	}
	if (WARN_ON(useroffset > size || usersize > size - useroffset))
		useroffset = usersize = 0;
	s = new kmem_cache();
	s->name = name;
	s->object_size = size;
	s->align = cache_alignment(flags, align, size);
	s->flags = flags;
	s->ctor = ctor;
	s->useroffset = useroffset;
	s->usersize = usersize;
	s->cls = nullptr;
	if (slab_cpu::enabled() && !slab_debug(s))
		s->cls = slab_cpu::class_create(size, s->align, flags & SLAB_RECLAIM_ACCOUNT, flags & SLAB_TYPESAFE_BY_RCU,
						ctor);
	return s;
}
EXPORT_SYMBOL(kmem_cache_create_usercopy);

struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
				     slab_flags_t flags, void (*ctor)(void *))
{
	return kmem_cache_create_usercopy(name, size, align, flags, 0, 0, ctor);
}
EXPORT_SYMBOL(kmem_cache_create);

void kmem_cache_destroy(struct kmem_cache *s)
{
	if (!s)
		return;
	might_sleep();
	if (s->cls ? !slab_cpu::class_destroy(s->cls) : s->live.load() != 0) {
		/* Like the kernel, the cache stays (leaked) rather than freeing live objects. */
		pr_err("kmem_cache_destroy %s: Slab cache still has objects\n", s->name.c_str());
		return;
	}
	for (void *p : s->free_objs)
		free(p);
	delete s;
}
EXPORT_SYMBOL(kmem_cache_destroy);

/*
 * Debug caches (SLAB_CONSISTENCY_CHECKS or SLAB_POISON, as slub_debug sets
 * them): freed objects stay on the cache's free list, poisoned with
 * POISON_FREE and a POISON_END last byte, so a second free and a write
 * after free are seen. Reports are the slab's own ("BUG cache (taint):
 * reason" banner, INFO lines, object dump, stack); only the first of a boot
 * goes to the crash comment.
 */
static bool slab_debug(const struct kmem_cache *s)
{
	return (s->flags & (SLAB_CONSISTENCY_CHECKS | SLAB_POISON)) && !(s->flags & SLAB_TYPESAFE_BY_RCU);
}

/* A constructed object keeps its constructed state while free: no poison. */
static bool slab_poisons(const struct kmem_cache *s)
{
	return (s->flags & SLAB_POISON) && !s->ctor;
}

static void slab_bug(struct kmem_cache *s, const char *reason)
{
	printk(KERN_SOH "H" "=============================================================================\n");
	printk(KERN_SOH "H" "BUG %s (%s): %s\n", s->name.c_str(), print_tainted(), reason);
	printk(KERN_SOH "H" "-----------------------------------------------------------------------------\n\n");
}

static void print_object(struct kmem_cache *s, const u8 *object)
{
	printk(KERN_SOH "H" "INFO: Object 0x%px size %u\n", object, s->object_size);
	print_hex_dump(KERN_SOH "H", "Object ", DUMP_PREFIX_ADDRESS, 16, 1, object, min(s->object_size, 64u), true);
}

static void object_err(struct kmem_cache *s, const u8 *object, const char *reason)
{
	dovdbg_comm_log_once(7);
	slab_bug(s, reason);
	print_object(s, object);
	dump_stack();
	dovdbg_comm_log_disable(7);
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

static void poison_object(const struct kmem_cache *s, u8 *object)
{
	memset(object, POISON_FREE, s->object_size - 1);
	object[s->object_size - 1] = POISON_END;
}

/* True when the free poison is whole; else reports the first bad byte and restores the poison. */
static bool check_bytes_and_report(struct kmem_cache *s, u8 *object)
{
	unsigned int n = s->object_size, first, last;

	for (first = 0; first < n; first++)
		if (object[first] != (first == n - 1 ? POISON_END : POISON_FREE))
			break;
	if (first == n)
		return true;
	for (last = n - 1; last > first; last--)
		if (object[last] != (last == n - 1 ? POISON_END : POISON_FREE))
			break;
	dovdbg_comm_log_once(7);
	slab_bug(s, "Poison overwritten");
	printk(KERN_SOH "H" "INFO: 0x%px-0x%px @offset=%u. First byte 0x%x instead of 0x%x\n", object + first,
	       object + last, first, object[first], first == n - 1 ? POISON_END : POISON_FREE);
	print_object(s, object);
	dump_stack();
	dovdbg_comm_log_disable(7);
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
	printk(KERN_SOH "H" "FIX %s: Restoring 0x%px-0x%px=0x%x\n\n", s->name.c_str(), object + first, object + last,
	       POISON_FREE);
	poison_object(s, object);
	return false;
}

/* An object from the debug free list, checked; NULL when none is there. */
static void *debug_reuse(struct kmem_cache *s)
{
	for (int tries = 0; tries < 2; tries++) {
		void *p = nullptr;
		{
			std::lock_guard guard(s->lock);
			if (s->free_objs.empty())
				return nullptr;
			p = s->free_objs.back();
			s->free_objs.pop_back();
		}
		if (!slab_poisons(s) || check_bytes_and_report(s, (u8 *)p))
			return p;
		/* Written after free: its writer may still hold it, so it never goes out again. */
		free(p);
	}
	return nullptr;
}

/* False when the free is refused (a double free, reported). */
static bool debug_free(struct kmem_cache *s, void *objp)
{
	{
		std::lock_guard guard(s->lock);
		bool again = false;
		for (void *f : s->free_objs)
			if (f == objp) {
				again = true;
				break;
			}
		if (!again) {
			if (slab_poisons(s))
				poison_object(s, (u8 *)objp);
			s->free_objs.push_back(objp);
			return true;
		}
	}
	object_err(s, (const u8 *)objp, "Object already free");
	return false;
}

/*
 * A new object is poisoned, then constructed, then zeroed if asked (the
 * kernel constructs objects when their slab is made and zeroes at
 * allocation). A reused SLAB_TYPESAFE_BY_RCU object keeps its state.
 */
void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags)
{
	if (!mm_alloc::admit(s->object_size, flags))
		return nullptr;
	flags = fixup_flags(flags);
	void *p = nullptr;
	if (likely(s->cls)) {
		p = slab_cpu::class_alloc(s->cls);
		if (!p)
			return nullptr;
		/* A constructed or type-safe object keeps its state; others are new memory. */
		if (!s->ctor && !(s->flags & SLAB_TYPESAFE_BY_RCU))
			mm_alloc::fill_new(p, s->object_size, flags);
		else if (flags & __GFP_ZERO)
			memset(p, 0, s->object_size);
		return p;
	}
	if (s->flags & SLAB_TYPESAFE_BY_RCU) {
		std::lock_guard guard(s->lock);
		if (!s->free_objs.empty()) {
			p = s->free_objs.back();
			s->free_objs.pop_back();
		}
	}
	if (!p && slab_debug(s)) {
		p = debug_reuse(s);
		if (p && !s->ctor)
			mm_alloc::fill_new(p, s->object_size, flags);
	}
	if (!p) {
		p = mm_alloc::host_alloc(s->object_size, s->align);
		if (!p)
			return nullptr;
		mm_alloc::fill_new(p, s->object_size, s->ctor ? flags & ~__GFP_ZERO : flags);
		if (s->ctor)
			s->ctor(p);
	}
	if ((flags & __GFP_ZERO) && (s->ctor || (s->flags & SLAB_TYPESAFE_BY_RCU)))
		memset(p, 0, s->object_size);
	s->live.fetch_add(1, std::memory_order_relaxed);
	mm_core::slab_account(s->flags & SLAB_RECLAIM_ACCOUNT, s->object_size);
	return p;
}
EXPORT_SYMBOL(kmem_cache_alloc);

void *kmem_cache_alloc_node(struct kmem_cache *s, gfp_t flags, int node)
{
	return kmem_cache_alloc(s, flags);
}
EXPORT_SYMBOL(kmem_cache_alloc_node);

void kmem_cache_free(struct kmem_cache *s, void *objp)
{
	if (!objp)
		return;
	if (likely(s->cls)) {
		slab_cpu::slab_class *c = slab_cpu::class_of(objp);
		/* Freed where it belongs, as the kernel's cache_from_obj() does, after a warning. */
		if (unlikely(c != s->cls))
			WARN_ONCE(1, "kmem_cache_free: Wrong slab cache. %s but object %px is not from it\n",
				  s->name.c_str(), objp);
		if (c)
			slab_cpu::class_free(c, objp);
		return;
	}
	if (slab_debug(s)) {
		if (debug_free(s, objp))
			s->live.fetch_sub(1, std::memory_order_relaxed);
		return;
	}
	s->live.fetch_sub(1, std::memory_order_relaxed);
	mm_core::slab_account(s->flags & SLAB_RECLAIM_ACCOUNT, -(long)s->object_size);
	if (s->flags & SLAB_TYPESAFE_BY_RCU) {
		std::lock_guard guard(s->lock);
		s->free_objs.push_back(objp);
		return;
	}
	free(objp);
}
EXPORT_SYMBOL(kmem_cache_free);

unsigned int kmem_cache_size(struct kmem_cache *s)
{
	return s->object_size;
}
EXPORT_SYMBOL(kmem_cache_size);

int kmem_cache_shrink(struct kmem_cache *s)
{
	return 0;
}
EXPORT_SYMBOL(kmem_cache_shrink);
