// SPDX-License-Identifier: GPL-2.0
/*
 * zsmalloc: size classes as the 64-bit kernel with 4 KiB pages builds them
 * (32-byte minimum, 16-byte steps, zspages of up to 4 pages chosen for the
 * least waste, neighbours with the same page and object counts merged,
 * every lookup adding the 8-byte handle). Handles point at a record naming
 * the zspage and object; compaction moves objects and updates records.
 *
 * Locking: the pool's rwlock is read-held by malloc/free and from map to
 * unmap, write-held by compaction; a class's spin lock guards its zspages.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include <linux/err.h>
#include <linux/export.h>
#include <linux/kernel.h>
#include <linux/mm.h>
#include <linux/rwlock.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/zsmalloc.h>
#include <sim/zsmalloc.h>

struct zs_handle;

namespace {

constexpr unsigned zs_max_pages_per_zspage = 4;
constexpr unsigned zs_min_alloc_size = 32;
constexpr unsigned zs_max_alloc_size = PAGE_SIZE;
constexpr unsigned zs_size_class_delta = PAGE_SIZE >> 8;
constexpr unsigned zs_size_classes = DIV_ROUND_UP(zs_max_alloc_size - zs_min_alloc_size, zs_size_class_delta) + 1;
constexpr unsigned zs_handle_size = sizeof(unsigned long);

std::atomic<unsigned> nowait_failures;

unsigned pages_per_zspage(unsigned size)
{
	unsigned best = 1, max_usedpc = 0;

	for (unsigned i = 1; i <= zs_max_pages_per_zspage; i++) {
		unsigned zspage_size = i * PAGE_SIZE;
		unsigned waste = zspage_size % size;
		unsigned usedpc = (zspage_size - waste) * 100 / zspage_size;
		if (usedpc > max_usedpc) {
			max_usedpc = usedpc;
			best = i;
		}
	}
	return best;
}

unsigned class_index(size_t size)
{
	unsigned idx = 0;

	if (size > zs_min_alloc_size)
		idx = (unsigned)DIV_ROUND_UP(size - zs_min_alloc_size, zs_size_class_delta);
	return idx < zs_size_classes - 1 ? idx : zs_size_classes - 1;
}

struct zspage {
	struct page *pages[zs_max_pages_per_zspage];
	std::vector<struct zs_handle *> objs; /* nullptr: free slot */
	unsigned inuse = 0;
};

struct size_class {
	spinlock_t lock;
	unsigned size;
	unsigned pages_per_zspage;
	unsigned objs_per_zspage;
	std::vector<zspage *> zspages; /* under lock */
};

bool take_nowait_failure(gfp_t gfp)
{
	if (gfp & __GFP_DIRECT_RECLAIM)
		return false;
	unsigned n = nowait_failures.load();
	while (n && !nowait_failures.compare_exchange_weak(n, n - 1))
		;
	return n != 0;
}

/* A copy for objects crossing a page boundary, per thread as the kernel's
 * is per CPU with preemption off. */
thread_local u8 cross_buf[2 * PAGE_SIZE];
thread_local struct zs_handle *cross_handle;
thread_local enum zs_mapmode cross_mode;

} // namespace

struct zs_handle {
	size_class *cls;
	zspage *zp;
	unsigned obj;
};

struct zs_pool {
	char name[32];
	size_class *classes[zs_size_classes]; /* merged classes share one */
	std::vector<size_class *> owned;
	rwlock_t migrate_lock;
	atomic_long_t pages_allocated;
	struct zs_pool_stats stats;
	size_t huge_class_size;
};

namespace {

void free_zspage(zs_pool *pool, size_class *cls, zspage *zp)
{
	for (unsigned i = 0; i < cls->pages_per_zspage; i++)
		__free_page(zp->pages[i]);
	atomic_long_sub(cls->pages_per_zspage, &pool->pages_allocated);
	delete zp;
}

zspage *alloc_zspage(zs_pool *pool, size_class *cls, gfp_t gfp)
{
	auto *zp = new (std::nothrow) zspage();

	if (!zp)
		return nullptr;
	for (unsigned i = 0; i < cls->pages_per_zspage; i++) {
		zp->pages[i] = alloc_page(gfp & ~(__GFP_HIGHMEM | __GFP_MOVABLE | __GFP_COMP));
		if (!zp->pages[i]) {
			while (i--)
				__free_page(zp->pages[i]);
			delete zp;
			return nullptr;
		}
	}
	zp->objs.assign(cls->objs_per_zspage, nullptr);
	atomic_long_add(cls->pages_per_zspage, &pool->pages_allocated);
	return zp;
}

/* Byte offset of object obj in its zspage. */
unsigned obj_offset(const size_class *cls, unsigned obj)
{
	return obj * cls->size;
}

void copy_obj(size_class *cls, zspage *zp, unsigned obj, void *buf, bool to_obj, size_t len)
{
	unsigned off = obj_offset(cls, obj);
	u8 *p = (u8 *)buf;

	while (len) {
		unsigned pi = off / PAGE_SIZE, po = off % PAGE_SIZE;
		size_t n = std::min<size_t>(len, PAGE_SIZE - po);
		u8 *mem = (u8 *)page_address(zp->pages[pi]) + po;
		if (to_obj)
			memcpy(mem, p, n);
		else
			memcpy(p, mem, n);
		p += n;
		off += (unsigned)n;
		len -= n;
	}
}

} // namespace

