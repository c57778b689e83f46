// SPDX-License-Identifier: GPL-2.0
/*
 * zsmalloc: size classes as the 64-bit kernel with 4 KiB pages builds them
 * (32-byte minimum, 16-byte steps, zspages of up to 4 pages chosen for the
 * least waste, neighbours with the same page and object counts merged,
 * every lookup adding the 8-byte handle). Handles point at a record naming
 * the zspage and object; compaction moves objects and updates records.
 * Each class keeps its zspages in fullness groups with a free-object chain
 * per zspage, so malloc and free cost the same however large the pool.
 *
 * Locking: the pool's migration lock is read-held from map to unmap,
 * write-held by compaction for one source zspage at a time; a class's spin
 * lock guards its fullness lists, zspages and the zspage of each handle
 * (malloc and free take it alone: compaction moves objects only under it).
 * The migration
 * lock is one rwlock per CPU (a reader takes its CPU's, the compactor all
 * of them in CPU order), so readers on different CPUs share no cache line.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include <linux/err.h>
#include <linux/export.h>
#include <linux/kernel.h>
#include <linux/mm.h>
#include <linux/prefetch.h>
#include <linux/rwlock.h>
#include <linux/slab.h>
#include <linux/smp.h>
#include <linux/cpumask.h>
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

/* How full a zspage is; each class keeps one list per group, so an
 * allocation takes the head of the fullest non-full list and compaction
 * takes its sources from the emptiest, never scanning the class. */
enum fullness_group {
	ZS_EMPTY,
	ZS_ALMOST_EMPTY,
	ZS_ALMOST_FULL,
	ZS_FULL,
	NR_ZS_FULLNESS,
};

/* A free object's table entry: the next free index shifted up, tagged. */
constexpr unsigned long OBJ_FREE = 1;
constexpr unsigned OBJ_CHAIN_END = U16_MAX;

unsigned long free_link(unsigned next)
{
	return ((unsigned long)next << 1) | OBJ_FREE;
}

/* The allocated object's handle, NULL for a free object. */
struct zs_handle *obj_handle(unsigned long entry)
{
	return (entry & OBJ_FREE) ? nullptr : (struct zs_handle *)entry;
}

/* A zspage at most this fraction (in quarters) in use is almost empty. */
constexpr unsigned fullness_threshold_frac = 4;

/* Line-aligned, with what malloc and free touch in its first line. */
struct alignas(64) zspage {
	struct list_head list; /* in the class's fullness list, under the class lock */
	unsigned inuse;        /* under the class lock */
	int fullness;          /* under the class lock */
	int freeobj;           /* first free object, -1 when full; class lock */
	/* Per object, under the class lock: its handle, or while it is free
	 * the next free object's index tagged with OBJ_FREE. One word per
	 * object, so malloc and free touch one line of the table. Right
	 * after the record (immutable pointer). Not in the object's first
	 * word: that line holds the previous object's tail too, which its
	 * writer on another CPU is often still copying into, and writes on
	 * eight CPUs ran 3% slower with the link kept there. */
	unsigned long *objs;
	struct page *pages[zs_max_pages_per_zspage]; /* immutable */
	u8 *addr[zs_max_pages_per_zspage];           /* their linear-map addresses; immutable */
};

/* Line-aligned: classes are allocated one after another, and each CPU
 * writing to its own class must not bounce a neighbour's lock. */
struct alignas(64) size_class {
	spinlock_t lock;
	unsigned size;             /* immutable */
	unsigned pages_per_zspage; /* immutable */
	unsigned objs_per_zspage;  /* immutable */
	struct list_head fullness_list[NR_ZS_FULLNESS]; /* under lock */
	unsigned long obj_allocated; /* object places in the class's zspages; under lock */
	unsigned long obj_used;      /* under lock */
	/* The record of the class's last freed zspage, kept for its next
	 * one (exchanged atomically, no lock): a class whose objects are
	 * rewritten frees and allocates zspages in turn, and the aligned
	 * host allocation of a record costs more than the rest of zs_malloc. */
	zspage *spare;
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
/* The migration lock a mapping holds until it is unmapped. */
thread_local rwlock_t *map_lock;

struct alignas(64) cpu_migrate_lock {
	rwlock_t lock;
};

} // namespace

