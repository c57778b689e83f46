// Stress of the ION system heap under real threads: callers on several CPUs
// (kernel threads, one per CPU)
// allocate and free buffers of mixed sizes while the heap's thread zeroes
// freed ones back into the pools and a shrinker pass empties them now and
// then. Every buffer must come out zeroed and whole: a page handed to two
// buffers, or returned before its zeroing ended, shows as foreign bytes.
// Built only in the ThreadSanitizer configuration (scripts/tsan-stress).
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <linux/kernel.h>
#include <linux/dma-buf.h>
#include <linux/kthread.h>
#include <linux/sched.h>
#include <linux/mm.h>
#include <linux/string.h>
#include <sim/boot.h>
#include <sim/cpu.h>
#include <sim/nodes.h>
#include <sim/time.h>
#include "drivers/staging/android/ion/ion.h"

namespace {

constexpr unsigned SYSTEM_MASK = 1u << 0;

/* Checks every page of the buffer reads zero, then stamps it with tag. */
bool zeroed_then_stamp(struct dma_buf *d, u8 tag)
{
	auto *buffer = (struct ion_buffer *)d->priv;
	struct scatterlist *sg;
	unsigned int i;
	bool ok = true;
	for_each_sg(buffer->sg_table->sgl, sg, buffer->sg_table->orig_nents, i) {
		u8 *p = (u8 *)page_address(sg_page(sg));
		ok &= memchr_inv(p, 0, sg->length) == nullptr;
		memset(p, tag, sg->length);
	}
	return ok;
}

struct caller {
	int id;
	std::atomic<int> *dirty, *failed, *running;
};

/* One caller, a kernel thread bound to its own CPU: it sleeps on contended locks as a task does. */
int caller_fn(void *data)
{
	auto *c = (caller *)data;
	constexpr int ROUNDS = 300;
	constexpr size_t sizes[] = {PAGE_SIZE, 5 * PAGE_SIZE, 64 << 10, (1 << 20) + PAGE_SIZE};
	struct dma_buf *held[4] = {};
	for (int n = 0; n < ROUNDS; n++) {
		int slot = n % 4;
		if (held[slot])
			dma_buf_put(held[slot]);
		held[slot] = ion_alloc(sizes[(n + c->id) % ARRAY_SIZE(sizes)], SYSTEM_MASK, 0);
		if (IS_ERR(held[slot])) {
			held[slot] = nullptr;
			(*c->failed)++;
			continue;
		}
		if (!zeroed_then_stamp(held[slot], (u8)(0x40 + c->id)))
			(*c->dirty)++;
	}
	for (auto *d : held)
		if (d)
			dma_buf_put(d);
	(*c->running)--;
	return 0;
}

TEST(IonStress, buffers_from_many_cpus_always_come_out_zeroed)
{
	sim::boot_config cfg;
	cfg.load_modules = false;
	cfg.mem_size = 512ULL << 20;
	ASSERT_EQ(sim::boot(cfg), 0);

	constexpr int CALLERS = 4;
	std::atomic<int> dirty{0}, failed{0}, running{CALLERS};
	caller callers[CALLERS];
	for (int i = 0; i < CALLERS; i++) {
		callers[i] = {i, &dirty, &failed, &running};
		struct task_struct *t = kthread_create_on_cpu(caller_fn, &callers[i], 1 + i, "ion_caller/%u");
		ASSERT_FALSE(IS_ERR(t));
		wake_up_process(t);
	}
	/* The control thread lets the threads run and empties the pools now and then. */
	for (int i = 0; running.load() > 0; i++) {
		sim::quiesce();
		if (i % 10 == 9)
			sim::node_write("/sys/kernel/debug/ion/ion_system_heap/ion_system_heap_shrink", "0");
		std::this_thread::yield();
	}
	sim::quiesce();
	EXPECT_EQ(dirty.load(), 0);
	EXPECT_EQ(failed.load(), 0);
}

} // namespace
