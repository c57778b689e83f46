/*
 * Tests the memory boost mode, app launch notices, forced reclaim of a group and the allocation
 * stall report, set off by node writes and direct calls into reclaim. Writing a mode opens a timed
 * window, and need_memory_boosting() tells whether it still holds. A low count of file pages also
 * ends a boost, so the fixture raises that count by 200,000 for every test and takes the same
 * amount back at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <linux/jiffies.h>
#include <linux/memcontrol.h>
#include <linux/mm.h>
#include <linux/notifier.h>
#include <linux/delay.h>
#include <linux/shrinker.h>
#include <sim/boot.h>
#include <sim/memcg.h>
#include <sim/nodes.h>
#include <sim/pages.h>
#include <sim/printk.h>
#include <sim/time.h>
#include <sim/trace.h>

#include "mm/mem_boost.h"

namespace {

const std::string mode_path = "/sys/kernel/mm/vmscan/mem_boost_mode";
const std::string launch_path = "/sys/kernel/mm/vmscan/am_app_launch";

std::string rd(const std::string &path)
{
	std::string s;
	EXPECT_EQ(sim::node_read(path, &s), 0) << path;
	return s;
}

struct boost_fixture : ::testing::Test {
	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		cfg.mem_size = 256ULL << 20;
		ASSERT_EQ(sim::boot(cfg), 0);
		/* Plenty of file pages: above every low threshold. */
		mod_node_page_state(&contig_page_data, NR_INACTIVE_FILE, 200000);
	}
	// Only the counter was raised, with no pages behind it, so it must be lowered by exactly the
	// same amount.
	void TearDown() override { mod_node_page_state(&contig_page_data, NR_INACTIVE_FILE, -200000); }
};

// Notices counted by action: index 0 for the end of a launch, index 1 for the start.
int launch_calls[2];

int count_launch(struct notifier_block *nb, unsigned long action, void *data)
{
	EXPECT_EQ(data, nullptr);
	launch_calls[action ? 1 : 0]++;
	return 0;
}

} // namespace

TEST_F(boost_fixture, mode_writes_are_checked_and_the_window_lasts_1250_jiffies)
{
	struct {
		const char *text;
		long ret;
	} rows[] = { { "4", -EINVAL }, { "-1", -EINVAL }, { "x", -EINVAL }, { "3", 1 }, { "0", 1 } };
	for (auto &r : rows)
		EXPECT_EQ(sim::node_write(mode_path, r.text), r.ret) << r.text;
	// Only the accepted 3 and then 0 took effect, so the mode is back at 0.
	EXPECT_EQ(rd(mode_path), "0\n");
	EXPECT_FALSE(need_memory_boosting(NULL));

	ASSERT_EQ(sim::node_write(mode_path, "2"), 1);
	unsigned long start = jiffies;
	EXPECT_TRUE(need_memory_boosting(NULL));
	// 1,250 jiffies of 4 ms are 5 seconds. The limit is inclusive: the boost still holds at this
	// jiffy and is over one later.
	sim::advance(jiffies_to_nsecs(1250));
	ASSERT_EQ(jiffies, start + 1250);
	EXPECT_TRUE(need_memory_boosting(NULL)) << "still inside the window at 1250 jiffies";
	EXPECT_EQ(rd(mode_path), "2\n");
	sim::advance(jiffies_to_nsecs(1));
	// Reading the node notices the expiry by itself, before need_memory_boosting is called.
	EXPECT_EQ(rd(mode_path), "0\n");
	EXPECT_FALSE(need_memory_boosting(NULL));
}

TEST_F(boost_fixture, boost_binds_kswapd_to_the_big_cpus_and_expiry_rebinds_from_a_work_item)
{
	// Taken before the mode is written, because the write rebinds kswapd at once.
	struct cpumask normal = sim::kswapd_cpus();
	EXPECT_TRUE(cpumask_test_cpu(0, &normal));
	EXPECT_FALSE(cpumask_test_cpu(7, &normal));

	ASSERT_EQ(sim::node_write(mode_path, "3"), 1);
	struct cpumask boost = sim::kswapd_cpus();
	EXPECT_FALSE(cpumask_test_cpu(3, &boost));
	EXPECT_TRUE(cpumask_test_cpu(4, &boost));
	EXPECT_TRUE(cpumask_test_cpu(7, &boost));

	sim::advance(jiffies_to_nsecs(1300));
	/* Ended inside need_memory_boosting: the rebind is queued, not done. */
	EXPECT_FALSE(need_memory_boosting(NULL));
	// Lets the queued work run before the CPU mask is read.
	sim::quiesce();
	sim::advance(1000000);
	struct cpumask after = sim::kswapd_cpus();
	EXPECT_TRUE(cpumask_equal(&after, &normal));
}