struct zs_handle {
	size_class *cls;
	zspage *zp;   /* changed only by compaction, under the class lock and the pool's write lock */
	unsigned obj;
};

namespace {

/*
 * Handle records freed by this thread, reused by its next allocations, as
 * the kernel's handle cache keeps freed objects on the CPU that freed them:
 * every zram write allocates one record and frees its slot's old one, and
 * the host allocator's shared bins cost more than the rest of zs_free.
 * None under AddressSanitizer, which then still catches a freed handle's use.
 */
struct handle_cache {
#ifdef Q8_ASAN
	static constexpr unsigned limit = 0;
#else
	static constexpr unsigned limit = 64;
#endif
	unsigned nr = 0;
	zs_handle *free[limit ? limit : 1];

	~handle_cache()
	{
		while (nr)
			delete free[--nr];
	}
};

thread_local handle_cache handles;

zs_handle *handle_alloc(size_class *cls)
{
	handle_cache &c = handles;
	zs_handle *h = c.nr ? c.free[--c.nr] : new (std::nothrow) zs_handle;

	if (h)
		*h = zs_handle{ cls, nullptr, 0 };
	return h;
}

void handle_free(zs_handle *h)
{
	handle_cache &c = handles;

	if (c.nr < handle_cache::limit)
		c.free[c.nr++] = h;
	else
		delete h;
}

} // namespace

struct zs_pool {
	char name[32];
	size_class *classes[zs_size_classes]; /* merged classes share one */
	size_class *owned[zs_size_classes];
	unsigned nr_owned;
	cpu_migrate_lock migrate[NR_CPUS];
	atomic_long_t pages_allocated;
	struct zs_pool_stats stats;
	size_t huge_class_size;
};

