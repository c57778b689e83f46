// SPDX-License-Identifier: GPL-2.0
/*
 * Per-CPU object caches for kmalloc's size classes and kmem_cache, as the
 * kernel's slab keeps per-CPU free lists: see slab_internal.h.
 */
#include <atomic>
#include <mutex>
#include <vector>
#include <linux/kernel.h>
#include <linux/mm.h>
#include <linux/log2.h>
#include <linux/smp.h>
#include <linux/spinlock.h>
#include <linux/slab.h>
#include <sim/mm.h>

#include "slab_internal.h"

namespace slab_cpu {

namespace {

/* Chunks are whole granules; the class table has one entry per granule. */
constexpr unsigned int GRANULE_SHIFT = 14;
constexpr size_t GRANULE = (size_t)1 << GRANULE_SHIFT;
/* Far past any phone's slab; an allocation that finds it used up fails. */
constexpr size_t RANGE_SIZE = (size_t)8 << 30;
constexpr size_t NR_GRANULES = RANGE_SIZE / GRANULE;
/* At least this many objects to a chunk. */
constexpr unsigned int OBJS_PER_CHUNK = 8;
/* A CPU's array holds up to LIMIT free objects and trades BATCH at a time with the depot. */
constexpr unsigned int CPU_LIMIT = 32;
constexpr unsigned int CPU_BATCH = 16;

struct alignas(64) cpu_array {
	std::atomic<bool> locked{false};
	unsigned int count = 0;    /* under locked */
	long live = 0;             /* allocations minus frees on this CPU; under locked */
	void *objs[CPU_LIMIT] = {}; /* under locked */
};

struct chunk {
	u32 first; /* granule index */
	u32 nr;    /* granules */
};

} // namespace

struct slab_class {
	unsigned int size;        /* stride; immutable */
	unsigned int chunk_nr;    /* granules per chunk; immutable */
	bool reclaimable;         /* immutable */
	bool poison_free;         /* immutable */
	void (*ctor)(void *);     /* immutable */
	cpu_array cpu[NR_CPUS];
	std::mutex depot_lock;
	std::vector<void *> depot;  /* free objects; under depot_lock */
	std::vector<chunk> chunks;  /* under depot_lock */
};

namespace {

struct range_state {
	u8 *base = nullptr;                        /* immutable once set */
	std::atomic<slab_class *> *table = nullptr; /* per granule; immutable pointer */
	std::atomic<size_t> next{0};               /* granules handed out */
	std::mutex chunk_lock;
	std::vector<chunk> free_chunks;            /* under chunk_lock */
};

std::atomic<int> caches_on{-1};

range_state *range()
{
	static range_state *r = [] {
		auto *s = new range_state;
		/* One granule extra, so the base can be rounded up to a granule. */
		u8 *raw = (u8 *)mm_host::slab_range_reserve(RANGE_SIZE + GRANULE);
		auto *table = (std::atomic<slab_class *> *)mm_host::slab_range_reserve(
			NR_GRANULES * sizeof(std::atomic<slab_class *>));
		if (raw && table) {
			s->base = (u8 *)ALIGN((uintptr_t)raw, GRANULE);
			s->table = table;
		}
		return s;
	}();
	return r;
}

void lock_array(cpu_array *a)
{
	while (a->locked.exchange(true, std::memory_order_acquire))
		while (a->locked.load(std::memory_order_relaxed))
			__sim_cpu_relax();
}

void unlock_array(cpu_array *a)
{
	a->locked.store(false, std::memory_order_release);
}

cpu_array *this_cpu_array(slab_class *c)
{
	return &c->cpu[(unsigned int)raw_smp_processor_id() % NR_CPUS];
}

void account_chunk(const slab_class *c, long sign)
{
	long pages = (long)(c->chunk_nr * GRANULE / PAGE_SIZE);
	mod_node_page_state(&contig_page_data, c->reclaimable ? NR_SLAB_RECLAIMABLE : NR_SLAB_UNRECLAIMABLE,
			    sign * pages);
}

/* A chunk of nr granules: a returned one of that size, else fresh from the range. */
bool chunk_get(u32 nr, chunk *out)
{
	range_state *r = range();
	if (!r->base)
		return false;
	r->chunk_lock.lock();
	for (size_t i = 0; i < r->free_chunks.size(); i++) {
		if (r->free_chunks[i].nr != nr)
			continue;
		*out = r->free_chunks[i];
		r->free_chunks[i] = r->free_chunks.back();
		r->free_chunks.pop_back();
		r->chunk_lock.unlock();
		return true;
	}
	r->chunk_lock.unlock();
	size_t first = r->next.fetch_add(nr, std::memory_order_relaxed);
	if (first + nr > NR_GRANULES) {
		/* Leave the counter past the end: later calls fail the same way. */
		return false;
	}
	*out = chunk{(u32)first, nr};
	mm_host::slab_chunk_live(range()->base + first * GRANULE, (size_t)nr * GRANULE);
	return true;
}

/*
 * Carves a new chunk of c: the first object is the caller's, the rest go to
 * the depot (so other CPUs refilling meanwhile cannot leave the caller
 * without one). NULL when no chunk can be had.
 */
void *grow(slab_class *c)
{
	range_state *r = range();
	chunk ch;
	if (!chunk_get(c->chunk_nr, &ch))
		return nullptr;
	u8 *start = r->base + (size_t)ch.first * GRANULE;
	size_t len = (size_t)ch.nr * GRANULE;
	unsigned int n = (unsigned int)(len / c->size);
	mm_host::slab_unpoison(start, len);
	if (c->ctor) {
		/* Constructed once, when the slab is made, as the kernel does. */
		for (unsigned int i = 0; i < n; i++) {
			memset(start + (size_t)i * c->size, POISON_INUSE, c->size);
			c->ctor(start + (size_t)i * c->size);
		}
	}
	if (c->poison_free)
		mm_host::slab_poison(start, len);
	for (u32 g = 0; g < ch.nr; g++)
		r->table[ch.first + g].store(c, std::memory_order_release);
	account_chunk(c, 1);
	c->depot_lock.lock();
	c->chunks.push_back(ch);
	for (unsigned int i = n; i-- > 1;)
		c->depot.push_back(start + (size_t)i * c->size);
	c->depot_lock.unlock();
	return start;
}

/* Moves up to a batch from the depot to the CPU's array (empty on entry). */
void refill_locked(slab_class *c, cpu_array *a)
{
	c->depot_lock.lock();
	unsigned int n = (unsigned int)min<size_t>(CPU_BATCH, c->depot.size());
	size_t from = c->depot.size() - n;
	for (unsigned int i = 0; i < n; i++)
		a->objs[a->count++] = c->depot[from + i];
	c->depot.resize(from);
	c->depot_lock.unlock();
}

/* Moves the oldest batch of a full array to the depot. */
void drain_locked(slab_class *c, cpu_array *a)
{
	c->depot_lock.lock();
	c->depot.insert(c->depot.end(), a->objs, a->objs + CPU_BATCH);
	c->depot_lock.unlock();
	memmove(a->objs, a->objs + CPU_BATCH, (a->count - CPU_BATCH) * sizeof(void *));
	a->count -= CPU_BATCH;
}

constexpr unsigned int kmalloc_sizes[] = {8, 16, 32, 64, 96, 128, 192, 256, 512, 1024, 2048, 4096, 8192};
static_assert(kmalloc_sizes[ARRAY_SIZE(kmalloc_sizes) - 1] == KMALLOC_MAX_CACHE_SIZE);

/* kmalloc_index(): the smallest class that holds size (1 <= size <= KMALLOC_MAX_CACHE_SIZE). */
unsigned int kmalloc_index(size_t size)
{
	if (size <= 64)
		return size <= 8 ? 0 : size <= 16 ? 1 : size <= 32 ? 2 : 3;
	if (size <= 96)
		return 4;
	if (size <= 128)
		return 5;
	if (size <= 192)
		return 6;
	/* 256 and up: powers of two. */
	return (unsigned int)(fls64(size - 1) - 8 + 7);
}

struct kmalloc_classes {
	slab_class *c[ARRAY_SIZE(kmalloc_sizes)];
};

kmalloc_classes *kmalloc_caches()
{
	static kmalloc_classes *k = [] {
		auto *t = new kmalloc_classes;
		for (size_t i = 0; i < ARRAY_SIZE(kmalloc_sizes); i++) {
			unsigned int sz = kmalloc_sizes[i];
			/* Power-of-two sizes are naturally aligned (up to a page). */
			unsigned int align = (sz & (sz - 1)) ? 8 : min(sz, (unsigned int)PAGE_SIZE);
			t->c[i] = class_create(sz, align, false, false, nullptr);
		}
		return t;
	}();
	return k;
}

} // namespace

bool enabled()
{
	int on = caches_on.load(std::memory_order_relaxed);
	if (likely(on >= 0))
		return on;
	int want = mm_host::slab_asan() ? 0 : 1;
	caches_on.compare_exchange_strong(on, want, std::memory_order_relaxed);
	return caches_on.load(std::memory_order_relaxed);
}

struct slab_class *class_create(unsigned int size, unsigned int align, bool reclaimable, bool typesafe,
				void (*ctor)(void *))
{
	if (!size || size > KMALLOC_MAX_CACHE_SIZE || align > GRANULE || (align & (align - 1)))
		return nullptr;
	if (!range()->base)
		return nullptr;
	auto *c = new slab_class;
	c->size = ALIGN(size, max(align, (unsigned int)sizeof(void *)));
	size_t want = (size_t)c->size * OBJS_PER_CHUNK;
	c->chunk_nr = (unsigned int)(roundup_pow_of_two(max(want, GRANULE)) / GRANULE);
	c->reclaimable = reclaimable;
	/* Readers of a SLAB_TYPESAFE_BY_RCU object may still look at it after its free. */
	c->poison_free = !typesafe;
	c->ctor = ctor;
	c->depot.reserve(256);
	return c;
}

bool class_destroy(struct slab_class *c)
{
	if (!c)
		return true;
	if (class_live(c))
		return false;
	range_state *r = range();
	for (const chunk &ch : c->chunks) {
		for (u32 g = 0; g < ch.nr; g++)
			r->table[ch.first + g].store(nullptr, std::memory_order_release);
		/* Back to the range untouched by the sanitizer's poison of this class. */
		mm_host::slab_unpoison(r->base + (size_t)ch.first * GRANULE, (size_t)ch.nr * GRANULE);
		account_chunk(c, -1);
	}
	r->chunk_lock.lock();
	r->free_chunks.insert(r->free_chunks.end(), c->chunks.begin(), c->chunks.end());
	r->chunk_lock.unlock();
	delete c;
	return true;
}

void *class_alloc(struct slab_class *c)
{
	cpu_array *a = this_cpu_array(c);
	void *p;
	lock_array(a);
	if (!a->count)
		refill_locked(c, a);
	if (likely(a->count)) {
		p = a->objs[--a->count];
		a->live++;
		unlock_array(a);
		mm_host::slab_unpoison(p, c->size);
		return p;
	}
	unlock_array(a);
	/* Carved outside the array lock: the constructor runs there. */
	p = grow(c);
	if (!p)
		return nullptr;
	lock_array(a);
	a->live++;
	unlock_array(a);
	mm_host::slab_unpoison(p, c->size);
	return p;
}

void class_free(struct slab_class *c, void *p)
{
	if (c->poison_free)
		mm_host::slab_poison(p, c->size);
	cpu_array *a = this_cpu_array(c);
	lock_array(a);
	if (a->count == CPU_LIMIT)
		drain_locked(c, a);
	a->objs[a->count++] = p;
	a->live--;
	unlock_array(a);
}

struct slab_class *class_of(const void *p)
{
	range_state *r = range();
	uintptr_t off = (uintptr_t)p - (uintptr_t)r->base;
	if (!r->base || (uintptr_t)p < (uintptr_t)r->base || off >= RANGE_SIZE)
		return nullptr;
	return r->table[off >> GRANULE_SHIFT].load(std::memory_order_acquire);
}

unsigned int class_size(const struct slab_class *c)
{
	return c->size;
}

long class_live(struct slab_class *c)
{
	long live = 0;
	for (auto &a : c->cpu) {
		lock_array(&a);
		live += a.live;
		unlock_array(&a);
	}
	return live;
}

struct slab_class *kmalloc_class(size_t size)
{
	if (unlikely(!size || size > KMALLOC_MAX_CACHE_SIZE || !enabled()))
		return nullptr;
	return kmalloc_caches()->c[kmalloc_index(size)];
}

} // namespace slab_cpu

namespace sim {

void slab_cpu_caches(bool on)
{
	slab_cpu::caches_on.store(on ? 1 : 0, std::memory_order_relaxed);
}

} // namespace sim
