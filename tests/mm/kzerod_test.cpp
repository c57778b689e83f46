/*
 * Tests two stocks of memory zeroed ahead of use: a list of single pages, refilled by a thread
 * between a low and a high watermark, and a pool of order-9 blocks whose size follows the DRAM
 * size. Each test boots a machine of a chosen size, causes work by faults, parameter writes or
 * launch notices, and checks counters, parameter text and page contents. Thread work is complete
 * only after sim::quiesce(), so checks that depend on it come after that call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <linux/gfp.h>
#include <linux/migrate.h>
#include <linux/mm.h>
#include <linux/sched.h>
#include <linux/shrinker.h>
#include <sim/boot.h>
#include <sim/cpu.h>
#include <sim/mm.h>
#include <sim/nodes.h>
#include <sim/pages.h>
#include <sim/printk.h>
#include <sim/time.h>

#include "mm/kzerod.h"
#include "mm/mem_boost.h"

namespace {

const std::string param_dir = "/sys/module/kzerod/parameters/";

std::string rd(const std::string &path)
{
	std::string s;
	EXPECT_EQ(sim::node_read(path, &s), 0) << path;
	return s;
}

// Looks at one base page only; for a huge page the callers go through its subpages with p + i.
bool page_is_zero(struct page *page)
{
	const unsigned char *p = (const unsigned char *)page_address(page);
	for (size_t i = 0; i < PAGE_SIZE; i++)
		if (p[i])
			return false;
	return true;
}

void boot_with(u64 mem)
{
	sim::boot_config cfg;
	cfg.load_modules = false;
	cfg.mem_size = mem;
	ASSERT_EQ(sim::boot(cfg), 0);
}

struct kzerod_fixture : ::testing::Test {
	void SetUp() override { boot_with(512ULL << 20); }
};

/* Fills the list: the first fault wakes the thread, which stops at the high watermark. */
void fill_list()
{
	struct page *first = sim::anon_fault();
	ASSERT_NE(first, nullptr);
	put_page(first);
	sim::quiesce();
}

} // namespace

TEST_F(kzerod_fixture, first_fault_fills_list_to_high_watermark_and_later_faults_get_zeroed_pages)
{
	ASSERT_EQ(kzerod_get_zeroed_size(), 0u);
	int total0 = kzerod_zero_page_alloc_total, prezero0 = kzerod_zero_page_alloc_prezero;
	fill_list();
	// 12,800 pages of 4 KB are 50 MB, the high watermark on this 512 MB machine.
	EXPECT_EQ(kzerod_get_zeroed_size(), 12800u);
	EXPECT_EQ(kzerod_zero_page_alloc_total - total0, 1);
	// The list was still empty at the first fault, so that one counts in the total but not as
	// served from the list.
	EXPECT_EQ(kzerod_zero_page_alloc_prezero - prezero0, 0);

	/* Dirty pages freed back must never come out of a fault unzeroed. */
	std::vector<struct page *> got;
	// 6,400 takes bring the list from 12,800 down to the low watermark, and the other 600 go past
	// it to wake the thread.
	for (int i = 0; i < 7000; i++) {
		if (i == 6400) { /* down to the low watermark no wake-up happened: every take was served */
			EXPECT_EQ(kzerod_zero_page_alloc_prezero - prezero0, 6400);
		}
		struct page *p = sim::anon_fault();
		ASSERT_NE(p, nullptr);
		ASSERT_TRUE(page_is_zero(p)) << i;
		EXPECT_EQ(page_count(p), 1);
		EXPECT_EQ(p->mapping, nullptr) << "a page leaving the list keeps no movable mapping";
		// A nonzero pattern, so that a reuse of this memory without clearing would be visible to
		// page_is_zero.
		memset(page_address(p), 0xa5, PAGE_SIZE);
		got.push_back(p);
	}
	for (auto *p : got)
		put_page(p);
	/* Below 6,400 the next take woke the thread: the list is full again. */
	sim::quiesce();
	EXPECT_EQ(kzerod_get_zeroed_size(), 12800u);
	EXPECT_EQ(sim::page_alloc_check(), "");
}