TEST_F(boost_fixture, mode_1_boosts_only_below_the_low_watermark_and_low_file_pages_end_it)
{
	ASSERT_EQ(sim::node_write(mode_path, "1"), 1);
	EXPECT_FALSE(need_memory_boosting(NULL)) << "plenty of free memory";
	ASSERT_EQ(sim::node_write(mode_path, "2"), 1);
	mod_node_page_state(&contig_page_data, NR_INACTIVE_FILE, -200000);
	EXPECT_FALSE(need_memory_boosting(NULL));
	// The failed check above has already set the mode to 0, so giving the pages back does not
	// revive the boost. It also evens out the counter for TearDown.
	mod_node_page_state(&contig_page_data, NR_INACTIVE_FILE, 200000);
	EXPECT_EQ(rd(mode_path), "0\n");
}

TEST_F(boost_fixture, app_launch_notifies_once_per_change)
{
	struct notifier_block nb = { .notifier_call = count_launch };
	ASSERT_EQ(am_app_launch_notifier_register(&nb), 0);
	launch_calls[0] = launch_calls[1] = 0;
	EXPECT_EQ(sim::node_write(launch_path, "1"), 1);
	// Writing the same value again succeeds but sends no second notice.
	EXPECT_EQ(sim::node_write(launch_path, "1"), 1);
	EXPECT_EQ(launch_calls[1], 1);
	EXPECT_EQ(launch_calls[0], 0);
	EXPECT_EQ(rd(launch_path), "1\n");
	EXPECT_EQ(sim::node_write(launch_path, "0"), 1);
	EXPECT_EQ(launch_calls[0], 1);
	EXPECT_EQ(sim::node_write(launch_path, "2"), -EINVAL);
	// The notifier block is on this stack frame, so it must leave the chain before the test
	// returns.
	EXPECT_EQ(am_app_launch_notifier_unregister(&nb), 0);
}

TEST_F(boost_fixture, force_shrink_reclaims_one_type_from_a_child_group)
{
	struct mem_cgroup *cg = sim::memcg_create("apps");
	sim::memcg_set_lru(cg, LRU_INACTIVE_FILE, 1000);
	sim::memcg_set_lru(cg, LRU_ACTIVE_FILE, 500);
	sim::memcg_set_lru(cg, LRU_INACTIVE_ANON, 700);
	const std::string file = "/sys/fs/cgroup/memory/apps/memory.force_shrink";

	EXPECT_EQ(sim::node_write(file, " 2,1048576\n"), 11);
	// 1,048,576 bytes are 256 pages of 4 KB, all taken from the inactive file list, while the anon
	// list stays whole.
	EXPECT_EQ(sim::memcg_lru(cg, LRU_INACTIVE_FILE), 1000u - 256u);
	EXPECT_EQ(sim::memcg_lru(cg, LRU_INACTIVE_ANON), 700u);
	EXPECT_EQ(sim::node_write(file, "3,4096"), 6);
	// Type 3 is accepted, yet both inactive lists keep their sizes.
	EXPECT_EQ(sim::memcg_lru(cg, LRU_INACTIVE_FILE), 744u);
	EXPECT_EQ(sim::memcg_lru(cg, LRU_INACTIVE_ANON), 700u);

	// Refused in turn: the root group, a missing comma, a type that is no number, and a negative
	// size.
	struct {
		const char *path, *text;
		long ret;
	} errors[] = {
		{ "/sys/fs/cgroup/memory/memory.force_shrink", "2,4096", -EINVAL },
		{ "/sys/fs/cgroup/memory/apps/memory.force_shrink", "2 4096", -EINVAL },
		{ "/sys/fs/cgroup/memory/apps/memory.force_shrink", "x,4096", -EINVAL },
		{ "/sys/fs/cgroup/memory/apps/memory.force_shrink", "1,-5", -EINVAL },
	};
	for (auto &e : errors)
		EXPECT_EQ(sim::node_write(e.path, e.text), e.ret) << e.path << " " << e.text;
}

