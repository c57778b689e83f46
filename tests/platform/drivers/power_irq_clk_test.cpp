/*
 * Exercises runtime power management, interrupt dispatch and clock counting on a simulated machine
 * booted anew by each fixture. RuntimePm binds a small driver to a device, and the driver's
 * callbacks count their calls and return whatever the g_*_ret globals hold, which is how a test
 * injects a failure. The interrupt handlers likewise record their calls and context in globals
 * that are checked after the interrupt is raised. Those checks use absolute values, so the tests
 * that read the globals need them to start at zero. Delayed work is driven by moving simulated
 * time forward with sim::advance.
 */
#include <gtest/gtest.h>
#include <linux/clk.h>
#include <linux/device.h>
#include <linux/interrupt.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/pm_runtime.h>
#include <sim/boot.h>
#include <sim/clk.h>
#include <sim/irq.h>
#include <sim/jsqz.h>
#include <sim/pm.h>
#include <sim/printk.h>
#include <sim/time.h>

namespace {

// One millisecond in the nanoseconds sim::advance takes; the autosuspend delay is given in
// milliseconds.
constexpr u64 MS = 1000000;

// The first two count callback runs; the last two are what the callbacks return, 0 meaning
// success.
int g_suspends, g_resumes, g_suspend_ret, g_resume_ret;

int t_runtime_suspend(struct device *) { g_suspends++; return g_suspend_ret; }
int t_runtime_resume(struct device *) { g_resumes++; return g_resume_ret; }

const struct dev_pm_ops t_pm_ops = {
	SET_RUNTIME_PM_OPS(t_runtime_suspend, t_runtime_resume, NULL)
};

int t_probe(struct platform_device *) { return 0; }

// The name must equal the one SetUp gives the device, since platform devices and drivers are
// matched by it.
struct platform_driver t_driver = {
	.probe = t_probe,
	.driver = {
		.name = "rpm-test",
		.pm = &t_pm_ops,
	},
};

class RuntimePm : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
		ASSERT_EQ(platform_driver_register(&t_driver), 0);
		pdev = platform_device_register_simple("rpm-test", -1, NULL, 0);
		ASSERT_FALSE(IS_ERR_OR_NULL(pdev));
		dev = &pdev->dev;
		ASSERT_NE(dev->driver, nullptr);
	}
	// The status has to be set before enabling, because an enabled device refuses the change with
	// -EAGAIN.
	void enable_suspended()
	{
		ASSERT_EQ(pm_runtime_set_suspended(dev), 0);
		pm_runtime_enable(dev);
	}
	struct platform_device *pdev = nullptr;
	struct device *dev = nullptr;
};

TEST_F(RuntimePm, disabled_device_refuses_get_sync_and_keeps_the_count)
{
	// pm_runtime_get_sync raises the usage count even when it fails, so the caller still owes a
	// put. The noidle form drops the count without trying to suspend.
	EXPECT_EQ(pm_runtime_get_sync(dev), -EACCES);
	EXPECT_EQ(sim::pm_runtime_state(dev).usage_count, 1);
	pm_runtime_put_noidle(dev);
	EXPECT_EQ(sim::pm_runtime_state(dev).usage_count, 0);
	EXPECT_EQ(g_resumes, 0);
	/* Status changes are allowed only while disabled. */
	pm_runtime_enable(dev);
	EXPECT_EQ(pm_runtime_set_active(dev), -EAGAIN);
}

TEST_F(RuntimePm, counts_resume_once_and_suspend_after_the_last_put)
{
	enable_suspended();
	EXPECT_EQ(pm_runtime_get_sync(dev), 0);
	// 0 means this call resumed the device, 1 that it was already active.
	EXPECT_EQ(pm_runtime_get_sync(dev), 1);
	EXPECT_EQ(g_resumes, 1);
	// Two gets are outstanding, so this put lowers the count to 1 and the callback must not run
	// yet.
	EXPECT_EQ(pm_runtime_put_sync(dev), 0);
	EXPECT_EQ(g_suspends, 0);
	EXPECT_EQ(pm_runtime_put_sync(dev), 0);
	EXPECT_EQ(g_suspends, 1);
	EXPECT_TRUE(pm_runtime_suspended(dev));
}

TEST_F(RuntimePm, autosuspend_waits_for_the_delay_after_last_busy)
{
	enable_suspended();
	pm_runtime_set_autosuspend_delay(dev, 100);
	pm_runtime_use_autosuspend(dev);
	ASSERT_EQ(pm_runtime_get_sync(dev), 0);
	pm_runtime_mark_last_busy(dev);
	EXPECT_EQ(pm_runtime_put_autosuspend(dev), 0);
	sim::advance(50 * MS);
	EXPECT_EQ(g_suspends, 0);
	/* A new user inside the delay cancels it. */
	ASSERT_EQ(pm_runtime_get_sync(dev), 1);
	// Busy is marked at 50 ms, moving the deadline from 100 to 150. The check at 140 finds the
	// device active, and the one at 170 finds it suspended.
	pm_runtime_mark_last_busy(dev);
	pm_runtime_put_autosuspend(dev);
	sim::advance(90 * MS);
	EXPECT_EQ(g_suspends, 0);
	sim::advance(30 * MS);
	EXPECT_EQ(g_suspends, 1);
	EXPECT_TRUE(pm_runtime_status_suspended(dev));
}

