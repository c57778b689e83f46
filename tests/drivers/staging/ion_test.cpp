/*
 * Exercises the ION memory allocator inside a simulated kernel that each test boots for itself.
 * Tests act as a user process, through ioctl, mmap and descriptors, or as a driver, through
 * ion_alloc and the dma-buf calls, and compare the outcome with sysfs, debugfs, trace records and
 * the kernel log. System heap buffers are freed by a heap thread, so sim::quiesce() has to run
 * before its totals or pools are read. A small custom heap with switchable failures reaches the
 * error paths; a heap that a test adds must leave the device before it is deleted.
 */
#include <gtest/gtest.h>
#include <linux/kernel.h>
#include <linux/delay.h>
#include <linux/device.h>
#include <linux/dma-buf.h>
#include <linux/file.h>
#include <linux/mm.h>
#include <linux/iommu.h>
#include <linux/init.h>
#include <linux/miscdevice.h>
#include <linux/notifier.h>
#include <linux/seq_file.h>
#include <linux/string.h>
#include <linux/timekeeping.h>
#include <sim/boot.h>
#include <sim/dma.h>
#include <sim/nodes.h>
#include <sim/pages.h>
#include <sim/mm.h>
#include <sim/printk.h>
#include <sim/time.h>
#include <sim/trace.h>
#include <sim/uaccess.h>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include "drivers/staging/android/ion/ion.h"

/* When set before boot, another device takes the name "ion" first, so the ION device cannot start. */
static bool g_squat_ion_name;
// An empty table is enough, because only the name has to be taken and no test opens this device.
static const struct file_operations squat_fops = {};
static struct miscdevice squat_misc = {MISC_DYNAMIC_MINOR, "ion", &squat_fops};
// Returns 0 without registering anything while the flag is clear, so an ordinary boot leaves the
// name free for ION.
static int squat_ion_name(void)
{
	return g_squat_ion_name ? misc_register(&squat_misc) : 0;
}
// The early initcall level matters: of two misc devices with one name the second fails, so this
// one has to register before ION does.
arch_initcall(squat_ion_name);

namespace {

// A heap mask has one bit per heap id, so the system heap, id 0, is bit 0, and a heap with id 13
// is asked for with 1u << 13.
constexpr unsigned SYSTEM_MASK = 1u << 0;
/* The phone registers the system heap and four HPA heaps (custom ids 9 to 12) at boot. */
constexpr int NR_BOOT_HEAPS = 5;

// Boots a fresh kernel for each test, so heap ids, pools, totals and the event log start from a
// known state. The helpers wrap the user-side calls and look into the ION buffer behind a dma-buf.
class Ion : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		// Several tests depend on this size: it decides which block orders the system heap serves,
		// and half of it, 256 MiB, is the limit that a 300 MiB request has to exceed.
		cfg.mem_size = 512ULL << 20;
		ASSERT_EQ(sim::boot(cfg), 0);
	}

	// The region object declares arg as user memory and lives until the ioctl has returned, so
	// both the copy in and the copy back fall inside it. Memory that the record only points to
	// needs a region of its own.
	long ioctl(unsigned cmd, void *arg, size_t len)
	{
		sim::user_region r(arg, len);
		return sim::node_ioctl("/dev/ion", cmd, (unsigned long)arg);
	}

	/* ION_IOC_ALLOC through /dev/ion: the fd, or -errno. */
	long alloc_fd(u64 len, u32 mask, u32 flags = 0)
	{
		// The kernel writes the descriptor into the record, not into the return value, so fd is
		// read only when the ioctl returned 0.
		ion_allocation_data a = {len, mask, flags, 0, 0};
		long ret = ioctl(ION_IOC_ALLOC, &a, sizeof(a));
		return ret ? ret : (long)a.fd;
	}

	// A failed read is reported with its path but does not stop the test; the caller then compares
	// an empty or partial string.
	std::string read(const std::string &path)
	{
		std::string s;
		EXPECT_EQ(sim::node_read(path, &s), 0) << path;
		return s;
	}

	// Valid only for a dma-buf exported by ION, whose priv points to the ion_buffer. The pointer
	// must not be used after the last reference to the dma-buf is dropped.
	static struct ion_buffer *buffer_of(struct dma_buf *d) { return (struct ion_buffer *)d->priv; }

	/* Segment lengths of a buffer's table, in order. */
	static std::vector<unsigned> segments(struct dma_buf *d)
	{
		std::vector<unsigned> v;
		struct sg_table *t = buffer_of(d)->sg_table;
		struct scatterlist *sg;
		unsigned i;
		// orig_nents counts the entries as allocated. nents can be smaller once a device mapping
		// has merged entries, which would hide segments here.
		for_each_sg(t->sgl, sg, t->orig_nents, i)
			v.push_back(sg->length);
		return v;
	}
};

TEST_F(Ion, abi_version_and_bad_commands_get_their_errno)
{
	u32 version = 0;
	EXPECT_EQ(ioctl(ION_IOC_ABI_VERSION, &version, sizeof(version)), 0);
	EXPECT_EQ(version, 2u);
	// The size of an ioctl argument sits in bits 16 to 29 of the command: 0x20 gives 32 bytes
	// here, more than ION accepts, and 0x18 gives 24 bytes in the unknown command further down.
	// The first fails on its size with -EINVAL, the second on its number with -ENOTTY.
	u8 big[32] = {};
	EXPECT_EQ(ioctl(0xc0204900u /* 32-byte argument */, big, sizeof(big)), -EINVAL);
	EXPECT_EQ(ioctl(ION_IOC_FREE_OLD, big, 4), -ENOTTY);
	sim::log_clear();
	EXPECT_EQ(ioctl(0xc0184907u, big, 24), -ENOTTY);
	EXPECT_NE(sim::dmesg_text().find("ion_ioctl: unknown ioctl 0xc0184907"), std::string::npos);
	/* A record the kernel cannot read. */
	EXPECT_EQ(sim::node_ioctl("/dev/ion", ION_IOC_ABI_VERSION, 0x10), -EFAULT);
}