namespace {

rwlock_t *migrate_read_lock(zs_pool *pool)
{
	rwlock_t *l = &pool->migrate[raw_smp_processor_id() % NR_CPUS].lock;

	read_lock(l);
	return l;
}

void migrate_write_lock(zs_pool *pool)
{
	for (auto &m : pool->migrate)
		write_lock(&m.lock);
}

void migrate_write_unlock(zs_pool *pool)
{
	for (int i = NR_CPUS - 1; i >= 0; i--)
		write_unlock(&pool->migrate[i].lock);
}

int get_fullness_group(const size_class *cls, const zspage *zp)
{
	if (zp->inuse == 0)
		return ZS_EMPTY;
	if (zp->inuse == cls->objs_per_zspage)
		return ZS_FULL;
	if (zp->inuse <= 3 * cls->objs_per_zspage / fullness_threshold_frac)
		return ZS_ALMOST_EMPTY;
	return ZS_ALMOST_FULL;
}

/* The busier of a new zspage and the list head goes first, so allocations
 * keep filling the zspage closest to full. */
void insert_zspage_locked(size_class *cls, zspage *zp, int fullness)
{
	struct list_head *head = &cls->fullness_list[fullness];

	zp->fullness = fullness;
	if (!list_empty(head)) {
		zspage *first = list_first_entry(head, zspage, list);
		if (zp->inuse < first->inuse) {
			list_add(&zp->list, &first->list);
			return;
		}
	}
	list_add(&zp->list, head);
}

void fix_fullness_group_locked(size_class *cls, zspage *zp)
{
	int newfg = get_fullness_group(cls, zp);

	if (newfg == zp->fullness)
		return;
	list_del(&zp->list);
	insert_zspage_locked(cls, zp, newfg);
}

/* The head of the first non-empty group of the order given; taken off its list. */
zspage *isolate_zspage_locked(size_class *cls, bool source)
{
	static constexpr int src_order[] = { ZS_ALMOST_EMPTY, ZS_ALMOST_FULL };
	static constexpr int dst_order[] = { ZS_ALMOST_FULL, ZS_ALMOST_EMPTY };
	const int *order = source ? src_order : dst_order;

	for (int i = 0; i < 2; i++) {
		struct list_head *head = &cls->fullness_list[order[i]];
		if (list_empty(head))
			continue;
		zspage *zp = list_first_entry(head, zspage, list);
		list_del(&zp->list);
		return zp;
	}
	return nullptr;
}

unsigned obj_malloc_locked(size_class *cls, zspage *zp, struct zs_handle *h)
{
	unsigned obj = (unsigned)zp->freeobj;
	unsigned next = (unsigned)(zp->objs[obj] >> 1);

	zp->freeobj = next == OBJ_CHAIN_END ? -1 : (int)next;
	zp->objs[obj] = (unsigned long)h;
	zp->inuse++;
	cls->obj_used++;
	h->zp = zp;
	h->obj = obj;
	return obj;
}

void obj_free_locked(size_class *cls, zspage *zp, unsigned obj)
{
	zp->objs[obj] = free_link(zp->freeobj < 0 ? OBJ_CHAIN_END : (unsigned)zp->freeobj);
	zp->freeobj = (int)obj;
	zp->inuse--;
	cls->obj_used--;
}

/* NR_ZSPAGES changed by n for the pages of a zspage: one update per run of
 * pages in the same zone instead of one per page. */
void account_zspage_pages(const size_class *cls, const zspage *zp, long n)
{
	for (unsigned i = 0; i < cls->pages_per_zspage;) {
		struct zone *zone = page_zone(zp->pages[i]);
		long run = 0;

		while (i < cls->pages_per_zspage && page_zone(zp->pages[i]) == zone) {
			run++;
			i++;
		}
		mod_zone_page_state(zone, NR_ZSPAGES, n * run);
	}
}

void free_zspage_record(zspage *zp)
{
	::operator delete(zp, std::align_val_t(alignof(zspage)));
}

void free_zspage(zs_pool *pool, size_class *cls, zspage *zp)
{
	account_zspage_pages(cls, zp, -1);
	for (unsigned i = 0; i < cls->pages_per_zspage; i++)
		__free_page(zp->pages[i]);
	atomic_long_sub(cls->pages_per_zspage, &pool->pages_allocated);
	zp = __atomic_exchange_n(&cls->spare, zp, __ATOMIC_ACQ_REL);
	if (zp)
		free_zspage_record(zp);
}

/*
 * The pages of a zspage, in runs of consecutive pages where the allocator
 * has them at hand (no reclaim, no warning for those): an object across
 * two consecutive pages is then mapped in place instead of through the
 * copy. Single pages otherwise, as they are freed one by one either way.
 */
bool alloc_zspage_pages(zspage *zp, unsigned nr, gfp_t gfp)
{
	gfp &= ~(__GFP_HIGHMEM | __GFP_MOVABLE | __GFP_COMP);
	for (unsigned i = 0; i < nr;) {
		unsigned order = nr - i >= 4 ? 2 : nr - i >= 2 ? 1 : 0;
		struct page *page = nullptr;

		if (order)
			page = alloc_pages((gfp & ~__GFP_DIRECT_RECLAIM) | __GFP_NOWARN | __GFP_NORETRY, order);
		if (page)
			split_page(page, order);
		else
			order = 0;
		if (!page && !(page = alloc_page(gfp))) {
			while (i--)
				__free_page(zp->pages[i]);
			return false;
		}
		for (unsigned k = 0; k < (1U << order); k++, i++) {
			zp->pages[i] = page + k;
			zp->addr[i] = (u8 *)page_address(page + k);
		}
	}
	return true;
}

/* A zspage with its object table in one block, every object free. */
zspage *alloc_zspage(zs_pool *pool, size_class *cls, gfp_t gfp)
{
	unsigned n = cls->objs_per_zspage;
	size_t sz = sizeof(zspage) + n * sizeof(unsigned long);
	auto *zp = __atomic_exchange_n(&cls->spare, (zspage *)nullptr, __ATOMIC_ACQ_REL);

	if (!zp)
		zp = (zspage *)::operator new(sz, std::align_val_t(alignof(zspage)), std::nothrow);
	if (!zp)
		return nullptr;
	if (!alloc_zspage_pages(zp, cls->pages_per_zspage, gfp)) {
		free_zspage_record(zp);
		return nullptr;
	}
	account_zspage_pages(cls, zp, 1);
	INIT_LIST_HEAD(&zp->list);
	zp->objs = (unsigned long *)(zp + 1);
	for (unsigned i = 0; i < n; i++)
		zp->objs[i] = free_link(i + 1 < n ? i + 1 : OBJ_CHAIN_END);
	zp->freeobj = 0;
	zp->inuse = 0;
	zp->fullness = ZS_EMPTY;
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
		u8 *mem = zp->addr[pi] + po;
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
	for (auto &m : pool->migrate)
		rwlock_init(&m.lock);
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
		for (auto &l : cls->fullness_list)
			INIT_LIST_HEAD(&l);
		pool->classes[i] = cls;
		pool->owned[pool->nr_owned++] = cls;
		prev = cls;
	}
	return pool;
}
EXPORT_SYMBOL(zs_create_pool);