TEST_F(RuntimePm, callback_errors)
{
	enable_suspended();
	/* A failed resume leaves the device suspended and the count raised. */
	g_resume_ret = -EIO;
	EXPECT_EQ(pm_runtime_get_sync(dev), -EIO);
	EXPECT_TRUE(pm_runtime_status_suspended(dev));
	EXPECT_EQ(sim::pm_runtime_state(dev).usage_count, 1);
	pm_runtime_put_noidle(dev);
	g_resume_ret = 0;
	/* A busy suspend keeps it active. */
	ASSERT_EQ(pm_runtime_get_sync(dev), 0);
	g_suspend_ret = -EBUSY;
	EXPECT_EQ(pm_runtime_put_sync(dev), -EBUSY);
	EXPECT_FALSE(pm_runtime_status_suspended(dev));
	g_suspend_ret = 0;
	// The failed put already brought the count to 0, so a direct suspend can succeed without
	// another put.
	EXPECT_EQ(pm_runtime_suspend(dev), 0);
	EXPECT_TRUE(pm_runtime_status_suspended(dev));
}

TEST_F(RuntimePm, async_get_resumes_from_the_workqueue)
{
	enable_suspended();
	unsigned long flags;
	local_irq_save(flags);
	// The asynchronous get just queues the resume and returns 0; g_resumes stays 0 until the work
	// is allowed to run below.
	EXPECT_EQ(pm_runtime_get(dev), 0);
	local_irq_restore(flags);
	EXPECT_EQ(g_resumes, 0);
	sim::quiesce();
	sim::advance(MS);
	EXPECT_EQ(g_resumes, 1);
	EXPECT_EQ(pm_runtime_put_sync(dev), 0);
	EXPECT_EQ(g_suspends, 1);
}

int g_calls[2];
bool g_in_hardirq, g_irqs_off;
// Context is sampled inside the handler because it is gone by the time sim::raise_irq returns.
irqreturn_t h0(int irq, void *) { g_calls[0]++; g_in_hardirq = in_irq(); g_irqs_off = irqs_disabled(); return IRQ_HANDLED; }
irqreturn_t h1(int irq, void *) { g_calls[1]++; return IRQ_NONE; }

class IrqAndClk : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
	}
};

TEST_F(IrqAndClk, handlers_run_in_hard_interrupt_context_and_sharing_is_checked)
{
	// Just the addresses of a and b matter: they are the cookies that tell the handlers of a line
	// apart.
	int a, b;
	ASSERT_EQ(request_irq(700, h0, 0, "a", &a), 0);
	// Sharing needs IRQF_SHARED from every holder, and the first request did not pass it.
	EXPECT_EQ(request_irq(700, h1, IRQF_SHARED, "b", &b), -EBUSY);
	EXPECT_EQ(request_irq(0, h1, 0, "b", &b), -EINVAL);
	EXPECT_EQ(sim::raise_irq(700, 3), 0);
	EXPECT_EQ(g_calls[0], 1);
	EXPECT_TRUE(g_in_hardirq);
	EXPECT_TRUE(g_irqs_off);
	EXPECT_FALSE(in_irq());
	disable_irq(700);
	// An interrupt raised while the line is disabled reaches no handler and is counted as
	// unhandled.
	sim::raise_irq(700);
	EXPECT_EQ(g_calls[0], 1);
	EXPECT_EQ(sim::irq_unhandled_count(700), 1u);
	enable_irq(700);
	sim::raise_irq(700);
	EXPECT_EQ(g_calls[0], 2);
	EXPECT_STREQ((const char *)free_irq(700, &a), "a");
	sim::raise_irq(700);
	EXPECT_EQ(sim::irq_unhandled_count(700), 2u);

	ASSERT_EQ(request_irq(701, h0, IRQF_SHARED, "a", &a), 0);
	ASSERT_EQ(request_irq(701, h1, IRQF_SHARED, "b", &b), 0);
	// Both handlers on a shared line are called, even though h0 has already reported the interrupt
	// as handled.
	sim::raise_irq(701);
	EXPECT_EQ(g_calls[0], 3);
	EXPECT_EQ(g_calls[1], 1);
	/* A number nobody requested is spurious. */
	EXPECT_EQ(sim::raise_irq(702), -EINVAL);
	EXPECT_EQ(sim::irq_unhandled_count(702), 1u);
}

TEST_F(IrqAndClk, clocks_by_node_name_with_counts_and_warnings)
{
	struct device *dev = sim::jsqz_device(); /* its node lists clock "gate" */
	ASSERT_NE(dev, nullptr);
	EXPECT_EQ(PTR_ERR(clk_get(dev, "bus")), -ENOENT);
	struct clk *c = clk_get(dev, "gate");
	ASSERT_FALSE(IS_ERR(c));
	EXPECT_EQ(c, sim::clk_lookup(dev->of_node, "gate"));
	// Later checks compare against this snapshot, as the counts need not start at zero.
	sim::clk_counts before = sim::clk_state(c); /* the bound driver prepared it */
	sim::log_clear();
	// An enable without a prepare can be tested only if nobody holds the clock prepared. The log
	// was cleared so that the message found comes from this call.
	if (before.prepare == 0) {
		EXPECT_EQ(clk_enable(c), -ESHUTDOWN);
		EXPECT_NE(sim::dmesg_text().find("Enabling unprepared gate"), std::string::npos);
	}
	EXPECT_EQ(clk_prepare_enable(c), 0);
	EXPECT_EQ(sim::clk_state(c).prepare, before.prepare + 1);
	EXPECT_EQ(sim::clk_state(c).enable, before.enable + 1);
	clk_disable_unprepare(c);
	EXPECT_EQ(sim::clk_state(c).enable, before.enable);
	// Makes the next prepare fail once; a failed prepare must not raise the count.
	sim::clk_fail_next(c, "prepare", -EIO);
	EXPECT_EQ(clk_prepare(c), -EIO);
	EXPECT_EQ(sim::clk_state(c).prepare, before.prepare);
	clk_put(c);
}

} // namespace