TEST_F(Ion, heap_query_counts_lists_and_validates)
{
	// With heaps null and cnt 0 the query asks only for the number of heaps, which comes back in
	// cnt.
	ion_heap_query q = {};
	ASSERT_EQ(ioctl(ION_IOC_HEAP_QUERY, &q, sizeof(q)), 0);
	EXPECT_EQ(q.cnt, (u32)NR_BOOT_HEAPS);

	ion_heap_data hd[8];
	// The 0xff fill makes untouched entries visible: the reserved fields of entry 4 must have been
	// written to read 0, and entry 5 must still hold the fill.
	memset(hd, 0xff, sizeof(hd));
	// The array is reached through a pointer inside the record, so the region made by ioctl() does
	// not cover it.
	sim::user_region r(hd, sizeof(hd));
	q = {};
	q.heaps = (u64)(uintptr_t)hd;
	EXPECT_EQ(ioctl(ION_IOC_HEAP_QUERY, &q, sizeof(q)), -EINVAL); /* cnt 0 with an array */
	// The array has room for 8 entries but 5 heaps exist, so cnt goes in as the capacity and comes
	// back as the number filled.
	q.cnt = 8;
	ASSERT_EQ(ioctl(ION_IOC_HEAP_QUERY, &q, sizeof(q)), 0);
	EXPECT_EQ(q.cnt, (u32)NR_BOOT_HEAPS);
	EXPECT_STREQ(hd[0].name, "gpu_buffer"); /* highest id first */
	EXPECT_EQ(hd[0].type, 16u);
	EXPECT_EQ(hd[0].heap_id, 12u);
	EXPECT_STREQ(hd[4].name, "ion_system_heap");
	EXPECT_EQ(hd[4].type, 0u);
	EXPECT_EQ(hd[4].heap_id, 0u);
	EXPECT_EQ(hd[4].reserved0 | hd[4].reserved1 | hd[4].reserved2, 0u);
	EXPECT_EQ(hd[5].type, 0xffffffffu); /* nothing written past cnt */

	sim::log_clear();
	// Everything else in the record is still valid from the last query, so the reserved field
	// alone causes the refusal. Two refusals must leave one log line, which is why the second
	// search starts just past the first hit.
	q.reserved1 = 1;
	EXPECT_EQ(ioctl(ION_IOC_HEAP_QUERY, &q, sizeof(q)), -EINVAL);
	EXPECT_EQ(ioctl(ION_IOC_HEAP_QUERY, &q, sizeof(q)), -EINVAL);
	std::string log = sim::dmesg_text();
	size_t first = log.find("ioctl validate failed");
	ASSERT_NE(first, std::string::npos);
	EXPECT_EQ(log.find("ioctl validate failed", first + 1), std::string::npos);
}

// Sizes are rounded up to whole pages before allocation, so 1 byte counts as 4 kB in the totals.
TEST_F(Ion, alloc_of_one_byte_gets_one_page_and_unknown_mask_is_enodev)
{
	long fd = alloc_fd(1, SYSTEM_MASK);
	ASSERT_GE(fd, 0);
	struct dma_buf *d = dma_buf_get((int)fd);
	ASSERT_FALSE(IS_ERR(d));
	EXPECT_EQ(d->size, PAGE_SIZE);
	EXPECT_STREQ(d->exp_name, "ion_quarna_dma_buf");
	unsigned long flags = 0;
	EXPECT_EQ(dma_buf_get_flags(d, &flags), 0);
	EXPECT_EQ(flags, 0u);
	// Drops only the reference from dma_buf_get(). The descriptor still holds its own, so the
	// total stays at 4 kB until it is closed and the heap thread has run.
	dma_buf_put(d);
	EXPECT_EQ(read("/sys/kernel/ion/total_heaps_kb"), "4\n");
	EXPECT_EQ(sim::fd_close((int)fd), 0);
	sim::quiesce();
	EXPECT_EQ(read("/sys/kernel/ion/total_heaps_kb"), "0\n");

	// The boot heaps have ids 0 and 9 to 12, so bit 5 selects no heap.
	EXPECT_EQ(alloc_fd(PAGE_SIZE, 1u << 5), -ENODEV);
	EXPECT_EQ(alloc_fd(0, SYSTEM_MASK), -EINVAL);
	sim::log_clear();
	// Rounding this length up to a page wraps around: 2^64 - 11 plus 4095 is 4084 in 64 bits,
	// which masks down to 0. The request must therefore end as a zero size allocation and not as a
	// tiny buffer.
	EXPECT_EQ(alloc_fd(~0ULL - 10, SYSTEM_MASK), -EINVAL);
	EXPECT_NE(sim::dmesg_text().find("zero size allocation"), std::string::npos);
}

TEST_F(Ion, bytes_written_through_mmap_read_back_through_vmap_and_page_address)
{
	long fd = alloc_fd(64 * 1024, SYSTEM_MASK, ION_FLAG_CACHED);
	ASSERT_GE(fd, 0);
	void *u = nullptr;
	ASSERT_EQ(sim::fd_mmap((int)fd, 64 * 1024, 0, &u), 0);
	std::vector<u8> data(64 * 1024);
	// The fixed seed gives the same bytes on each run, and random data shows up pages mapped in
	// the wrong order, which a constant fill would not.
	std::mt19937 rng(7);
	for (auto &b : data)
		b = (u8)rng();
	memcpy(u, data.data(), data.size());

	struct dma_buf *d = dma_buf_get((int)fd);
	ASSERT_FALSE(IS_ERR(d));
	auto *v = (u8 *)dma_buf_vmap(d);
	ASSERT_NE(v, nullptr);
	EXPECT_EQ(memcmp(v, data.data(), data.size()), 0);
	// Segments are compared at the running sum of the lengths before them, so the table must
	// describe the buffer in the same order as the user mapping. The final sum proves that the
	// table covers all 64 KiB.
	size_t off = 0;
	struct sg_table *t = buffer_of(d)->sg_table;
	struct scatterlist *sg;
	unsigned i;
	for_each_sg(t->sgl, sg, t->orig_nents, i) {
		EXPECT_EQ(memcmp(page_address(sg_page(sg)), data.data() + off, sg->length), 0) << i;
		off += sg->length;
	}
	EXPECT_EQ(off, data.size());
	/* A page past the buffer has no kernel mapping. */
	EXPECT_TRUE(IS_ERR(dma_buf_kmap(d, 16)));
	// The kmap address of page 3 lies inside the vmap area, so this check has to come before
	// dma_buf_vunmap().
	EXPECT_EQ((u8 *)dma_buf_kmap(d, 3), v + 3 * PAGE_SIZE);
	/* A mapping past the end is refused before the exporter sees it. */
	void *u2 = nullptr;
	// Pages 12 to 19 are asked for, but the buffer has only pages 0 to 15.
	EXPECT_EQ(sim::fd_mmap((int)fd, 8 * PAGE_SIZE, 12, &u2), -EINVAL);
	/* An offset that wraps with the length is refused before the bounds check can be fooled. */
	EXPECT_EQ(sim::fd_mmap((int)fd, 2 * PAGE_SIZE, ~0UL, &u2), -EOVERFLOW);
	// The vmap, the dma_buf_get() reference, the user mapping and the descriptor are separate
	// holds on the buffer, and each is dropped by its own call.
	dma_buf_vunmap(d, v);
	dma_buf_put(d);
	sim::fd_munmap(u, 64 * 1024);
	sim::fd_close((int)fd);
}

