#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <new>
#include <sys/mman.h>
#include <linux/iommu.h>
#include <linux/pm.h>
#include <linux/of.h>
#include <sim/clk.h>
#include <sim/irq.h>
#include <sim/pm.h>
#include <sim/time.h>
#include "drivers/media/jsqz/jsqz.h"
#include "jsqz_fixture.h"

namespace {

constexpr u64 MS = 1000000;

class JsqzPower : public JsqzTest {
protected:
	struct clk *gate() { return sim::clk_lookup(dev->of_node, "gate"); }

	struct jsqz_task ready_task()
	{
		test_dmabuf *b = make_buf(sqz_bytes(1024, 16));
		struct jsqz_task t = sqz(1024, 16);
		t.buf[0] = dmabuf_desc(b);
		return t;
	}

	bool node_exists() const
	{
		sim::node_entry e;
		return sim::node_stat("/dev/jsqz", &e) == 0;
	}
};

TEST_F(JsqzPower, runtime_pm_follows_the_task_and_autosuspends)
{
	/* The probe's power-on is released with autosuspend, counted from boot. */
	sim::advance(1100 * MS);
	sim::rpm_state s = sim::pm_runtime_state(dev);
	EXPECT_EQ(s.status, RPM_SUSPENDED);
	EXPECT_EQ(s.usage_count, 0);
	EXPECT_TRUE(s.use_autosuspend);
	EXPECT_EQ(s.autosuspend_delay, 1000);
	EXPECT_EQ(sim::clk_state(gate()).prepare, 1);
	EXPECT_EQ(sim::clk_state(gate()).enable, 0);

	struct jsqz_task t = ready_task();
	ASSERT_EQ(run_sqz(&t), 0);
	s = sim::pm_runtime_state(dev);
	EXPECT_EQ(s.status, RPM_ACTIVE);
	EXPECT_EQ(s.usage_count, 0);
	EXPECT_EQ(sim::clk_state(gate()).enable, 1);
	sim::advance(1100 * MS);
	s = sim::pm_runtime_state(dev);
	EXPECT_EQ(s.status, RPM_SUSPENDED);
	EXPECT_EQ(sim::clk_state(gate()).enable, 0);
}

TEST_F(JsqzPower, failed_resume_puts_the_count_back_and_is_retried_twice)
{
	struct row {
		int failures;
		long want;
		int runs;
	} rows[] = {{1, 0, 1}, {2, 0, 1}, {3, -EINVAL, 0}};
	int runs = 0;
	for (const row &rw : rows) {
		struct jsqz_task t = ready_task();
		sim::advance(1100 * MS); /* suspended again */
		sim::pm_runtime_fail_next_resume(dev, -EAGAIN, rw.failures);
		sim::log_clear();
		EXPECT_EQ(run_sqz(&t), rw.want) << rw.failures;
		EXPECT_EQ(count_logged("enable_jsqz: failed to increment Power Mgmt usage cnt (-11)"), rw.failures);
		EXPECT_EQ(sim::pm_runtime_state(dev).usage_count, 0) << rw.failures;
		runs += rw.runs;
		EXPECT_EQ((int)sim::jsqz_runs().size(), runs);
	}
}

/* A clock that does not come on is a failed resume, not a block run without its clock. */
TEST_F(JsqzPower, clock_enable_failure_fails_the_resume)
{
	struct jsqz_task t = ready_task();
	sim::advance(1100 * MS);
	sim::clk_fail_next(gate(), "enable", -EIO, 1);
	EXPECT_EQ(run_sqz(&t), 0);
	EXPECT_TRUE(logged("jsqz_runtime_resume failed to enable clock : -5"));
	EXPECT_TRUE(logged("failed to increment Power Mgmt usage cnt"));
	EXPECT_EQ(sim::jsqz_runs().size(), 1u);
	sim::advance(1100 * MS);
	EXPECT_EQ(sim::clk_state(gate()).enable, 0);
}

TEST_F(JsqzPower, missing_interrupt_is_given_up_and_other_files_go_on)
{
	struct jsqz_task t = ready_task();
	sim::jsqz_script s;
	s.drop_irq = true;
	sim::jsqz_queue_script(s);
	EXPECT_EQ(run_sqz(&t), -EINVAL);
	EXPECT_TRUE(logged("no interrupt within 1000 ms"));
	EXPECT_TRUE(logged("jsqz_process: invalid task state after task completion"));
	EXPECT_EQ(sim::pm_runtime_state(dev).usage_count, 0);

	/* The block answering late finds no task. */
	sim::log_clear();
	EXPECT_EQ(sim::raise_irq(sim::jsqz_irq()), 0);
	EXPECT_TRUE(logged("received null task in irq handler"));

	int fd2 = sim::node_open("/dev/jsqz", O_RDWR);
	ASSERT_GE(fd2, 0);
	struct jsqz_task t2 = ready_task();
	{
		sim::user_region r(&t2, sizeof(t2));
		EXPECT_EQ(sim::node_ioctl(fd2, JSQZ_IOC_PROCESS, (unsigned long)&t2), 0);
	}
	EXPECT_EQ(sim::jsqz_runs().size(), 2u);
	sim::node_close(fd2);
}

TEST_F(JsqzPower, spurious_interrupts_are_harmless)
{
	struct jsqz_task t = ready_task();
	ASSERT_EQ(run_sqz(&t), 0);
	/* Powered: the handler acknowledges the block and finds no task. */
	sim::log_clear();
	win->clear_log();
	sim::raise_irq(sim::jsqz_irq());
	EXPECT_TRUE(logged("received null task in irq handler"));
	EXPECT_EQ(win->log_text(), "r4 +0x0a4 0x00000000\nw4 +0x0a4 0x00000001\n");

	/* Suspended: the registers are not touched at all. */
	sim::advance(1100 * MS);
	ASSERT_EQ(sim::pm_runtime_state(dev).status, RPM_SUSPENDED);
	win->clear_log();
	sim::raise_irq(sim::jsqz_irq());
	EXPECT_TRUE(logged("interrupt while the device is suspended"));
	EXPECT_EQ(win->log_text(), "");

	/* A task afterwards runs normally. */
	struct jsqz_task t2 = ready_task();
	EXPECT_EQ(run_sqz(&t2), 0);
}

/* A stray interrupt from a worker, at a chosen point of virtual time. */
void stray_irq_fn(struct work_struct *)
{
	sim::raise_irq(sim::jsqz_irq());
}
DECLARE_DELAYED_WORK(stray_irq_work, stray_irq_fn);

/* While the block works, an interrupt it did not raise must not end the task with unfinished results. */
TEST_F(JsqzPower, stray_interrupt_during_a_task_does_not_end_it)
{
	/* The block answers 20 ms after its start; the stray interrupt comes 4 ms in. */
	sim::jsqz_set_irq_delay_ns(20 * MS);
	struct jsqz_task t = ready_task();
	schedule_delayed_work(&stray_irq_work, 1);
	EXPECT_EQ(run_sqz(&t), 0);
	flush_delayed_work(&stray_irq_work);
	EXPECT_EQ(sim::irq_handled_count(sim::jsqz_irq()), 2u);
	EXPECT_TRUE(logged("spurious interrupt"));
	/* The tables the block computed, read after it finished. */
	for (int i = 0; i < 64; i++) {
		EXPECT_EQ(t.buf_q[i], i + 1) << i;
		EXPECT_EQ(t.buf_q_c[i], 65 + i) << i;
	}
}

TEST_F(JsqzPower, sysmmu_fault_reports_and_ends_with_default_tables)
{
	/* An exporter whose mapping covers only the first page. */
	test_dmabuf *b = make_buf(sqz_bytes(1024, 16), 0x40, PAGE_SIZE);
	struct jsqz_task t = sqz(1024, 16);
	t.buf[0] = dmabuf_desc(b);
	EXPECT_EQ(run_sqz(&t), 0);
	ASSERT_EQ(sim::jsqz_runs().size(), 1u);
	EXPECT_TRUE(sim::jsqz_runs()[0].faulted);
	EXPECT_TRUE(logged("jsqz_sysmmu_fault_handler: sysmmu fault!", 3));
	EXPECT_TRUE(logged("System MMU fault at 0x100000000", 6) /* just past the top page */);
	EXPECT_TRUE(logged("JSQZ AXI ERROR!!!, 10000"));
	const u8 head[4] = {1, 1, 1, 1};
	EXPECT_EQ(memcmp(t.buf_q, head, 4), 0);
	EXPECT_EQ(sim::iommu_mapping_count(dev), 0u);
}

std::atomic<int> g_suspend_ret{1};
std::atomic<unsigned long> g_irqs_at_suspend{0};

/* System suspend entered from a kernel worker, at a chosen point of virtual time. */
void suspend_work_fn(struct work_struct *)
{
	g_suspend_ret = sim::pm_system_suspend();
	g_irqs_at_suspend = sim::irq_handled_count(sim::jsqz_irq());
}
DECLARE_DELAYED_WORK(suspend_work, suspend_work_fn);

TEST_F(JsqzPower, system_suspend_waits_for_the_running_task_and_holds_new_ones)
{
	/* The block answers 20 ms after its start; the suspend comes 4 ms in. */
	sim::jsqz_set_irq_delay_ns(20 * MS);
	struct jsqz_task t = ready_task();
	schedule_delayed_work(&suspend_work, 1);
	EXPECT_EQ(run_sqz(&t), 0);
	flush_delayed_work(&suspend_work);
	EXPECT_EQ(g_suspend_ret, 0);
	/* The suspend returned only after the task's interrupt had been handled. */
	EXPECT_EQ(g_irqs_at_suspend, 1u);

	/* While suspended a new task waits; resume lets it run. */
	auto *jsqz_dev = (struct jsqz_dev *)dev_get_drvdata(dev);
	std::atomic<long> ret2{1};
	std::thread submitter([&] {
		/* Descriptors belong to the task: this thread makes its own. */
		struct jsqz_task t2 = ready_task();
		int fd2 = sim::node_open("/dev/jsqz", O_RDWR);
		sim::user_region r(&t2, sizeof(t2));
		ret2 = sim::node_ioctl(fd2, JSQZ_IOC_PROCESS, (unsigned long)&t2);
		sim::node_close(fd2);
		sim::fd_close(bufs.back()->fd);
		bufs.back()->fd = -1;
	});
	/* Until its work waits out the suspend. */
	while (!waitqueue_active(&jsqz_dev->suspend_wait))
		std::this_thread::yield();
	sim::advance(50 * MS);
	EXPECT_EQ(sim::jsqz_runs().size(), 1u);
	sim::pm_system_resume();
	submitter.join();
	EXPECT_EQ(ret2, 0);
	EXPECT_EQ(sim::jsqz_runs().size(), 2u);
}

TEST_F(JsqzPower, unbind_takes_the_node_down_first_and_releases_everything)
{
	sim::node_close(fd);
	fd = -1;
	ASSERT_TRUE(node_exists());
	/* The probe's power-on is still within its autosuspend delay. */
	ASSERT_EQ(sim::pm_runtime_state(dev).status, RPM_ACTIVE);
	device_release_driver(dev);
	EXPECT_FALSE(node_exists());
	EXPECT_TRUE(logged("jsqz_deregister_device: deregistering jsqz device"));
	EXPECT_EQ(sim::clk_state(gate()).prepare, 0);
	EXPECT_EQ(sim::pm_runtime_state(dev).disable_depth, 1);
	/* Still powered from the probe when unbound: suspended on the way, its clock off. */
	EXPECT_EQ(sim::clk_state(gate()).enable, 0);
	EXPECT_EQ(sim::pm_runtime_state(dev).status, RPM_SUSPENDED);
	EXPECT_EQ(report_iommu_fault(iommu_get_domain_for_dev(dev), dev, 0, 0), -ENOSYS);

	/* Bound again, it works as before. */
	ASSERT_EQ(device_attach(dev), 1);
	ASSERT_TRUE(node_exists());
	fd = sim::node_open("/dev/jsqz", O_RDWR);
	ASSERT_GE(fd, 0);
	struct jsqz_task t = ready_task();
	EXPECT_EQ(run_sqz(&t), 0);
}

/* A file still open when the device goes: its later tasks fail, nothing touches freed state. */
TEST_F(JsqzPower, file_open_across_unbind_fails_cleanly)
{
	struct jsqz_task t = ready_task();
	device_release_driver(dev);
	EXPECT_LT(run_sqz(&t), 0);
	EXPECT_TRUE(sim::jsqz_runs().empty());
	EXPECT_EQ(sim::node_close(fd), 0);
	fd = -1;
}

TEST_F(JsqzPower, probe_failing_at_power_on_leaves_no_node_and_balanced_counts)
{
	sim::node_close(fd);
	fd = -1;
	device_release_driver(dev);
	sim::pm_runtime_fail_next_resume(dev, -EIO, 1);
	sim::log_clear();
	EXPECT_LE(device_attach(dev), 0);
	EXPECT_TRUE(logged("failed to pwr on device with runtime pm (-5)"));
	EXPECT_TRUE(logged("HWJSQZ probe is failed."));
	EXPECT_FALSE(node_exists());
	EXPECT_EQ(sim::pm_runtime_state(dev).usage_count, 0);
	EXPECT_EQ(sim::clk_state(gate()).prepare, 0);
}

TEST(JsqzCompat, records_convert_field_by_field)
{
	struct compat_jsqz_task c = {};
	c.width = 1024;
	c.height = 16;
	c.stride = 2048;
	c.format = 1;
	c.buf[0] = {.fd = 7, .len = 0x12345, .type = 1};
	c.buf[1].userptr = 0xfffff000u;
	c.buf[1].len = 99;
	c.buf[1].type = 2;
	c.param0 = 0xabcdef01;
	c.param1 = 5;
	for (int i = 0; i < 64; i++) {
		c.buf_q[i] = (u8)i;
		c.buf_q_c[i] = (u8)(200 - i);
	}
	c.num_of_buf = 2;
	struct jsqz_task n;
	memset(&n, 0xcc, sizeof(n));
	jsqz_compat_sqz_to_native(&c, &n);
	EXPECT_EQ(n.width, 1024u);
	EXPECT_EQ(n.height, 16u);
	EXPECT_EQ(n.stride, 2048u);
	EXPECT_EQ(n.format, 1u);
	EXPECT_EQ(n.buf[0].fd, 7);
	EXPECT_EQ(n.buf[0].len, 0x12345u);
	EXPECT_EQ(n.buf[0].type, 1);
	/* A 32-bit user address is zero-extended. */
	EXPECT_EQ(n.buf[1].userptr, 0xfffff000ul);
	EXPECT_EQ(n.buf[1].len, 99u);
	EXPECT_EQ(n.buf[1].type, 2);
	EXPECT_EQ(n.param0, 0xabcdef01u);
	EXPECT_EQ(n.param1, 5u);
	EXPECT_EQ(memcmp(n.buf_q, c.buf_q, 64), 0);
	EXPECT_EQ(memcmp(n.buf_q_c, c.buf_q_c, 64), 0);
	EXPECT_EQ(n.num_of_buf, 2u);
	struct compat_jsqz_task back = {};
	jsqz_native_sqz_to_compat(&n, &back);
	EXPECT_EQ(memcmp(&back, &c, sizeof(c)), 0);

	struct compat_jsqz_msqz_task cm = {};
	cm.width = 64;
	cm.height = 32;
	cm.stride = 128;
	cm.param0 = 1;
	cm.param1 = 2;
	cm.pair0_hi = 3;
	cm.pair0_lo = 4;
	cm.pair1_hi = 5;
	cm.pair1_lo = 6;
	cm.src = {.fd = -1, .len = 4096, .type = 1};
	cm.dst = {.fd = 9, .len = 8, .type = 1};
	cm.result = 0x77;
	struct jsqz_msqz_task nm;
	memset(&nm, 0xcc, sizeof(nm));
	jsqz_compat_msqz_to_native(&cm, &nm);
	EXPECT_EQ(nm.stride, 128u);
	EXPECT_EQ(nm.pair1_lo, 6);
	EXPECT_EQ(nm.src.fd, -1);
	EXPECT_EQ(nm.dst.fd, 9);
	EXPECT_EQ(nm.dst.len, 8u);
	EXPECT_EQ(nm.result, 0x77u);
	struct compat_jsqz_msqz_task backm = {};
	jsqz_native_msqz_to_compat(&nm, &backm);
	EXPECT_EQ(memcmp(&backm, &cm, sizeof(cm)), 0);
}

/* The register log with the programmed addresses made relative to the luma plane. */
std::string relative_log(sim::mmio_window *win, u32 base)
{
	std::string out;
	for (const sim::mmio_access &a : win->log()) {
		sim::mmio_access b = a;
		if (b.op == 'w' && b.offset <= 0x08)
			b.value -= base;
		out += sim::to_string(b) + "\n";
	}
	return out;
}

/* A 32-bit caller's memory: below 4 GiB, so its addresses survive compat_ptr(). */
template <typename T> T *low_record()
{
	void *p = mmap(nullptr, PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
	EXPECT_NE(p, MAP_FAILED);
	return new (p) T{};
}

TEST_F(JsqzTest, compat_sqz_request_runs_as_the_native_one)
{
	const size_t need = sqz_bytes(1024, 16, 0, 1);
	test_dmabuf *b1 = make_buf(need), *b2 = make_buf(need);
	struct jsqz_task t = sqz(1024, 16, 0, 1);
	t.buf[0] = dmabuf_desc(b1);
	t.param0 = 0x55;
	t.param1 = 1;
	ASSERT_EQ(run_sqz(&t), 0);
	std::string native = relative_log(win, (u32)sim::jsqz_runs()[0].src_iova);

	win->clear_log();
	struct compat_jsqz_task &c = *low_record<compat_jsqz_task>();
	c.width = 1024;
	c.height = 16;
	c.format = 1;
	c.buf[0] = {.fd = b2->fd, .len = (u32)need, .type = 1};
	c.param0 = 0x55;
	c.param1 = 1;
	c.num_of_buf = 1;
	c.reserved[5] = 0x99;
	ASSERT_EQ(compat_ioctl(COMPAT_JSQZ_IOC_PROCESS, &c, sizeof(c)), 0);
	std::string compat = relative_log(win, (u32)sim::jsqz_runs()[1].src_iova);
	EXPECT_EQ(compat, native);
	EXPECT_EQ(memcmp(c.buf_q, t.buf_q, 64), 0);
	EXPECT_EQ(memcmp(c.buf_q_c, t.buf_q_c, 64), 0);
	/* Everything else the caller gave comes back as it was. */
	EXPECT_EQ(c.reserved[5], 0x99);
	EXPECT_EQ(c.buf[0].fd, b2->fd);
	EXPECT_NE(native.find("w4 +0x010 0x00000001"), std::string::npos);
	/* 4:2:2: the chroma plane has height lines. */
	EXPECT_EQ(sim::jsqz_runs()[1].chroma_len, 1024u * 16);
}

TEST_F(JsqzTest, compat_msqz_and_num_of_buf_check)
{
	test_dmabuf *src = make_buf(64 * 32, 3), *dst = make_buf(8);
	struct compat_jsqz_msqz_task &c = *low_record<compat_jsqz_msqz_task>();
	c.width = 64;
	c.height = 32;
	c.src = {.fd = src->fd, .len = 64 * 32, .type = 1};
	c.dst = {.fd = dst->fd, .len = 8, .type = 1};
	ASSERT_EQ(compat_ioctl(COMPAT_JSQZ_IOC_PROCESS_MSQZ, &c, sizeof(c)), 0);
	EXPECT_EQ(c.result, 8u * 3);
	EXPECT_EQ(dst->data()[7], 3);

	struct compat_jsqz_task &s = *low_record<compat_jsqz_task>();
	s.width = 1024;
	s.height = 16;
	s.num_of_buf = 3;
	EXPECT_EQ(compat_ioctl(COMPAT_JSQZ_IOC_PROCESS, &s, sizeof(s)), -EINVAL);
	EXPECT_TRUE(logged("number of buffer is wrong, num_of_buf is 3"));
}

} // namespace
