#include <gtest/gtest.h>
#include <linux/kernel.h>
#include <linux/mm.h>
#include <linux/highmem.h>
#include <linux/memblock.h>
#include <linux/string.h>
#include <linux/shrinker.h>
#include <sim/boot.h>
#include <sim/cpu.h>
#include <sim/pages.h>
#include <sim/phys.h>
#include <sim/printk.h>
#include <cstring>
#include <thread>
#include <vector>

namespace {

/* 256 MiB of RAM, no modules: a small machine whose buddy state tests can reason about. */
class PageAlloc : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		cfg.mem_size = 256ULL << 20;
		ASSERT_EQ(sim::boot(cfg), 0);
		ASSERT_EQ(sim::page_alloc_check(), "");
	}
	void TearDown() override { EXPECT_EQ(sim::page_alloc_check(), ""); }
};

/* Every free block of the largest order, held by the caller. */
std::vector<struct page *> take_every_block()
{
	std::vector<struct page *> held;
	while (struct page *p = alloc_pages(GFP_KERNEL | __GFP_NOWARN, MAX_ORDER - 1))
		held.push_back(p);
	return held;
}

TEST_F(PageAlloc, free_block_merges_back_into_the_largest_buddy)
{
	/* Counted with the per-CPU lists drained: pages on them are not free pages. */
	drain_all_pages(NULL);
	unsigned long free_before = nr_free_pages();
	struct page *a = alloc_pages(GFP_KERNEL, 0);
	struct page *b = alloc_pages(GFP_KERNEL, 3);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	drain_all_pages(NULL);
	EXPECT_EQ(nr_free_pages(), free_before - 9);
	EXPECT_EQ(sim::page_alloc_check(), "");
	__free_pages(b, 3);
	__free_pages(a, 0);
	drain_all_pages(NULL);
	EXPECT_EQ(nr_free_pages(), free_before);
	/* Everything merged back: no order-0 block is left over from the splits. */
	struct zone *z = page_zone(a);
	EXPECT_EQ(z->free_area[0].nr_free, 0u);
}

TEST_F(PageAlloc, pages_are_aligned_to_their_order_and_zeroed_on_request)
{
	for (unsigned order : {0u, 4u, 9u, 10u}) {
		struct page *p = alloc_pages(GFP_KERNEL, order);
		ASSERT_NE(p, nullptr) << order;
		EXPECT_EQ(page_to_pfn(p) & ((1UL << order) - 1), 0u) << order;
		memset(page_address(p), 0xa5, PAGE_SIZE << order);
		__free_pages(p, order);
		struct page *z = alloc_pages(GFP_KERNEL | __GFP_ZERO, order);
		ASSERT_NE(z, nullptr);
		auto *bytes = (const u8 *)page_address(z);
		EXPECT_EQ(memchr_inv(bytes, 0, PAGE_SIZE << order), nullptr) << order;
		__free_pages(z, order);
	}
}

TEST_F(PageAlloc, compound_pages_point_at_their_head_and_free_as_one)
{
	struct page *head = alloc_pages(GFP_KERNEL | __GFP_COMP, 4);
	ASSERT_NE(head, nullptr);
	EXPECT_TRUE(PageHead(head));
	EXPECT_EQ(compound_order(head), 4u);
	EXPECT_EQ(compound_head(head + 7), head);
	get_page(head + 3); /* a tail reference holds the head */
	EXPECT_EQ(page_count(head), 2);
	put_page(head + 3);
	put_page(head);
	EXPECT_EQ(sim::pages_allocated(), 0u);
}

