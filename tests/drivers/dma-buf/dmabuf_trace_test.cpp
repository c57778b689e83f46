/*
 * Checks how the memory of shared dma-bufs is charged to processes, by allocating buffers as one
 * simulated task and tracking or untracking them as others. Results are read back through the
 * trace node's ioctl, the debugfs footprint and the kernel log. A fresh simulated boot with three
 * tasks precedes each test. The current task decides who is charged, so helpers switch to the
 * wanted task before they call into the driver. Buffers are put before a test ends, and
 * sim::quiesce() follows the put.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <linux/dma-buf.h>
#include <linux/err.h>
#include <linux/file.h>
#include <linux/mm.h>
#include <linux/printk.h>
#include <cstdio>
#include <linux/sched.h>
#include <sim/boot.h>
#include <sim/cpu.h>
#include <sim/mm.h>
#include <sim/nodes.h>
#include <sim/printk.h>
#include <sim/time.h>
#include <sim/uaccess.h>

#include "drivers/staging/android/ion/ion.h"

namespace {

// Bits 16 to 29 of an ioctl number hold the argument size: 0x28 is 40 bytes for query, 0x20 is 32
// bytes for compat_query. A change to either struct's size needs a matching change here.
constexpr unsigned GET_MEMORY = 0xC0287400u, GET_MEMORY_COMPAT = 0xC0207400u;
constexpr u32 SYSTEM_CODE = 0x154; /* system heap, not protected */

// flags and sizes carry user addresses: flags points to count input codes, sizes to count output
// slots. The layout is 4 * 4 + 3 * 8 = 40 bytes, without padding.
struct query {
	u32 version, pid, count, type;
	u64 flags, sizes, reserved;
};

// The same record with 32-bit addresses: 6 * 4 + 8 = 32 bytes.
struct compat_query {
	u32 version, pid, count, type, flags, sizes;
	u64 reserved;
};

struct dmabuf_trace : ::testing::Test {
	struct task_struct *a = nullptr, *b = nullptr, *c = nullptr;

	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		cfg.mem_size = 256ULL << 20;
		ASSERT_EQ(sim::boot(cfg), 0);
		a = sim::task_create("procA");
		b = sim::task_create("procB");
		c = sim::task_create("procC");
	}

	// The caller gets the reference and drops it with dma_buf_put(). Failure comes back as an
	// error pointer, hence IS_ERR and not a null check.
	struct dma_buf *alloc_as(struct task_struct *t, size_t len)
	{
		sim::task_scope as(t);
		struct dma_buf *d = ion_alloc(len, 1u << 0, 0);
		EXPECT_FALSE(IS_ERR(d));
		return d;
	}
	// Calls the file operation directly, so no descriptor has to be installed in t.
	long buf_ioctl(struct task_struct *t, struct dma_buf *d, unsigned cmd)
	{
		sim::task_scope as(t);
		return d->file->f_op->unlocked_ioctl(d->file, cmd, 0);
	}
	/* Sizes charged to pid for each code, or -errno. */
	long sizes_of(pid_t pid, std::vector<u32> codes, std::vector<u32> *out, u32 type = 0)
	{
		// The filler makes an expected 0 meaningful: it shows the driver wrote the slot rather
		// than left it alone.
		out->assign(codes.size(), 0xdeadbeef);
		query q = { 0, (u32)pid, (u32)codes.size(), type, (u64)(uintptr_t)codes.data(), (u64)(uintptr_t)out->data(), 0 };
		// The regions must outlive the ioctl, since user memory outside a registered region gives
		// -EFAULT.
		sim::user_region rq(&q, sizeof(q)), rc(codes.data(), codes.size() * 4 + 4), ro(out->data(), out->size() * 4 + 4);
		return sim::node_ioctl("/dev/dmabuf_trace", GET_MEMORY, (unsigned long)&q);
	}
	std::string read(const std::string &path)
	{
		std::string s;
		EXPECT_EQ(sim::node_read(path, &s), 0) << path;
		return s;
	}
};

/* A buffer exported by A and tracked by B and C is charged to B and C
 * only, half each; A's provisional charge goes at B's track. */
