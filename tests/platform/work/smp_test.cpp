/*
 * Checks on which CPU and in which context cross-CPU calls run on a simulated four-CPU machine.
 * The tests pass a vector through the info pointer, and record appends the CPU and interrupt state
 * it finds, so the entry order is the call order.
 */
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <linux/smp.h>
#include <sim/cpu.h>
#include <sim/time.h>
#include <vector>

namespace {

struct seen {
	int cpu;
	bool hardirq;
	bool irqs_off;
};

void record(void *info)
{
	static_cast<std::vector<seen> *>(info)->push_back({ smp_processor_id(), !!in_irq(), irqs_disabled() });
}

class SmpTest : public ::testing::Test {
protected:
	void SetUp() override { sim::set_nr_cpus(4); }
};

TEST_F(SmpTest, CallSingleRunsOnTheTargetCpuInHardirq)
{
	std::vector<seen> v;
	EXPECT_EQ(smp_call_function_single(2, record, &v, 1), 0);
	/* The caller's own CPU: run locally with interrupts off, not as an interrupt. */
	EXPECT_EQ(smp_call_function_single(0, record, &v, 1), 0);
	// CPUs are 0 to 3, so 4 is refused and record adds no third entry.
	EXPECT_EQ(smp_call_function_single(4, record, &v, 1), -ENXIO);
	ASSERT_EQ(v.size(), 2u);
	EXPECT_EQ(v[0].cpu, 2);
	EXPECT_TRUE(v[0].hardirq);
	EXPECT_EQ(v[1].cpu, 0);
	EXPECT_FALSE(v[1].hardirq);
	EXPECT_TRUE(v[1].irqs_off);
	EXPECT_FALSE(irqs_disabled());
}

TEST_F(SmpTest, OnEachCpuVisitsEveryOnlineCpu)
{
	std::vector<seen> v;
	sim::cpu_scope on(1);
	on_each_cpu(record, &v, 1);
	std::vector<int> cpus;
	for (auto &s : v)
		cpus.push_back(s.cpu);
	// The other CPUs come first in rising order, and the caller's own CPU, 1, comes last.
	EXPECT_EQ(cpus, (std::vector<int>{ 0, 2, 3, 1 }));
}

TEST_F(SmpTest, AsyncCallRunsFromTheLoopAndIsBusyUntilThen)
{
	static std::vector<seen> v;
	static call_single_data_t csd;
	v.clear();
	csd = {};
	csd.func = record;
	csd.info = &v;
	EXPECT_EQ(smp_call_function_single_async(3, &csd), 0);
	// The first call still owns csd, so reusing it is refused until the loop has run record.
	EXPECT_EQ(smp_call_function_single_async(3, &csd), -EBUSY);
	EXPECT_TRUE(v.empty());
	sim::run_pending();
	ASSERT_EQ(v.size(), 1u);
	EXPECT_EQ(v[0].cpu, 3);
	EXPECT_TRUE(v[0].hardirq);
	EXPECT_EQ(smp_call_function_single_async(3, &csd), 0);
	sim::run_pending();
}

} // namespace
