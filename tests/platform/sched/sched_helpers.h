/*
 * Gives the scheduler tests a shared boot call, a task spawner and virtual-time units, all counted
 * in nanoseconds.
 */
#pragma once
#include <sim/boot.h>
#include <sim/cpu.h>
#include <sim/nodes.h>
#include <sim/sched.h>
#include <sim/time.h>
#include <string>

namespace sched_test {

constexpr u64 MS = 1000000ULL;
constexpr u64 SEC = 1000 * MS;

void boot_tree(const std::string &name);
struct task_struct *spawn_on(const std::string &comm, int cpu, uint32_t cpus, const sim::script &s);

} // namespace sched_test