TEST_F(Ion, freed_buffer_pages_come_back_zeroed_from_the_pool)
{
	// The buffer is made cached and the second one is not, so the test also shows that a pooled
	// block can serve either kind.
	struct dma_buf *d = ion_alloc(16 * PAGE_SIZE, SYSTEM_MASK, ION_FLAG_CACHED);
	ASSERT_FALSE(IS_ERR(d));
	std::vector<unsigned> segs = segments(d);
	ASSERT_EQ(segs, std::vector<unsigned>{16 * PAGE_SIZE}); /* one order-4 block */
	// The page pointer is kept past the free on purpose: the block moves to the pool, and the
	// pointer identifies it when it is handed out again.
	struct page *page = sg_page(buffer_of(d)->sg_table->sgl);
	memset(page_address(page), 0xc3, 16 * PAGE_SIZE);
	dma_buf_put(d);
	// The block is zeroed and pooled by the deferred free, so neither the pool size nor a second
	// allocation means anything before this call.
	sim::quiesce();
	EXPECT_EQ(read("/sys/kernel/ion/total_pools_kb"), "64\n");

	struct dma_buf *again = ion_alloc(16 * PAGE_SIZE, SYSTEM_MASK, 0);
	ASSERT_FALSE(IS_ERR(again));
	EXPECT_EQ(sg_page(buffer_of(again)->sg_table->sgl), page); /* the pooled block */
	EXPECT_EQ(memchr_inv(page_address(page), 0, 16 * PAGE_SIZE), nullptr);
	dma_buf_put(again);
	sim::quiesce();
}

/* A buffer past the last-level cache is cleared with whole-line stores: every byte of it, both kinds of mapping. */
TEST_F(Ion, freed_buffer_larger_than_the_cache_comes_back_zeroed)
{
	for (unsigned long flags : {0UL, (unsigned long)ION_FLAG_CACHED}) {
		SCOPED_TRACE(flags);
		struct dma_buf *d = ion_alloc(4 << 20, SYSTEM_MASK, flags);
		ASSERT_FALSE(IS_ERR(d));
		// The scatter table goes away with the buffer, so the blocks are noted first. Their pages
		// stay in the pool and can still be inspected.
		std::vector<std::pair<struct page *, unsigned>> blocks;
		struct scatterlist *sg;
		unsigned int i;
		for_each_sg(buffer_of(d)->sg_table->sgl, sg, buffer_of(d)->sg_table->orig_nents, i) {
			blocks.emplace_back(sg_page(sg), sg->length);
			memset(page_address(sg_page(sg)), 0x5a, sg->length);
		}
		dma_buf_put(d);
		sim::quiesce();
		// Nothing is allocated between the free and this check, so the zeroes must come from the
		// free itself and not from a later allocation.
		for (auto &[page, len] : blocks)
			EXPECT_EQ(memchr_inv(page_address(page), 0, len), nullptr);
	}
}

/*
 * The caller wakes the heap's thread only when it waits on its queue: a
 * buffer queued while the thread is still busy with a megabyte must be
 * found by the thread before it sleeps, never left on the list.
 */
TEST_F(Ion, buffers_freed_while_the_heap_thread_is_busy_are_all_released)
{
	struct ion_heap *heap = nullptr;
	// One buffer in seven is a megabyte, 86 of the 600, and keeps the thread zeroing while the
	// single pages behind it are queued.
	for (int i = 0; i < 600; i++) {
		size_t len = i % 7 == 0 ? (1u << 20) : PAGE_SIZE;
		struct dma_buf *d = ion_alloc(len, SYSTEM_MASK, 0);
		ASSERT_FALSE(IS_ERR(d)) << i;
		// The heap outlives the buffer, whose fields must be read before the put.
		heap = buffer_of(d)->heap;
		dma_buf_put(d);
	}
	sim::quiesce();
	ASSERT_NE(heap, nullptr);
	EXPECT_EQ(ion_heap_freelist_size(heap), 0u);
	// Both counters are read under one hold of the lock, so they belong to the same moment.
	spin_lock(&heap->stat_lock);
	u64 live = heap->num_of_buffers, bytes = heap->num_of_alloc_bytes;
	spin_unlock(&heap->stat_lock);
	EXPECT_EQ(live, 0u);
	EXPECT_EQ(bytes, 0u);
}

TEST_F(Ion, pages_are_cleared_one_by_one_when_zeroing_cannot_map_them)
{
	struct dma_buf *d = ion_alloc(4 * PAGE_SIZE, SYSTEM_MASK, ION_FLAG_CACHED);
	ASSERT_FALSE(IS_ERR(d));
	struct page *page = sg_page(buffer_of(d)->sg_table->sgl);
	memset(page_address(page), 0x7e, 4 * PAGE_SIZE);
	// Armed after the buffer is filled and just before the put, so that the mapping made for
	// zeroing is the one that fails. The heap must then fall back to clearing page by page.
	sim::fail_next_vmaps(1);
	dma_buf_put(d);
	sim::quiesce();
	struct dma_buf *again = ion_alloc(4 * PAGE_SIZE, SYSTEM_MASK, 0);
	ASSERT_FALSE(IS_ERR(again));
	struct sg_table *t = buffer_of(again)->sg_table;
	struct scatterlist *sg;
	unsigned i;
	// The new buffer need not start with the old first page, so each segment is searched for it.
	// Without a hit the zero checks could pass on pages that were never dirtied.
	bool reused = false;
	for_each_sg(t->sgl, sg, t->orig_nents, i) {
		reused |= sg_page(sg) == page;
		EXPECT_EQ(memchr_inv(page_address(sg_page(sg)), 0, sg->length), nullptr) << i;
	}
	EXPECT_TRUE(reused); /* the pooled page came back, cleared */
	dma_buf_put(again);
	sim::quiesce();
}