TEST_F(dmabuf_trace, buffer_exported_by_a_and_tracked_by_b_and_c_charges_half_to_each)
{
	struct dma_buf *d = alloc_as(a, 1 << 20);
	std::vector<u32> got;
	ASSERT_EQ(sizes_of(a->pid, { SYSTEM_CODE }, &got), 0);
	EXPECT_EQ(got[0], 1u << 20) << "provisionally the exporter's";
	EXPECT_EQ(buf_ioctl(b, d, DMA_BUF_IOCTL_TRACK), 0);
	EXPECT_EQ(buf_ioctl(c, d, DMA_BUF_IOCTL_TRACK), 0);
	ASSERT_EQ(sizes_of(a->pid, { SYSTEM_CODE }, &got), 0);
	EXPECT_EQ(got[0], 0u);
	for (struct task_struct *t : { b, c }) {
		// The repeated code gets the full 1 << 19 in both slots, so slots are answered
		// independently; the other code matches nothing and yields 0.
		ASSERT_EQ(sizes_of(t->pid, { SYSTEM_CODE, 0x94 | 0x100, SYSTEM_CODE }, &got), 0);
		EXPECT_EQ(got, (std::vector<u32>{ 1u << 19, 0, 1u << 19 }));
	}
	ASSERT_EQ(sizes_of(b->pid, { SYSTEM_CODE }, &got, 2), 0);
	EXPECT_EQ(got[0], 0u) << "type 2 asks for other buffers";
	std::string fp = read("/sys/kernel/debug/dma_buf/footprint/" + std::to_string(b->pid));
	EXPECT_NE(fp.find("Dma-buf-trace Objects:"), std::string::npos) << fp;
	// The footprint shows the whole buffer, 1048576 bytes, beside B's share of 1048576 / 2 =
	// 524288.
	EXPECT_NE(fp.find("     1048576"), std::string::npos) << fp;
	EXPECT_NE(fp.find("      524288          1\n"), std::string::npos) << fp;

	/* Untracking: C's reference goes, B carries the whole buffer. */
	EXPECT_EQ(buf_ioctl(a, d, DMA_BUF_IOCTL_UNTRACK), -ENOENT);
	EXPECT_EQ(buf_ioctl(c, d, DMA_BUF_IOCTL_UNTRACK), 0);
	// A second untrack fails because the first already removed C's only reference.
	EXPECT_EQ(buf_ioctl(c, d, DMA_BUF_IOCTL_UNTRACK), -ENOENT);
	ASSERT_EQ(sizes_of(b->pid, { SYSTEM_CODE }, &got), 0);
	EXPECT_EQ(got[0], 1u << 20);

	/* The OOM report lists the kernel's record and the processes. */
	sim::oom_notify();
	std::string log = sim::dmesg_text();
	EXPECT_NE(log.find("Dmabuf trace between process and buffers"), std::string::npos);
	EXPECT_NE(log.find("    Kernel(   0) :"), std::string::npos) << log;
	char line[32];
	snprintf(line, sizeof(line), "%10s(%4d) :", "procB", b->pid);
	EXPECT_NE(log.find(line), std::string::npos) << log;
	// 1024 is the buffer size in KiB: 1048576 / 1024.
	EXPECT_NE(log.find("    1024( 0, 0,     0x0, 1,1)"), std::string::npos);

	/* Release drops every charge. */
	dma_buf_put(d);
	// The final release of a file can be deferred, so let it finish before asking for the charge
	// again.
	sim::quiesce();
	ASSERT_EQ(sizes_of(b->pid, { SYSTEM_CODE }, &got), 0);
	EXPECT_EQ(got[0], 0u);
}

TEST_F(dmabuf_trace, exporter_tracking_first_keeps_its_reference_and_the_provisional_one_refuses_untrack)
{
	struct dma_buf *d = alloc_as(a, 2 << 20);
	EXPECT_EQ(buf_ioctl(a, d, DMA_BUF_IOCTL_UNTRACK), -EINVAL) << "the provisional charge";
	printk(KERN_INFO "end\n"); /* the report has no newline of its own */
	// -22 is the -EINVAL returned just above.
	EXPECT_NE(sim::dmesg_text().find("dmabuf_trace_untrack_buffer: Failed to untrace dmabuf(err -22)"),
		  std::string::npos);
	// An explicit track turns A's provisional charge into a real reference, so B's later track
	// does not remove it as it does in the previous test.
	EXPECT_EQ(buf_ioctl(a, d, DMA_BUF_IOCTL_TRACK), 0);
	EXPECT_EQ(buf_ioctl(b, d, DMA_BUF_IOCTL_TRACK), 0);
	std::vector<u32> got;
	for (struct task_struct *t : { a, b }) {
		ASSERT_EQ(sizes_of(t->pid, { SYSTEM_CODE }, &got), 0);
		// Two references share 2 MiB, leaving 1 MiB each.
		EXPECT_EQ(got[0], 1u << 20);
	}
	EXPECT_EQ(buf_ioctl(c, d, DMA_BUF_IOCTL_UNTRACK), -ESRCH) << "C was never charged";
	dma_buf_put(d);
	sim::quiesce();
}

