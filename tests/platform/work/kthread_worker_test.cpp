/*
 * Runs kthread work items on a simulated eight-CPU machine and checks their order, flushing,
 * cancelling and hand-over from irq_work. The fixture creates a fresh worker and points the global
 * events at its own vector, where job_fn logs names. Queued items make progress when a test enters
 * the simulation loop or blocks in a flush or cancel, so checks placed before that see only the
 * queueing.
 */
#include <gtest/gtest.h>
#include <linux/delay.h>
#include <linux/irq_work.h>
#include <linux/kthread.h>
#include <linux/sched.h>
#include <sim/cpu.h>
#include <sim/time.h>
#include <string>
#include <vector>

namespace {

std::vector<std::string> *events;

struct job {
	struct kthread_work work;
	const char *name;
	unsigned int sleep_ms = 0;
	struct task_struct *ran_as = nullptr;
};

void job_fn(struct kthread_work *w)
{
	job *j = container_of(w, job, work);
	j->ran_as = current;
	// Logged before the sleep, so an item that is still asleep already shows in the list.
	events->push_back(j->name);
	if (j->sleep_ms)
		msleep(j->sleep_ms);
}

class KthreadWorkerTest : public ::testing::Test {
protected:
	std::vector<std::string> ev;
	struct kthread_worker *worker = nullptr;
	void SetUp() override
	{
		sim::set_nr_cpus(8);
		events = &ev;
		worker = kthread_create_worker(0, "kw_test");
		ASSERT_FALSE(IS_ERR(worker));
	}
	void TearDown() override
	{
		// Destroying the worker flushes it first, and job_fn dereferences events, so the pointer
		// is cleared only afterwards.
		kthread_destroy_worker(worker);
		events = nullptr;
	}
};

TEST_F(KthreadWorkerTest, ItemsRunInQueueOrderOnTheWorkerThreadFromTheLoop)
{
	job a{ .name = "a" }, b{ .name = "b" };
	kthread_init_work(&a.work, job_fn);
	kthread_init_work(&b.work, job_fn);
	EXPECT_TRUE(kthread_queue_work(worker, &a.work));
	EXPECT_TRUE(kthread_queue_work(worker, &b.work));
	// The item is still pending, so a second queueing is refused and "a" appears once in the list.
	EXPECT_FALSE(kthread_queue_work(worker, &a.work));
	/* Queued items wait for the simulation loop. */
	EXPECT_TRUE(ev.empty());
	sim::run_pending();
	EXPECT_EQ(ev, (std::vector<std::string>{ "a", "b" }));
	EXPECT_EQ(a.ran_as, worker->task);
	EXPECT_STREQ(worker->task->comm, "kw_test");
}

TEST_F(KthreadWorkerTest, FlushWorkWaitsForASleepingItem)
{
	job slow{ .name = "slow", .sleep_ms = 50 };
	kthread_init_work(&slow.work, job_fn);
	kthread_queue_work(worker, &slow.work);
	u64 t0 = sim::now_ns();
	kthread_flush_work(&slow.work);
	EXPECT_EQ(ev, (std::vector<std::string>{ "slow" }));
	// At least 50 ms, not exactly: msleep rounds up to whole ticks and adds one.
	EXPECT_GE(sim::now_ns() - t0, 50 * NSEC_PER_MSEC);
}

TEST_F(KthreadWorkerTest, CancelRemovesAQueuedItemBeforeItRuns)
{
	job a{ .name = "a", .sleep_ms = 10 }, b{ .name = "b" };
	kthread_init_work(&a.work, job_fn);
	kthread_init_work(&b.work, job_fn);
	kthread_queue_work(worker, &a.work);
	kthread_queue_work(worker, &b.work);
	sim::run_pending();
	/* a is asleep in its item; b is still queued behind it. */
	EXPECT_TRUE(kthread_cancel_work_sync(&b.work));
	// False because a has left the queue and is running; the call still waits for it to end.
	EXPECT_FALSE(kthread_cancel_work_sync(&a.work));
	kthread_flush_worker(worker);
	EXPECT_EQ(ev, (std::vector<std::string>{ "a" }));
}

/* The energy_step shape: a hook queues irq_work, the irq_work queues kthread work. */
struct governor {
	struct irq_work irq_work;
	struct kthread_work work;
	struct kthread_worker *worker;
	bool irq_ctx_ok = false;
	int irq_cpu = -1;
	bool work_ctx_ok = false;
};

TEST_F(KthreadWorkerTest, IrqWorkRunsInHardirqOnItsCpuThenHandsOverToTheWorker)
{
	static governor g;
	// The object is static, so results left by an earlier run in the same process must be wiped.
	g = {};
	g.worker = worker;
	init_irq_work(&g.irq_work, [](struct irq_work *w) {
		governor *gv = container_of(w, governor, irq_work);
		gv->irq_ctx_ok = in_irq() && irqs_disabled();
		gv->irq_cpu = smp_processor_id();
		kthread_queue_work(gv->worker, &gv->work);
	});
	kthread_init_work(&g.work, [](struct kthread_work *w) {
		governor *gv = container_of(w, governor, work);
		gv->work_ctx_ok = !in_interrupt() && current == gv->worker->task;
	});
	{
		sim::cpu_scope on2(2);
		unsigned long flags;
		// With interrupts off on CPU 2 the irq_work cannot run between the two calls, so the
		// second finds it pending and returns false.
		local_irq_save(flags);
		EXPECT_TRUE(irq_work_queue(&g.irq_work));
		EXPECT_FALSE(irq_work_queue(&g.irq_work));
		local_irq_restore(flags);
	}
	sim::run_pending();
	EXPECT_TRUE(g.irq_ctx_ok);
	EXPECT_EQ(g.irq_cpu, 2);
	EXPECT_TRUE(g.work_ctx_ok);
	irq_work_sync(&g.irq_work);
	EXPECT_FALSE(irq_work_is_busy(&g.irq_work));
}

} // namespace
