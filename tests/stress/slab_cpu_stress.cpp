// Stress of the slab's per-CPU object caches under real threads: producers
// on some CPUs allocate, consumers on others free what they are handed (as a
// deferred-free thread does), while the arrays trade batches with the depot.
// Each object carries its producer's tag; one handed out twice is seen.
// Built only in the ThreadSanitizer configuration (scripts/tsan-stress).
#include <gtest/gtest.h>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>
#include <linux/kernel.h>
#include <linux/slab.h>
#include <sim/boot.h>
#include <sim/cpu.h>
#include <sim/mm.h>
#include <sim/printk.h>

namespace {

struct handoff {
	std::mutex lock;
	std::deque<std::pair<void *, u32>> q; /* object and its tag */
};

bool tagged(const void *p, size_t len, u32 tag)
{
	const u32 *w = (const u32 *)p;
	for (size_t i = 0; i < len / sizeof(u32); i++)
		if (w[i] != tag)
			return false;
	return true;
}

TEST(SlabCpuStress, objects_freed_on_other_cpus_are_never_handed_out_twice)
{
	sim::boot_config cfg;
	cfg.load_modules = false;
	ASSERT_EQ(sim::boot(cfg), 0);
	sim::slab_cpu_caches(true);
	struct kmem_cache *cache = kmem_cache_create("q8_stress", 136, 0, SLAB_HWCACHE_ALIGN, nullptr);
	ASSERT_NE(cache, nullptr);

	constexpr int PAIRS = 4, PER_PRODUCER = 20000;
	constexpr size_t sizes[] = {24, 136, 700, 3000};
	handoff queues[PAIRS];
	std::atomic<int> bad{0};
	std::atomic<bool> produced[PAIRS] = {};
	std::vector<std::thread> threads;
	for (int i = 0; i < PAIRS; i++) {
		threads.emplace_back([&, i] {
			sim::cpu_scope on(i);
			for (int n = 0; n < PER_PRODUCER; n++) {
				bool from_cache = n % 2;
				size_t len = from_cache ? 136 : sizes[n % ARRAY_SIZE(sizes)];
				void *p = from_cache ? kmem_cache_alloc(cache, GFP_KERNEL) : kmalloc(len, GFP_KERNEL);
				if (!p) {
					bad++;
					continue;
				}
				u32 tag = (u32)(i << 24 | n);
				u32 *w = (u32 *)p;
				for (size_t k = 0; k < len / sizeof(u32); k++)
					w[k] = tag;
				std::lock_guard g(queues[i].lock);
				queues[i].q.emplace_back(p, tag);
			}
			produced[i].store(true);
		});
		threads.emplace_back([&, i] {
			sim::cpu_scope on(PAIRS + i);
			for (;;) {
				bool last = produced[i].load();
				std::pair<void *, u32> item{nullptr, 0};
				{
					std::lock_guard g(queues[i].lock);
					if (!queues[i].q.empty()) {
						item = queues[i].q.front();
						queues[i].q.pop_front();
					}
				}
				if (!item.first) {
					if (last)
						break;
					std::this_thread::yield();
					continue;
				}
				int n = (int)(item.second & 0xffffff);
				bool from_cache = n % 2;
				size_t len = from_cache ? 136 : sizes[n % ARRAY_SIZE(sizes)];
				if (!tagged(item.first, len, item.second))
					bad++;
				if (from_cache)
					kmem_cache_free(cache, item.first);
				else
					kfree(item.first);
			}
		});
	}
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(bad.load(), 0);
	sim::log_clear();
	kmem_cache_destroy(cache);
	EXPECT_EQ(sim::dmesg_text().find("still has objects"), std::string::npos) << sim::dmesg_text();
}

} // namespace
