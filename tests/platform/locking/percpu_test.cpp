/*
 * Checks that each CPU has its own copy of static and allocated per-CPU data, and that this_cpu
 * operations reach the copy of the CPU chosen by sim::cpu_scope. Tests write under a scope and
 * then read copies back by CPU number. The static variables are shared by the tests and not reset
 * between them.
 */
#include <gtest/gtest.h>
#include <linux/percpu.h>
#include <linux/smp.h>
#include <sim/cpu.h>

namespace {

struct rq_stats {
	unsigned long hits;
	unsigned long misses;
	int last_cpu;
};

DEFINE_PER_CPU(struct rq_stats, stats);
DEFINE_PER_CPU(int, counter);
static DEFINE_PER_CPU(unsigned long[4], slots);
DEFINE_PER_CPU(int, preset) = 7;

class PercpuTest : public ::testing::Test {
protected:
	void SetUp() override { sim::set_nr_cpus(8); }
};

TEST_F(PercpuTest, ThisCpuOpsLandInTheRunningCpusCopy)
{
	for (int cpu = 0; cpu < 8; cpu++) {
		sim::cpu_scope on(cpu);
		// CPU n increments n + 1 times, so the copies differ, from 1 on CPU 0 to 8 on CPU 7, and a
		// write to the wrong copy shows up.
		for (int i = 0; i <= cpu; i++)
			this_cpu_inc(stats.hits);
		__this_cpu_add(stats.misses, 10);
		this_cpu_write(stats.last_cpu, cpu);
		this_cpu_inc(counter);
		this_cpu_add(slots[2], 5);
	}
	for (int cpu = 0; cpu < 8; cpu++) {
		EXPECT_EQ(per_cpu(stats, cpu).hits, (unsigned long)cpu + 1) << cpu;
		EXPECT_EQ(per_cpu_ptr(&stats, cpu)->misses, 10u) << cpu;
		EXPECT_EQ(per_cpu(stats, cpu).last_cpu, cpu);
		EXPECT_EQ(per_cpu(counter, cpu), 1);
		EXPECT_EQ(per_cpu(slots, cpu)[2], 5u);
		// The neighbouring element must stay 0: the operation applies to one array slot, not the
		// whole array.
		EXPECT_EQ(per_cpu(slots, cpu)[1], 0u);
	}
	sim::cpu_scope on(3);
	EXPECT_EQ(this_cpu_read(stats.hits), 4u);
	EXPECT_EQ(this_cpu_ptr(&stats), per_cpu_ptr(&stats, 3));
	// The loop left 1 here, so this gives 2; the exchange then matches 2 and stores 9, while CPU 2
	// still has 1.
	EXPECT_EQ(this_cpu_inc_return(counter), 2);
	EXPECT_EQ(this_cpu_cmpxchg(counter, 2, 9), 2);
	EXPECT_EQ(per_cpu(counter, 3), 9);
	EXPECT_EQ(per_cpu(counter, 2), 1);
}

TEST_F(PercpuTest, InitialValueGoesToEveryCpu)
{
	// Runs to NR_CPUS, not just the eight CPUs set up, since every copy starts from the
	// initializer.
	for (int cpu = 0; cpu < NR_CPUS; cpu++)
		EXPECT_EQ(per_cpu(preset, cpu), 7);
}

TEST_F(PercpuTest, GetCpuVarDisablesPreemptionUntilPut)
{
	sim::cpu_scope on(5);
	// Taken as a baseline because other tests also change counter.
	int before = per_cpu(counter, 5);
	// Yields the variable itself with preemption disabled, so the task cannot move to another CPU
	// in mid-update; put_cpu_var() must follow.
	get_cpu_var(counter) += 3;
	EXPECT_EQ(preempt_count(), 1);
	put_cpu_var(counter);
	EXPECT_EQ(preempt_count(), 0);
	EXPECT_EQ(per_cpu(counter, 5), before + 3);
}

TEST_F(PercpuTest, AllocPercpuGivesZeroedCopiesPerCpu)
{
	struct rq_stats __percpu *p = alloc_percpu(struct rq_stats);
	ASSERT_NE(p, nullptr);
	for (int cpu = 0; cpu < NR_CPUS; cpu++)
		EXPECT_EQ(per_cpu_ptr(p, cpu)->hits, 0u);
	{
		sim::cpu_scope on(6);
		this_cpu_ptr(p)->hits = 42;
		this_cpu_inc(p->misses);
	}
	EXPECT_EQ(per_cpu_ptr(p, 6)->hits, 42u);
	EXPECT_EQ(per_cpu_ptr(p, 6)->misses, 1u);
	EXPECT_EQ(per_cpu_ptr(p, 5)->hits, 0u);
	EXPECT_NE(per_cpu_ptr(p, 5), per_cpu_ptr(p, 6));
	free_percpu(p);
}

TEST_F(PercpuTest, PointerOutsideAnyPerCpuAreaDies)
{
	static unsigned long plain;
	EXPECT_DEATH((void)per_cpu_ptr(&plain, 1), "not in CPU 0's copy of a per-CPU area");
}

} // namespace