void zs_destroy_pool(struct zs_pool *pool)
{
	if (!pool)
		return;
	for (unsigned c = 0; c < pool->nr_owned; c++) {
		size_class *cls = pool->owned[c];
		for (auto &head : cls->fullness_list) {
			while (!list_empty(&head)) {
				zspage *zp = list_first_entry(&head, zspage, list);
				list_del(&zp->list);
				for (unsigned i = 0; i < cls->objs_per_zspage; i++)
					handle_free(obj_handle(zp->objs[i]));
				free_zspage(pool, cls, zp);
			}
		}
		if (cls->spare)
			free_zspage_record(cls->spare);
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
	auto *h = handle_alloc(cls);
	if (!h)
		return 0;

	/* The class lock alone: compaction moves objects only under it too,
	 * and a handle nobody holds yet has no mapping to protect. The
	 * zspage it will likely take was last written by another CPU:
	 * fetched before the lock, so the lock is held for less. */
	prefetchw(data_race_read(cls->fullness_list[ZS_ALMOST_FULL].next));
	spin_lock(&cls->lock);
	zspage *zp = nullptr;
	if (!list_empty(&cls->fullness_list[ZS_ALMOST_FULL]))
		zp = list_first_entry(&cls->fullness_list[ZS_ALMOST_FULL], zspage, list);
	else if (!list_empty(&cls->fullness_list[ZS_ALMOST_EMPTY]))
		zp = list_first_entry(&cls->fullness_list[ZS_ALMOST_EMPTY], zspage, list);
	if (zp) {
		obj_malloc_locked(cls, zp, h);
		fix_fullness_group_locked(cls, zp);
	}
	spin_unlock(&cls->lock);
	if (zp)
		return (unsigned long)h;

	/* A new zspage: allocated without any lock held, as it may sleep. */
	zp = alloc_zspage(pool, cls, gfp);
	if (!zp) {
		handle_free(h);
		return 0;
	}
	spin_lock(&cls->lock);
	obj_malloc_locked(cls, zp, h);
	cls->obj_allocated += cls->objs_per_zspage;
	insert_zspage_locked(cls, zp, get_fullness_group(cls, zp));
	spin_unlock(&cls->lock);
	return (unsigned long)h;
}
EXPORT_SYMBOL(zs_malloc);

void zs_free(struct zs_pool *pool, unsigned long handle)
{
	auto *h = (zs_handle *)handle;

	if (!h)
		return;
	/* The class lock alone: compaction moves objects and rewrites h->zp
	 * only under it, and a handle being freed is mapped by nobody. */
	size_class *cls = h->cls;
	zspage *empty = nullptr;
	/* The zspage and the object's table entry were last written by other
	 * CPUs (the neighbouring objects are theirs): fetched before the
	 * lock, so it is held for less. Compaction may move the object
	 * meanwhile; a prefetch of its old place is harmless. */
	zspage *guess = data_race_read(h->zp);
	prefetchw(guess);
	prefetchw((unsigned long *)(guess + 1) + data_race_read(h->obj));
	spin_lock(&cls->lock);
	zspage *zp = h->zp;
	obj_free_locked(cls, zp, h->obj);
	if (zp->inuse == 0) {
		list_del(&zp->list);
		cls->obj_allocated -= cls->objs_per_zspage;
		empty = zp;
	} else {
		fix_fullness_group_locked(cls, zp);
	}
	spin_unlock(&cls->lock);
	if (empty)
		free_zspage(pool, cls, empty);
	handle_free(h);
}
EXPORT_SYMBOL(zs_free);

void *zs_map_object(struct zs_pool *pool, unsigned long handle, enum zs_mapmode mm)
{
	auto *h = (zs_handle *)handle;

	map_lock = migrate_read_lock(pool);
	size_class *cls = h->cls;
	unsigned off = obj_offset(cls, h->obj), pi = off / PAGE_SIZE;
	u8 *const *addr = h->zp->addr;
	/* Within one page, or across two consecutive ones: in place. */
	if (off % PAGE_SIZE + cls->size <= PAGE_SIZE || addr[pi] + PAGE_SIZE == addr[pi + 1])
		return addr[pi] + off % PAGE_SIZE;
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
	read_unlock(map_lock);
}
EXPORT_SYMBOL(zs_unmap_object);

unsigned long zs_get_total_pages(struct zs_pool *pool)
{
	return (unsigned long)atomic_long_read(&pool->pages_allocated);
}
EXPORT_SYMBOL(zs_get_total_pages);

namespace {

/* Whole zspages' worth of free places in the class: what compaction can free. */
bool zs_can_compact_locked(const size_class *cls)
{
	return (cls->obj_allocated - cls->obj_used) / cls->objs_per_zspage > 0;
}

/* Moves every object of src into the destination zspages, fullest first.
 * False when no destination was left (src keeps the rest). */
bool migrate_zspage_locked(size_class *cls, zspage *src, u8 *tmp)
{
	zspage *dst = nullptr;
	bool ok = true;

	for (unsigned i = 0; i < cls->objs_per_zspage && src->inuse; i++) {
		zs_handle *h = obj_handle(src->objs[i]);
		if (!h)
			continue;
		if (!dst) {
			dst = isolate_zspage_locked(cls, false);
			if (!dst) {
				ok = false;
				break;
			}
		}
		copy_obj(cls, src, i, tmp, false, cls->size);
		unsigned j = obj_malloc_locked(cls, dst, h);
		copy_obj(cls, dst, j, tmp, true, cls->size);
		obj_free_locked(cls, src, i);
		if (dst->inuse == cls->objs_per_zspage) {
			insert_zspage_locked(cls, dst, ZS_FULL);
			dst = nullptr;
		}
	}
	if (dst)
		insert_zspage_locked(cls, dst, get_fullness_group(cls, dst));
	return ok;
}

/* One source zspage at a time under the pool's write lock, so zram I/O
 * waits for one zspage's moves, never for a whole class. */
unsigned long zs_compact_class(zs_pool *pool, size_class *cls, u8 *tmp)
{
	unsigned long freed = 0;

	for (;;) {
		zspage *empty = nullptr;
		bool more;

		migrate_write_lock(pool);
		spin_lock(&cls->lock);
		more = zs_can_compact_locked(cls);
		zspage *src = more ? isolate_zspage_locked(cls, true) : nullptr;
		if (src) {
			more = migrate_zspage_locked(cls, src, tmp);
			if (src->inuse == 0) {
				cls->obj_allocated -= cls->objs_per_zspage;
				empty = src;
			} else {
				insert_zspage_locked(cls, src, get_fullness_group(cls, src));
			}
		}
		spin_unlock(&cls->lock);
		if (empty) {
			free_zspage(pool, cls, empty);
			freed += cls->pages_per_zspage;
		}
		migrate_write_unlock(pool);
		if (!src || !more)
			return freed;
	}
}

} // namespace

unsigned long zs_compact(struct zs_pool *pool)
{
	unsigned long freed = 0;
	u8 *tmp = (u8 *)::operator new(PAGE_SIZE, std::nothrow);

	if (!tmp)
		return 0;
	for (unsigned c = 0; c < pool->nr_owned; c++)
		freed += zs_compact_class(pool, pool->owned[c], tmp);
	::operator delete(tmp);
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