TEST_F(PageAlloc, pfn_page_address_and_phys_agree)
{
	struct page *p = alloc_page(GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	unsigned long pfn = page_to_pfn(p);
	EXPECT_TRUE(pfn_valid(pfn));
	EXPECT_EQ(pfn_to_page(pfn), p);
	EXPECT_EQ(virt_to_page(page_address(p)), p);
	EXPECT_EQ(__pa(page_address(p)), page_to_phys(p));
	EXPECT_EQ(sim::phys_to_host(page_to_phys(p), PAGE_SIZE), page_address(p));
	EXPECT_FALSE(pfn_valid(memblock_end_of_DRAM() >> PAGE_SHIFT));
	__free_page(p);
}

TEST_F(PageAlloc, double_free_is_reported_and_leaves_lists_intact)
{
	struct page *p = alloc_page(GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	__free_page(p);
	set_page_count(p, 1);
	__free_page(p);
	EXPECT_NE(sim::dmesg_text().find("BUG: Bad page state"), std::string::npos);
	EXPECT_EQ(sim::page_alloc_check(), "");
}

TEST_F(PageAlloc, injected_failure_hits_only_the_named_order)
{
	sim::fail_next_page_allocs(1, 2);
	struct page *p0 = alloc_pages(GFP_KERNEL, 0);
	EXPECT_NE(p0, nullptr);
	EXPECT_EQ(alloc_pages(GFP_KERNEL | __GFP_NOWARN, 2), nullptr);
	struct page *p2 = alloc_pages(GFP_KERNEL, 2);
	EXPECT_NE(p2, nullptr);
	__free_pages(p0, 0);
	__free_pages(p2, 2);
}

TEST_F(PageAlloc, exhaustion_fails_with_warning_unless_nowarn_and_reclaim_runs_shrinkers)
{
	std::vector<struct page *> held = take_every_block();
	ASSERT_FALSE(held.empty());
	sim::log_clear();
	EXPECT_EQ(alloc_pages(GFP_KERNEL | __GFP_NOWARN, MAX_ORDER - 1), nullptr);
	EXPECT_EQ(sim::dmesg_text().find("page allocation failure"), std::string::npos);

	/* A shrinker that gives one block back lets a reclaiming allocation succeed. */
	static std::vector<struct page *> *cache;
	cache = &held;
	struct shrinker s = {};
	s.count_objects = [](struct shrinker *, struct shrink_control *) -> unsigned long { return cache->size(); };
	s.scan_objects = [](struct shrinker *, struct shrink_control *sc) -> unsigned long {
		__free_pages(cache->back(), MAX_ORDER - 1);
		cache->pop_back();
		sc->nr_scanned = sc->nr_to_scan;
		return 1;
	};
	s.batch = 1;
	register_shrinker(&s);
	struct page *p = alloc_pages(GFP_KERNEL, MAX_ORDER - 1);
	EXPECT_NE(p, nullptr);
	unregister_shrinker(&s);
	if (p)
		__free_pages(p, MAX_ORDER - 1);
	EXPECT_EQ(alloc_pages(GFP_NOWAIT, MAX_ORDER), nullptr); /* beyond MAX_ORDER: refused outright */
	for (auto *b : held)
		__free_pages(b, MAX_ORDER - 1);
}

TEST_F(PageAlloc, order0_free_stays_on_the_cpus_list_for_its_next_allocation)
{
	struct page *p = alloc_page(GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	unsigned long free_held = nr_free_pages();
	__free_page(p);
	/* Kept by the CPU, not counted free, handed out again first. */
	EXPECT_EQ(nr_free_pages(), free_held);
	EXPECT_EQ(sim::page_alloc_check(), "");
	struct page *again = alloc_page(GFP_KERNEL);
	EXPECT_EQ(again, p);
	__free_page(again);
	/* Another CPU has a list of its own. */
	{
		sim::cpu_scope on1(1);
		struct page *other = alloc_page(GFP_KERNEL);
		ASSERT_NE(other, nullptr);
		EXPECT_NE(other, p);
		__free_page(other);
	}
	drain_all_pages(NULL);
	EXPECT_EQ(sim::page_alloc_check(), "");
	EXPECT_EQ(page_zone(p)->free_area[0].nr_free, 0u) << "drained pages merged into their buddies";
}

TEST_F(PageAlloc, pages_on_another_cpus_list_come_back_when_a_block_needs_them)
{
	std::vector<struct page *> held = take_every_block();
	ASSERT_FALSE(held.empty());
	/* One block comes back page by page through CPU 1, whose list keeps some of it. */
	struct page *block = held.back();
	held.pop_back();
	split_page(block, MAX_ORDER - 1);
	{
		sim::cpu_scope on1(1);
		for (unsigned long i = 0; i < (1UL << (MAX_ORDER - 1)); i++)
			__free_page(block + i);
	}
	EXPECT_EQ(sim::page_alloc_check(), "");
	/* Only the drain before the retry makes the block whole again (handed out, or free
	 * when the watermark keeps it). */
	bool whole = false;
	for (;;) {
		struct page *p = alloc_pages(GFP_KERNEL | __GFP_NOWARN, MAX_ORDER - 1);
		if (!p)
			break;
		whole = whole || p == block;
		held.push_back(p);
	}
	whole = whole || (PageBuddy(block) && page_private(block) == MAX_ORDER - 1);
	EXPECT_TRUE(whole);
	for (auto *b : held)
		__free_pages(b, MAX_ORDER - 1);
}

TEST_F(PageAlloc, contiguous_range_takes_a_page_left_on_a_cpus_list)
{
	for (bool fast : {false, true}) {
		struct page *p;
		{
			sim::cpu_scope on1(1);
			p = alloc_page(GFP_KERNEL | __GFP_MOVABLE);
			ASSERT_NE(p, nullptr);
			__free_page(p);
		}
		unsigned long pfn = page_to_pfn(p);
		int ret = fast ? alloc_contig_range_fast(pfn, pfn + 1, MIGRATE_MOVABLE)
			       : alloc_contig_range(pfn, pfn + 1, MIGRATE_MOVABLE, GFP_KERNEL);
		EXPECT_EQ(ret, 0) << fast;
		if (ret == 0) {
			EXPECT_EQ(page_count(p), 1) << fast;
			free_contig_range(pfn, 1);
		}
		EXPECT_EQ(sim::page_alloc_check(), "") << fast;
	}
}

TEST_F(PageAlloc, vmap_and_linear_map_alias_the_same_bytes)
{
	struct page *pages[3];
	for (auto &p : pages)
		ASSERT_NE(p = alloc_page(GFP_KERNEL | __GFP_ZERO), nullptr);
	std::swap(pages[0], pages[2]); /* out of pfn order on purpose */
	auto *v = (u8 *)vmap(pages, 3, VM_MAP, PAGE_KERNEL);
	ASSERT_NE(v, nullptr);
	v[PAGE_SIZE + 5] = 0x5a;
	EXPECT_EQ(((u8 *)page_address(pages[1]))[5], 0x5a);
	((u8 *)page_address(pages[2]))[9] = 0x77;
	EXPECT_EQ(v[2 * PAGE_SIZE + 9], 0x77);
	EXPECT_EQ(vmalloc_to_page(v + 2 * PAGE_SIZE + 1), pages[2]);
	vunmap(v);
	for (auto *p : pages)
		__free_page(p);
}

} // namespace

/*
 * Node counters keep per-CPU diffs folded past a threshold: updates from
 * several threads, two of them "on" one CPU, small and large, must neither
 * be lost in a fold nor hidden from a reader while still unfolded.
 */
TEST_F(PageAlloc, node_counter_updates_on_many_cpus_are_neither_lost_nor_hidden)
{
	const enum node_stat_item item = NR_KERNEL_MISC_RECLAIMABLE;
	/* Well above zero, so the reader's clamp of a negative sum never hides a fault. */
	mod_node_page_state(&contig_page_data, item, 100000);
	long start = (long)global_node_page_state(item);
	ASSERT_GE(start, 100000);

	/* One CPU, each step below and at the threshold's edges, seen at once. */
	{
		sim::cpu_scope on(1);
		long want = start;
		for (long d : {1L, 5L, 26L, 1L, -64L, 40L, 8192L, -8192L, 3L}) {
			mod_node_page_state(&contig_page_data, item, d);
			want += d;
			ASSERT_EQ((long)global_node_page_state(item), want) << "after a change of " << d;
		}
		mod_node_page_state(&contig_page_data, item, start - want);
	}
	ASSERT_EQ((long)global_node_page_state(item), start);

	constexpr int per_thread = 20000;
	const int cpus[] = {0, 2, 2, 5};
	std::vector<std::thread> threads;
	for (int cpu : cpus)
		threads.emplace_back([cpu] {
			sim::cpu_scope on(cpu);
			for (int i = 0; i < per_thread; i++)
				mod_node_page_state(&contig_page_data, NR_KERNEL_MISC_RECLAIMABLE, (i % 3) ? 2 : -1);
		});
	for (auto &t : threads)
		t.join();
	/* Per thread: two of every three steps add 2, one takes 1. */
	long per = 0;
	for (int i = 0; i < per_thread; i++)
		per += (i % 3) ? 2 : -1;
	EXPECT_EQ((long)global_node_page_state(item), start + per * (long)ARRAY_SIZE(cpus));
}
