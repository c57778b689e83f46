/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * CPU topology of the machine: coregroups (clusters of the device tree's
 * cpu-map; one coregroup of all CPUs without a map).
 */
#include <linux/cpumask.h>
#include <linux/arch_topology.h>

/* CPUs sharing cpu's coregroup (cpu included). */
const struct cpumask *cpu_coregroup_mask(int cpu);

#define topology_physical_package_id(cpu) (cpu_topology[cpu].package_id)
#define topology_core_id(cpu) (cpu_topology[cpu].core_id)
#define topology_core_cpumask(cpu) (&cpu_topology[cpu].core_sibling)
#define topology_sibling_cpumask(cpu) (&cpu_topology[cpu].thread_sibling)

static inline int cpu_to_node(int cpu) { return 0; }
