// The power-management agent's window: next timer events at idle entry, pending-IPI words cleared after an IPI.
#include "debug_fixture.h"
#include <linux/smp.h>
#include <sim/cpufreq.h>
#include <sim/time.h>

namespace {

constexpr phys_addr_t NET = 0xBFFFF500, PIPI = 0xBFFFF540;

u64 net_word(int cpu)
{
	u64 v;
	memcpy(&v, sim::phys_to_host(NET + 8 * cpu, 8), 8);
	return v;
}

u32 *pipi_word(int cpu)
{
	return (u32 *)sim::phys_to_host(PIPI + 4 * cpu, 4);
}

void ipi_to(int cpu)
{
	static call_single_data_t csd;
	csd = {};
	csd.func = [](void *) {};
	ASSERT_EQ(smp_call_function_single_async(cpu, &csd), 0);
	sim::run_pending();
}

using NextEventWindow = DebugBoot;

TEST_F(NextEventWindow, idle_entry_leaves_the_next_event_and_exit_leaves_it_alone)
{
	sim::set_next_hrtimer(2, 123456789);
	ASSERT_EQ(sim::cpu_pm_enter_on(2), 0);
	EXPECT_EQ(net_word(2), 123456789u);
	EXPECT_EQ(net_word(3), 0u);
	sim::set_next_hrtimer(2, 987654321);
	sim::cpu_pm_exit_on(2);
	EXPECT_EQ(net_word(2), 123456789u);
}

TEST_F(NextEventWindow, a_handled_ipi_clears_only_its_cpus_pending_word)
{
	*pipi_word(3) = 0xdead;
	*pipi_word(4) = 0xbeef;
	ipi_to(3);
	EXPECT_EQ(*pipi_word(3), 0u);
	EXPECT_EQ(*pipi_word(4), 0xbeefu);
}

/* A ninth CPU's next event would land on the pending-IPI words of CPUs 0 and 1. */
TEST(NextEventWideTree, cpus_past_the_eighth_write_nothing)
{
	sim::boot_config cfg;
	cfg.load_modules = false;
	cfg.dts_path = std::string(Q8_SOURCE_DIR) + "/dts/test/quarna8-10cpus.dts";
	ASSERT_EQ(sim::boot(cfg), 0);
	ASSERT_EQ(num_possible_cpus(), 10u);
	sim::quiesce();
	for (int cpu = 0; cpu < 10; cpu++)
		*pipi_word(cpu) = 0x1000 + cpu; /* words 8 and 9 lie past the window: the agent's, not ours */
	sim::set_next_hrtimer(8, 0x7777777777777777ULL);
	ASSERT_EQ(sim::cpu_pm_enter_on(8), 0);
	sim::cpu_pm_exit_on(8);
	ipi_to(8);
	for (int cpu = 0; cpu < 10; cpu++)
		EXPECT_EQ(*pipi_word(cpu), 0x1000u + cpu) << cpu;
	sim::set_next_hrtimer(7, 42);
	ASSERT_EQ(sim::cpu_pm_enter_on(7), 0);
	EXPECT_EQ(net_word(7), 42u);
	EXPECT_EQ(*pipi_word(0), 0x1000u);
}

} // namespace