TEST_F(Ion, ion_stat_reports_each_buffer_with_the_running_total)
{
	// The event is switched on before the first allocation, because the test expects exactly four
	// records: two allocations and two frees.
	ASSERT_EQ(sim::trace_enable("ion", "ion_stat", true), 0);
	struct dma_buf *a = ion_alloc(PAGE_SIZE, SYSTEM_MASK, 0);
	struct dma_buf *b = ion_alloc(3 * PAGE_SIZE, SYSTEM_MASK, 0);
	ASSERT_FALSE(IS_ERR(a));
	ASSERT_FALSE(IS_ERR(b));
	dma_buf_put(a);
	dma_buf_put(b);
	sim::quiesce();
	auto recs = sim::trace_records("ion", "ion_stat");
	ASSERT_EQ(recs.size(), 4u);
	// Each row is the change and the total after it: 4096 gives 4096, adding 12288 gives 16384,
	// freeing the first leaves 12288 and freeing the second leaves 0. Frees carry a negative
	// length, so their order has to match the puts.
	long long want[][2] = {{4096, 4096}, {12288, 16384}, {-4096, 12288}, {-12288, 0}};
	for (size_t i = 0; i < 4; i++) {
		EXPECT_EQ(recs[i].field("len"), want[i][0]) << i;
		EXPECT_EQ(recs[i].field("total_allocated"), want[i][1]) << i;
	}
	EXPECT_NE(recs[1].text.find("len=12288B total_allocated=16384B"), std::string::npos) << recs[1].text;
	std::string format = read("/sys/kernel/tracing/events/ion/ion_stat/format");
	EXPECT_NE(format.find("print fmt: \"buffer_id=%u len=%ldB total_allocated=%ldB\n\", REC->buffer_id"),
		  std::string::npos)
		<< format;
}

TEST_F(Ion, alloc_writes_begin_and_end_markers_only_while_tracing_is_on)
{
	const std::string on = "/sys/kernel/tracing/tracing_on";
	// A write returns the number of bytes taken, here 1.
	ASSERT_EQ(sim::node_write(on, "0"), 1);
	sim::trace_clear();
	struct dma_buf *quiet = ion_alloc(PAGE_SIZE, SYSTEM_MASK, 0);
	ASSERT_FALSE(IS_ERR(quiet));
	tracing_mark_write_helper(0, "quiet");
	EXPECT_TRUE(sim::trace_prints().empty());

	ASSERT_EQ(sim::node_write(on, "1"), 1);
	// One byte over a page is reported as 8192, so the marker carries the rounded length and not
	// the one asked for.
	struct dma_buf *d = ion_alloc(PAGE_SIZE + 1, SYSTEM_MASK, ION_FLAG_CACHED);
	ASSERT_FALSE(IS_ERR(d));
	// Type 0 writes a B marker and type 1 an E marker. Type 2 writes nothing, which is why three
	// records are expected: the pair from ion_alloc and the one from the helper.
	tracing_mark_write(2, "other type");
	tracing_mark_write_helper(0, "helper");
	std::string tgid = std::to_string(current->tgid);
	auto recs = sim::trace_prints();
	ASSERT_EQ(recs.size(), 3u);
	const std::string want[] = {"B|" + tgid + "|ion_alloc(ion_system_heap, 8192, 0x1, 0x1)", "E|" + tgid + "|",
				    "B|" + tgid + "|helper"};
	for (size_t i = 0; i < 3; i++) {
		EXPECT_EQ(recs[i].text, want[i]) << i;
		// The helper's marker is also recorded under tracing_mark_write, so readers of the trace
		// find a single function name for all three.
		EXPECT_EQ(recs[i].func, "tracing_mark_write") << i;
	}
	std::string text = sim::trace_text();
	EXPECT_NE(text.find(" tracing_mark_write: " + want[0] + "\n"), std::string::npos) << text;
	EXPECT_NE(text.find(" tracing_mark_write: " + want[1] + "\n"), std::string::npos) << text;
	dma_buf_put(d);
	dma_buf_put(quiet);
}

TEST_F(Ion, long_marker_name_is_cut_at_the_marker_buffer_without_its_newline)
{
	std::string tgid = std::to_string(current->tgid);
	std::string head = "E|" + tgid + "|";
	// Name lengths are derived from the prefix, whose length varies with the digits of the tgid.
	// With a one-digit tgid the prefix takes 4 bytes: a name of 294 makes 298 plus the newline,
	// 295 fills all 299 and loses the newline, and 400 is cut to 295.
	struct case_row {
		size_t name_len;
		std::string want;
	} rows[] = {
		/* 299 bytes fit: the name just fits with its newline, or is cut and loses it. */
		{298 - head.size(), head + std::string(298 - head.size(), 'x')},
		{299 - head.size(), head + std::string(299 - head.size(), 'x')},
		{400, head + std::string(299 - head.size(), 'x')},
		{0, head},
	};
	for (const auto &row : rows) {
		sim::trace_clear();
		tracing_mark_write(1, std::string(row.name_len, 'x').c_str());
		auto recs = sim::trace_prints();
		ASSERT_EQ(recs.size(), 1u) << row.name_len;
		EXPECT_EQ(recs[0].text, row.want) << row.name_len;
	}
}

TEST_F(Ion, system_heap_orders_follow_the_pools_and_never_grow)
{
	// Lengths are split into the largest blocks first, and a later segment is not larger than the
	// one before: 17 pages become one block of 16 and one single page.
	struct case_row {
		size_t len;
		std::vector<unsigned> segs;
	} rows[] = {
		/* 512 MiB of DRAM keeps no zeroed huge pages: order 9 is never served. */
		{2 * 1024 * 1024 + 4096, {1u << 20, 1u << 20, 4096}},
		{1024 * 1024, {1u << 20}},
		{17 * PAGE_SIZE, {16 * PAGE_SIZE, PAGE_SIZE}},
	};
	for (auto &row : rows) {
		struct dma_buf *d = ion_alloc(row.len, SYSTEM_MASK, 0);
		ASSERT_FALSE(IS_ERR(d)) << row.len;
		EXPECT_EQ(segments(d), row.segs) << row.len;
		dma_buf_put(d);
		sim::quiesce();
		/* Empty the pools (writing 0 scans everything they count) so the next row starts cold. */
		EXPECT_GT(sim::node_write("/sys/kernel/debug/ion/ion_system_heap/ion_system_heap_shrink", "0"), 0);
		EXPECT_EQ(read("/sys/kernel/ion/total_pools_kb"), "0\n");
	}
	/* More than half of RAM fails at once. */
	sim::log_clear();
	// Half of the 512 MiB booted is 256 MiB, so 300 MiB is over the limit.
	EXPECT_EQ(PTR_ERR(ion_alloc(300ULL << 20, SYSTEM_MASK, 0)), -ENOMEM);
	EXPECT_NE(sim::dmesg_text().find("failed to alloc"), std::string::npos);
}

