// Control of the cpufreq stand-in, the CPU idle notifications and the
// energy account, for tests and tools (never included by system code).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// One call of __cpufreq_driver_target, in call order.
struct cpufreq_request {
	uint64_t ns;            // virtual time of the call
	unsigned int policy;    // the policy's CPU
	unsigned int target;    // kHz asked for
	unsigned int relation;  // CPUFREQ_RELATION_L/H/C
	unsigned int freq;      // kHz set (the policy's frequency after the call)
	int pid;                // the calling task
	std::string comm;
};
// The most recent requests (at most 4096), oldest first.
std::vector<cpufreq_request> cpufreq_requests();
void cpufreq_requests_clear();

// Time each policy spent at each frequency since boot (policy CPU, kHz, ns).
struct cpufreq_residency {
	unsigned int policy;
	unsigned int freq;
	uint64_t ns;
};
std::vector<cpufreq_residency> cpufreq_residencies();

// Sets a policy's limits as a write of scaling_min_freq/scaling_max_freq
// would (the governor's ->limits runs); 0 or -errno.
int cpufreq_set_limits(unsigned int cpu, unsigned int min_khz, unsigned int max_khz);

// The next hrtimer event tick_nohz_get_next_hrtimer() reports on cpu
// (absolute virtual ns); 0 returns to the CPU's real next hrtimer.
void set_next_hrtimer(int cpu, uint64_t abs_ns);

// Runs the CPU's idle entry or exit notification on cpu now, as its idle
// path does (interrupts off). Returns cpu_pm_enter()'s result.
int cpu_pm_enter_on(int cpu);
void cpu_pm_exit_on(int cpu);

// Energy in energy-table units: power (the platform computes it from each
// CPU's "sched-energy-data" coefficients and operating-point voltage, like
// the energy table) times milliseconds.
struct cpu_energy {
	uint64_t busy_ns;        // time a task other than idle ran
	double dynamic;          // dynamic power at the current point while busy
	double static_;          // static power while the CPU's coregroup was up
	uint64_t wakeups;        // idle -> busy transitions
	double wakeup;           // wakeups times the CPU's idle cost
};
std::vector<cpu_energy> energy_by_cpu();
// Sum of every CPU's dynamic, static and wake-up energy.
double energy_total();

} // namespace sim