TEST_F(kzerod_fixture, disabling_drains_the_list_and_faults_allocate_normally)
{
	fill_list();
	ASSERT_EQ(kzerod_get_zeroed_size(), 12800u);
	unsigned long allocated = sim::pages_allocated();
	EXPECT_GT(sim::node_write(param_dir + "enabled", "0"), 0);
	// Checked without a quiesce: the write itself drains the list before it returns.
	EXPECT_EQ(kzerod_get_zeroed_size(), 0u);
	EXPECT_EQ(rd(param_dir + "enabled"), "N\n");
	// The pages went back to the allocator and were not merely taken off the list.
	EXPECT_EQ(sim::pages_allocated(), allocated - 12800);
	int prezero0 = kzerod_zero_page_alloc_prezero;
	struct page *p = sim::anon_fault();
	ASSERT_NE(p, nullptr);
	EXPECT_TRUE(page_is_zero(p));
	put_page(p);
	sim::quiesce();
	EXPECT_EQ(kzerod_zero_page_alloc_prezero, prezero0);
	EXPECT_EQ(kzerod_get_zeroed_size(), 0u);

	EXPECT_GT(sim::node_write(param_dir + "enabled", "1"), 0);
	// Enabling is enough to start a refill; no fault is needed here, unlike after boot.
	sim::quiesce();
	EXPECT_EQ(kzerod_get_zeroed_size(), 12800u);
	EXPECT_LT(sim::node_write(param_dir + "enabled", "maybe"), 0);
}

TEST_F(kzerod_fixture, launch_keeps_threads_idle_and_reports_its_counts_at_the_end)
{
	notify_app_launch_started();
	for (int i = 0; i < 3; i++) {
		struct page *p = sim::anon_fault();
		ASSERT_NE(p, nullptr);
		put_page(p);
	}
	sim::quiesce();
	EXPECT_EQ(kzerod_get_zeroed_size(), 0u) << "no zeroing during a launch";
	sim::log_clear();
	sim::advance(120ULL * 1000000);
	notify_app_launch_finished();
	// Three faults of 4 KB make the 12KB, none of them could use the empty list, and 120ms is the
	// time advanced above.
	EXPECT_NE(sim::dmesg_text().find("kzerod: launch finished used zero 0KB/12KB 120ms"), std::string::npos)
		<< sim::dmesg_text();
	sim::quiesce();
	EXPECT_EQ(kzerod_get_zeroed_size(), 12800u);
}

TEST_F(kzerod_fixture, contiguous_range_migrates_listed_pages_and_keeps_them_zeroed)
{
	fill_list();
	struct page *victim = sim::anon_fault(); /* the list head: note its neighbour */
	ASSERT_NE(victim, nullptr);
	put_page(victim);
	/* Find a listed page and take the pageblock-aligned 16-page range around it. */
	unsigned long target = 0;
	for (unsigned long pfn = page_to_pfn(victim) + 1; pfn < page_to_pfn(victim) + 4096; pfn++) {
		if (pfn_valid(pfn) && __PageMovable(pfn_to_page(pfn)) && PageMovable(pfn_to_page(pfn))) {
			target = pfn;
			break;
		}
	}
	ASSERT_NE(target, 0u);
	// Clearing the low four bits rounds down to a multiple of 16, so the range always contains the
	// target: pfn 0x1237 gives 0x1230 to 0x123f.
	unsigned long start = target & ~15UL;
	unsigned long before = kzerod_get_zeroed_size();
	ASSERT_EQ(__alloc_contig_range(start, start + 16, MIGRATE_MOVABLE, GFP_KERNEL, false), 0);
	EXPECT_EQ(kzerod_get_zeroed_size(), before) << "migrated pages stay on the list";
	// The range now belongs to the caller: its pages are ordinary ones with a single reference,
	// and the list's contents live elsewhere.
	for (unsigned long pfn = start; pfn < start + 16; pfn++) {
		EXPECT_FALSE(__PageMovable(pfn_to_page(pfn)));
		EXPECT_EQ(page_count(pfn_to_page(pfn)), 1);
	}
	free_contig_range(start, 16);
	/* Every page still listed is zeroed (a launch keeps the thread from refilling meanwhile). */
	notify_app_launch_started();
	std::vector<struct page *> got;
	while (kzerod_get_zeroed_size()) {
		struct page *p = alloc_zeroed_page();
		if (!p)
			break;
		ASSERT_TRUE(page_is_zero(p));
		got.push_back(p);
	}
	// The loop above can also end on a null page, so the count proves that every listed page
	// really came out.
	EXPECT_EQ(got.size(), before);
	for (auto *p : got)
		put_page(p);
	EXPECT_EQ(sim::page_alloc_check(), "");
}

