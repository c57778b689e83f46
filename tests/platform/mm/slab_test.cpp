/*
 * Checks the simulated kernel allocators from the caller's side: fill patterns, size limits,
 * alignment, injected failures, object caches and the rules on sleeping. Injected faults and
 * allocation counters live outside the tests, so the base fixture clears faults around each test
 * and counters are compared with a value read at the start. The derived fixture switches on
 * per-CPU object caches, where freed objects are kept for reuse. The death tests run misuse in a
 * child process and match the message it dies with.
 */
#include <gtest/gtest.h>

#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/vmalloc.h>
#include <linux/mm.h>
#include <linux/spinlock.h>
#include <sim/cpu.h>
#include <sim/mm.h>
#include <sim/printk.h>

namespace {

// Stops at the first differing byte; a length of zero yields true, so callers must make sure the
// range they check is not empty by accident.
bool all_bytes(const void *p, size_t n, u8 v)
{
	const u8 *b = (const u8 *)p;
	for (size_t i = 0; i < n; i++)
		if (b[i] != v)
			return false;
	return true;
}

// Armed faults outlast the call that set them. Clearing on both sides keeps a test that stops at a
// failed ASSERT from making the next test's allocations fail.
class SlabTest : public ::testing::Test {
protected:
	void SetUp() override { sim::clear_alloc_faults(); }
	void TearDown() override { sim::clear_alloc_faults(); }
};

/* Each allocator: new memory is POISON_INUSE unless zeroing was asked for. */
TEST_F(SlabTest, new_memory_is_poisoned_unless_zeroed)
{
	// Pairs an allocator with the release function that matches it. The lambdas capture nothing,
	// so they convert to plain function pointers.
	struct row {
		const char *what;
		void *(*alloc)();
		void (*release)(void *);
		size_t size;
		u8 fill;
	};
	static const row rows[] = {
		{"kmalloc", [] { return kmalloc(100, GFP_KERNEL); }, [](void *p) { kfree(p); }, 100, POISON_INUSE},
		{"kzalloc", [] { return kzalloc(100, GFP_KERNEL); }, [](void *p) { kfree(p); }, 100, 0},
		{"kcalloc", [] { return kcalloc(10, 10, GFP_KERNEL); }, [](void *p) { kfree(p); }, 100, 0},
		{"kmalloc_array", [] { return kmalloc_array(10, 10, GFP_ATOMIC); }, [](void *p) { kfree(p); }, 100, POISON_INUSE},
		{"vmalloc", [] { return vmalloc(10000); }, [](void *p) { vfree(p); }, 10000, POISON_INUSE},
		{"vzalloc", [] { return vzalloc(10000); }, [](void *p) { vfree(p); }, 10000, 0},
		{"kvmalloc big", [] { return kvmalloc(3 * PAGE_SIZE, GFP_KERNEL); }, [](void *p) { kvfree(p); }, 3 * PAGE_SIZE, POISON_INUSE},
		{"kvzalloc small", [] { return kvzalloc(64, GFP_KERNEL); }, [](void *p) { kvfree(p); }, 64, 0},
	};
	for (const row &r : rows) {
		void *p = r.alloc();
		ASSERT_NE(p, nullptr) << r.what;
		EXPECT_TRUE(all_bytes(p, r.size, r.fill)) << r.what;
		r.release(p);
	}
}

TEST_F(SlabTest, zero_size_gives_zero_size_ptr)
{
	// The counter keeps running across tests, so only the difference from this value means
	// anything.
	u64 before = sim::alloc_count();
	void *p = kmalloc(0, GFP_KERNEL);
	EXPECT_EQ(p, ZERO_SIZE_PTR);
	EXPECT_TRUE(ZERO_OR_NULL_PTR(p));
	EXPECT_EQ(ksize(p), 0u);
	kfree(p);
	kfree(nullptr);
	EXPECT_EQ(sim::alloc_count(), before); /* nothing was allocated */
}

TEST_F(SlabTest, size_limits_and_overflow_fail_with_null)
{
	// One byte over the limit fails, while the limit itself, tried next, must succeed.
	EXPECT_EQ(kmalloc(KMALLOC_MAX_SIZE + 1, GFP_KERNEL | __GFP_NOWARN), nullptr);
	void *p = kmalloc(KMALLOC_MAX_SIZE, GFP_KERNEL);
	EXPECT_NE(p, nullptr);
	kfree(p);
	EXPECT_EQ(kmalloc_array(SIZE_MAX / 2, 3, GFP_KERNEL), nullptr);
	// With a 64-bit size_t, (SIZE_MAX / 8 + 1) * 8 is 2^64, which wraps to 0. Without an overflow
	// check this would look like a zero-size request and give ZERO_SIZE_PTR instead of null.
	EXPECT_EQ(kcalloc(SIZE_MAX / 8 + 1, 8, GFP_KERNEL), nullptr);
	EXPECT_EQ(vmalloc(0), nullptr);
}

TEST_F(SlabTest, power_of_two_sizes_are_naturally_aligned)
{
	for (size_t size : {8ul, 64ul, 512ul, 4096ul}) {
		void *p = kmalloc(size, GFP_KERNEL);
		EXPECT_EQ((uintptr_t)p % size, 0u) << size;
		kfree(p);
	}
	// Three pages is not a power of two, so only page alignment is expected here.
	void *big = kmalloc(3 * PAGE_SIZE, GFP_KERNEL);
	EXPECT_TRUE(PAGE_ALIGNED(big));
	kfree(big);
}

TEST_F(SlabTest, fail_next_n_returns_null_then_recovers)
{
	u64 injected = sim::alloc_faults_injected();
	// Two failures are armed: kmalloc uses up the first and the allocation inside kstrdup the
	// second, so the next kstrdup succeeds without any clearing.
	sim::fail_next_allocs(2);
	EXPECT_EQ(kmalloc(16, GFP_KERNEL), nullptr);
	EXPECT_EQ(kstrdup("abc", GFP_KERNEL), nullptr);
	char *s = kstrdup("abc", GFP_KERNEL);
	ASSERT_NE(s, nullptr);
	EXPECT_STREQ(s, "abc");
	kfree(s);
	EXPECT_EQ(sim::alloc_faults_injected(), injected + 2);
}

TEST_F(SlabTest, fail_at_size_threshold_spares_smaller_and_nofail)
{
	// The threshold is inclusive: 4095 bytes pass and 4096 fail. It covers the vmalloc and
	// kvmalloc families too, but __GFP_NOFAIL gets its 8192 bytes regardless.
	sim::fail_allocs_at_least(4096);
	void *small = kmalloc(4095, GFP_KERNEL);
	EXPECT_NE(small, nullptr);
	EXPECT_EQ(kmalloc(4096, GFP_KERNEL), nullptr);
	EXPECT_EQ(vzalloc(1 << 20), nullptr);
	EXPECT_EQ(kvzalloc(8192, GFP_KERNEL), nullptr);
	void *nofail = kmalloc(8192, GFP_KERNEL | __GFP_NOFAIL);
	EXPECT_NE(nofail, nullptr);
	sim::clear_alloc_faults();
	void *after = kmalloc(4096, GFP_KERNEL);
	EXPECT_NE(after, nullptr);
	kfree(small);
	kfree(nofail);
	kfree(after);
}

TEST_F(SlabTest, one_kv_call_is_one_allocation_for_injection)
{
	// If the kmalloc attempt and a vmalloc fallback counted separately, the first would use up the
	// single failure and the second would still return memory.
	sim::fail_next_allocs(1);
	EXPECT_EQ(kvmalloc(64 * 1024, GFP_KERNEL), nullptr); /* no silent vmalloc fallback */
	void *p = kvmalloc(64 * 1024, GFP_KERNEL);
	EXPECT_NE(p, nullptr);
	kvfree(p);
}

TEST_F(SlabTest, thread_counter_and_last_flags_track_every_call)
{
	u64 start = sim::alloc_count();
	void *a = kmalloc(10, GFP_NOIO);
	EXPECT_EQ(sim::last_alloc_gfp(), GFP_NOIO);
	EXPECT_EQ(sim::last_alloc_size(), 10u);
	void *b = kmemdup(a, 10, GFP_ATOMIC | __GFP_NOWARN);
	EXPECT_EQ(sim::last_alloc_gfp(), GFP_ATOMIC | __GFP_NOWARN);
	// vzalloc takes no flags argument, so what gets recorded is the set it implies.
	void *c = vzalloc(100);
	EXPECT_EQ(sim::last_alloc_gfp(), GFP_KERNEL | __GFP_ZERO);
	EXPECT_EQ(sim::alloc_count(), start + 3);
	kfree(a);
	kfree(b);
	vfree(c);
	EXPECT_EQ(sim::alloc_count(), start + 3); /* frees are not allocations */
}

TEST_F(SlabTest, krealloc_keeps_contents_and_poisons_growth)
{
	char *p = (char *)kmalloc(4, GFP_KERNEL);
	memcpy(p, "abcd", 4);
	// krealloc may move the object, so only the returned pointer may be used from here on.
	p = (char *)krealloc(p, 16, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(memcmp(p, "abcd", 4), 0);
	// Growing from 4 to 16 bytes adds 12, which nobody has written yet and so must carry the
	// poison.
	EXPECT_TRUE(all_bytes(p + 4, 12, POISON_INUSE));
	/* Like the kernel's, krealloc keeps the whole old object (ksize), so only the growth past it is zeroed. */
	size_t kept = ksize(p);
	// Keeps 32 - kept below from wrapping around as an unsigned value. With kept = 16, bytes 16 to
	// 31 are checked for zero.
	ASSERT_LE(kept, 32u);
	p = (char *)krealloc(p, 32, GFP_KERNEL | __GFP_ZERO);
	EXPECT_EQ(memcmp(p, "abcd", 4), 0);
	EXPECT_TRUE(all_bytes(p + kept, 32 - kept, 0));
	EXPECT_EQ(krealloc(p, 0, GFP_KERNEL), ZERO_SIZE_PTR); /* frees p */
	// A null old pointer makes krealloc act as a plain kmalloc.
	char *fresh = (char *)krealloc(nullptr, 8, GFP_KERNEL);
	EXPECT_NE(fresh, nullptr);
	kfree(fresh);
}

TEST_F(SlabTest, string_duplicates)
{
	char *n = kstrndup("abcdef", 3, GFP_KERNEL);
	EXPECT_STREQ(n, "abc");
	// Copies exactly three bytes and appends the terminator, so the source need not be terminated
	// at that point.
	char *m = kmemdup_nul("xyz123", 3, GFP_KERNEL);
	EXPECT_STREQ(m, "xyz");
	EXPECT_EQ(kstrdup(nullptr, GFP_KERNEL), nullptr);
	const char *c = kstrdup_const("const", GFP_KERNEL);
	EXPECT_STREQ(c, "const");
	kfree(n);
	kfree(m);
	// kstrdup_const may return its argument itself when that is read-only data, so its result must
	// go to kfree_const, not kfree.
	kfree_const(c);
}

// Object for the cache tests: magic shows that the constructor ran, and uses is changed by a test
// to reveal whether it ran a second time.
struct obj {
	int magic;
	int uses;
};

// Resetting uses to 0 is what makes a repeated construction visible: a value such as 5 would be
// lost.
void obj_ctor(void *p)
{
	((obj *)p)->magic = 0x1234;
	((obj *)p)->uses = 0;
}

TEST_F(SlabTest, cache_constructor_runs_on_new_objects)
{
	struct kmem_cache *c = kmem_cache_create("q8_obj", sizeof(obj), 0, SLAB_HWCACHE_ALIGN, obj_ctor);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(kmem_cache_size(c), sizeof(obj));
	obj *o = (obj *)kmem_cache_alloc(c, GFP_KERNEL);
	ASSERT_NE(o, nullptr);
	EXPECT_EQ(o->magic, 0x1234);
	EXPECT_EQ((uintptr_t)o % 8, 0u);
	// Zeroing wins over the constructor, so magic reads 0 rather than 0x1234.
	obj *z = (obj *)kmem_cache_zalloc(c, GFP_KERNEL);
	EXPECT_EQ(z->magic, 0);
	kmem_cache_free(c, o);
	kmem_cache_free(c, z);
	kmem_cache_destroy(c);

	// KMEM_CACHE takes name, size and alignment from the struct and sets no constructor, so new
	// objects show the poison.
	struct kmem_cache *plain = KMEM_CACHE(obj, 0);
	obj *p = (obj *)kmem_cache_alloc(plain, GFP_KERNEL);
	EXPECT_TRUE(all_bytes(p, sizeof(*p), POISON_INUSE));
	kmem_cache_free(plain, p);
	kmem_cache_destroy(plain);
}

TEST_F(SlabTest, typesafe_by_rcu_cache_reuses_objects_with_their_state)
{
	struct kmem_cache *c = kmem_cache_create("q8_rcu", sizeof(obj), 0, SLAB_TYPESAFE_BY_RCU, obj_ctor);
	obj *o = (obj *)kmem_cache_alloc(c, GFP_KERNEL);
	// A value the constructor never writes, so finding it again after the free and the next
	// allocation proves the object was left alone.
	o->uses = 5;
	kmem_cache_free(c, o);
	/* A reader under RCU may still look at it: the memory stays an obj */
	EXPECT_EQ(o->magic, 0x1234);
	obj *again = (obj *)kmem_cache_alloc(c, GFP_KERNEL);
	EXPECT_EQ(again, o);
	EXPECT_EQ(again->uses, 5); /* not constructed again */
	kmem_cache_free(c, again);
	kmem_cache_destroy(c);
}

TEST_F(SlabTest, cache_creation_errors)
{
	EXPECT_EQ(kmem_cache_create(nullptr, 32, 0, 0, nullptr), nullptr);
	EXPECT_EQ(kmem_cache_create("tiny", 2, 0, 0, nullptr), nullptr);
	// This failure hits the creation of the cache itself; the one armed further down hits an
	// object allocation from a working cache.
	sim::fail_next_allocs(1);
	EXPECT_EQ(kmem_cache_create("nomem", 32, 0, 0, nullptr), nullptr);
	struct kmem_cache *c = kmem_cache_create("ok", 32, 0, 0, nullptr);
	ASSERT_NE(c, nullptr);
	sim::fail_next_allocs(1);
	EXPECT_EQ(kmem_cache_alloc(c, GFP_KERNEL), nullptr);
	kmem_cache_destroy(c);
	kmem_cache_destroy(nullptr);
}

TEST_F(SlabTest, vmalloc_areas_are_known)
{
	// Five bytes past three pages makes the area span four, so v + 2 * PAGE_SIZE is an inner
	// address that must be recognised as well.
	u8 *v = (u8 *)vmalloc(3 * PAGE_SIZE + 5);
	void *k = kmalloc(64, GFP_KERNEL);
	EXPECT_TRUE(is_vmalloc_addr(v));
	EXPECT_TRUE(is_vmalloc_addr(v + 2 * PAGE_SIZE));
	EXPECT_FALSE(is_vmalloc_addr(k));
	EXPECT_TRUE(PAGE_ALIGNED(v));
	vfree(k); /* warns and leaves it */
	kfree(k);
	kvfree(v);
	// Only the address value is looked up after the free; the memory is not touched.
	EXPECT_FALSE(is_vmalloc_addr(v));
}

TEST_F(SlabTest, atomic_allocation_under_spinlock_is_allowed)
{
	// Neither GFP_ATOMIC nor GFP_NOWAIT may sleep, which is what makes both calls legal while the
	// lock is held.
	static DEFINE_SPINLOCK(lock);
	spin_lock(&lock);
	void *p = kmalloc(32, GFP_ATOMIC);
	void *q = kzalloc(32, GFP_NOWAIT);
	spin_unlock(&lock);
	EXPECT_NE(p, nullptr);
	EXPECT_NE(q, nullptr);
	kfree(p);
	kfree(q);
}

using SlabDeathTest = SlabTest;

/*
 * The per-CPU object caches (off by default under the address sanitizer):
 * each test turns them on before it makes its objects.
 */
class SlabCpuCacheTest : public SlabTest {
protected:
	void SetUp() override
	{
		// The base part runs first so that no armed fault is left when the caches are switched on.
		SlabTest::SetUp();
		sim::slab_cpu_caches(true);
	}
};

// Reads a system-wide page counter, not one per cache. Pass true for caches created with
// SLAB_RECLAIM_ACCOUNT, since their slabs are counted as reclaimable.
long slab_pages(bool reclaimable)
{
	return (long)global_node_page_state(reclaimable ? NR_SLAB_RECLAIMABLE : NR_SLAB_UNRECLAIMABLE);
}

TEST_F(SlabCpuCacheTest, kmalloc_sizes_round_up_to_their_class_with_natural_alignment)
{
	// A size goes to the smallest class that holds it: 65 is too big for 64 and lands in 96.
	// Classes 96 and 192 are no powers of two and promise only 8-byte alignment; the 8192 class is
	// checked for page alignment only.
	struct row {
		size_t size, ksize, align;
	} rows[] = {
		{1, 8, 8},        {8, 8, 8},         {9, 16, 16},       {64, 64, 64},     {65, 96, 8},
		{100, 128, 128},  {129, 192, 8},     {193, 256, 256},   {257, 512, 512},  {4000, 4096, 4096},
		{4097, 8192, 4096}, {8192, 8192, 4096},
	};
	for (const row &r : rows) {
		u8 *p = (u8 *)kmalloc(r.size, GFP_KERNEL);
		ASSERT_NE(p, nullptr) << r.size;
		EXPECT_EQ(ksize(p), r.ksize) << r.size;
		EXPECT_EQ((uintptr_t)p % r.align, 0u) << r.size;
		/* The whole class is the caller's: slack included, new memory is poisoned. */
		EXPECT_TRUE(all_bytes(p, r.ksize, POISON_INUSE)) << r.size;
		// Dirties the slack as well as the requested bytes. The kzalloc below asks for the same
		// class and may get this object back, so stale 0xa5 bytes would show if only r.size bytes
		// were cleared.
		memset(p, 0xa5, ksize(p));
		kfree(p);
		u8 *z = (u8 *)kzalloc(r.size, GFP_KERNEL);
		EXPECT_TRUE(all_bytes(z, r.ksize, 0)) << r.size;
		kfree(z);
	}
	/* Past the largest class: a page-aligned block of its own. */
	void *big = kmalloc(KMALLOC_MAX_CACHE_SIZE + 1, GFP_KERNEL);
	ASSERT_NE(big, nullptr);
	EXPECT_EQ((uintptr_t)big % PAGE_SIZE, 0u);
	EXPECT_GE(ksize(big), KMALLOC_MAX_CACHE_SIZE + 1);
	kfree(big);
}

/*
 * A producer on one CPU, its frees on another (a deferred-free thread):
 * the objects come back through the depot, so round after round the cache
 * reuses them instead of carving new slabs (past the second round, once the
 * freeing CPU's array holds its share).
 */
TEST_F(SlabCpuCacheTest, objects_freed_on_another_cpu_are_reused_without_new_slabs)
{
	struct kmem_cache *c = kmem_cache_create("q8_remote", 200, 0, SLAB_RECLAIM_ACCOUNT, nullptr);
	ASSERT_NE(c, nullptr);
	constexpr int N = 300;
	void *objs[N];
	long steady = 0;
	for (int round = 0; round < 20; round++) {
		{
			// The scope object makes the block run as CPU 0 until its closing brace; the frees
			// below run as CPU 3 in the same way.
			sim::cpu_scope on(0);
			for (int i = 0; i < N; i++) {
				objs[i] = kmem_cache_alloc(c, GFP_KERNEL);
				ASSERT_NE(objs[i], nullptr);
				// Stamps the objects with the round number, which must still be intact when the
				// other CPU frees them.
				memset(objs[i], round, 200);
			}
		}
		{
			sim::cpu_scope on(3);
			for (int i = 0; i < N; i++) {
				ASSERT_TRUE(all_bytes(objs[i], 200, (u8)round)) << "object handed out twice";
				kmem_cache_free(c, objs[i]);
			}
		}
		// The baseline is taken after the second round (index 1); the 18 rounds that follow must
		// leave the page count where it was.
		if (round == 1)
			steady = slab_pages(true);
	}
	EXPECT_GT(steady, 0);
	EXPECT_EQ(slab_pages(true), steady);
	long before_destroy = slab_pages(true);
	kmem_cache_destroy(c);
	EXPECT_LT(slab_pages(true), before_destroy); /* its slabs are given back */
}

TEST_F(SlabCpuCacheTest, destroy_counts_objects_freed_on_other_cpus_and_kfree)
{
	// Three objects are taken on CPU 1 and two returned on CPU 2, so just d is live at the first
	// destroy. That destroy must count frees across CPUs to notice it, and it leaves the cache
	// usable, so d can be freed and the destroy repeated.
	struct kmem_cache *c = kmem_cache_create("q8_live", 48, 0, 0, nullptr);
	ASSERT_NE(c, nullptr);
	void *a, *b, *d;
	{
		sim::cpu_scope on(1);
		a = kmem_cache_alloc(c, GFP_KERNEL);
		b = kmem_cache_alloc(c, GFP_KERNEL);
		d = kmem_cache_alloc(c, GFP_KERNEL);
	}
	{
		sim::cpu_scope on(2);
		kmem_cache_free(c, a);
		kfree(b); /* kfree() of a cache object returns it to its cache */
	}
	sim::log_clear();
	kmem_cache_destroy(c);
	EXPECT_NE(sim::dmesg_text().find("kmem_cache_destroy q8_live: Slab cache still has objects"), std::string::npos);
	kmem_cache_free(c, d);
	// Without this the warning from the first destroy would still be in the log and be found
	// again.
	sim::log_clear();
	kmem_cache_destroy(c);
	EXPECT_EQ(sim::dmesg_text().find("still has objects"), std::string::npos);
}

TEST_F(SlabCpuCacheTest, constructed_and_typesafe_objects_keep_their_state_on_reuse)
{
	struct kmem_cache *c = kmem_cache_create("q8_ctor", sizeof(obj), 0, SLAB_HWCACHE_ALIGN, obj_ctor);
	obj *o = (obj *)kmem_cache_alloc(c, GFP_KERNEL);
	ASSERT_NE(o, nullptr);
	EXPECT_EQ(o->magic, 0x1234);
	o->uses = 7;
	kmem_cache_free(c, o);
	obj *again = (obj *)kmem_cache_alloc(c, GFP_KERNEL);
	EXPECT_EQ(again, o); /* the CPU's array hands back its last free first */
	EXPECT_EQ(again->magic, 0x1234);
	EXPECT_EQ(again->uses, 7); /* constructed once, when its slab was made */
	kmem_cache_free(c, again);
	// The object just freed is constructed, yet a zeroing allocation clears it, magic included.
	obj *z = (obj *)kmem_cache_zalloc(c, GFP_KERNEL);
	EXPECT_EQ(z->magic, 0);
	kmem_cache_free(c, z);
	kmem_cache_destroy(c);

	struct kmem_cache *r = kmem_cache_create("q8_rcu2", sizeof(obj), 0, SLAB_TYPESAFE_BY_RCU, obj_ctor);
	obj *t = (obj *)kmem_cache_alloc(r, GFP_KERNEL);
	t->uses = 5;
	kmem_cache_free(r, t);
	EXPECT_EQ(t->magic, 0x1234); /* still readable under RCU after the free */
	EXPECT_EQ(((obj *)kmem_cache_alloc(r, GFP_KERNEL))->uses, 5);
	// The pointer from the allocation above is not kept. Freeing t returns that object, because
	// the last one freed is the first handed out.
	kmem_cache_free(r, t);
	kmem_cache_destroy(r);
}

TEST_F(SlabCpuCacheTest, objects_made_before_and_after_the_switch_free_alike)
{
	// One object is made with the caches off and one with them on. Both are freed with them on, so
	// kfree has to go by the object's origin and not by the current setting.
	sim::slab_cpu_caches(false);
	void *host = kmalloc(100, GFP_KERNEL);
	sim::slab_cpu_caches(true);
	void *cached = kmalloc(100, GFP_KERNEL);
	ASSERT_NE(host, nullptr);
	ASSERT_NE(cached, nullptr);
	EXPECT_EQ(ksize(cached), 128u);
	// Only a lower bound, since without the caches the size need not be rounded to the 128-byte
	// class.
	EXPECT_GE(ksize(host), 100u);
	kfree(host);
	kfree(cached);
}

#ifdef Q8_ASAN
TEST_F(SlabCpuCacheTest, use_after_free_of_a_cached_object_is_caught)
{
	// The volatile access keeps the compiler from dropping the otherwise unused read. The cached
	// object's memory is still held by its slab, so the sanitizer reports poisoned memory, not a
	// freed heap block.
	EXPECT_DEATH({
		volatile u8 *p = (volatile u8 *)kmalloc(64, GFP_KERNEL);
		kfree((void *)p);
		(void)p[3];
	}, "use-after-poison");
}
#endif

TEST_F(SlabDeathTest, blocking_allocation_under_spinlock_dies)
{
	static DEFINE_SPINLOCK(lock);
	// The statement runs in a child process, so the held lock never reaches the parent. The
	// console is turned on for the message to appear in the output that EXPECT_DEATH matches.
	EXPECT_DEATH({
		sim::set_console(true);
		spin_lock(&lock);
		void *p = kmalloc(32, GFP_KERNEL);
		kfree(p);
		spin_unlock(&lock);
	}, "sleeping function called from invalid context");
}

TEST_F(SlabDeathTest, vmalloc_under_spinlock_dies)
{
	// vmalloc has no flags to ask for a non-sleeping allocation, so even 64 bytes are refused
	// under a spinlock.
	static DEFINE_SPINLOCK(lock);
	EXPECT_DEATH({
		sim::set_console(true);
		spin_lock(&lock);
		vfree(vmalloc(64));
		spin_unlock(&lock);
	}, "sleeping function called from invalid context");
}

TEST_F(SlabDeathTest, kfree_of_vmalloc_memory_dies)
{
	// Allocated in the parent; the child dies on its own copy, so the parent still owns the area
	// and has to vfree it.
	void *v = vmalloc(100);
	EXPECT_DEATH({
		sim::set_console(true);
		kfree(v);
	}, "kernel BUG at");
	vfree(v);
}

#ifdef Q8_ASAN
TEST_F(SlabDeathTest, overrun_of_kmalloc_object_is_caught)
{
	// Valid indexes are 0 to 12, so p[13] is the first byte past the object. Catching it needs the
	// object to end at the requested 13 bytes, not at a rounded-up class size.
	EXPECT_DEATH({
		volatile u8 *p = (volatile u8 *)kmalloc(13, GFP_KERNEL);
		p[13] = 1;
	}, "heap-buffer-overflow");
}

TEST_F(SlabDeathTest, overrun_of_cache_object_is_caught)
{
	// The object is allocated only in the child, so the parent's cache is still empty when it is
	// destroyed.
	struct kmem_cache *c = kmem_cache_create("q8_small", 24, 0, SLAB_HWCACHE_ALIGN, nullptr);
	EXPECT_DEATH({
		volatile u8 *p = (volatile u8 *)kmem_cache_alloc(c, GFP_KERNEL);
		p[24] = 1;
	}, "heap-buffer-overflow");
	kmem_cache_destroy(c);
}
#endif

} // namespace