TEST_F(boost_fixture, kswapd_scans_only_file_lists_while_boosting_and_skips_anon_rebalancing)
{
	struct mem_cgroup *cg = sim::memcg_create("bg");
	struct {
		const char *mode;
		bool kswapd;
		bool anon_scanned, anon_rebalanced;
	} rows[] = {
		{ "0", true, true, true },
		{ "2", true, false, false },
		{ "2", false, true, false }, /* direct reclaim keeps the balance */
	};
	for (auto &r : rows) {
		ASSERT_EQ(sim::node_write(mode_path, r.mode), 1);
		// Each row takes pages off the lists, so they are set again. Having 400 active against 100
		// inactive anon pages is what calls for rebalancing.
		sim::memcg_set_lru(cg, LRU_INACTIVE_ANON, 100);
		sim::memcg_set_lru(cg, LRU_ACTIVE_ANON, 400);
		sim::memcg_set_lru(cg, LRU_INACTIVE_FILE, 1000);
		sim::memcg_set_lru(cg, LRU_ACTIVE_FILE, 0);
		unsigned long anon = 0, file = 0;
		shrink_node_memcg(&contig_page_data, cg, r.kswapd, 64, &anon, &file);
		EXPECT_EQ(anon != 0, r.anon_scanned) << r.mode << r.kswapd;
		// The active anon list gets shorter only when rebalancing moves pages off it.
		EXPECT_EQ(sim::memcg_lru(cg, LRU_ACTIVE_ANON) < 400, r.anon_rebalanced) << r.mode << r.kswapd;
		// The budget of 64 is used up in every row: when anon is left out, the file list supplies
		// all of it.
		EXPECT_EQ(anon + file, 64u);
	}
}

namespace {

unsigned long slow_count(struct shrinker *s, struct shrink_control *sc)
{
	// With a count of 0 the shrinker would be passed over and slow_scan never run.
	return 1;
}

/* Reclaim that takes 300 ms of (virtual) system time and frees nothing. */
unsigned long slow_scan(struct shrinker *s, struct shrink_control *sc)
{
	mdelay(300);
	return 0;
}

} // namespace

TEST_F(boost_fixture, slow_direct_reclaim_reports_a_stall_and_boost_skips_the_drain)
{
	std::vector<std::pair<struct page *, int>> held;
	// Uses up free memory, first in large blocks and then in single pages for what remains. The
	// atomic flags reach into the reserves, and NOWAIT keeps these calls out of direct reclaim.
	// The order is stored because freeing needs it.
	for (int order : { 9, 0 }) {
		while (struct page *p = alloc_pages(GFP_NOWAIT | __GFP_NOWARN | __GFP_HIGH | __GFP_ATOMIC, order))
			held.push_back({ p, order });
	}
	struct shrinker sh = {};
	sh.count_objects = slow_count;
	sh.scan_objects = slow_scan;
	sh.seeks = DEFAULT_SEEKS;
	ASSERT_EQ(register_shrinker(&sh), 0);

	unsigned long drains = sim::page_alloc_drains();
	EXPECT_EQ(alloc_pages(GFP_KERNEL | __GFP_NOWARN, 0), nullptr);
	// An ordinary failing allocation drains once before it gives up; while boosting, the same call
	// below must not.
	EXPECT_EQ(sim::page_alloc_drains(), drains + 1);
	std::string log = sim::dmesg_text();
	size_t at = log.find("alloc stall: timeJS(ms):");
	ASSERT_NE(at, std::string::npos);
	std::string line = log.substr(at, log.find('\n', at) - at);
	/* 300 ms of virtual system time, 75 jiffies; the fixture's 200000 file pages. */
	EXPECT_EQ(line, "alloc stall: timeJS(ms):300|300 rec:0|0 ret:0 o:0 gfp:0x2cc0(GFP_KERNEL|__GFP_NOWARN) "
			"AaiFai:0kB|0kB|0kB|800000kB");

	ASSERT_EQ(sim::node_write(mode_path, "2"), 1);
	drains = sim::page_alloc_drains();
	EXPECT_EQ(alloc_pages(GFP_KERNEL | __GFP_NOWARN, 0), nullptr);
	EXPECT_EQ(sim::page_alloc_drains(), drains) << "drained while boosting";

	// The shrinker is a local variable and must be off the list before it goes out of scope.
	unregister_shrinker(&sh);
	for (auto &[p, order] : held)
		__free_pages(p, order);
}