TEST_F(kzerod_fixture, page_held_by_compaction_goes_back_to_the_list)
{
	fill_list();
	struct page *head = alloc_zeroed_page(); /* peek at the next one through the list order */
	ASSERT_NE(head, nullptr);
	put_page(head);
	sim::quiesce();
	// Counted after the refill has settled, since the search below runs until it has found this
	// many pages.
	unsigned long n = kzerod_get_zeroed_size();
	/* Take a reference on every listed page as compaction's isolation would. */
	std::vector<struct page *> held;
	for (unsigned long pfn = sim::boot_mem_base() >> PAGE_SHIFT; held.size() < n; pfn++) {
		if (pfn_valid(pfn) && PageMovable(pfn_to_page(pfn))) {
			get_page(pfn_to_page(pfn));
			held.push_back(pfn_to_page(pfn));
		}
	}
	// The extra reference means someone else still uses the page, so it cannot be handed out. The
	// call returns null and leaves the list as it was.
	EXPECT_EQ(alloc_zeroed_page(), nullptr);
	EXPECT_EQ(kzerod_get_zeroed_size(), n) << "the page is back, counted once";
	for (auto *p : held)
		put_page(p);
}

/* ---- huge-page pool ---- */

struct pool_row {
	// Memory size in bytes to boot with.
	u64 mem;
	int quota_total; /* huge pages over all zones */
};

struct pool_sizes : ::testing::TestWithParam<pool_row> {};

TEST_P(pool_sizes, pool_follows_dram_size_and_fills_at_start)
{
	boot_with(GetParam().mem);
	int quota = 0;
	std::string q = rd(param_dir + "nr_hugepages_quota");
	int a = 0, b = 0, c = 0;
	ASSERT_EQ(sscanf(q.c_str(), "%d,%d,%d", &a, &b, &c), 3) << q;
	quota = a + b + c;
	// The quota is split over zones and may miss the nominal total slightly: 8 GB gives 511
	// blocks, not 512, in the tests below.
	EXPECT_NEAR(quota, GetParam().quota_total, 2) << q;
	// The total is in base pages, 512 to a block, so a quota of 511 means 261,632. It is reached
	// at boot, with no wait.
	EXPECT_EQ(total_hugepage_pool_pages(), (unsigned long)quota * 512) << rd(param_dir + "nr_hugepages");
	if (!quota) {
		/* A freed order-9 block is never kept. */
		struct page *p = alloc_pages(GFP_KERNEL, 9);
		ASSERT_NE(p, nullptr);
		__free_pages(p, 9);
		EXPECT_EQ(total_hugepage_pool_pages(), 0u);
		EXPECT_EQ(alloc_zeroed_hugepage(GFP_KERNEL, 9, true, HPAGE_TYPE_ION), nullptr);
	}
	EXPECT_EQ(sim::page_alloc_check(), "");
}

INSTANTIATE_TEST_SUITE_P(dram, pool_sizes,
			 ::testing::Values(pool_row{6ULL << 30, 0}, pool_row{8ULL << 30, 512},
					   pool_row{12ULL << 30, 1024}));

struct hugepage_fixture : ::testing::Test {
	void SetUp() override { boot_with(8ULL << 30); }
};

TEST_F(hugepage_fixture, pool_pages_are_zeroed_and_freed_blocks_are_cleared_before_reuse)
{
	unsigned long pooled = total_hugepage_pool_pages();
	ASSERT_EQ(pooled, 511u * 512) << rd(param_dir + "nr_hugepages_quota");
	struct page *p = alloc_zeroed_hugepage(GFP_KERNEL | __GFP_COMP, 9, true, HPAGE_TYPE_ION);
	ASSERT_NE(p, nullptr);
	EXPECT_TRUE(PageHead(p));
	EXPECT_EQ(compound_order(p), 9u);
	for (int i = 0; i < 512; i++)
		ASSERT_TRUE(page_is_zero(p + i)) << i;
	memset(page_address(p), 0x5a, 2 << 20);
	__free_pages(p, 9); /* offered to the pool as an uncleared block */
	// The total includes blocks that still wait to be cleared, so the freed block restores it at
	// once.
	EXPECT_EQ(total_hugepage_pool_pages(), pooled);
	EXPECT_EQ(rd(param_dir + "nr_hugepages_nonzero"), "0,1,0\n");
	/* The next wake-up (2,500 jiffies later) clears it. */
	sim::advance(10004ULL * 1000000);
	try_wake_up_hugepage_kzerod();
	sim::quiesce();
	EXPECT_EQ(rd(param_dir + "nr_hugepages_nonzero"), "0,0,0\n");
	for (int n = 0; n < 512; n++) {
		struct page *h = alloc_zeroed_hugepage(GFP_KERNEL, 9, true, HPAGE_TYPE_ION);
		if (!h)
			break;
		// A step of 37 samples 14 of the 512 subpages in each block, which keeps the loop short.
		for (int i = 0; i < 512; i += 37)
			ASSERT_TRUE(page_is_zero(h + i)) << n << " " << i;
		___free_pages_ok(h, 9, true);
	}
	EXPECT_EQ(sim::page_alloc_check(), "");
}