/* A custom heap whose allocations can be made to fail. */
struct test_heap {
	// Embedded by value, so that container_of() can get from the heap ION passes in back to this
	// struct and its switches.
	struct bltin_heap bltin;
	// Nonzero makes each allocation fail until it is cleared, unlike the two switches below, which
	// arm one fault per allocation.
	int fail;
	// Counts attempts, including those that fail, so a test can tell that a heap was tried and
	// passed over.
	int allocs;
	bool fault_copy_back; /* the next user access after the allocation faults */
	bool fail_export;     /* the next kernel allocation, the dma-buf's, fails */
};

// Builds a buffer from one physically contiguous block and lists it on the heap. The fault
// switches are armed at the very end, so the fault hits what ION does next and not the allocations
// made here.
int test_allocate(struct ion_heap *heap, struct ion_buffer *buffer, unsigned long len, unsigned long flags)
{
	auto *th = container_of(to_bltin_heap(heap), struct test_heap, bltin);
	th->allocs++;
	if (th->fail)
		return -ENOMEM;
	auto *t = (struct sg_table *)kzalloc(sizeof(struct sg_table), GFP_KERNEL);
	sg_alloc_table(t, 1, GFP_KERNEL);
	// The length is stored as given, and test_free() computes the block order from it again.
	// Changing it here would free the wrong number of pages.
	sg_set_page(t->sgl, alloc_pages(GFP_KERNEL | __GFP_COMP, get_order(len)), (unsigned)len, 0);
	buffer->sg_table = t;
	// Puts the buffer on the heap's list, which the debugfs buffers file prints. Export failure
	// has to take it off again.
	ion_add_bltin_buffer(to_bltin_heap(heap), buffer);
	if (th->fault_copy_back)
		sim::user_fault_next(1);
	if (th->fail_export)
		sim::fail_next_allocs(1);
	return 0;
}

// Undoes test_allocate() in an order that matters: the page and its length are read from the
// table, so the block goes first, then the entries, then the table itself.
void test_free(struct ion_buffer *buffer)
{
	struct sg_table *t = buffer->sg_table;
	__free_pages(sg_page(t->sgl), get_order(t->sgl->length));
	sg_free_table(t);
	kfree(t);
}

struct ion_heap_ops test_ops = {.allocate = test_allocate, .free = test_free};

// The heap starts zeroed, with no failure armed. An id of 0 leaves the choice to the device, which
// picks one by type. The caller owns the heap, adds it, initialises its bltin part and deletes it
// once it is off the device.
struct test_heap *make_heap(const char *name, enum ion_heap_type type, unsigned id = 0)
{
	auto *th = new test_heap();
	th->bltin.heap.ops = &test_ops;
	th->bltin.heap.type = type;
	th->bltin.heap.name = name;
	th->bltin.heap.id = id;
	return th;
}

// Ids 9 to 12 are taken at boot, so the two custom heaps get 13 and 14 in the order they are
// added.
TEST_F(Ion, heap_ids_by_type_and_the_higher_id_is_tried_first)
{
	struct test_heap *a = make_heap("custom_a", ION_HEAP_TYPE_CUSTOM);
	struct test_heap *b = make_heap("custom_b", ION_HEAP_TYPE_CUSTOM);
	ASSERT_EQ(__ion_device_add_heap(&a->bltin.heap, NULL), 0);
	ASSERT_EQ(__ion_device_add_heap(&b->bltin.heap, NULL), 0);
	ion_bltin_heap_init(&a->bltin);
	ion_bltin_heap_init(&b->bltin);
	EXPECT_EQ(a->bltin.heap.id, 13u);
	EXPECT_EQ(b->bltin.heap.id, 14u);

	// The system heap from boot already holds the place of this type, so a second one is refused.
	struct test_heap *sys2 = make_heap("sys2", ION_HEAP_TYPE_SYSTEM);
	EXPECT_EQ(__ion_device_add_heap(&sys2->bltin.heap, NULL), -EEXIST);
	struct test_heap *low = make_heap("low", ION_HEAP_TYPE_CUSTOM, 1u << 3);
	EXPECT_EQ(__ion_device_add_heap(&low->bltin.heap, NULL), -EINVAL);
	EXPECT_EQ(__ion_device_add_heap(NULL, NULL), -EINVAL);

	ion_heap_data hd[8] = {};
	// Five boot heaps plus the two custom ones: the refused heaps have left no entry behind.
	ASSERT_EQ(ion_query_heaps_kernel(hd, 8), NR_BOOT_HEAPS + 2);
	EXPECT_STREQ(hd[0].name, "custom_b"); /* list order: highest id first */
	EXPECT_STREQ(hd[NR_BOOT_HEAPS + 1].name, "ion_system_heap");
	EXPECT_EQ(ion_query_heaps_kernel(NULL, 0), NR_BOOT_HEAPS + 2);

	unsigned both = (1u << 13) | (1u << 14);
	struct dma_buf *d = ion_alloc(PAGE_SIZE, both, 0);
	ASSERT_FALSE(IS_ERR(d));
	EXPECT_EQ(buffer_of(d)->heap, &b->bltin.heap);
	// The heap with id 14 now fails, so the allocation must move on to id 13. Its count still
	// reaches 2, one success and one failed attempt.
	b->fail = 1;
	struct dma_buf *e = ion_alloc(PAGE_SIZE, both, 0);
	ASSERT_FALSE(IS_ERR(e));
	EXPECT_EQ(buffer_of(e)->heap, &a->bltin.heap);
	EXPECT_EQ(b->allocs, 2);

	std::string buffers = read("/sys/kernel/debug/ion/custom_a/buffers");
	EXPECT_NE(buffers.find("ION heap 'custom_a' of type hpa and id 13\n"), std::string::npos) << buffers;
	EXPECT_NE(buffers.find("noncached\nTotal: 4 Kbytes\n"), std::string::npos) << buffers;

	/* A heap with a live buffer stays. */
	ion_device_remove_heap(&a->bltin.heap);
	EXPECT_EQ(ion_query_heaps_kernel(NULL, 0), NR_BOOT_HEAPS + 2);
	// Buffer e is the one that holds custom_a, so the second removal can succeed only after this
	// put.
	dma_buf_put(e);
	dma_buf_put(d);
	ion_device_remove_heap(&a->bltin.heap);
	ion_device_remove_heap(&b->bltin.heap);
	EXPECT_EQ(ion_query_heaps_kernel(NULL, 0), NR_BOOT_HEAPS);
	// Deleted only after removal, since the device's list would otherwise point to freed memory.
	// The last two were refused and are in no list.
	delete a;
	delete b;
	delete sys2;
	delete low;
}