/* Bad queries: count 0 or 65, unreadable records; an unknown process gets
 * zeros; the 32-bit record works the same. */
TEST_F(dmabuf_trace, queries_check_count_and_user_memory_and_unknown_pids_get_zero)
{
	// 65 entries back even the oversized count with readable memory, so the error can only come
	// from the count check, not from a fault.
	std::vector<u32> codes(65, SYSTEM_CODE), out(65);
	for (u32 count : { 0u, 65u }) {
		query q = { 0, (u32)a->pid, count, 0, (u64)(uintptr_t)codes.data(), (u64)(uintptr_t)out.data(), 0 };
		sim::user_region rq(&q, sizeof(q)), rc(codes.data(), 65 * 4), ro(out.data(), 65 * 4);
		EXPECT_EQ(sim::node_ioctl("/dev/dmabuf_trace", GET_MEMORY, (unsigned long)&q), -EINVAL) << count;
	}
	{
		// A count of 4 is within range and the record itself is registered; only the arrays are
		// not.
		query q = { 0, (u32)a->pid, 4, 0, (u64)(uintptr_t)codes.data(), (u64)(uintptr_t)out.data(), 0 };
		sim::user_region rq(&q, sizeof(q));
		EXPECT_EQ(sim::node_ioctl("/dev/dmabuf_trace", GET_MEMORY, (unsigned long)&q), -EFAULT)
			<< "the codes are not readable";
		EXPECT_EQ(sim::node_ioctl("/dev/dmabuf_trace", GET_MEMORY, 0x10), -EFAULT);
		// Same argument size as GET_MEMORY but command number 1 instead of 0, which the node does
		// not know.
		EXPECT_EQ(sim::node_ioctl("/dev/dmabuf_trace", 0xC0287401u, (unsigned long)&q), -ENOTTY);
	}
	std::vector<u32> got;
	ASSERT_EQ(sizes_of(99999, { SYSTEM_CODE, 0 }, &got), 0);
	EXPECT_EQ(got, (std::vector<u32>{ 0, 0 }));

	struct dma_buf *d = alloc_as(b, 1 << 20);
	/* The host's arrays lie beyond 32-bit pointers, so only the record's
	 * own checks run through the 32-bit form. */
	compat_query cq = { 0, (u32)b->pid, 0, 0, 0, 0, 0 };
	sim::user_region rq(&cq, sizeof(cq));
	EXPECT_EQ(sim::node_ioctl("/dev/dmabuf_trace", GET_MEMORY_COMPAT, (unsigned long)&cq), -EINVAL);
	dma_buf_put(d);
	sim::quiesce();
}

/* A process that closes its trace descriptor while alive loses its charges
 * with a report, and gets a new record at its next charge. */
TEST_F(dmabuf_trace, closing_the_trace_descriptor_while_alive_reports_and_drops_the_charges)
{
	struct dma_buf *d = alloc_as(a, 1 << 20);
	// Tracking takes away A's provisional charge and leaves B as the sole holder.
	ASSERT_EQ(buf_ioctl(b, d, DMA_BUF_IOCTL_TRACK), 0);
	{
		sim::task_scope as(b);
		EXPECT_EQ(__close_fd(nullptr, 0), 0) << "B's only descriptor is its trace file";
	}
	EXPECT_NE(sim::dmesg_text().find("dmabuf_trace_task_release: Invalid to close '" + std::to_string(b->pid) +
					 "' on process 'procB'"),
		  std::string::npos);
	std::vector<u32> got;
	ASSERT_EQ(sizes_of(b->pid, { SYSTEM_CODE }, &got), 0);
	EXPECT_EQ(got[0], 0u);
	ASSERT_EQ(buf_ioctl(b, d, DMA_BUF_IOCTL_TRACK), 0);
	ASSERT_EQ(sizes_of(b->pid, { SYSTEM_CODE }, &got), 0);
	// The full 1 MiB, not a half, shows that neither A's provisional charge nor B's dropped one
	// still takes a share.
	EXPECT_EQ(got[0], 1u << 20);
	dma_buf_put(d);
	sim::quiesce();
}

} // namespace