TEST_F(hugepage_fixture, thp_fault_of_unkillable_task_skips_the_pool_but_ion_does_not)
{
	struct task_struct *t = sim::task_create("unkillable");
	// The lowest score exempts the task from the OOM killer, and this is what the pool looks at
	// for a THP request.
	t->signal->oom_score_adj = OOM_SCORE_ADJ_MIN;
	{
		sim::task_scope s(t);
		EXPECT_EQ(alloc_zeroed_hugepage(GFP_TRANSHUGE_LIGHT, 9, true, HPAGE_TYPE_THP), nullptr);
		struct page *ion = alloc_zeroed_hugepage(GFP_KERNEL, 9, true, HPAGE_TYPE_ION);
		EXPECT_NE(ion, nullptr);
		if (ion)
			___free_pages_ok(ion, 9, true);
	}
	// The scope has ended, so this fault runs as the ordinary task again and may use the pool.
	struct page *thp = sim::thp_fault();
	ASSERT_NE(thp, nullptr);
	// One THP and one ION block were handed out; the refused request is not counted.
	EXPECT_EQ(rd(param_dir + "nr_hugepages_alloced_types"), "1,1,0\n");
	sim::thp_unmap(thp);
	put_task_struct(t);
}

TEST_F(hugepage_fixture, low_memory_lowers_limits_and_kswapd_scan_frees_the_excess)
{
	ASSERT_EQ(total_hugepage_pool_pages(), 511u * 512);
	/* Take free memory of Normal below its low mark. */
	struct zone *normal = &contig_page_data.node_zones[ZONE_NORMAL];
	std::vector<struct page *> hog;
	while (zone_page_state(normal, NR_FREE_PAGES) > 200000) {
		struct page *p = alloc_pages(GFP_KERNEL | __GFP_NOWARN, 10);
		// A block from another zone means that Normal has no order-10 block left to give, so the
		// loop cannot lower it further and stops.
		if (!p || page_zone(p) != normal) {
			if (p)
				__free_pages(p, 10);
			break;
		}
		hog.push_back(p);
	}
	/* One uncleared block, which a scan frees first. */
	struct page *h = alloc_zeroed_hugepage(GFP_KERNEL, 9, true, HPAGE_TYPE_ION);
	ASSERT_NE(h, nullptr);
	__free_pages(h, 9);
	ASSERT_EQ(rd(param_dir + "nr_hugepages_nonzero"), "0,1,0\n");
	sim::advance(200ULL * 1000000);
	struct task_struct *k = sim::task_create("kswapd0");
	// With this flag the scan below, run as this task, passes for kswapd's.
	k->flags |= PF_KSWAPD;
	unsigned long freed = 0;
	{
		sim::task_scope s(k);
		freed = shrink_slab(GFP_KERNEL, 0, nullptr, 0);
	}
	EXPECT_GT(freed, 0u);
	EXPECT_EQ(rd(param_dir + "nr_hugepages_nonzero"), "0,0,0\n");
	std::string limit = rd(param_dir + "nr_hugepages_limit");
	int l0, l1, l2;
	ASSERT_EQ(sscanf(limit.c_str(), "%d,%d,%d", &l0, &l1, &l2), 3);
	EXPECT_LT(l1, 384);
	std::string zeroed = rd(param_dir + "nr_hugepages");
	int z0, z1, z2;
	ASSERT_EQ(sscanf(zeroed.c_str(), "%d,%d,%d", &z0, &z1, &z2), 3);
	// Normal was the zone drained, and its figures are the middle ones: the pool must have shrunk
	// to the lowered limit.
	EXPECT_LE(z1, l1) << zeroed << " limit " << limit;
	put_task_struct(k);
	for (auto *p : hog)
		__free_pages(p, 10);
	EXPECT_EQ(sim::page_alloc_check(), "");
}