TEST_F(Ion, failed_copy_back_of_alloc_leaves_no_descriptor_or_buffer)
{
	struct test_heap *h = make_heap("faulty", ION_HEAP_TYPE_CUSTOM);
	ASSERT_EQ(__ion_device_add_heap(&h->bltin.heap, NULL), 0);
	ion_bltin_heap_init(&h->bltin);
	// The heap arms the fault once its allocation is done, so reading the request works and
	// writing the descriptor back is what fails.
	h->fault_copy_back = true;
	int before = sim::fd_count();
	EXPECT_EQ(alloc_fd(PAGE_SIZE, 1u << h->bltin.heap.id), -EFAULT);
	// The caller has not learned the descriptor number and could not close it, so the kernel must
	// undo the descriptor, the buffer and both totals itself.
	EXPECT_EQ(sim::fd_count(), before);
	EXPECT_EQ(h->bltin.heap.num_of_buffers, 0u);
	EXPECT_EQ(ion_get_total_heap_bytes(), 0u);
	/* The descriptor number was given back: the next one is the same. */
	h->fault_copy_back = false;
	long fd = alloc_fd(PAGE_SIZE, 1u << h->bltin.heap.id);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(sim::fd_close((int)fd), 0);
	ion_device_remove_heap(&h->bltin.heap);
	delete h;
}

TEST_F(Ion, mmap_of_a_protected_buffer_is_refused)
{
	// Protection does not stop the allocation itself; only the mapping into user space is refused.
	long fd = alloc_fd(PAGE_SIZE, SYSTEM_MASK, ION_QUARNA_FLAG_PROTECTED);
	ASSERT_GE(fd, 0);
	sim::log_clear();
	void *u = nullptr;
	EXPECT_EQ(sim::fd_mmap((int)fd, PAGE_SIZE, 0, &u), -EACCES);
	EXPECT_NE(sim::dmesg_text().find("ion_dma_buf_mmap: mmap() to secure buffer is not allowed"),
		  std::string::npos);
	sim::fd_close((int)fd);
}

TEST_F(Ion, devices_of_one_iommu_domain_share_one_mapping)
{
	// The first two devices join one domain, while dev_c joins none and is therefore mapped
	// directly.
	struct device dev_a = {}, dev_b = {}, dev_c = {};
	dev_a.init_name = "dev_a";
	dev_b.init_name = "dev_b";
	dev_c.init_name = "dev_c";
	struct iommu_domain *dom = sim::iommu_domain_new();
	sim::iommu_attach(&dev_a, dom);
	sim::iommu_attach(&dev_b, dom);
	struct dma_buf *d = ion_alloc(4 * PAGE_SIZE, SYSTEM_MASK, ION_FLAG_CACHED);
	ASSERT_FALSE(IS_ERR(d));
	struct dma_buf_attachment *aa = dma_buf_attach(d, &dev_a);
	struct dma_buf_attachment *ab = dma_buf_attach(d, &dev_b);
	struct dma_buf_attachment *ac = dma_buf_attach(d, &dev_c);
	struct sg_table *ta = dma_buf_map_attachment(aa, DMA_BIDIRECTIONAL);
	struct sg_table *tb = dma_buf_map_attachment(ab, DMA_BIDIRECTIONAL);
	struct sg_table *tc = dma_buf_map_attachment(ac, DMA_BIDIRECTIONAL);
	ASSERT_FALSE(IS_ERR(ta));
	// One mapping per domain is reused for its devices, so the first two get the very same table,
	// while dev_c needs its own addresses.
	EXPECT_EQ(ta, tb);
	EXPECT_NE(ta, tc);
	// Four pages are 0x4000 bytes, and 4 GiB minus 0x4000 is 0xffffc000.
	EXPECT_EQ(sg_dma_address(ta->sgl), 0xffffc000u);          /* IOVA from the domain: its top below 4 GiB */
	EXPECT_EQ(sg_dma_address(tc->sgl), sg_phys(tc->sgl));      /* direct: physical */

	sim::dma_sync_log_clear();
	EXPECT_EQ(dma_buf_begin_cpu_access(d, DMA_FROM_DEVICE), 0);
	auto log = sim::dma_sync_log();
	ASSERT_FALSE(log.empty());
	EXPECT_EQ(log[0].op, "for_cpu");
	sim::dma_sync_log_clear();
	// The range starts 16 bytes into the second page and is synced as it is, without rounding to
	// pages. One record is expected although two mappings exist, as both cover the same memory.
	EXPECT_EQ(dma_buf_begin_cpu_access_partial(d, DMA_FROM_DEVICE, PAGE_SIZE + 16, 32), 0);
	log = sim::dma_sync_log();
	ASSERT_EQ(log.size(), 1u);
	EXPECT_EQ(log[0].phys, sg_phys(ta->sgl) + PAGE_SIZE + 16);
	EXPECT_EQ(log[0].size, 32u);

	// Users of a mapping are counted, so the shared table needs one unmap for each of its two
	// maps.
	dma_buf_unmap_attachment(aa, ta, DMA_BIDIRECTIONAL);
	dma_buf_unmap_attachment(ab, tb, DMA_BIDIRECTIONAL);
	dma_buf_unmap_attachment(ac, tc, DMA_BIDIRECTIONAL);
	/* No record left in use: an extra unmap warns instead of underflowing. */
	dma_buf_unmap_attachment(ac, tc, DMA_BIDIRECTIONAL);
	/* A device that never mapped the buffer has no record to drop. */
	struct device dev_d = {};
	dev_d.init_name = "dev_d";
	struct dma_buf_attachment *ad = dma_buf_attach(d, &dev_d);
	dma_buf_unmap_attachment(ad, ta, DMA_BIDIRECTIONAL);
	dma_buf_detach(d, ad);
	dma_buf_detach(d, aa);
	dma_buf_detach(d, ab);
	dma_buf_detach(d, ac);
	dma_buf_put(d);
	sim::quiesce();
}

TEST_F(Ion, event_file_keeps_the_newest_2048_oldest_first)
{
	struct ion_heap heap = {};
	heap.name = "ion_system_heap";
	struct ion_buffer buffer = {};
	buffer.heap = &heap;
	// 2148 events go into a log of 2048, so the oldest 100 are overwritten.
	const int total = ION_BLTIN_EVENT_LOG_MAX + 100;
	for (int i = 0; i < total; i++) {
		// The size in kB equals the event number, which lets the text of a line show which event
		// it is.
		buffer.size = (size_t)(i + 1) * 1024;
		ktime_t begin = ktime_get();
		// Gives each event a duration of 2 us, the value expected in the column after the size.
		udelay(2);
		ion_bltin_event_record(ION_BLTIN_EVENT_ALLOC, &buffer, begin);
	}
	std::string text = read("/sys/kernel/debug/ion/event");
	std::istringstream in(text);
	std::string line;
	// The heading is taken off first, so that the line count below is the event count.
	std::getline(in, line);
	EXPECT_NE(line.find("timestamp"), std::string::npos);
	std::vector<std::string> lines;
	while (std::getline(in, line))
		lines.push_back(line);
	ASSERT_EQ(lines.size(), (size_t)ION_BLTIN_EVENT_LOG_MAX);
	/* Sizes in kB are the event numbers: the first kept is number 101, the last the newest. */
	EXPECT_NE(lines.front().find(" ion_sys           101          2  noncached"), std::string::npos)
		<< lines.front();
	EXPECT_NE(lines.back().find(std::to_string(total) + "          2"), std::string::npos) << lines.back();
}