struct zs_pool *zs_create_pool(const char *name)
{
	auto *pool = new (std::nothrow) zs_pool();
	size_class *prev = nullptr;

	if (!pool)
		return nullptr;
	snprintf(pool->name, sizeof(pool->name), "%s", name ? name : "");
	rwlock_init(&pool->migrate_lock);
	for (int i = zs_size_classes - 1; i >= 0; i--) {
		unsigned size = std::min(zs_min_alloc_size + i * zs_size_class_delta, zs_max_alloc_size);
		unsigned ppz = pages_per_zspage(size);
		unsigned objs = ppz * PAGE_SIZE / size;

		/* Biggest first: the first class holding more than one object
		 * per zspage bounds the huge ones; zs_malloc adds the handle. */
		if (ppz != 1 && objs != 1 && !pool->huge_class_size)
			pool->huge_class_size = size - (zs_handle_size - 1);
		if (prev && prev->pages_per_zspage == ppz && prev->objs_per_zspage == objs) {
			pool->classes[i] = prev;
			continue;
		}
		auto *cls = new size_class();
		spin_lock_init(&cls->lock);
		cls->size = size;
		cls->pages_per_zspage = ppz;
		cls->objs_per_zspage = objs;
		pool->classes[i] = cls;
		pool->owned.push_back(cls);
		prev = cls;
	}
	return pool;
}
EXPORT_SYMBOL(zs_create_pool);

void zs_destroy_pool(struct zs_pool *pool)
{
	if (!pool)
		return;
	for (size_class *cls : pool->owned) {
		for (zspage *zp : cls->zspages) {
			for (zs_handle *h : zp->objs)
				delete h;
			free_zspage(pool, cls, zp);
		}
		delete cls;
	}
	delete pool;
}
EXPORT_SYMBOL(zs_destroy_pool);

unsigned long zs_malloc(struct zs_pool *pool, size_t size, gfp_t gfp)
{
	if (!size || size > zs_max_alloc_size || take_nowait_failure(gfp))
		return 0;
	size_class *cls = pool->classes[class_index(size + zs_handle_size)];
	auto *h = new (std::nothrow) zs_handle{ cls, nullptr, 0 };
	if (!h)
		return 0;

	read_lock(&pool->migrate_lock);
	spin_lock(&cls->lock);
	for (zspage *zp : cls->zspages) {
		if (zp->inuse == cls->objs_per_zspage)
			continue;
		for (unsigned i = 0; i < cls->objs_per_zspage; i++) {
			if (zp->objs[i])
				continue;
			zp->objs[i] = h;
			zp->inuse++;
			h->zp = zp;
			h->obj = i;
			break;
		}
		break;
	}
	spin_unlock(&cls->lock);
	read_unlock(&pool->migrate_lock);
	if (h->zp)
		return (unsigned long)h;

	/* A new zspage: allocated without any lock held, as it may sleep. */
	zspage *zp = alloc_zspage(pool, cls, gfp);
	if (!zp) {
		delete h;
		return 0;
	}
	zp->objs[0] = h;
	zp->inuse = 1;
	h->zp = zp;
	read_lock(&pool->migrate_lock);
	spin_lock(&cls->lock);
	cls->zspages.push_back(zp);
	spin_unlock(&cls->lock);
	read_unlock(&pool->migrate_lock);
	return (unsigned long)h;
}
EXPORT_SYMBOL(zs_malloc);