TEST_F(Ion, failed_export_takes_the_buffer_off_its_heap_list)
{
	struct test_heap *h = make_heap("noexport", ION_HEAP_TYPE_CUSTOM);
	ASSERT_EQ(__ion_device_add_heap(&h->bltin.heap, NULL), 0);
	ion_bltin_heap_init(&h->bltin);
	unsigned mask = 1u << h->bltin.heap.id;
	h->fail_export = true;
	// The counter proves that the armed fault was used up by this very allocation, and that
	// -ENOMEM came from it.
	u64 injected = sim::alloc_faults_injected();
	EXPECT_EQ(PTR_ERR(ion_alloc(PAGE_SIZE, mask, 0)), -ENOMEM);
	EXPECT_EQ(sim::alloc_faults_injected(), injected + 1);
	h->fail_export = false;
	EXPECT_EQ(h->bltin.heap.num_of_buffers, 0u);
	// The search below for "cached" also matches "noncached", so it would find a leftover buffer
	// of either kind.
	EXPECT_EQ(ion_get_total_heap_bytes(), 0u);
	/* The freed buffer is not listed; the next one is the only one. */
	EXPECT_EQ(read("/sys/kernel/debug/ion/noexport/buffers").find("cached"), std::string::npos);
	struct dma_buf *d = ion_alloc(2 * PAGE_SIZE, mask, ION_FLAG_CACHED);
	ASSERT_FALSE(IS_ERR(d));
	std::string buffers = read("/sys/kernel/debug/ion/noexport/buffers");
	// Two pages make 8 kB; a leftover page from the failed export would make it 12.
	EXPECT_NE(buffers.find("cached\nTotal: 8 Kbytes\n"), std::string::npos) << buffers;
	dma_buf_put(d);
	EXPECT_EQ(ion_device_remove_heap(&h->bltin.heap), 0);
	delete h;
}

TEST_F(Ion, system_heap_exit_keeps_the_heap_while_it_holds_buffers)
{
	struct dma_buf *d = ion_alloc(4 * PAGE_SIZE, SYSTEM_MASK, ION_FLAG_CACHED);
	ASSERT_FALSE(IS_ERR(d));
	sim::log_clear();
	// With a live buffer the exit must back out completely, before any pool is drained or the heap
	// is taken off the list.
	ion_system_heap_exit();
	EXPECT_NE(sim::dmesg_text().find("ion_system_heap still has 1 buffers"), std::string::npos);
	EXPECT_EQ(ion_query_heaps_kernel(NULL, 0), NR_BOOT_HEAPS);
	/* Heap, pools and buffer are all still there. */
	auto *v = (u8 *)dma_buf_vmap(d);
	ASSERT_NE(v, nullptr);
	memset(v, 0x5a, 4 * PAGE_SIZE);
	dma_buf_vunmap(d, v);
	dma_buf_put(d);
	sim::quiesce();
	EXPECT_EQ(read("/sys/kernel/ion/total_pools_kb"), "16\n");

	// The buffer is gone and its 16 kB sit in the pools, so this call can finish and must also
	// hand the pools back. Afterwards the mask selects no heap, and the debugfs entry has gone
	// too.
	ion_system_heap_exit();
	EXPECT_EQ(ion_query_heaps_kernel(NULL, 0), NR_BOOT_HEAPS - 1);
	EXPECT_EQ(read("/sys/kernel/ion/total_pools_kb"), "0\n");
	EXPECT_EQ(PTR_ERR(ion_alloc(PAGE_SIZE, SYSTEM_MASK, 0)), -ENODEV);
	std::string s;
	EXPECT_NE(sim::node_read("/sys/kernel/debug/ion/ion_system_heap/buffers", &s), 0);
}

TEST_F(Ion, a_user_mapping_keeps_its_buffer_after_the_descriptor_closes)
{
	long fd = alloc_fd(4 * PAGE_SIZE, SYSTEM_MASK, ION_FLAG_CACHED);
	ASSERT_GE(fd, 0);
	void *u = nullptr;
	ASSERT_EQ(sim::fd_mmap((int)fd, 4 * PAGE_SIZE, 0, &u), 0);
	memset(u, 0xa5, 4 * PAGE_SIZE);
	// The mapping holds its own reference, so closing the last descriptor must not free the
	// buffer, and its 16 kB stay in the total.
	EXPECT_EQ(sim::fd_close((int)fd), 0);
	sim::quiesce();
	EXPECT_EQ(read("/sys/kernel/ion/total_heaps_kb"), "16\n");

	/* Another owner gets other pages: its data never shows through the old mapping. */
	struct dma_buf *other = ion_alloc(4 * PAGE_SIZE, SYSTEM_MASK, ION_FLAG_CACHED);
	ASSERT_FALSE(IS_ERR(other));
	memset(page_address(sg_page(buffer_of(other)->sg_table->sgl)), 0x11, 4 * PAGE_SIZE);
	EXPECT_EQ(memchr_inv(u, 0xa5, 4 * PAGE_SIZE), nullptr);

	// Drops the last reference to the first buffer. The 16 kB still reported belong to the other
	// one.
	sim::fd_munmap(u, 4 * PAGE_SIZE);
	sim::quiesce();
	EXPECT_EQ(read("/sys/kernel/ion/total_heaps_kb"), "16\n");
	dma_buf_put(other);
	sim::quiesce();
	EXPECT_EQ(read("/sys/kernel/ion/total_heaps_kb"), "0\n");
}

TEST_F(Ion, memory_report_lists_each_heap_in_kb_unless_the_device_is_busy)
{
	struct dma_buf *d = ion_alloc(8 * PAGE_SIZE, SYSTEM_MASK, 0);
	ASSERT_FALSE(IS_ERR(d));
	char buf[256] = {};
	struct seq_file s = {};
	s.buf = buf;
	// One byte is held back so that the zeroed buffer stays terminated.
	s.size = sizeof(buf) - 1;
	show_ion_heap_size(&s);
	EXPECT_EQ(std::string(buf, s.count), "iongpu_buffer:        0 kB\nionvscaler_heap:        0 kB\n"
					     "ionvframe_heap:        0 kB\nionvfw_heap:        0 kB\n"
					     "ionion_system_heap:       32 kB\n");

	sim::log_clear();
	// The notifier continues the line opened here, and pr_cont() ends it, so the report is found
	// as one line of the log.
	pr_info("mem:");
	atomic_notifier_call_chain(&show_mem_extra_notifier, 0, NULL);
	pr_cont("\n");
	EXPECT_NE(sim::dmesg_text().find("ionvfw_heap:0kB ionion_system_heap:32kB VmallocAPIsize:"), std::string::npos)
		<< sim::dmesg_text();

	/* A report while heaps are being added or removed prints nothing rather than wait. */
	struct ion_device *idev = ion_device_get();
	// This thread holds the lock for writing, so a report that waited for it would never return.
	down_write(&idev->lock);
	s.count = 0;
	show_ion_heap_size(&s);
	up_write(&idev->lock);
	EXPECT_EQ(s.count, 0u);
	dma_buf_put(d);
}

/* A module's heap holds its module while it has buffers, so the module cannot go under them. */
TEST(IonModuleHeap, a_heap_module_stays_loaded_while_its_buffers_live)
{
	// Boots by itself and not through the fixture, because it needs a module directory.
	sim::boot_config cfg;
	cfg.load_modules = false;
	cfg.mem_size = 256ULL << 20;
	cfg.module_dir = std::string(Q8_BINARY_DIR) + "/test-modules";
	ASSERT_EQ(sim::boot(cfg), 0);
	ASSERT_EQ(sim::module_insmod("t_ion_heap", ""), 0);
	ion_heap_data hd[2] = {};
	// Six heaps exist now, but the result is capped at the two entries offered. The module's heap
	// has the highest id and comes first.
	ASSERT_EQ(ion_query_heaps_kernel(hd, 2), 2);
	EXPECT_STREQ(hd[0].name, "t_ion_heap");
	unsigned mask = 1u << hd[0].heap_id;
	struct dma_buf *a = ion_alloc(PAGE_SIZE, mask, 0);
	struct dma_buf *b = ion_alloc(PAGE_SIZE, mask, 0);
	ASSERT_FALSE(IS_ERR(a));
	ASSERT_FALSE(IS_ERR(b));
	std::string refcnt;
	EXPECT_EQ(sim::node_read("/sys/module/t_ion_heap/refcnt", &refcnt), 0);
	EXPECT_EQ(refcnt, "1\n"); /* one reference for all the heap's buffers */
	EXPECT_EQ(sim::module_rmmod("t_ion_heap"), -EWOULDBLOCK);
	// One live buffer is enough to keep the module, so the reference must go with the last put and
	// not the first.
	dma_buf_put(a);
	EXPECT_EQ(sim::module_rmmod("t_ion_heap"), -EWOULDBLOCK);
	dma_buf_put(b);
	EXPECT_EQ(sim::module_rmmod("t_ion_heap"), 0);
	EXPECT_EQ(ion_query_heaps_kernel(NULL, 0), NR_BOOT_HEAPS);
	EXPECT_EQ(PTR_ERR(ion_alloc(PAGE_SIZE, mask, 0)), -ENODEV);
}

/* The device could not start: heaps are refused, the kernel API answers without a device. */
TEST(IonNoDevice, heaps_are_refused_when_the_device_failed_to_start)
{
	// Must be set before the boot, since the initcall reads it while the kernel starts.
	g_squat_ion_name = true;
	sim::boot_config cfg;
	cfg.load_modules = false;
	cfg.mem_size = 256ULL << 20;
	ASSERT_EQ(sim::boot(cfg), 0);
	EXPECT_NE(sim::dmesg_text().find("ion: failed to register misc device."), std::string::npos);
	EXPECT_EQ(ion_device_get(), nullptr);
	struct test_heap *h = make_heap("orphan", ION_HEAP_TYPE_CUSTOM);
	EXPECT_EQ(__ion_device_add_heap(&h->bltin.heap, NULL), -ENODEV);
	EXPECT_EQ(ion_device_remove_heap(&h->bltin.heap), -ENODEV);
	// Without a device the answer is -EINVAL, unlike the -ENODEV given when a device exists but no
	// heap matches the mask.
	EXPECT_EQ(PTR_ERR(ion_alloc(PAGE_SIZE, SYSTEM_MASK, 0)), -EINVAL);
	EXPECT_EQ(ion_query_heaps_kernel(NULL, 0), 0);
	std::string s;
	EXPECT_NE(sim::node_read("/sys/kernel/ion/total_heaps_kb", &s), 0);
	delete h;
}

} // namespace

namespace {

/* Real allocations, mappings and frees take virtual time, so the event file
 * shows them without any test delay; a one-page buffer stays under 1 us. */
TEST_F(Ion, event_file_shows_real_alloc_vmap_and_free_of_a_megabyte)
{
	// The one-page buffer is a counterexample: its events are too short to be logged, so a line of
	// 4 kB in the file would fail the size check below.
	struct dma_buf *small = ion_alloc(PAGE_SIZE, SYSTEM_MASK, 0);
	ASSERT_FALSE(IS_ERR(small));
	dma_buf_put(small);
	sim::quiesce();
	struct dma_buf *d = ion_alloc(1 << 20, SYSTEM_MASK, 0);
	ASSERT_FALSE(IS_ERR(d));
	void *v = dma_buf_vmap(d);
	ASSERT_NE(v, nullptr);
	dma_buf_vunmap(d, v);
	dma_buf_put(d);
	sim::quiesce();
	std::string text = read("/sys/kernel/debug/ion/event");
	std::istringstream in(text);
	std::string line;
	std::map<std::string, int> seen;
	std::getline(in, line);
	while (std::getline(in, line)) {
		std::istringstream f(line);
		std::string ts, type, heap;
		long kb = 0, us = 0;
		// Columns are split on spaces, and what follows the duration is ignored.
		f >> ts >> type >> heap >> kb >> us;
		EXPECT_EQ(kb, 1024) << "a one-page event is under 1 us: " << line;
		EXPECT_GT(us, 0) << line;
		seen[type]++;
	}
	// A type that was not logged reads as 0 from the map, so a missing event fails here just as a
	// repeated one does.
	EXPECT_EQ(seen["alloc"], 1) << text;
	EXPECT_EQ(seen["vmap"], 1) << text;
	EXPECT_EQ(seen["free"], 1) << text;
}

} // namespace