void zs_free(struct zs_pool *pool, unsigned long handle)
{
	auto *h = (zs_handle *)handle;

	if (!h)
		return;
	read_lock(&pool->migrate_lock);
	size_class *cls = h->cls;
	zspage *zp = h->zp, *empty = nullptr;
	spin_lock(&cls->lock);
	zp->objs[h->obj] = nullptr;
	if (--zp->inuse == 0) {
		auto &v = cls->zspages;
		v.erase(std::find(v.begin(), v.end(), zp));
		empty = zp;
	}
	spin_unlock(&cls->lock);
	if (empty)
		free_zspage(pool, cls, empty);
	read_unlock(&pool->migrate_lock);
	delete h;
}
EXPORT_SYMBOL(zs_free);

void *zs_map_object(struct zs_pool *pool, unsigned long handle, enum zs_mapmode mm)
{
	auto *h = (zs_handle *)handle;

	read_lock(&pool->migrate_lock);
	size_class *cls = h->cls;
	unsigned off = obj_offset(cls, h->obj);
	if (off % PAGE_SIZE + cls->size <= PAGE_SIZE)
		return (u8 *)page_address(h->zp->pages[off / PAGE_SIZE]) + off % PAGE_SIZE;
	cross_handle = h;
	cross_mode = mm;
	if (mm != ZS_MM_WO)
		copy_obj(cls, h->zp, h->obj, cross_buf, false, cls->size);
	return cross_buf;
}
EXPORT_SYMBOL(zs_map_object);

void zs_unmap_object(struct zs_pool *pool, unsigned long handle)
{
	auto *h = (zs_handle *)handle;

	if (cross_handle == h) {
		if (cross_mode != ZS_MM_RO)
			copy_obj(h->cls, h->zp, h->obj, cross_buf, true, h->cls->size);
		cross_handle = nullptr;
	}
	read_unlock(&pool->migrate_lock);
}
EXPORT_SYMBOL(zs_unmap_object);

unsigned long zs_get_total_pages(struct zs_pool *pool)
{
	return (unsigned long)atomic_long_read(&pool->pages_allocated);
}
EXPORT_SYMBOL(zs_get_total_pages);

/* Moves objects from the emptiest zspages of each class into the fullest
 * until no zspage can be emptied. */
unsigned long zs_compact(struct zs_pool *pool)
{
	unsigned long freed = 0;
	std::vector<u8> tmp(PAGE_SIZE);

	write_lock(&pool->migrate_lock);
	for (size_class *cls : pool->owned) {
		auto &v = cls->zspages;
		for (;;) {
			std::sort(v.begin(), v.end(), [](zspage *a, zspage *b) { return a->inuse > b->inuse; });
			size_t free_slots = 0;
			for (zspage *zp : v)
				free_slots += cls->objs_per_zspage - zp->inuse;
			if (v.size() < 2 || free_slots < cls->objs_per_zspage)
				break;
			zspage *src = v.back();
			for (unsigned i = 0; i < cls->objs_per_zspage; i++) {
				zs_handle *h = src->objs[i];
				if (!h)
					continue;
				zspage *dst = *std::find_if(v.begin(), v.end(), [&](zspage *z) {
					return z != src && z->inuse < cls->objs_per_zspage;
				});
				unsigned j = (unsigned)(std::find(dst->objs.begin(), dst->objs.end(), nullptr) - dst->objs.begin());
				copy_obj(cls, src, i, tmp.data(), false, cls->size);
				copy_obj(cls, dst, j, tmp.data(), true, cls->size);
				dst->objs[j] = h;
				dst->inuse++;
				h->zp = dst;
				h->obj = j;
				src->objs[i] = nullptr;
			}
			v.pop_back();
			freed += cls->pages_per_zspage;
			free_zspage(pool, cls, src);
		}
	}
	write_unlock(&pool->migrate_lock);
	atomic_long_add((long)freed, &pool->stats.pages_compacted);
	return freed;
}
EXPORT_SYMBOL(zs_compact);

void zs_pool_stats(struct zs_pool *pool, struct zs_pool_stats *stats)
{
	atomic_long_set(&stats->pages_compacted, atomic_long_read(&pool->stats.pages_compacted));
}
EXPORT_SYMBOL(zs_pool_stats);

size_t zs_huge_class_size(struct zs_pool *pool)
{
	return pool->huge_class_size;
}
EXPORT_SYMBOL(zs_huge_class_size);

namespace sim {

void zs_fail_nowait_allocs(unsigned int n)
{
	nowait_failures = n;
}

zs_class_info zs_class_for(unsigned int size)
{
	unsigned s = zs_min_alloc_size + class_index(size + zs_handle_size) * zs_size_class_delta;
	s = std::min(s, zs_max_alloc_size);
	unsigned ppz = pages_per_zspage(s);
	return { s, ppz, ppz * (unsigned)PAGE_SIZE / s };
}

} // namespace sim
